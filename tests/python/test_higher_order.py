"""Higher-order and sorting natives: map, filter, reduce, into, apply, sort and sort-by.

Lists and vectors both reach Python as lists, so the kind of a result sequence is checked through
`type` wherever it is part of the behaviour. Callbacks are written as `fn`s: the arithmetic names
compile to instructions inside a call form, while `+` passed as a value would reach its native.
"""
from fractions import Fraction
import math
import random

import pytest

import lorvane
from lorvane import Keyword as K
from support import eval_error

ADD = "(fn [a b] (+ a b))"
ODD = "(fn [x] (= 1 (rem x 2)))"
ASC = "(fn [a b] (< a b))"


# ---- map and filter --------------------------------------------------------------------------


@pytest.mark.parametrize(
    "src,expected",
    [
        ("(map (fn [x] (* 2 x)) [1 2 3])", [2, 4, 6]),
        ("(map (fn [x] (* 2 x)) (list 1 2))", [2, 4]),
        ("(map (fn [x] x) nil)", []),
        ("(map (fn [x] x) [])", []),
        ("(map :k [{:k 1} {:j 2}])", [1, None]),
        ("(map #{2} [1 2])", [None, 2]),
        ("(map count [[1] [] [1 2]])", [1, 0, 2]),
        (f"(filter {ODD} [1 2 3])", [1, 3]),
        ("(filter (fn [x] x) [1 nil false 2])", [1, 2]),
        (f"(filter {ODD} (list 2 3 5))", [3, 5]),
        ("(filter (fn [x] x) nil)", []),
        ("(filter #{2 3} [1 2 3 4])", [2, 3]),
    ],
)
def test_map_and_filter(engine, src, expected):
    assert engine.eval(src) == expected


@pytest.mark.parametrize(
    "src,kind",
    [
        ("(map (fn [x] x) [1])", "vector"),
        ("(map (fn [x] x) (list 1))", "list"),
        ("(map (fn [x] x) nil)", "list"),
        ("(filter (fn [x] x) [1])", "vector"),
        ("(filter (fn [x] x) (list 1))", "list"),
        ("(filter (fn [x] x) nil)", "list"),
        ("(into nil [1])", "list"),
        ("(into [] (list 1))", "vector"),
        ("(into (list) [1])", "list"),
        ("(sort [2 1])", "list"),
        ("(sort #{1})", "list"),
        ("(sort nil)", "list"),
        ("(sort (fn [a b] true) [2 1])", "list"),
        ("(sort-by (fn [x] x) [2 1])", "list"),
        ("(sort-by (fn [x] x) nil)", "list"),
    ],
)
def test_result_kinds(engine, src, kind):
    assert engine.eval(f"(type {src})") == K(kind)


# Each element is passed once, front to back, whatever the native does with the answers.
@pytest.mark.parametrize(
    "call,expected_log",
    [
        ("(map f [1 2 3])", [1, 2, 3]),
        ("(filter f (list 1 2 3))", [1, 2, 3]),
        ("(sort-by f [3 1 2])", [3, 1, 2]),
    ],
)
def test_callbacks_run_once_per_element_in_order(engine, call, expected_log):
    engine.eval("(def log (atom [])) (defn f [x] (swap! log conj x) x)")
    engine.eval(call)
    assert engine.eval("(deref log)") == expected_log


