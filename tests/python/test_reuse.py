"""Loops whose conj/assoc update their collection in place never change a value that anything else
can see. Each program keeps a collection built by such a loop, or passed into one, somewhere else
(an atom, another collection, a closure, a global, a continuation, another loop entry) and checks
the exact result. Every program also runs with conj and assoc bound to locals, which turns the
in-place updates off: both runs must agree."""
import pytest

import lorvane
from support import UNDER_GC_STRESS

K = lorvane.Keyword
N = 200 if UNDER_GC_STRESS else 3000

PRELUDE = "(def Ask (effect (ask [x])))"


def outcome(engine, src):
    try:
        return ("value", engine.eval(src))
    except lorvane.EvalError as error:
        return ("error", str(error))


def run_both_ways(src):
    """The program's outcome as compiled, and with the in-place updates turned off."""
    results = []
    for program in (src, f"(let [conj conj assoc assoc] {src})"):
        engine = lorvane.Engine()
        engine.eval(PRELUDE)
        results.append(outcome(engine, program))
    return results


SHARING = [
    # the benchmark shapes
    ("(reduce + 0 (loop [i 0 v []] (if (< i %d) (recur (+ i 1) (conj v i)) v)))" % N,
     N * (N - 1) // 2),
    ("(let [m (loop [i 0 m {}] (if (< i %d) (recur (+ i 1) (assoc m i (* 2 i))) m))]"
     " [(count m) (get m 7) (get m %d)])" % (N, N - 1), [N, 14, 2 * (N - 1)]),
    # kept in an atom while the loop goes on, and at its exit
    ("(let [a (atom [])] (loop [i 0 v []] (if (< i 4) (do (swap! a conj v) (recur (inc i) (conj v i)))"
     " [v @a])))", [[0, 1, 2, 3], [[], [0], [0, 1], [0, 1, 2]]]),
    ("(let [a (atom nil)] (loop [i 0 v []] (if (< i 3) (recur (inc i) (conj v i))"
     " (do (reset! a v) [(conj v :x) @a]))))", [[0, 1, 2, K("x")], [0, 1, 2]]),
    # inside another collection that is itself updated in place
    ("(loop [i 0 v [] acc []] (if (< i 4) (recur (inc i) (conj v i) (conj acc v)) [v acc]))",
     [[0, 1, 2, 3], [[], [0], [0, 1], [0, 1, 2]]]),
    # in a closure
    ("(loop [i 0 v [] fs []] (if (< i 3) (recur (inc i) (conj v i) (conj fs (fn [] v)))"
     " [v (mapv (fn [f] (f)) fs)]))", [[0, 1, 2], [[], [0], [0, 1]]]),
    # in a global, and as the initial value from a def or a let
    ("(loop [i 0 v []] (if (< i 3) (do (def snap v) (recur (inc i) (conj v i))) [snap v]))",
     [[0, 1], [0, 1, 2]]),
    ("(do (def g [7]) (let [r (loop [i 0 v g] (if (< i 40) (recur (inc i) (conj v i)) v))]"
     " [g (count r) (nth r 40)]))", [[7], 41, 39]),
    ("(let [b [0 0 0] r (loop [i 0 v b] (if (< i 3) (recur (inc i) (assoc v i (* i 10))) v))] [b r])",
     [[0, 0, 0], [0, 10, 20]]),
    ("(let [b {:a 1} r (loop [i 0 m b] (if (< i 100) (recur (inc i) (assoc m i i)) m))]"
     " [b (count r) (get r 99) (get r :a)])", [{K("a"): 1}, 101, 99, 1]),
    # a vector with a trie and a partly filled tail: the loop and a later conj each get their own
    ("(let [b (vec (range 40)) r (loop [i 0 v b] (if (< i 5) (recur (inc i) (conj v :r)) v))"
     " s (conj b :s)] [(count b) (nth r 40) (nth s 40) (count r) (count s)])", [40, K("r"), K("s"), 45, 41]),
    # one entry's result fed into the next entry of the same loop, in the same frame
    ("(loop [j 0 prev [] all []] (if (< j 3) (let [r (loop [i 0 v prev] (if (< i 2)"
     " (recur (inc i) (conj v (+ (* 10 j) i))) v))] (recur (inc j) r (conj all r))) all))",
     [[0, 1], [0, 1, 10, 11], [0, 1, 10, 11, 20, 21]]),
    ("(do (defn build [base n] (loop [i 0 v base] (if (< i n) (recur (inc i) (conj v i)) v)))"
     " (let [a (build [] 3) b (build a 2) c (build a 2)] [a b c (build b 0)]))",
     [[0, 1, 2], [0, 1, 2, 0, 1], [0, 1, 2, 0, 1], [0, 1, 2, 0, 1]]),
    # nested loops, both building in place
    ("(loop [i 0 outer []] (if (< i 4) (recur (inc i) (conj outer (loop [j 0 inner []]"
     " (if (< j i) (recur (inc j) (conj inner j)) inner)))) outer))", [[], [0], [0, 1], [0, 1, 2]]),
    # used in the loop test and in the exit branch
    ("(loop [i 0 v []] (if (< (count v) 5) (recur (inc i) (conj v i)) [i v]))", [5, [0, 1, 2, 3, 4]]),
    # a value used both as a key and as the container, and as its own element
    ("(let [m (loop [i 0 m {}] (if (< i 3) (recur (inc i) (assoc m m i)) m))] [(count m) (get m {})])",
     [3, 0]),
    ("(loop [i 0 v []] (if (< i 3) (recur (inc i) (conj v v)) v))", [[], [[]], [[], [[]]]]),
    # conj and assoc redefined, shadowed, passed as values, given the collection by a function
    ("(do (def conj (fn [c x] :mine)) (loop [i 0 v []] (if (< i 3) (recur (inc i) (conj v i)) v)))",
     [0, 1, 2]),
    ("(let [conj (fn [c x] (cons x c))] (loop [i 0 v []] (if (< i 3) (recur (inc i) (conj v i)) v)))",
     [2, 1, 0]),
    ("(loop [i 0 v []] (if (< i 3) (let [conj (fn [c x] (conj c (* x 10)))]"
     " (recur (inc i) (conj v i))) v))", [0, 10, 20]),
    ("(let [f conj] (loop [i 0 v []] (if (< i 3) (recur (inc i) (f v i)) v)))", [0, 1, 2]),
    ("(let [a (atom [])] (loop [i 0 v []] (if (< i 3) (recur (inc i) (apply conj [v i])) [v @a])))",
     [[0, 1, 2], []]),
    ("(let [a (atom [])] (loop [i 0 v []] (if (< i 3)"
     " (recur (inc i) ((fn [c x] (swap! a conj c) (conj c x)) v i)) [v @a])))",
     [[0, 1, 2], [[], [0], [0, 1]]]),
    # a collection passed back unchanged on some rounds; lists and sets
    ("(loop [i 0 v []] (if (< i 6) (if (even? i) (recur (inc i) (conj v i)) (recur (inc i) v)) v))",
     [0, 2, 4]),
    ("(let [l '(9) r (loop [i 0 c l] (if (< i 3) (recur (inc i) (conj c i)) c))] [l r])",
     [[9], [2, 1, 0, 9]]),
    ("(let [s #{:a} r (loop [i 0 c s] (if (< i 3) (recur (inc i) (conj c [i])) c))] [s (count r)])",
     [{K("a")}, 4]),
    # a continuation taken inside the loop: resumed once, later, after the region was left
    ("(let [saved (atom nil) r (with-handler [Ask] (loop [i 0 v [:a]] (if (< i 4)"
     " (recur (inc i) (conj v (if (= i 2) (Ask/ask i) i))) v))"
     " :handle (ask [x k] (do (reset! saved k) :left)))] [r ((deref saved) 99)])",
     [K("left"), [K("a"), 0, 1, 99, 3]]),
    # ... never resumed: the loop goes on in its own frame; the kept continuation only ends its region
    ("(let [saved (atom nil) r (loop [i 0 v []] (if (< i 4) (recur (inc i) (conj v"
     " (with-handler [Ask] (Ask/ask i) :handle (ask [x k] (do (if (= x 1) (reset! saved k) nil) x)))))"
     " v))] [r ((deref saved) 50) r])", [[0, 1, 2, 3], 50, [0, 1, 2, 3]]),
    # ... resumed at once, each time
    ("(with-handler [Ask] (loop [i 0 v []] (if (< i 4) (recur (inc i) (conj v (Ask/ask i))) v))"
     " :handle (ask [x k] (k (* 10 x))))", [0, 10, 20, 30]),
    # an error mid-loop leaves what others hold as it was; a resumed error's value goes on
    ("(let [b [1 2 3] r (with-handler [exn] (loop [i 0 v b] (if (< i 5) (if (< i 3)"
     " (recur (inc i) (conj v i)) (recur (inc i) (assoc v :x 1))) v))"
     " :handle (raise [e k] :failed))] [b r])", [[1, 2, 3], K("failed")]),
    ("(let [b [1 2 3] r (with-handler [exn] (loop [i 0 v b] (if (< i 5) (if (< i 3)"
     " (recur (inc i) (conj v i)) (recur (inc i) (assoc v (- i 3) :z))) v))"
     " :handle (raise [e k] (k [:r])))] [b r])", [[1, 2, 3], [K("z"), K("z"), 3, 0, 1, 2]]),
    ("(let [b [1 2 3] r (with-handler [exn] (loop [i 0 v b] (if (< i 4) (if (< i 3)"
     " (recur (inc i) (conj v i)) (recur (inc i) (assoc v 10 :z))) v))"
     " :handle (raise [e k] (k [:r])))] [b r])", [[1, 2, 3], [K("r")]]),
]


@pytest.mark.parametrize("src, expected", SHARING)
def test_shared_collections_keep_their_values(src, expected):
    optimised, reference = run_both_ways(src)
    assert optimised == ("value", expected)
    assert reference == optimised


ERRORS = [
    ("(loop [i 0 v []] (if (< i 5) (if (< i 3) (recur (inc i) (conj v i))"
     " (recur (inc i) (assoc v :x 1))) v))", "Type error: vector index must be integer"),
    ("(loop [i 0 v []] (if (< i 5) (recur (inc i) (assoc v i i)) v))",
     "Value error: vector index out of bounds"),
    ("(loop [i 0 v 5] (if (< i 5) (recur (inc i) (conj v i)) v))",
     "Type error: conj requires a collection"),
    ("(loop [i 0 v '()] (if (< i 5) (recur (inc i) (assoc v 0 i)) v))",
     "Type error: assoc requires a map, vector, or variant"),
]


@pytest.mark.parametrize("src, message", ERRORS)
def test_failed_updates_raise_the_calls_own_errors(src, message):
    optimised, reference = run_both_ways(src)
    assert optimised[0] == "error" and message in optimised[1]
    assert reference == optimised
