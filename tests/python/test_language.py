"""The core language: arithmetic instructions, calls of every callee kind, functions, closures and
the special forms, with the exact texts of their errors."""
from fractions import Fraction
import math

import pytest

import lorvane
from support import UNDER_GC_STRESS

K = lorvane.Keyword


@pytest.mark.parametrize(
    "src, expected",
    [
        # integers wrap in the instructions; exact ratios are normalised, integral ones are ints
        ("(+ 9223372036854775807 1)", -9223372036854775808),
        ("(* 4611686018427387904 2)", -9223372036854775808),
        ("(- -9223372036854775808)", -9223372036854775808),
        ("(/ 6 3)", 2),
        ("(/ 6 4)", Fraction(3, 2)),
        ("(/ -6 4)", Fraction(-3, 2)),
        ("(/ 6 -4)", Fraction(-3, 2)),
        ("(* 1/2 1/3)", Fraction(1, 6)),
        ("(* 1/2 2)", 1),
        ("(+ 1/2 1/2)", 1),
        ("(- 1/3 1/3)", 0),
        ("(+ 1 2.5)", 3.5),
        ("(/ 1.0 0)", math.inf),
        ("(rem 7 -2)", 1),
        ("(rem -7 2)", -1),
        ("(rem 7.5 2)", 1.5),
        # mod is the floored modulus whichever way it is called
        ("(mod -7 2)", 1),
        ("(mod 7 -2)", -1),
        ("(apply mod [-7 2])", 1),
        ("(< 1 2.5)", True),
        ("(< 1/3 0.34)", True),
        ("(< (/ 0.0 0.0) 1.0)", False),
        ("(= 1 1.0)", True),
        ("(= 1/2 0.5)", True),
        ("(= [1 2] '(1 2))", True),
        ("(= {:a [1]} {:a [1]})", True),
        ("(let [n (/ 0.0 0.0)] (= n n))", False),
        ("(not= 1 2)", True),
        ("(= (fn [] 1) (fn [] 1))", False),
        ("(+ 1 2 3 4)", 10),
        ("(- 10 1 2)", 7),
    ],
)
def test_arithmetic_and_comparison(engine, src, expected):
    assert engine.eval(src) == expected


def test_nan_results_reach_python_as_nan(engine):
    assert math.isnan(engine.eval("(rem 5.0 0)"))


@pytest.mark.parametrize(
    "src, message",
    [
        ("(/ 1 0)", "Division by zero"),
        ("(rem 5 0)", "Division by zero"),
        ("(/ 1/2 0.0)", "Division by zero"),
        ("(+ 9223372036854775807 1/2)", "ratio overflow"),
        ("(rem 1/2 1)", "expected numbers"),
        ("(< :a 1)", "expected numbers"),
        ("(+ 1 \"a\")", "expected numbers"),
        ("(- :a)", "expected number"),
        ("(< 1/2 (/ 0.0 0.0))", "invalid float"),
        ("(mod 1 0)", "division by zero"),
    ],
)
def test_arithmetic_errors(engine, src, message):
    with pytest.raises(lorvane.EvalError, match=message):
        engine.eval(src)


def test_most_negative_integer_divided_by_minus_one_is_an_error_not_a_crash(engine):
    with pytest.raises(lorvane.EvalError, match="ratio overflow"):
        engine.eval("(/ -9223372036854775808 -1)")
    assert engine.eval("(rem -9223372036854775808 -1)") == 0


@pytest.mark.parametrize(
    "src, expected",
    [
        ("(:a {:a 1})", 1),
        ("(:b {:a 1} 2)", 2),
        ("(:a 5)", None),
        ("([10 20 30] 1)", 20),
        ("(#{1 2} 2)", 2),
        ("(#{1 2} 3)", None),
        ("({:a 1} :b :none)", K("none")),
        ("({[1 2] :v} (vector 1 2))", K("v")),
        ("(#{[1 2]} [1 2])", [1, 2]),
        ("((fn [x & xs] xs) 1)", []),
        ("((fn [x & xs] xs) 1 2 3)", [2, 3]),
        ("((fn [& xs] xs))", []),
        ("((fn [_ x] x) 1 2)", 2),
        ("((fn ([x] 1) ([x y] 2) ([x y z & r] r)) 1 2 3 4)", [4]),
        ("((fn [x :when (> x 0)] x) 5)", 5),
        ("((fn ([x :when (> x 0)] :pos) ([x] :other)) -1)", K("other")),
        ("(((((fn [a] (fn [] (fn [] (fn [] a)))) 7))))", 7),
        ("((((((fn [a b] (fn [c] (fn [] (fn [] (fn [] [a b c]))))) 1 2) 3))))", [1, 2, 3]),
        ("(let [a 1 b (+ a 1)] b)", 2),
        ("(let [_ 5 a 1] a)", 1),
        ("(let [+ str] (+ 1 2))", 3),
        ("(let [first last] (first [1 2]))", 2),
        ("(loop [i 0 acc 0] (if (< i 3) (recur (+ i 1) (+ acc i)) acc))", 3),
        ("(loop [i 0] (or (= i 3) (recur (+ i 1))))", True),
        ("(loop [a (let [t 1] t) b 2] (if (< a 3) (recur (+ a 1) (+ b 1)) [a b]))", [3, 4]),
        ("((fn [n acc] (if (= n 0) acc (recur (- n 1) (+ acc n)))) 100000 0)", 5000050000),
        ("((fn [x & r] (if (= x 0) r (recur (- x 1) [x]))) 3 :a)", [1]),
        ("(and)", True),
        ("(or)", None),
        ("(and 1 nil 2)", None),
        ("(and 1 2)", 2),
        ("(or nil 2 3)", 2),
        ("(or nil false)", False),
        ("(do)", None),
        ("(if false 1)", None),
        ("(assert true)", None),
        ("(apply + 1 2 [3 4])", 10),
        # the natives fold exactly: only the final result must fit 64 bits
        ("(apply + [9223372036854775807 1 -1])", 9223372036854775807),
        ("(apply * [4611686018427387904 4 1/4])", 4611686018427387904),
        ("(apply - [1 2 3])", -4),
        ("(apply - [5])", -5),
        ("(apply (fn [& xs] xs) nil)", []),
        ("(apply :a [{:a 1}])", 1),
        ("(apply #{1} [1])", 1),
    ],
)
def test_calls_and_forms(engine, src, expected):
    assert engine.eval(src) == expected