# ---- reduce ----------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "src,expected",
    [
        (f"(reduce {ADD} [1 2 3])", 6),
        (f"(reduce {ADD} 10 [1 2 3])", 16),
        ("(reduce (fn [a b] (- a b)) [10 1 2])", 7),
        ("(reduce (fn [acc x] (conj acc x)) [] (list 1 2 3))", [1, 2, 3]),
        (f"(reduce {ADD} 10 nil)", 10),
        (f"(reduce {ADD} 10 [])", 10),
        # Without init an empty collection gives (f), and a single item is the result uncalled.
        ("(reduce (fn [& xs] (count xs)) [])", 0),
        ("(reduce (fn ([] :nothing) ([a b] a)) nil)", K("nothing")),
        ('(reduce (fn [a b] (assert-failed "called")) [5])', 5),
        (f"(reduce {ADD} #{{1 2 3}})", 6),
        # A map folds over one [key value] vector per entry.
        ("(reduce (fn [acc kv] (+ acc (nth kv 1))) 0 {:a 1 :b 2})", 3),
        ("(reduce (fn [acc kv] (conj acc (type kv) (count kv))) [] {:a 1})", [K("vector"), 2]),
        ("(reduce (fn [a kv] kv) {:a 1})", [K("a"), 1]),
    ],
)
def test_reduce(engine, src, expected):
    assert engine.eval(src) == expected


# A built-in callee is called by the fold directly, a stretch of items at a time: sizes around a
# stretch's end, a callee whose results are new collections, and a failure past the first stretch.
@pytest.mark.parametrize("n", [0, 1, 255, 256, 257, 600])
def test_reduce_with_a_builtin(engine, n):
    assert engine.eval(f"(reduce + 0 (range {n}))") == n * (n - 1) // 2
    assert engine.eval(f"(reduce + (range {n}))") == n * (n - 1) // 2
    assert engine.eval(f"(reduce - 0 (range {n}))") == -(n * (n - 1) // 2)
    assert engine.eval(f"(reduce conj [] (range {n}))") == list(range(n))


def test_reduce_with_a_failing_builtin(engine):
    src = '(reduce + 0 (concat (range 300) ["x"] (range 5)))'
    assert eval_error(engine, src) == "Type error: + requires numbers"
    caught = f"(with-handler [exn] {src} :handle (raise [e k] :caught))"
    assert engine.eval(caught) == K("caught")
    assert engine.eval("(reduce + 0 (range 300))") == 44850


# ---- into ------------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "src,expected",
    [
        ("(into [] {:a 1})", [[K("a"), 1]]),
        ("(into [1] (list 2 3))", [1, 2, 3]),
        ("(into [] #{7})", [7]),
        ("(into [] nil)", []),
        ("(into nil [1 2])", [1, 2]),
        ("(into nil nil)", []),
        ("(into (list 1) [2 3])", [3, 2, 1]),
        ("(into #{1} [1 2])", frozenset({1, 2})),
        ("(into #{} {:a 1})", frozenset({(K("a"), 1)})),
        ("(into {} [[:a 1] [:b 2 3] :x [:c] nil])", {K("a"): 1, K("b"): 2}),
        ("(into {:a 0} (list [:a 1]))", {K("a"): 1}),
        ("(into {:a 1} {:b 2})", {K("a"): 1, K("b"): 2}),
        ("(into {} #{[:k :v]})", {K("k"): K("v")}),
    ],
)
def test_into(engine, src, expected):
    assert engine.eval(src) == expected


# Regression: into once inserted map keys without canonicalising them, so a key built at run time
# (nth makes a fresh, uninterned string) was a different key from an equal literal.
@pytest.mark.parametrize(
    "src",
    [
        '(get (into {} [[(nth "a" 0) 1]]) "a")',
        '(get (into {} [[[(nth "a" 0)] 1]]) ["a"])',
        '(count (into {"a" 0} [[(nth "a" 0) 1]]))',
        '(get (into {"a" 0} [[(nth "a" 0) 1]]) "a")',
    ],
)
def test_into_map_keys_are_canonical(engine, src):
    assert engine.eval(src) == 1


# ---- apply -----------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "src,expected",
    [
        (f"(apply {ADD} 1 [2])", 3),
        (f"(apply {ADD} [1 2])", 3),
        (f"(apply {ADD} 1 2 nil)", 3),
        ("(apply vector 1 (list 2 3))", [1, 2, 3]),
    ],
)
def test_apply(engine, src, expected):
    assert engine.eval(src) == expected


# ---- sort: the natural order -----------------------------------------------------------------


