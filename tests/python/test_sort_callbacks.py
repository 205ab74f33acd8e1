"""sort with a comparator runs the comparator as an ordinary call, one per step of the native: the
order and answers of its calls, effects performed inside it (handled, resumed, aborting), errors
caught by exn, and long sorts whose comparator allocates."""
import random

import pytest

from lorvane import Keyword as K
from support import UNDER_GC_STRESS, eval_error

ASK = "(def Ask (effect (ask [x])))"


def merge_model(items, comparator):
    """The bottom-up stable merge sort with the comparator protocol: (comparator x y) answering a
    negative Int or true puts x (the right run's element) first; false asks (comparator y x), whose
    positive Int puts x first; anything else keeps y first."""
    n = len(items)
    src, dst, width = list(items), [None] * n, 1
    while width < n:
        for lo in range(0, n, 2 * width):
            mid, hi = min(lo + width, n), min(lo + 2 * width, n)
            left, right, out = lo, mid, lo
            while left < mid and right < hi:
                x, y = src[right], src[left]
                answer = comparator(x, y)
                if answer is False:
                    again = comparator(y, x)
                    x_first = type(again) is int and again > 0
                else:
                    x_first = answer is True or (type(answer) is int and answer < 0)
                if x_first:
                    dst[out], right = x, right + 1
                else:
                    dst[out], left = y, left + 1
                out += 1
            rest = src[left:mid] + src[right:hi]
            dst[out:out + len(rest)] = rest
        src, dst, width = dst, src, width * 2
    return src


# ---- results ---------------------------------------------------------------------------------

# Items are [key, original index] pairs, so a tie kept in the wrong order shows.
COMPARATORS = [
    # source, the order Python's stable sort gives (key, reverse)
    ("(fn [a b] (< (nth a 0) (nth b 0)))", False),
    ("(fn [a b] (> (nth a 0) (nth b 0)))", True),
    ("(fn [a b] (- (nth a 0) (nth b 0)))", False),
    ("(fn [a b] (- (nth b 0) (nth a 0)))", True),
    # false asks again swapped, and the Int answered then decides
    ("(fn [a b] (if (< (nth a 0) (nth b 0)) false 1))", False),
    ("(fn [a b] (if (> (nth a 0) (nth b 0)) false 1))", True),
    ("(fn [a b] (if (< (nth a 0) (nth b 0)) -1 (if (= (nth a 0) (nth b 0)) nil false)))", False),
]


