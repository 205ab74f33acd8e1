"""Engine: evaluation of literals, globals across calls, define/define_fn, errors and guards."""
import inspect
import sys
import threading
from fractions import Fraction

import pytest

import lorvane
from lorvane import Keyword as K
from support import TOO_DEEP, UNDER_GC_STRESS


@pytest.mark.parametrize(
    "src,expected",
    [
        ("", None),
        ("; nothing", None),
        ("nil", None),
        ("true", True),
        ("42", 42),
        ("-9223372036854775808", -(2**63)),
        ("2.5", 2.5),
        ("1/2", Fraction(1, 2)),
        ("4/2", Fraction(2, 1)),
        ('"s"', "s"),
        (":a/b", K("a/b")),
        ("'foo", "foo"),
        ("'ns/foo", "ns/foo"),
        ("[1 '(2)]", [1, [2]]),
        ("#{1}", frozenset({1})),
        ("()", []),
        ("{}", {}),
        ("(def v [1 {:a #{2}} \"s\"]) v", [1, {K("a"): frozenset({2})}, "s"]),
        ("(do 1 2 3)", 3),
        ("(if nil 1 2)", 2),
        ("(if false 1)", None),
        ("(if 0 1 2)", 1),
        ("'{[1 2] :v}", {(1, 2): K("v")}),
        ("{:a 1 :a 2}", {K("a"): 2}),
        ("(:a {:a 1})", 1),
        ("(:b {:a 1} 2)", 2),
        ("([10 20 30] 1)", 20),
        ("(#{1 2} 2)", 2),
        ("({:a 1} :b :none)", K("none")),
    ],
)
def test_eval_values(engine, src, expected):
    result = engine.eval(src)
    assert result == expected
    assert type(result) is type(expected)


def test_opaque_values_become_their_description(engine):
    assert engine.eval("each") == "optic"
    assert engine.eval("first") == "native-fn"
    assert engine.eval("console") == "effect"


def test_globals_persist_across_evals(engine):
    engine.eval("(def x [1 2])")
    assert engine.eval("x") == [1, 2]
    engine.eval("(def x 3)")
    assert engine.eval("x") == 3


def test_equal_quoted_keys_are_one_key_across_forms_and_evals(engine):
    engine.eval("(def m '{[1 2] :v \"a\" 1})")
    assert engine.eval("(m '[1 2])") == K("v")
    assert engine.eval('(m "a")') == 1
    assert engine.eval("(m [1 2])") == K("v")


def test_slot_of_a_def_that_never_ran_is_undefined():
    e = lorvane.Engine.bare()
    assert e.eval("(do (if false (def a 1)) (def b 2) (def c 3) b)") == 2
    assert e.eval("c") == 3
    with pytest.raises(lorvane.EvalError, match="^Undefined variable: a$"):
        e.eval("a")


@pytest.mark.parametrize(
    "src,cls,message",
    [
        ("(", lorvane.CompileError, "Reader error: Unclosed list"),
        ("undefined-thing", lorvane.EvalError, "Undefined variable: undefined-thing"),
        ("(1 2)", lorvane.EvalError, "Value is not callable"),
        ("('(1 2) 0)", lorvane.EvalError, "Value is not callable"),
        ("([10] 1)", lorvane.EvalError, "Index 1 out of bounds for length 1"),
        ("([10] :a)", lorvane.EvalError, "Type error: vector index must be integer"),
        ("(:a)", lorvane.EvalError, "Wrong number of arguments: expected 1, got 0"),
        ("(unquote x)", lorvane.CompileError, "compile error: invalid syntax: unquote outside of syntax-quote"),
    ],
)
def test_errors_reach_python_with_their_text(engine, src, cls, message):
    with pytest.raises(cls) as info:
        engine.eval(src)
    assert str(info.value) == message


def test_failed_form_keeps_earlier_definitions(engine):
    with pytest.raises(lorvane.EvalError):
        engine.eval("(def x 1) (undefined-fn) (def y 2)")
    assert engine.eval("x") == 1
    with pytest.raises(lorvane.EvalError, match="Undefined variable: y"):
        engine.eval("y")
    # The failed run left nothing behind: the engine keeps working.
    assert engine.eval("[x x]") == [1, 1]