@pytest.mark.parametrize(
    "src,expected",
    [
        ("(sort [3 1 2])", [1, 2, 3]),
        ("(sort [2 1.5 1])", [1, 1.5, 2]),
        ("(sort (list 3 -1))", [-1, 3]),
        ("(sort #{3 1 2})", [1, 2, 3]),
        ("(sort nil)", []),
        ("(sort [])", []),
        ('(sort ["b" "a" "ab" ""])', ["", "a", "ab", "b"]),
        # Code-point order: upper case before lower case, accented letters after ASCII.
        (
            '(sort ["\u00e9" "z" "Z" "\U0001F600" "\uFFFD"])',
            ["Z", "z", "\u00e9", "\uFFFD", "\U0001F600"],
        ),
        ("(sort [:b :a/z :a])", [K("a"), K("a/z"), K("b")]),
        ("(sort '[b a/z a])", ["a", "a/z", "b"]),
        ("(sort [true false])", [False, True]),
        # Numbers by exact value across kinds.
        ("(sort [1 1/2 -1/3 0.25 2])", [Fraction(-1, 3), 0.25, Fraction(1, 2), 1, 2]),
        ("(sort [9007199254740993 9007199254740992.0])", [9007199254740992.0, 9007199254740993]),
        ("(sort [1/3 0.3333333333333333])", [0.3333333333333333, Fraction(1, 3)]),
        ("(sort [(/ 1.0 0) -9223372036854775808 (/ -1.0 0)])",
         [-math.inf, -9223372036854775808, math.inf]),
    ],
)
def test_sort_natural_order(engine, src, expected):
    assert engine.eval(src) == expected


def test_sort_ranks_kinds(engine):
    src = "(map type (sort [[1] :b \"s\" 'sym 2 nil 1/2 true false 1.5 :a (/ 0.0 0.0)]))"
    kinds = ["nil", "bool", "bool", "ratio", "float", "int", "float", "string", "keyword",
             "keyword", "symbol", "vector"]
    assert engine.eval(src) == [K(k) for k in kinds]


def test_nan_sorts_after_every_number(engine):
    result = engine.eval("(sort [(/ 0.0 0.0) (/ 1.0 0) 1 (/ 0.0 0.0) -1/2])")
    assert result[:3] == [Fraction(-1, 2), 1, math.inf]
    assert all(math.isnan(x) for x in result[3:])


# Equal elements keep their order: numbers equal across kinds, and values of the last rank, which
# all compare equal.
@pytest.mark.parametrize(
    "src,expected",
    [
        ("(map type (sort [2 1.0 1 0.5]))", [K("float"), K("float"), K("int"), K("int")]),
        ("(map type (sort [2 1 1.0 0.5]))", [K("float"), K("int"), K("float"), K("int")]),
        ("(sort [[2] 3 [1] #{} 1 [0]])", [1, 3, [2], [1], frozenset(), [0]]),
        ("(sort-by (fn [p] (nth p 0)) [[1 :a] [0 :b] [1 :c] [0 :d]])",
         [[0, K("b")], [0, K("d")], [1, K("a")], [1, K("c")]]),
        ("(sort (fn [a b] false) [3 1 2])", [3, 1, 2]),
    ],
)
def test_sort_is_stable(engine, src, expected):
    assert engine.eval(src) == expected


def test_sort_is_stable_on_a_long_input(engine):
    engine.eval(
        "(def pairs (loop [i 0 acc []]"
        " (if (< i 500) (recur (+ i 1) (conj acc [(rem (* i 7) 5) i])) acc)))"
    )
    result = engine.eval("(sort-by (fn [p] (nth p 0)) pairs)")
    assert result == sorted(([(i * 7) % 5, i] for i in range(500)), key=lambda p: p[0])


# ---- sort: comparators -----------------------------------------------------------------------


