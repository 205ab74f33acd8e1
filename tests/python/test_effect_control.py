"""Where control goes when effects are handled: resumption after failed instructions, regions
resumed and aborted inside other handlers, continuations that outlive their frames, handlers that
resume last, and effects performed inside the callbacks of map, filter, reduce, sort-by, swap!
and apply."""
import resource

import pytest

import lorvane
from support import UNDER_GC_STRESS, eval_error

PRELUDE = """
(def Ask (effect (ask [prompt])))
(def Gen (effect (yield [x])))
(def A (effect (a [])))
(def B (effect (b [])))
"""


@pytest.fixture
def fx():
    engine = lorvane.Engine.bare()
    engine.eval(PRELUDE)
    return engine


RESUME_41 = "(with-handler [exn] {} :handle (raise [e k] (k 41)))"


# A resumed `exn` handler's value replaces exactly the failed instruction's operands.
@pytest.mark.parametrize(
    "body",
    [
        "(+ 1 (/ 1 0))",
        "(+ 1 (:k 1 2 3))",
        "(+ 1 (g 1))",
        "(+ 1 ([1 2] 5))",
        "(+ 1 (first 5))",
        "(+ 1 ((fn [a b] a) 1))",
        "(+ 1 (undefined-thing 2))",
        "(- (let [x 1] (* 2 (+ 1 (/ x 0)))) 42)",
        "(loop [i 0 acc 0] (if (< i 3) (recur (+ i 1) (+ acc (/ 1 0))) (- acc 81)))",
        # inside fused runs: the failing instruction is the one the run stands for
        "(+ 1 (let [x :k] (+ x 1)))",
        "(+ 1 (let [x 2 y :k] (- x y)))",
        "(let [x :k] (if (< x 1) 42 0))",
    ],
)
def test_resumption_replaces_the_failed_instruction(fx, body):
    fx.eval("(defn g [x :when (/ x 0)] x)")
    assert fx.eval(RESUME_41.format(body)) == 42


@pytest.mark.parametrize(
    "src,expected",
    [
        # The body frame keeps the installing frame's closure.
        ("(do (defn mk [x] (fn [] (with-handler [Ask] (+ (Ask/ask 0) x)"
         " :handle (ask [p k] (k 1))))) ((mk 5)))", 6),
        # A region resumed inside another handler function returns to its own resumer.
        ("(with-handler [A] (A/a) :handle (a [k] (with-handler [B] (+ 1 (B/b))"
         " :handle (b [k2] (* 2 (k2 10))))))", 22),
        # A generator stopped after one resume: the code after the region runs once.
        ("(let [n (atom 0)] [(with-handler [Gen] (do (Gen/yield 1) (Gen/yield 2) :done)"
         " :handle (yield [x k] (if (= x 1) (k nil) :stop))) (swap! n (fn [v] (+ v 1)))])",
         [lorvane.Keyword("stop"), 1]),
        # A continuation called after its installing frame returned carries that frame's locals.
        ("(do (defn mk [a] (with-handler [Ask] (+ a (Ask/ask 0) a) :handle (ask [p k] k)))"
         " (let [z 99] ((mk 10) 5)))", 25),
        ("(do (defn mk [a] (with-handler [Ask] (+ a (Ask/ask 0) a) :handle (ask [p k] k)))"
         " (let [k1 (mk 1) k2 (mk 100)] [(k2 5) (k1 5)]))", [205, 7]),
        # A dispatch that cannot call its handler leaves the computation whole.
        ("(with-handler [exn] (with-handler [Ask] (+ 1 (Ask/ask 1)) :handle (ask [p] p))"
         " :handle (raise [e k] (k 0)))", 1),
        ("(with-handler [exn] (with-handler Ask {'ask (fn [p] p)} (+ 1 (Ask/ask 1)))"
         " :handle (raise [e k] (k 0)))", 1),
        # Deep handlers: the resumed computation is still handled.
        ("(with-handler [Ask] (+ (Ask/ask 1) (Ask/ask 2) (Ask/ask 3))"
         " :handle (ask [p k] (k (* p 10))))", 60),
        # Masking: inside its own handler an effect goes to the next handler out.
        ("(with-handler [Ask] (with-handler [Ask] (Ask/ask 1) :handle (ask [p k] (+ 100 (Ask/ask 2))))"
         " :handle (ask [p k] (k 5)))", 105),
    ],
)
def test_control_after_handling(fx, src, expected):
    assert fx.eval(src) == expected


def test_handler_stack_is_exact_after_resumed_and_aborted_regions(fx):
    # An inner region resumed, then a perform that must reach the outer handler.
    assert fx.eval(
        "(with-handler [Ask] (+ (with-handler [Ask] (Ask/ask 1) :handle (ask [p k] (k 10)))"
        " (Ask/ask 2)) :handle (ask [p k] (k 1000)))"
    ) == 1010
    # Regions in a loop, resumed and aborted alternately.
    n = 2_000 if UNDER_GC_STRESS else 100_000
    assert fx.eval(
        f"(loop [i 0 acc 0] (if (< i {n})"
        " (recur (+ i 1) (+ acc (with-handler [Ask] (Ask/ask i)"
        "   :handle (ask [p k] (if (even? p) (k 1) 2)))))"
        " acc))"
    ) == n * 3 // 2
    assert eval_error(fx, "(Ask/ask 1)") == "Unhandled effect: Ask"