def test_reader_error_defines_nothing(engine):
    with pytest.raises(lorvane.CompileError, match="Unclosed list"):
        engine.eval("(def z 1) (")
    with pytest.raises(lorvane.EvalError):
        engine.eval("z")


@pytest.mark.parametrize(
    "value", [(1, 2), Fraction(1, 3), {"k": [1, None]}, frozenset({1, 2}), K("kw"), 2.5, None]
)
def test_define_converts_python_values(engine, value):
    engine.define("t", value)
    assert engine.eval("t") == (list(value) if isinstance(value, tuple) else value)


def test_define_specific_conversions(engine):
    engine.define("o", object())
    assert engine.eval("o").startswith("<object object at")
    engine.define(name="n", val=True)
    assert engine.eval("n") is True
    with pytest.raises(OverflowError):
        engine.define("big", 2**64)
    with pytest.raises(OverflowError):
        engine.define("bigf", Fraction(2**70, 3))


def test_define_map_key_is_canonical(engine):
    engine.define("m", {"k": 1})
    assert engine.eval('(m "k")') == 1


# Results are converted directly where they can be and through host values where a part needs
# it (ratios, maps in key position, keys whose Python forms merge): a mix gives one whole answer.
@pytest.mark.parametrize("src, expected", [
    ('[1 {:a 1/2} "s"]', [1, {K("a"): Fraction(1, 2)}, "s"]),
    ("{[1 2] #{:a}}", {(1, 2): frozenset({K("a")})}),
    ("{{:k 1} 2}", {frozenset({(K("k"), 1)}): 2}),
    ("[(quote sym) #{[1 (quote x)]} (list 1 2)]", ["sym", frozenset({(1, "x")}), [1, 2]]),
    ('{"a" [nil true 2.5] :b {"c" #{}}}', {"a": [None, True, 2.5], K("b"): {"c": frozenset()}}),
])
def test_eval_results_mixing_direct_and_host_conversion(engine, src, expected):
    assert engine.eval(src) == expected


def test_eval_result_with_merging_keys_deep_inside_names_them(engine):
    with pytest.raises(lorvane.LorvaneError, match="the map keys 1.0 and 1 are distinct"):
        engine.eval("[1 [{:x 2}] {1 :a 1.0 :b}]")
    assert engine.eval("[1 2]") == [1, 2]


# A dict of plain entries is read in place, any other from a snapshot: both give the same map.
@pytest.mark.parametrize("entries", [
    {"a": 1, K("b"): 2.5, 3: None, True: "t", "": False},
    {"x": -(2**63), "y": 2**63 - 1, "z": float("inf")},
    {},
])
def test_define_dict_read_in_place_equals_one_read_from_a_snapshot(engine, entries):
    engine.define("inplace", entries)
    engine.define("snap", {**entries, K("extra"): [1]})
    assert engine.eval("(= inplace (dissoc snap :extra))") is True
    assert engine.eval("inplace") == entries


class BrokenStr:
    def __str__(self):
        raise ValueError("no text")


def _deep(levels):
    value = []
    for _ in range(levels):
        value = [value]
    return value


# A failure deep inside a large value: the old definition stays, and the engine keeps working.
@pytest.mark.parametrize("bad, error", [
    ({"id": 2**70}, OverflowError),
    ({"s": "\ud800"}, lorvane.EvalError),
    ({"k": [1, BrokenStr()]}, ValueError),
    ({"d": _deep(100_000)}, TOO_DEEP),
])
def test_define_failing_midway_keeps_the_engine_usable(bad, error):
    engine = lorvane.Engine()
    engine.define("d", [1, 2])
    n = 200 if UNDER_GC_STRESS else 20_000
    with pytest.raises(error):
        engine.define("d", [{"id": i, "name": f"n{i}"} for i in range(n)] + [bad])
    assert engine.eval("d") == [1, 2]
    assert engine.eval("(count (map str (range 5000)))") == 5000