@pytest.mark.parametrize("size", [0, 1, 2, 3, 7, 64, 257])
@pytest.mark.parametrize("src,reverse", COMPARATORS)
def test_comparator_sort_equals_a_stable_sort(engine, src, reverse, size):
    rng = random.Random(size)
    items = [[rng.randrange(size // 3 + 1), i] for i in range(size)]
    engine.define("items", items)
    expected = sorted(items, key=lambda p: p[0], reverse=reverse)
    assert engine.eval(f"(sort {src} items)") == expected


@pytest.mark.parametrize(
    "src,expected",
    [
        # answers that are neither an Int nor a boolean keep the left element first
        ("(sort (fn [a b] nil) [3 1 2])", [3, 1, 2]),
        ("(sort (fn [a b] 0.5) [3 1 2])", [3, 1, 2]),
        # true always puts the right element first
        ("(sort (fn [a b] true) [1 2 3 4])", [4, 3, 2, 1]),
        ("(sort (fn [a b] (< a b)) (list 5 4 3 2 1))", [1, 2, 3, 4, 5]),
        ("(sort (fn [a b] (< a b)) #{3 1 2})", [1, 2, 3]),
        ("(sort (fn [a b] (< a b)) nil)", []),
        # a comparator that is not a function is only called when there is something to compare
        ("(sort 5 [1])", [1]),
    ],
)
def test_comparator_sort_results(engine, src, expected):
    assert engine.eval(src) == expected


# The calls, their arguments and their order are those of the merge model, whatever the answers:
# a comparator answering at random (contradicting itself) still ends with a permutation, within
# two calls per comparison of an n log n merge.
@pytest.mark.parametrize("size", [2, 3, 5, 16, 33, 200])
def test_comparator_calls_follow_the_merge(engine, size):
    answers = [True, False, -1, 0, 1, None, K("x"), 2.5]
    items = list(range(size))
    random.Random(size).shuffle(items)

    def comparator_from(seed, log):
        rng = random.Random(seed)

        def comparator(x, y):
            log.append((x, y))
            return rng.choice(answers)
        return comparator

    for seed in range(4):
        calls, model_calls = [], []
        engine.define_fn("coin", comparator_from(seed, calls))
        engine.define("items", items)
        result = engine.eval("(sort coin items)")
        assert result == merge_model(items, comparator_from(seed, model_calls))
        assert calls == model_calls
        assert sorted(result) == sorted(items) and len(calls) <= 2 * size * (size - 1).bit_length()


def test_a_failing_comparator_ends_the_sort_with_its_error(engine):
    engine.eval("(def calls (atom 0))")
    src = "(sort (fn [a b] (swap! calls (fn [n] (+ n 1))) (if (= a 2) (/ a 0) (< a b))) [4 3 2 1])"
    assert eval_error(engine, src) == "Division by zero"
    # (3 4) (1 2) (1 3) and the failing (2 3), and none after it
    assert engine.eval("(deref calls)") == 4


# ---- effects inside the comparator -----------------------------------------------------------


@pytest.mark.parametrize(
    "src,expected",
    [
        ("(with-handler [Ask] (sort (fn [a b] (Ask/ask (< a b))) [3 1 2]) :handle (ask [p k] (k p)))",
         [1, 2, 3]),
        # the handler's answer, not the comparator's own, decides
        ("(with-handler [Ask] (sort (fn [a b] (Ask/ask (< a b))) [3 1 2]) :handle (ask [p k] (k (not p))))",
         [3, 2, 1]),
        # the sort's frame is captured below other work, and its result flows on
        ("(with-handler [Ask] (count (conj (sort (fn [a b] (< a (Ask/ask b))) [3 1 2]) 0)) "
         ":handle (ask [p k] (k p)))", 4),
        # a sort inside a callback of another resumable native
        ("(with-handler [Ask] (map (fn [v] (sort (fn [a b] (Ask/ask (> a b))) v)) [[1 2] [4 3 5]]) "
         ":handle (ask [p k] (k p)))", [[2, 1], [5, 4, 3]]),
        # a comparator that asks only sometimes, with the handler answering -1 or 1
        ("(with-handler [Ask] (sort (fn [a b] (if (odd? a) (Ask/ask (- a b)) (< a b))) [5 2 9 4 1 8]) "
         ":handle (ask [d k] (k (if (< d 0) -1 1))))", [1, 2, 4, 5, 8, 9]),
    ],
)
def test_effects_in_the_comparator_are_handled_and_resumed(engine, src, expected):
    engine.eval(ASK)
    assert engine.eval(src) == expected


def test_every_comparison_is_resumed_through_the_handler(engine):
    engine.eval(ASK)
    items = list(range(300))
    random.Random(5).shuffle(items)
    engine.define("items", items)
    engine.eval("(def asked (atom 0))")
    result = engine.eval(
        "(with-handler [Ask] (sort (fn [a b] (Ask/ask (< a b))) items) "
        ":handle (ask [p k] (swap! asked (fn [n] (+ n 1))) (k p)))"
    )
    assert result == sorted(items)
    assert engine.eval("(deref asked)") == len(merge_calls(items))


def merge_calls(items):
    calls = []
    merge_model(items, lambda x, y: calls.append((x, y)) or x < y)
    return calls


def test_an_exn_handler_resumes_inside_a_failing_comparator(engine):
    engine.eval("(def raised (atom 0))")
    result = engine.eval(
        "(with-handler [exn] (sort (fn [a b] (< (if (= a 2) (/ a 0) a) b)) [4 2 5 1 3 2]) "
        ":handle (raise [err k] (swap! raised (fn [n] (+ n 1))) (k 2)))"
    )
    assert result == [1, 2, 2, 3, 4, 5]
    assert engine.eval("(deref raised)") > 0


@pytest.mark.parametrize(
    "src,expected",
    [
        ("(with-handler [Ask] (sort (fn [a b] (if (= a 99) (Ask/ask a) (< a b))) [5 99 3 1]) "
         ":handle (ask [p k] [:aborted p]))", [K("aborted"), 99]),
        # aborted after many comparisons, half-way through a pass
        ("(def n (atom 0)) "
         "(with-handler [Ask] (sort (fn [a b] (if (= (swap! n (fn [c] (+ c 1))) 700) (Ask/ask @n) (< a b))) "
         "(reverse (range 500))) :handle (ask [p k] [:stopped p]))", [K("stopped"), 700]),
        # an abort inside the handled region still leaves what follows it to run
        ("(+ 1 (count (with-handler [Ask] (sort (fn [a b] (Ask/ask 0)) [2 1]) :handle (ask [p k] [p]))))", 2),
    ],
)
def test_a_handler_that_aborts_the_sort_gives_its_value(engine, src, expected):
    engine.eval(ASK)
    assert engine.eval(src) == expected
    # the engine is whole afterwards
    assert engine.eval("(sort (fn [a b] (< a b)) [2 3 1])") == [1, 2, 3]


# ---- long sorts ------------------------------------------------------------------------------


def test_a_long_sort_with_an_allocating_comparator(engine):
    # Each comparison builds vectors and a string: with nothing collected during the sort this
    # garbage would grow with the number of comparisons, not the number of items.
    size = 1000 if UNDER_GC_STRESS else 100_000
    rng = random.Random(9)
    items = [rng.randrange(size) for _ in range(size)]
    engine.define("items", items)
    result = engine.eval(
        "(sort (fn [a b] (< (nth [(str a) a] 1) (nth [(str b) b] 1))) items)"
    )
    assert result == sorted(items)