def test_a_continuation_resumes_once(fx):
    assert eval_error(fx, "(with-handler [Ask] (Ask/ask 1) :handle (ask [p k] (do (k 1) (k 2))))") == (
        "Invalid continuation"
    )


def test_continuations_are_not_functions_to_natives(fx):
    assert eval_error(fx, "(with-handler [Ask] (Ask/ask 1) :handle (ask [p k] (map k [1])))") == (
        "Value is not callable"
    )
    assert eval_error(fx, "(with-handler [Ask] (Ask/ask 1) :handle (ask [p k] (apply k [1])))") == (
        "Value is not callable"
    )
    assert eval_error(fx, "(with-handler [Ask] (Ask/ask 1) :handle (ask [p k] (k 1 2)))") == (
        "Wrong number of arguments: expected 1, got 2"
    )


# Three ways to resume: compiled to run at the perform site (the body ends in the continuation's
# only use), resumed last at run time (a branch), and the general path. All must agree.
RESUME_STYLES = {
    "in-place": "(k {})",
    "tail-at-run-time": "(if true (k {}) :never)",
    "general": "(let [r (k {})] r)",
}


@pytest.mark.parametrize("style", RESUME_STYLES)
@pytest.mark.parametrize(
    "program,resumed_with,expected",
    [
        ("(let [log (atom [])]"
         " [(with-handler [Gen]"
         "   (do (Gen/yield 1) (map (fn [x] (Gen/yield x)) [2 3]) (reduce (fn [a x] (do (Gen/yield x) (+ a x))) 0 [4 5]))"
         "   :handle (yield [x k] (do (swap! log (fn [l] (conj l x))) RESUME)))"
         "  (deref log)])", "nil", [9, [1, 2, 3, 4, 5]]),
        # The handler does not see handlers installed inside the region it handles...
        ("(with-handler [exn] (with-handler [Gen] (with-handler [Ask] (Gen/yield 1) :handle (ask [p k] (k :inner)))"
         " :handle (yield [x k] (do (Ask/ask 0) RESUME))) :handle (raise [e k] (:message e)))",
         "nil", "Unhandled effect: Ask"),
        # ... nor itself, but it sees the handlers outside.
        ("(with-handler [Ask] (with-handler [Gen] (+ 1 (Gen/yield 1)) :handle (yield [x k] (let [a (Ask/ask x)] RESUME)))"
         " :handle (ask [p k] (k (* p 100))))", "a", 101),
        ("(with-handler [Gen] (+ (Gen/yield 1) (with-handler [Gen] (Gen/yield 2) :handle (yield [x k] (k (* x 10)))))"
         " :handle (yield [x k] (let [y (* x 1000)] RESUME)))", "y", 1020),
        ("(with-handler [exn] (+ 1 (/ 1 0)) :handle (raise [e k] (let [v 41] RESUME)))", "v", 42),
        ("(with-handler [exn] (map (fn [x] (/ 6 x)) [1 0 2]) :handle (raise [e k] (let [v :inf] RESUME)))",
         "v", [6, lorvane.Keyword("inf"), 3]),
    ],
)
def test_resume_styles_agree(fx, style, program, resumed_with, expected):
    src = program.replace("RESUME", RESUME_STYLES[style].format(resumed_with))
    if isinstance(expected, str):
        assert eval_error(fx, src) == expected
    else:
        assert fx.eval(src) == expected


@pytest.mark.parametrize("resume", ["(k nil)", "(if true (k nil) nil)"])
def test_a_generator_resuming_last_runs_in_constant_frames(fx, resume):
    # A million yields: the general path would need two frames per yield.
    n = 2_000 if UNDER_GC_STRESS else 1_000_000
    assert fx.eval(
        "(let [acc (atom 0)] (with-handler [Gen]"
        f" (loop [i 0] (if (< i {n}) (do (Gen/yield i) (recur (+ i 1))) :end))"
        f" :handle (yield [x k] (do (reset! acc (+ (deref acc) x)) {resume}))) (deref acc))"
    ) == n * (n - 1) // 2