@pytest.mark.parametrize(
    "src,expected",
    [
        ("(sort (fn [a b] (> a b)) [1 3 2])", [3, 2, 1]),
        (f"(sort {ASC} (list 3 1 2))", [1, 2, 3]),
        ("(sort (fn [a b] (- a b)) [3 1 2])", [1, 2, 3]),
        ("(sort (fn [a b] (- b a)) #{3 1 2})", [3, 2, 1]),
        # false asks again with the arguments swapped: a positive Int then puts x first.
        ("(sort (fn [a b] (if (< a b) false 1)) [1 3 2])", [1, 2, 3]),
        ("(sort (fn [a b] (if (< a b) false 0)) [1 3 2])", [1, 3, 2]),
        # Answers other than an Int or a boolean never put x first.
        ("(sort (fn [a b] nil) [3 1 2])", [3, 1, 2]),
        ("(sort (fn [a b] :yes) [3 1 2])", [3, 1, 2]),
        ("(sort (fn [a b] -1.0) [3 1 2])", [3, 1, 2]),
        ("(sort 5 [1])", [1]),
        ("(sort 5 nil)", []),
    ],
)
def test_sort_with_comparator(engine, src, expected):
    assert engine.eval(src) == expected


def test_false_asks_the_comparator_again_swapped(engine):
    engine.eval("(def log (atom []))")
    engine.eval("(sort (fn [a b] (swap! log conj [a b]) false) [1 2])")
    assert engine.eval("(deref log)") == [[2, 1], [1, 2]]


# A comparator that answers at random must not crash or hang the sort: the result is always a
# permutation of the input.
@pytest.mark.parametrize("size", [2, 3, 7, 64, 500])
def test_random_comparator_yields_a_permutation(engine, size):
    rng = random.Random(size)
    answers = [True, False, -1, 0, 1, None, K("x")]
    engine.define_fn("coin", lambda a, b: rng.choice(answers))
    items = [rng.randrange(50) for _ in range(size)]
    engine.define("items", items)
    for _ in range(5):
        assert sorted(engine.eval("(sort coin items)")) == sorted(items)


def test_a_failing_comparator_is_not_called_again(engine):
    engine.eval("(def calls (atom 0))")
    message = eval_error(
        engine, '(sort (fn [a b] (swap! calls (fn [n] (+ n 1))) (assert-failed "cmp")) [5 4 3 2 1])'
    )
    assert message == "Assertion failed: cmp"
    assert engine.eval("(deref calls)") == 1


# ---- sort-by ---------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "src,expected",
    [
        ("(sort-by count [[1 2] [1] []])", [[], [1], [1, 2]]),
        ("(sort-by :k [{:k 2} {:k 1}])", [{K("k"): 1}, {K("k"): 2}]),
        ("(sort-by (fn [x] (- x)) #{1 2 3})", [3, 2, 1]),
        ('(sort-by :name [{:name "b"} {:name "a"} {:name "B"}])',
         [{K("name"): "B"}, {K("name"): "a"}, {K("name"): "b"}]),
        ("(sort-by (fn [x] x) nil)", []),
        ("(sort-by count (list [1 1] [2]))", [[2], [1, 1]]),
    ],
)
def test_sort_by(engine, src, expected):
    assert engine.eval(src) == expected


# ---- errors ----------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "src,message",
    [
        ("(map (fn [x] x) {:a 1})", "map requires a sequence"),
        ("(map (fn [x] x) #{1})", "map requires a sequence"),
        ('(map (fn [x] x) "ab")', "map requires a sequence"),
        ("(map (fn [x] x) 5)", "map requires a sequence"),
        ("(filter (fn [x] x) {:a 1})", "filter requires a sequence"),
        ('(filter (fn [x] x) "ab")', "filter requires a sequence"),
        (f"(reduce {ADD} 5)", "reduce requires a sequence"),
        (f'(reduce {ADD} 0 "ab")', "reduce requires a sequence"),
        ("(into [] 5)", "into requires a seqable source"),
        ('(into [] "ab")', "into requires a seqable source"),
        ('(into "ab" [1])', "into requires a collection"),
        ("(into 5 [1])", "into requires a collection"),
        ("(into (atom 1) nil)", "into requires a collection"),
        ("(sort {:a 1})", "sort requires a collection"),
        ('(sort "ba")', "sort requires a collection"),
        (f"(sort {ASC} 5)", "sort requires a collection"),
        ("(sort-by count {:a 1})", "sort-by requires a collection"),
        ("(sort-by count 5)", "sort-by requires a collection"),
        ("(apply vector 1 #{2})", "apply requires a sequence as last argument"),
        ("(apply vector {:a 1})", "apply requires a sequence as last argument"),
    ],
)
def test_type_errors(engine, src, message):
    assert eval_error(engine, src) == f"Type error: {message}"


