"""The benchmark programs: each entry pairs a Lorvane program with the same algorithm in CPython.

To add a benchmark, append a Program to PROGRAMS; bench/run.py times whatever is listed here.
"""
import copy
from dataclasses import dataclass
from functools import partial
from typing import Callable

import lorvane


@dataclass(frozen=True)
class Program:
    name: str
    # Source text evaluated once per operation, or a callable that, given the engine, returns the
    # operation itself: returning e.g. `lorvane.Engine` rather than a lambda around it keeps the
    # call overhead the same as on the CPython side, which matters for operations of a microsecond.
    lorvane: str | Callable[[lorvane.Engine], Callable[[], object]]
    cpython: Callable[[], object]
    # Untimed preparation of the engine (source text, or a callable given the engine).
    setup: str | Callable[[lorvane.Engine], object] | None = None
    # A new engine (and setup) for every run, when an operation must not see an earlier one's work.
    fresh_engine: bool = False
    # Operations per timed run, enough to lift short ones well above the clock's resolution;
    # times are reported per operation.
    repeat: int = 1
    # What one operation is, for the table.
    unit: str = "op"


HOST_CALLS = 1000


def host_f(x):
    return x


def nested_value(dicts=10_000):
    # 10 objects per dict (itself, 3 keys, 2 scalars, a list and its 3 items), plus the outer list.
    return [{"id": i, "name": f"user-{i}", "tags": [i % 7, "x", "y"]} for i in range(dicts)]


NESTED = nested_value()
NESTED_SIZE = "100k objects"


# ---- the language core: calls, loops, exact arithmetic ----

def py_fib(n):
    return n if n < 2 else py_fib(n - 1) + py_fib(n - 2)


def py_tak(x, y, z):
    if y < x:
        return py_tak(py_tak(x - 1, y, z), py_tak(y - 1, z, x), py_tak(z - 1, x, y))
    return z


def py_loop(n=10_000_000):
    acc, i = 0, 0
    while i < n:
        acc += i
        i += 1
    return acc


def py_ratio(n=1_000_000):
    from fractions import Fraction
    acc = Fraction(0)
    for i in range(n):
        acc += Fraction(i % 10, 7)
    return acc

PROGRAMS = [
    Program(
        "engine-create",
        lorvane=lambda _: lorvane.Engine,
        cpython=dict,
        repeat=200,
        unit="creation",
    ),
    Program(
        "eval-roundtrip",
        lorvane="[1 2 3]",
        cpython=partial(eval, "[1, 2, 3]"),
        repeat=1000,
        unit="eval",
    ),
    Program(
        "call-vs-eval:eval",
        lorvane="(add2 1 2)",
        cpython=partial(eval, "1 + 2"),
        setup="(defn add2 [a b] (+ a b))",
        repeat=1000,
        unit="call",
    ),
    Program(
        "call-vs-eval:call",
        lorvane=lambda e: partial(e.call, "add2", 1, 2),
        cpython=partial(eval, "1 + 2"),
        setup="(defn add2 [a b] (+ a b))",
        repeat=1000,
        unit="call",
    ),
    Program(
        "host-fn-call",
        lorvane="[" + " ".join(["(f 1)"] * HOST_CALLS) + "]",
        cpython=lambda: [host_f(1) for _ in range(HOST_CALLS)],
        setup=lambda e: e.define_fn("f", host_f),
        repeat=10,
        unit=f"{HOST_CALLS} calls",
    ),
    Program(
        "convert-in",
        lorvane=lambda e: partial(e.define, "v", NESTED),
        cpython=partial(copy.deepcopy, NESTED),
        fresh_engine=True,
        unit=NESTED_SIZE,
    ),
    Program(
        "convert-out",
        lorvane="v",
        cpython=partial(copy.deepcopy, NESTED),
        setup=lambda e: e.define("v", NESTED),
        unit=NESTED_SIZE,
    ),
    Program(
        "fib",
        lorvane="(fib 30)",
        cpython=partial(py_fib, 30),
        setup="(defn fib [n] (if (< n 2) n (+ (fib (- n 1)) (fib (- n 2)))))",
        unit="(fib 30)",
    ),
    Program(
        "tak",
        lorvane="(tak 18 12 6)",
        cpython=partial(py_tak, 18, 12, 6),
        setup="(defn tak [x y z] (if (< y x) (tak (tak (- x 1) y z) (tak (- y 1) z x) (tak (- z 1) x y)) z))",
        unit="(tak 18 12 6)",
    ),
    Program(
        "loop",
        lorvane="(loop [i 0 acc 0] (if (< i 10000000) (recur (+ i 1) (+ acc i)) acc))",
        cpython=py_loop,
        unit="10M iterations",
    ),
    Program(
        "ratio",
        lorvane="(loop [i 0 acc 0] (if (< i 1000000) (recur (+ i 1) (+ acc (/ (rem i 10) 7))) acc))",
        cpython=py_ratio,
        unit="1M additions",
    ),
]