# Effects performed in callbacks of natives: handled, aborted and resumed.
@pytest.mark.parametrize(
    "src,expected",
    [
        ("(with-handler [Ask] (map (fn [x] (Ask/ask x)) [1 2 3]) :handle (ask [p k] (k (* p 10))))",
         [10, 20, 30]),
        ("(with-handler [Ask] (map (fn [x] (Ask/ask x)) [1 2 3]) :handle (ask [p k] :aborted))",
         lorvane.Keyword("aborted")),
        ("(with-handler [Ask] (filter (fn [x] (Ask/ask x)) [1 2 3 4]) :handle (ask [p k] (k (even? p))))",
         [2, 4]),
        ("(with-handler [Ask] (reduce (fn [a x] (+ a (Ask/ask x))) 0 [1 2 3]) :handle (ask [p k] (k (* p p))))",
         14),
        ("(with-handler [Ask] (sort-by (fn [x] (Ask/ask x)) [3 1 2]) :handle (ask [p k] (k (- 0 p))))",
         [3, 2, 1]),
        ("(let [a (atom 1)] [(with-handler [Ask] (swap! a (fn [v] (+ v (Ask/ask v)))) :handle (ask [p k] (k 10))) (deref a)])",
         [11, 11]),
        ("(let [a (atom 1)] [(with-handler [Ask] (swap! a (fn [v] (+ v (Ask/ask v)))) :handle (ask [p k] :dropped)) (deref a)])",
         [lorvane.Keyword("dropped"), 1]),
        ("(with-handler [Ask] (apply (fn [a b] (+ a (Ask/ask b))) [1 2]) :handle (ask [p k] (k (* p 100))))",
         201),
        ("(with-handler [exn] (map (fn [x] (/ 10 x)) [1 0 5]) :handle (raise [e k] (k :inf)))",
         [10, lorvane.Keyword("inf"), 2]),
        ("(with-handler [exn] (map (fn [x] (map (fn [y] (/ x y)) [1 0])) [4 6]) :handle (raise [e k] (k 0)))",
         [[4, 0], [6, 0]]),
        # A native called back fails as the native that called it: its value replaces the fold.
        ("(with-handler [exn] (reduce + 0 [1 2 :x 3]) :handle (raise [e k] (k 100)))", 100),
        ("(with-handler [exn] (reduce (fn [a x] (+ a x)) 0 [1 2 :x 3]) :handle (raise [e k] (k 100)))",
         103),
        ("(with-handler [exn] (map (fn [a b] a) [1]) :handle (raise [e k] (k :arity)))",
         lorvane.Keyword("arity")),
        ("(with-handler [Ask] (apply map [(fn [x] (Ask/ask x)) [1 2]]) :handle (ask [p k] (k (- p))))",
         [-1, -2]),
    ],
)
def test_effects_inside_native_callbacks(fx, src, expected):
    assert fx.eval(src) == expected


def test_a_generator_yields_from_inside_reduce(fx):
    assert fx.eval(
        "(let [seen (atom [])] [(with-handler [Gen]"
        " (reduce (fn [a x] (do (Gen/yield (* x x)) (+ a x))) 0 (range 1 6))"
        " :handle (yield [v k] (do (swap! seen (fn [s] (conj s v))) (k nil))))"
        " (deref seen)])"
    ) == [15, [1, 4, 9, 16, 25]]


def test_a_stored_continuation_resumes_into_a_native(fx):
    # The handler returns the continuation; resuming it later finishes the map.
    assert fx.eval(
        "(let [k (with-handler [Ask] (map (fn [x] (if (= x 2) (Ask/ask x) x)) [1 2 3])"
        " :handle (ask [p k] k))] (k 20))"
    ) == [1, 20, 3]


def test_native_callbacks_nest_in_frames_not_the_c_stack(fx):
    fx.eval("(defn depth [t] (if (vector? t) (+ 1 (reduce (fn [a b] (if (> a b) a b)) 0 (map depth t))) 0))")
    fx.eval("(defn nest [n] (loop [i 0 t []] (if (< i n) (recur (+ i 1) [t]) t)))")
    n = 2_000 if UNDER_GC_STRESS else 20_000
    assert fx.eval(f"(depth (nest {n}))") == n + 1


def test_effects_cannot_cross_a_clause_guard(fx):
    fx.eval("(defn guarded [x :when (Ask/ask x)] x)")
    assert eval_error(fx, "(with-handler [Ask] (guarded 1) :handle (ask [p k] (k true)))") == (
        "Value error: an effect performed inside a clause guard or a host call cannot reach a"
        " handler outside it"
    )
    # Inside the guard, its own region works.
    fx.eval("(defn g2 [x :when (with-handler [Ask] (Ask/ask x) :handle (ask [p k] (k true)))] x)")
    assert fx.eval("(g2 7)") == 7


def test_recur_cannot_leave_a_handled_region(fx):
    with pytest.raises(lorvane.CompileError, match="recur must be in tail position"):
        fx.eval("(loop [i 0] (with-handler [Ask] (if (< i 3) (recur (+ i 1)) i) :handle (ask [p k] p)))")


@pytest.mark.skipif(UNDER_GC_STRESS, reason="memory figures mean nothing under the sanitizer")
def test_long_folds_collect_their_garbage(fx):
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    assert fx.eval("(reduce (fn [a x] (do [x x x x x x x x] (+ a 1))) 0 (range 1000000))") == 1000000
    assert fx.eval("(count (map (fn [x] [x x x x x x x x]) (range 200000)))") == 200000
    grown_kb = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before
    assert grown_kb < 300_000