# Kind errors come before any callback runs.
@pytest.mark.parametrize(
    "src",
    [
        '(map (fn [x] (assert-failed "called")) 5)',
        '(reduce (fn [a b] (assert-failed "called")) 0 5)',
        '(sort (fn [a b] (assert-failed "called")) {:a 1 :b 2})',
        '(sort-by (fn [x] (assert-failed "called")) 5)',
    ],
)
def test_kind_errors_come_before_callbacks(engine, src):
    assert eval_error(engine, src).startswith("Type error:")


@pytest.mark.parametrize(
    "src,expected,got",
    [
        ("(map (fn [x] x))", 2, 1),
        ("(map (fn [x] x) [1] [2])", 2, 3),
        ("(filter (fn [x] x))", 2, 1),
        ("(filter (fn [x] x) [1] [2])", 2, 3),
        ("(reduce (fn [a b] a))", 2, 1),
        ("(reduce (fn [a b] a) 0 [1] [2])", 2, 4),
        ("(into [])", 2, 1),
        ("(apply vector)", 2, 1),
        ("(sort)", 1, 0),
        ("(sort (fn [a b] true) [1] [2])", 1, 3),
        ("(sort-by count)", 2, 1),
        ("(sort-by count [1] [2])", 2, 3),
    ],
)
def test_arity_errors(engine, src, expected, got):
    assert eval_error(engine, src) == f"Wrong number of arguments: expected {expected}, got {got}"


def test_into_ignores_surplus_arguments(engine):
    assert engine.eval("(into [] [1] [2])") == [1]


# The first failing callback ends the native with exactly its error.
@pytest.mark.parametrize(
    "src,message",
    [
        ('(map (fn [x] (if (= x 2) (assert-failed "at 2") x)) [1 2 3])', "Assertion failed: at 2"),
        ("(map (fn [x] (nth x)) [1])", "Wrong number of arguments: expected 2, got 1"),
        ("(map first [[1] 5])", "Type error: first requires a sequence"),
        ("(map (fn [x y] x) [1])", "Wrong number of arguments: expected 2, got 1"),
        ("(map 5 [1])", "Value is not callable"),
        ('(filter (fn [x] (assert-failed "f")) [1])', "Assertion failed: f"),
        ('(reduce (fn [a b] (assert-failed "r")) [1 2])', "Assertion failed: r"),
        ('(reduce (fn [] (assert-failed "empty")) [])', "Assertion failed: empty"),
        ("(reduce (fn [a b] (/ a b)) [1 0])", "Division by zero"),
        ("(sort (fn [a b] (nth a)) [1 2])", "Wrong number of arguments: expected 2, got 1"),
        ("(sort 5 [1 2])", "Value is not callable"),
        ('(sort-by (fn [x] (assert-failed "key")) [1 2])', "Assertion failed: key"),
    ],
)
def test_callback_errors_propagate_unchanged(engine, src, message):
    assert eval_error(engine, src) == message
    assert engine.eval("(count (map (fn [x] [x]) [1 2 3]))") == 3  # the engine still works


# A failed callback leaves its argument collections alone and no partial result behind.
def test_failed_callbacks_leave_their_arguments_alone(engine):
    engine.eval("(def v [3 1 2])")
    eval_error(engine, '(map (fn [x] (if (= x 2) (assert-failed "x") x)) v)')
    eval_error(engine, '(sort (fn [a b] (assert-failed "x")) v)')
    assert engine.eval("v") == [3, 1, 2]