def test_define_large_value_survives_collections():
    engine = lorvane.Engine()
    n = 500 if UNDER_GC_STRESS else 50_000
    engine.define("d", [{"id": i, "name": f"user-{i}", "tags": {"a", i}} for i in range(n)])
    engine.eval("(count (map str (range 20000)))")
    assert engine.eval('(reduce + (map (fn [m] (get m "id")) d))') == n * (n - 1) // 2
    assert engine.eval(f'(get (nth d {n - 1}) "name")') == f"user-{n - 1}"
    assert engine.eval(f'(contains? (get (nth d 7) "tags") 7)') is True


def test_define_fn_round_trip(engine):
    seen = []

    def add(a, b):
        seen.append((a, b))
        return [a + b, K("ok")]

    engine.define_fn("add", add)
    assert engine.eval("(add 2 3)") == [5, K("ok")]
    assert seen == [(2, 3)]


# Arguments and answers cross directly where they can and through host values where a part
# needs it; both kinds of failure keep their own error.
@pytest.mark.parametrize("src, answer, expected", [
    ("(f 1 1/2 [2 {:a #{1}}] nil (quote s))", None,
     [1, Fraction(1, 2), [2, {K("a"): frozenset({1})}], None, "s"]),
    ("(f {1 :a 1.0 :b})", None,
     "handler error: LorvaneError: cannot convert to Python: the map keys 1.0 and 1 are distinct"),
    ("(f)", {"k": [Fraction(1, 3), K("x")], 2: {"a", 3}},
     {"k": [Fraction(1, 3), K("x")], 2: frozenset({"a", 3})}),
    ("(f)", _deep(1_500), "value nested deeper than 1000 levels cannot be converted"),
])
def test_host_function_conversions(engine, src, answer, expected):
    engine.define_fn("f", lambda *args: list(args) if answer is None else answer)
    if isinstance(expected, str):
        with pytest.raises(lorvane.EvalError, match=expected):
            limit = sys.getrecursionlimit()
            sys.setrecursionlimit(10_000)
            try:
                engine.eval(src)
            finally:
                sys.setrecursionlimit(limit)
    else:
        assert engine.eval(src) == expected
    engine.define_fn("f", lambda: 7)
    assert engine.eval("(f)") == 7


def test_define_fn_errors_become_value_errors(engine):
    def boom(*args):
        raise KeyError("nope")

    engine.define_fn("boom", boom)
    with pytest.raises(lorvane.EvalError) as info:
        engine.eval("(boom 1)")
    assert str(info.value) == "Value error: handler error: KeyError: 'nope'"


def test_define_fn_exception_with_broken_str(engine):
    class Weird(Exception):
        def __str__(self):
            raise RuntimeError("no")

    def f():
        raise Weird()

    engine.define_fn("f", f)
    with pytest.raises(lorvane.EvalError, match="Weird: <exception str\\(\\) failed>$"):
        engine.eval("(f)")


def test_reentry_is_refused(engine):
    engine.define_fn("again", lambda: engine.eval("1"))
    with pytest.raises(lorvane.EvalError, match="Already mutably borrowed"):
        engine.eval("(again)")


def test_engine_is_bound_to_its_thread(engine):
    errors = []

    def use():
        try:
            engine.eval("1")
        except RuntimeError as error:
            errors.append(str(error))

    t = threading.Thread(target=use)
    t.start()
    t.join()
    assert len(errors) == 1


def test_effect_ids(engine):
    assert engine.effect_id("exn") == 0xFFFF0001
    assert engine.effect_id("console") == 0xFFFF0002
    assert engine.effect_id(name="random") == 0xFFFF0004
    assert engine.effect_id("first") is None
    assert engine.effect_id("never-interned-name") is None


def test_signatures():
    E = lorvane.Engine
    assert str(inspect.signature(E)) == "()"
    assert E.eval_with_source.__text_signature__ == "($self, src, source_name)"
    assert E.eval.__text_signature__ == "($self, src)"
    assert E.define.__text_signature__ == "($self, name, val)"
    assert E.define_fn.__text_signature__ == "($self, name, func)"
    assert E.effect_id.__text_signature__ == "($self, name)"
    assert isinstance(E(), E) and isinstance(E.with_defaults(), E)


def test_eval_with_source(engine):
    assert engine.eval_with_source(src="[1]", source_name="my.lv") == [1]
    with pytest.raises(TypeError):
        engine.eval_with_source("[1]")
