"""Numeric natives reached by direct calls (the counts the compiler does not turn into
instructions): folds with fewer than two arguments, the double functions, integer operations,
parsing, predicates, constants and the clock."""
import math
import time
from fractions import Fraction

import pytest

import lorvane
from support import eval_error


def same(got, expected):
    """Equal with the same Python type, NaN matching NaN and the sign of a zero checked."""
    if type(got) is not type(expected):
        return False
    if isinstance(expected, float):
        if math.isnan(expected):
            return math.isnan(got)
        return got == expected and math.copysign(1, got) == math.copysign(1, expected)
    return got == expected


# Ratios come back as Fraction, Floats as float, Ints as int.
@pytest.mark.parametrize(
    "src,expected",
    [
        ("(+)", 0),
        ("(*)", 1),
        ("(-)", 0),
        ("(+ 1/2)", Fraction(1, 2)),
        ("(* 2.5)", 2.5),
        ("(/ 2)", Fraction(1, 2)),
        ("(/ 1/2)", 2),
        ("(/ -2/3)", Fraction(-3, 2)),
        ("(/ 0.0)", math.inf),
        ("(/ 4.0)", 0.25),
        ("(< 5)", True),
        ("(<)", True),
        ("(>= :a)", True),
        ("(= 1)", True),
        ("(=)", True),
    ],
)
def test_folds_with_fewer_than_two_arguments(engine, src, expected):
    assert same(engine.eval(src), expected)


@pytest.mark.parametrize(
    "src,expected",
    [
        ("(sqrt 4)", 2.0),
        ("(sqrt -1)", math.nan),
        ("(sqrt 1/4)", 0.5),
        ("(exp 0)", 1.0),
        ("(log 0)", -math.inf),
        ("(log2 8)", 3.0),
        ("(log10 1000)", 3.0),
        ("(sin 0)", 0.0),
        ("(cos 0)", 1.0),
        ("(atan 1)", math.pi / 4),
        ("(tanh 1000)", 1.0),
        ("(asinh -0.0)", -0.0),
        ("(acosh 0.5)", math.nan),
        ("(acosh 1)", 0.0),
        ("(atanh 1)", math.inf),
        ("(floor 2.7)", 2.0),
        ("(floor 3)", 3.0),
        ("(floor -1/2)", -1.0),
        ("(ceil 2.1)", 3.0),
        ("(round 2.5)", 3.0),
        ("(round -2.5)", -3.0),
        ("(pow 2 10)", 1024.0),
        ("(atan2 1 0)", math.pi / 2),
        ("(hypot 3 4)", 5.0),
        ("(hypot 3e300 4e300)", 5e300),
    ],
)
def test_double_functions(engine, src, expected):
    assert same(engine.eval(src), expected)


@pytest.mark.parametrize(
    "src,expected",
    [
        ("(quot -7 3)", -2),
        ("(quot 7 -3)", -2),
        ("(quot -9223372036854775808 -1)", -9223372036854775808),
        ("(gcd -12 18)", 6),
        ("(gcd 0 0)", 0),
        ("(lcm 4 6)", 12),
        ("(lcm 0 5)", 0),
        ("(numerator 6/4)", 3),
        ("(denominator 6/4)", 2),
        ("(numerator -5)", -5),
        ("(denominator -5)", 1),
        ("(signum -3)", -1),
        ("(signum 0)", 0),
        ("(signum 0.0)", 1.0),
        ("(signum -0.0)", -1.0),
        ("(bit-and 12 10)", 8),
        ("(bit-or 12 10)", 14),
        ("(bit-xor 12 10)", 6),
        ("(bit-not 0)", -1),
        ("(bit-shift-left 1 64)", 1),
        ("(bit-shift-left 1 -1)", -9223372036854775808),
        ("(bit-shift-right -8 1)", -4),
    ],
)
def test_integer_operations(engine, src, expected):
    assert same(engine.eval(src), expected)


