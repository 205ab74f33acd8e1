"""Fused instructions (compare a local and branch, add a constant or a local to a local, call a
global, return a local, store recur values and jump) behave exactly as the instructions they
stand for: every operand kind gives the result or the error text of the unfused form."""
import itertools

import pytest

import lorvane

OPERANDS = ["9223372036854775807", "-9223372036854775808", "3", "2.5", "1/3", '"s"', "nil"]
ARITHMETIC = ["+", "-"]
COMPARISONS = ["<", "<=", ">", ">=", "="]


def outcome(engine, src):
    try:
        return ("value", engine.eval(src))
    except lorvane.EvalError as error:
        return ("error", str(error))


def fused_and_plain(template, op, x, y):
    """The template with its operands as locals (fused) and as constants (not fused)."""
    return (
        [f"(let [x {x}] {template.format(op=op, a='x', b=y)})",
         f"(let [x {x} y {y}] {template.format(op=op, a='x', b='y')})"],
        template.format(op=op, a=x, b=y),
    )


CASES = [(t, op, x, y) for t, ops in [("({op} {a} {b})", ARITHMETIC),
                                     ("(if ({op} {a} {b}) :yes :no)", COMPARISONS)]
         for op in ops for x, y in itertools.product(OPERANDS, repeat=2)]


@pytest.mark.parametrize("template, op, x, y", CASES)
def test_fused_forms_match_the_plain_instructions(engine, template, op, x, y):
    fused, plain = fused_and_plain(template, op, x, y)
    expected = outcome(engine, plain)
    for src in fused:
        assert outcome(engine, src) == expected, src


def test_a_function_body_of_fused_runs(engine):
    engine.eval("(defn fib [n] (if (< n 2) n (+ (fib (- n 1)) (fib (- n 2)))))")
    engine.eval("(defn tak [x y z]"
                " (if (< y x) (tak (tak (- x 1) y z) (tak (- y 1) z x) (tak (- z 1) x y)) z))")
    assert engine.eval("[(fib 20) (fib 1.0) (fib 5/2) (tak 18 12 6)]") == [6765, 1.0, 2, 7]
    assert engine.eval("(loop [i 0 acc 0] (if (< i 1000) (recur (+ i 1) (+ acc i)) acc))") == 499500
    with pytest.raises(lorvane.EvalError, match="Type error: expected numbers"):
        engine.eval('(fib "x")')


# A call of a global follows the global's current value, whatever it now holds.
@pytest.mark.parametrize(
    "redefinition, expected",
    [
        ("(defn f [x] (* x 10))", 20),
        ("(defn f ([x] :one) ([x y] :two))", "one"),
        ("(defn f [[a b]] a)", "error:Type error"),  # a pattern parameter
        ("(def f (let [k 5] (fn [x] (+ x k))))", 7),  # a closure with a capture
        ("(def f {2 :found})", "found"),
        ("(def f :k)", None),
        ("(def f first)", "error:Type error"),
        ("(def f 5)", "error:Value is not callable"),
        ("(defn f [x y] x)", r"error:Wrong number of arguments \(1\), function expects \[2\]"),
        ("(defn f [x & more] [x more])", [2, []]),
    ],
)
def test_calls_of_a_redefined_global(engine, redefinition, expected):
    engine.eval("(defn f [x] (+ x 1)) (defn g [y] (f y))")
    assert engine.eval("(g 2)") == 3
    engine.eval(redefinition)
    if isinstance(expected, str) and expected.startswith("error:"):
        with pytest.raises(lorvane.EvalError, match=expected[len("error:"):]):
            engine.eval("(g 2)")
    else:
        wanted = lorvane.Keyword(expected) if isinstance(expected, str) else expected
        assert engine.eval("(g 2)") == wanted


def test_a_call_of_a_global_not_yet_defined(engine):
    engine.eval("(defn g [y] (later y))")
    with pytest.raises(lorvane.EvalError, match="Undefined variable: later"):
        engine.eval("(g 1)")
    engine.eval("(defn later [y] (- y))")
    assert engine.eval("(g 1)") == -1


def test_recur_stores_and_loops(engine):
    # One, two and three recur bindings, with a binding that reads another's old value.
    assert engine.eval("(loop [i 0] (if (< i 5) (recur (+ i 1)) i))") == 5
    assert engine.eval("(loop [a 0 b 1 n 0] (if (< n 10) (recur b (+ a b) (+ n 1)) a))") == 55
    assert engine.eval("(loop [a 1 b 2] (if (< a 10) (recur b (+ a b)) [a b]))") == [13, 21]