# ---- data: building, reading and sorting collections ----

VEC_SIZE = 1_000_000
MAP_SIZE = 200_000
STR_COUNT = 100_000
SORT_SIZE = 200_000


def py_vec(n=VEC_SIZE):
    v = []
    for i in range(n):
        v.append(i)
    return sum(v)


def py_map(n=MAP_SIZE):
    m = {}
    for i in range(n):
        m[i] = i
    acc = 0
    for i in range(n):
        acc += m[i]
    return acc


def lcg_values(n=SORT_SIZE):
    """The pseudo-random integers both sides sort: x -> (x * 1103515245 + 12345) mod 2^31."""
    out, x = [], 12345
    for _ in range(n):
        x = (x * 1103515245 + 12345) % 2147483648
        out.append(x)
    return out


SORT_INPUT = lcg_values()

WALK_SIZE = 100_000
MEMBERS = 100_000
PY_MEMBERS = set(range(MEMBERS))
PY_WORDS = {str(i) for i in range(MEMBERS)}


def py_misses(members, keys):
    n = 0
    for k in keys:
        if k in members:
            n += 1
    return n


def py_walk(n=WALK_SIZE):
    """The same walk over cons cells: (first, rest) pairs ending in None."""
    xs = None
    for i in range(n):
        xs = (i, xs)
    acc = 0
    while xs is not None:
        acc += xs[0]
        xs = xs[1]
    return acc


PROGRAMS += [
    Program(
        "vec",
        lorvane=f"(let [v (loop [i 0 v []] (if (< i {VEC_SIZE}) (recur (+ i 1) (conj v i)) v))]"
        " (reduce + 0 v))",
        cpython=py_vec,
        unit="1M conj + reduce",
    ),
    Program(
        "map",
        lorvane=f"(let [m (loop [i 0 m {{}}] (if (< i {MAP_SIZE}) (recur (+ i 1) (assoc m i i)) m))]"
        f" (loop [i 0 acc 0] (if (< i {MAP_SIZE}) (recur (+ i 1) (+ acc (get m i))) acc)))",
        cpython=py_map,
        unit="200k assoc + get",
    ),
    Program(
        "str",
        lorvane=f'(string-length (join "," (range {STR_COUNT})))',
        cpython=lambda: len(",".join(map(str, range(STR_COUNT)))),
        unit="join 100k ints",
    ),
    Program(
        "sort",
        lorvane="(count (sort xs))",
        cpython=partial(sorted, SORT_INPUT),
        # The same sequence, generated in the language by the same recurrence.
        setup=f"(def xs (loop [i 0 x 12345 acc []] (if (< i {SORT_SIZE})"
        " (let [y (rem (+ (* x 1103515245) 12345) 2147483648)] (recur (+ i 1) y (conj acc y)))"
        " acc)))",
        unit="sort 200k ints",
    ),
    Program(
        "walk",
        lorvane=f"(let [xs (loop [i 0 acc '()] (if (< i {WALK_SIZE}) (recur (+ i 1) (cons i acc)) acc))]"
        " (loop [s xs acc 0] (if (empty? s) acc (recur (rest s) (+ acc (first s))))))",
        cpython=py_walk,
        unit="100k cons + first/rest",
    ),
    # Every lookup misses, so a lookup that scanned the members would cost the whole set each time.
    Program(
        "contains?",
        lorvane=f"(loop [i {MEMBERS} n 0] (if (< i {2 * MEMBERS})"
        " (recur (+ i 1) (if (contains? members i) (+ n 1) n)) n))",
        cpython=lambda: py_misses(PY_MEMBERS, range(MEMBERS, 2 * MEMBERS)),
        setup=f"(def members (set (range {MEMBERS})))",
        unit="100k int misses",
    ),
    Program(
        "contains?-str",
        lorvane=f"(loop [i 0 n 0] (if (< i {MEMBERS})"
        ' (recur (+ i 1) (if (contains? words (str "x" i)) (+ n 1) n)) n))',
        cpython=lambda: py_misses(PY_WORDS, ("x" + str(i) for i in range(MEMBERS))),
        setup=f"(def words (set (map str (range {MEMBERS}))))",
        unit="100k string misses",
    ),
]


# ---- effects: generators and performs ----

GEN_SIZE = 1_000_000
PERFORMS = 100_000
EFFECTS_SETUP = "(def Gen (effect (yield [x]))) (def Ask (effect (ask [x])))"


def py_gen(n=GEN_SIZE):
    def numbers():
        for i in range(n):
            yield i

    acc = 0
    for x in numbers():
        acc += x
    return acc


def py_handler_calls(n=PERFORMS):
    def handler(op, args):
        return ("resume", args[0])

    acc = 0
    for i in range(n):
        acc += handler("ask", [i])[1]
    return acc