@pytest.mark.parametrize(
    "src,expected",
    [
        ('(parse-int "42")', 42),
        ('(parse-int "ff" 16)', 255),
        ('(parse-int "+7")', 7),
        ('(parse-int "-9223372036854775808")', -9223372036854775808),
        ('(parse-int "9223372036854775808")', None),
        ('(parse-int " 42")', None),
        ('(parse-int "12" 37)', None),
        ('(parse-double "1e3")', 1000.0),
        ('(parse-double "-.5")', -0.5),
        ('(parse-double "abc")', None),
        ('(parse-double "1e")', None),
        ('(parse-double "-Infinity")', -math.inf),
        ('(parse-double "NAN")', math.nan),
        ('(parse-double "1e400")', math.inf),
    ],
)
def test_parsing(engine, src, expected):
    got = engine.eval(src)
    assert got is None if expected is None else same(got, expected)


@pytest.mark.parametrize(
    "src,expected",
    [
        ("(number? 1/2)", True),
        ("(number? :a)", False),
        ("(number?)", False),
        ("(ratio? 1/2)", True),
        ("(ratio? 1)", False),
        ("(int? 1)", True),
        ("(int? 1.0)", False),
        ("(float? 1.0)", True),
        ("(float? 1)", False),
        ("(even? 4)", True),
        ("(odd? -3)", True),
        ("(odd? 0)", False),
    ],
)
def test_predicates(engine, src, expected):
    assert engine.eval(src) is expected


@pytest.mark.parametrize(
    "src,expected",
    [
        ("(pi)", math.pi),
        ("(e)", math.e),
        ("(Infinity)", math.inf),
        ("(-Infinity)", -math.inf),
        ("(NaN)", math.nan),
        ("(pi 1 2)", math.pi),
    ],
)
def test_constants(engine, src, expected):
    assert same(engine.eval(src), expected)


def test_nano_time_reads_the_wall_clock(engine):
    before = time.time_ns()
    got = engine.eval("(nano-time)")
    after = time.time_ns()
    assert isinstance(got, int)
    assert before <= got <= after


@pytest.mark.parametrize(
    "src,message",
    [
        ("(/)", "Wrong number of arguments: expected 1, got 0"),
        ("(/ 0)", "Division by zero"),
        ("(+ :a)", "Type error: + requires numbers"),
        ("(* nil)", "Type error: * requires numbers"),
        ("(/ :a)", "Type error: / requires numbers"),
        ("(quot 1 0)", "Value error: division by zero"),
        ("(quot 1.0 2)", "Type error: quot requires integers"),
        ("(rem 1 2 3)", "Wrong number of arguments: expected 2, got 3"),
        ("(mod 1)", "Wrong number of arguments: expected 2, got 1"),
        ("(gcd 1 :a)", "Type error: gcd requires integers"),
        ("(lcm 1.5 2)", "Type error: lcm requires integers"),
        ("(bit-and 1 2.0)", "Type error: bit-and requires integers"),
        ("(bit-not 1/2)", "Type error: bit-not requires an integer"),
        ("(bit-shift-right :a 1)", "Type error: bit-shift-right requires integers"),
        ("(sqrt :a)", "Type error: sqrt requires a number"),
        ("(sqrt 1 2)", "Wrong number of arguments: expected 1, got 2"),
        ("(floor nil)", "Type error: floor requires a number"),
        ("(pow 2)", "Wrong number of arguments: expected 2, got 1"),
        ("(atan2 1 :a)", "Type error: atan2 requires numbers"),
        ("(signum 1/2)", "Type error: signum requires a number"),
        ("(numerator 0.5)", "Type error: numerator requires a ratio or integer"),
        ("(denominator :a)", "Type error: denominator requires a ratio or integer"),
        ("(even? 1.0)", "Type error: even? requires an integer"),
        ("(odd?)", "Type error: odd? requires an integer"),
        ("(int?)", "Wrong number of arguments: expected 1, got 0"),
        ("(float? 1 2)", "Wrong number of arguments: expected 1, got 2"),
        ("(parse-int 42)", "Type error: expected a string"),
        ('(parse-int "ff" 16.0)', "Type error: radix must be integer"),
        ('(parse-int "1" 10 10)', "Wrong number of arguments: expected 1, got 3"),
        ("(parse-double :a)", "Type error: expected a string"),
        ('(parse-double "1" "2")', "Wrong number of arguments: expected 1, got 2"),
    ],
)
def test_errors(engine, src, message):
    assert eval_error(engine, src) == message