def test_closures_capture_loop_variables_by_value(engine):
    src = """
    (loop [i 0 fs []]
      (if (< i 3)
        (recur (+ i 1) (conj fs (fn [] i)))
        [((nth fs 0)) ((nth fs 2))]))"""
    assert engine.eval(src) == [0, 2]


def test_defn_recursion_docstring_and_globals(engine):
    engine.eval('(defn fib "Fibonacci." [n] (if (< n 2) n (+ (fib (- n 1)) (fib (- n 2)))))')
    assert engine.eval("(fib 20)") == 6765
    engine.eval("(defn sum-to ([n] (sum-to n 0)) ([n acc] (if (= n 0) acc (sum-to (- n 1) (+ acc n)))))")
    assert engine.eval("(sum-to 100)") == 5050


def test_deep_recursion_runs_on_the_heap_frame_stack(engine):
    engine.eval("(defn down [n] (if (= n 0) 0 (+ 1 (down (- n 1)))))")
    assert engine.eval("(down 1000000)") == 1000000


@pytest.mark.parametrize(
    "src, message",
    [
        ("(defn f [n] (+ 1 (f n))) (f 1)", "stack overflow: more than 2000000 frames"),
        ("((fn ([x] 1) ([x y] 2) ([a b c & d] 3)))",
         r"Wrong number of arguments \(0\), function expects \[1, 2, 3\+\]"),
        ("((fn [x] x))", r"Wrong number of arguments \(0\), function expects \[1\]"),
        ("((fn [x :when (> x 0)] x) -1)", "No matching clause"),
        ("(:a)", "Wrong number of arguments: expected 1, got 0"),
        ("([10] 1)", "Index 1 out of bounds for length 1"),
        ("([10] -1)", "Index -1 out of bounds for length 1"),
        ("([10] :a)", "vector index must be integer"),
        ("('(1 2) 0)", "Value is not callable"),
        ('("abc" 0)', "Value is not callable"),
        ("(5 1)", "Value is not callable"),
        ("(apply + 1 #{2})", "apply requires a sequence as last argument"),
        ("(apply + [9223372036854775807 1])", "ratio overflow"),
        ("(apply * [4611686018427387904 2])", "ratio overflow"),
        ("(apply 5 [1])", "Value is not callable"),
        ("(assert false)", "assertion failed"),
        ('(assert (= 1 2) "nope")', "nope"),
        ("((fn [x :when (/ 1 0)] x) 1)", "Division by zero"),
    ],
)
def test_run_time_errors(engine, src, message):
    with pytest.raises(lorvane.EvalError, match=message):
        engine.eval(src)
    assert engine.eval("(+ 1 1)") == 2  # the engine is usable after the failure


# A million nested calls through `apply`: collection stress walks every frame at every few
# collection points, which makes this one quadratic there.
@pytest.mark.skipif(UNDER_GC_STRESS, reason="two million frames under collection stress")
def test_runaway_callback_nesting_is_an_error(engine):
    engine.eval("(defn again [] (apply again []))")
    with pytest.raises(lorvane.EvalError, match="stack overflow"):
        engine.eval("(again)")


@pytest.mark.parametrize(
    "src, message",
    [
        ("(fn)", "fn requires parameters"),
        ("(fn f)", "fn requires parameters"),
        ("(fn [a a] a)", "duplicate parameter: a"),
        ("(fn [a &] a)", "missing rest parameter after &"),
        ("(fn [& a b] a)", "multiple rest parameters"),
        ("(fn [x :when] x)", ":when requires an expression"),
        ("(fn ([x] 1) 2)", "fn clause must be a list"),
        ("(fn (x 1))", "fn clause requires a parameter vector"),
        ("(let)", "let requires bindings vector"),
        ("(let (a 1) a)", "let bindings must be a vector"),
        ("(let [a] a)", "let bindings must have even count"),
        ("(let [x/a 1] 1)", "only simple symbol patterns supported in let bindings"),
        ("(loop)", "loop requires bindings vector"),
        ("(loop [a 1 b] a)", "loop bindings must have even count"),
        ("(recur 1)", "recur outside of loop"),
        ("(loop [i 0] (+ 1 (recur i)))", "recur must be in tail position"),
        ("(loop [a 1 b 2] (recur 1))", "recur arity mismatch: expected 2, got 1"),
        ("(fn [x] [(recur x)])", "recur must be in tail position"),
        ("(defn f)", "defn requires a name and parameter vector"),
        ("(defn 1 [x] x)", "defn name must be a symbol"),
        ("(assert)", "assert requires an expression"),
    ],
)
def test_compile_errors(engine, src, message):
    with pytest.raises(lorvane.CompileError, match=message):
        engine.eval(src)


def test_recur_in_function_body_targets_the_function(engine):
    assert engine.eval("((fn [n] (if (> n 0) (recur (- n 1)) :done)) 5)") == K("done")