def gen_source(n, resume):
    """A loop yielding 0 .. n-1 to a handler that sums them and resumes with `resume`."""
    return (
        f"(let [acc (atom 0)] (with-handler [Gen]"
        f" (loop [i 0] (if (< i {n}) (do (Gen/yield i) (recur (+ i 1))) nil))"
        f" :handle (yield [x k] (do (reset! acc (+ (deref acc) x)) {resume})))"
        " (deref acc))"
    )


def register_ask(engine):
    engine.eval(EFFECTS_SETUP)
    engine.register_handler("Ask", lambda op, args: ("resume", args[0]))


PROGRAMS += [
    Program(
        "gen",
        lorvane=gen_source(GEN_SIZE, "(k nil)"),
        cpython=py_gen,
        setup=EFFECTS_SETUP,
        unit="1M yields",
    ),
    Program(
        "perform-general",
        lorvane=gen_source(PERFORMS, "(let [r (k nil)] r)"),
        cpython=partial(py_gen, PERFORMS),
        setup=EFFECTS_SETUP,
        unit="100k performs",
    ),
    Program(
        "perform-host",
        lorvane=f"(loop [i 0 acc 0] (if (< i {PERFORMS}) (recur (+ i 1) (+ acc (Ask/ask i))) acc))",
        cpython=py_handler_calls,
        setup=register_ask,
        unit="100k performs",
    ),
    Program(
        "host-fn-loop",
        lorvane=f"(loop [i 0 acc 0] (if (< i {PERFORMS}) (recur (+ i 1) (+ acc (f i))) acc))",
        cpython=lambda: sum(host_f(i) for i in range(PERFORMS)),
        setup=lambda e: e.define_fn("f", host_f),
        unit="100k calls",
    ),
]


# ---- data types and patterns: clause selection by variant ----

@dataclass(frozen=True, slots=True)
class Leaf:
    v: int


@dataclass(frozen=True, slots=True)
class Node:
    l: object
    r: object


def py_build(lo, hi):
    if lo == hi:
        return Leaf(lo)
    mid = (lo + hi) // 2
    return Node(py_build(lo, mid), py_build(mid + 1, hi))


def py_total(t):
    match t:
        case Leaf(v):
            return v
        case Node(l, r):
            return py_total(l) + py_total(r)


TREE_LEAVES = 50_000  # with the inner nodes, about 100,000 nodes
TREE_SUMS = 20
PY_TREE = py_build(1, TREE_LEAVES)

MATCH_SETUP = f"""
(defdata Tree (Leaf [v]) (Node [l r]))
(defn build [lo hi]
  (if (= lo hi) (Leaf lo) (let [mid (quot (+ lo hi) 2)] (Node (build lo mid) (build (+ mid 1) hi)))))
(def tree (build 1 {TREE_LEAVES}))
(defn total ([(Leaf v)] v) ([(Node l r)] (+ (total l) (total r))))
"""

PROGRAMS += [
    Program(
        "match",
        lorvane=f"(loop [i 0 acc 0] (if (< i {TREE_SUMS}) (recur (+ i 1) (+ acc (total tree))) acc))",
        cpython=lambda: sum(py_total(PY_TREE) for _ in range(TREE_SUMS)),
        setup=MATCH_SETUP,
        unit=f"{TREE_SUMS} sums of 100k nodes",
    ),
]


# ---- optics: reading and updating nested data ----

OPTIC_USERS = 100_000
PY_DB = {"users": [{"name": f"user-{i}", "age": i % 60} for i in range(OPTIC_USERS)]}

OPTICS_SETUP = f"""
(def db {{:users (loop [i 0 acc []]
                  (if (< i {OPTIC_USERS}) (recur (+ i 1) (conj acc {{:name (str "user-" i) :age (rem i 60)}})) acc))}})
(def over-30 (xpath "/users/*[.age > 30]/name"))
(def ages-over-30 (xpath "/users/*[.age > 30]/age"))
"""


def py_names_over_30():
    return [u["name"] for u in PY_DB["users"] if u["age"] > 30]


def py_all_ages_up():
    return {**PY_DB, "users": [{**u, "age": u["age"] + 1} for u in PY_DB["users"]]}


def py_ages_over_30_up():
    return {**PY_DB, "users": [{**u, "age": u["age"] + 1} if u["age"] > 30 else u for u in PY_DB["users"]]}


PROGRAMS += [
    Program(
        "optics-view-all",
        lorvane="(count (view-all over-30 db))",
        cpython=py_names_over_30,
        setup=OPTICS_SETUP,
        unit="100k users",
    ),
    Program(
        "optics-over-all",
        lorvane="(do (over [:users each :age] (fn [a] (+ a 1)) db) nil)",
        cpython=py_all_ages_up,
        setup=OPTICS_SETUP,
        unit="100k users",
    ),
    Program(
        "optics-over-some",
        lorvane="(do (over ages-over-30 (fn [a] (+ a 1)) db) nil)",
        cpython=py_ages_over_30_up,
        setup=OPTICS_SETUP,
        unit="100k users",
    ),
]
