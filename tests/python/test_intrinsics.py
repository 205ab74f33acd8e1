"""The plumbing natives: __subvec, __throw-arity, __make_effect__, effect? and assert-failed."""
import pytest

import lorvane
from support import eval_error


@pytest.mark.parametrize(
    "src,expected",
    [
        ("(__subvec [1 2 3 4] 1)", [2, 3, 4]),
        ("(__subvec [1 2 3 4] 1 10)", [2, 3, 4]),
        ("(__subvec [1 2 3 4] 1 3)", [2, 3]),
        ("(__subvec [1 2 3 4] 0)", [1, 2, 3, 4]),
        ("(__subvec [1 2 3 4] 0 0)", []),
        ("(__subvec [1 2 3] 3)", []),
        ("(__subvec [1 2 3] 7)", []),
        ("(__subvec [1 2 3] 2 1)", []),
        ("(__subvec [] 0)", []),
        ("(__subvec nil 0)", []),
        # nil stands for the empty sequence before the end bound is looked at.
        ("(__subvec nil 0 :x)", []),
        ("(__subvec '(1 2 3) 1)", [2, 3]),
        ("(__subvec '(1 2 3) 0)", [1, 2, 3]),
        # Bounds are unsigned: a negative start is past every length, a negative end is no limit.
        ("(__subvec [1 2 3] -1)", []),
        ("(__subvec [1 2 3] 1 -1)", [2, 3]),
        ("(__subvec [1 2 3] 0 2 :ignored)", [1, 2]),
        ("(__subvec [[1] {:a 2} \"s\"] 1)", [{lorvane.Keyword("a"): 2}, "s"]),
    ],
)
def test_subvec_values(engine, src, expected):
    assert engine.eval(src) == expected


# Lists and vectors both reach Python as lists; only a vector answers a call with an index.
@pytest.mark.parametrize(
    "src,expected",
    [
        ("((__subvec '(1 2 3) 1) 0)", 2),
        ("((__subvec '(1 2 3) 0) 2)", 3),
        ("((__subvec [1 2 3] 0) 2)", 3),
        ("((__subvec [5 6 7] 1 2) 0)", 6),
    ],
)
def test_subvec_result_is_a_vector(engine, src, expected):
    assert engine.eval(src) == expected


def test_subvec_leaves_its_argument_alone(engine):
    engine.eval("(def v [1 2 3 4])")
    assert engine.eval("(__subvec v 1 3)") == [2, 3]
    assert engine.eval("(__subvec v 0)") == [1, 2, 3, 4]
    assert engine.eval("v") == [1, 2, 3, 4]


def test_subvec_of_a_long_vector_crosses_node_boundaries(engine):
    engine.eval("(def v [" + " ".join(str(i) for i in range(2000)) + "])")
    assert engine.eval("(__subvec v 31 1057)") == list(range(31, 1057))
    assert engine.eval("(__subvec v 1990)") == list(range(1990, 2000))


@pytest.mark.parametrize(
    "src,message",
    [
        ("(__subvec [1 2] :a)", "Type error: start must be integer"),
        ("(__subvec [1 2] 1.0)", "Type error: start must be integer"),
        ("(__subvec [1 2] nil)", "Type error: start must be integer"),
        # The start is checked before the collection, even a nil one.
        ("(__subvec nil :a)", "Type error: start must be integer"),
        ("(__subvec 5 0)", "Type error: subvec requires a sequence"),
        ('(__subvec "abc" 0)', "Type error: subvec requires a sequence"),
        ("(__subvec {:a 1} 0)", "Type error: subvec requires a sequence"),
        ("(__subvec #{1} 0)", "Type error: subvec requires a sequence"),
        ("(__subvec [1 2] 0 :b)", "Type error: end must be integer"),
        ("(__subvec [1 2] 0 nil)", "Type error: end must be integer"),
        ("(__subvec 5 0 :b)", "Type error: subvec requires a sequence"),
    ],
)
def test_subvec_errors(engine, src, message):
    assert eval_error(engine, src) == message


@pytest.mark.parametrize(
    "src,message",
    [
        ("(__throw-arity 2 5)", "Wrong number of arguments: expected 2, got 5"),
        ("(__throw-arity 0 255)", "Wrong number of arguments: expected 0, got 255"),
        ("(__throw-arity :a nil)", "Wrong number of arguments: expected 0, got 0"),
        ("(__throw-arity 3 \"4\")", "Wrong number of arguments: expected 3, got 0"),
        ("(__throw-arity 1.0 2)", "Wrong number of arguments: expected 0, got 2"),
        ("(__throw-arity 4)", "Wrong number of arguments: expected 4, got 0"),
        ("(__throw-arity)", "Wrong number of arguments: expected 0, got 0"),
        ("(__throw-arity 1 2 3)", "Wrong number of arguments: expected 1, got 2"),
        # Integers are taken as 8-bit numbers: the low byte survives.
        ("(__throw-arity 258 -1)", "Wrong number of arguments: expected 2, got 255"),
    ],
)
def test_throw_arity(engine, src, message):
    assert eval_error(engine, src) == message


@pytest.mark.parametrize(
    "src,message",
    [
        ("(assert-failed)", "Assertion failed: assertion failed"),
        ('(assert-failed "x must be positive")', "Assertion failed: x must be positive"),
        # A string is used verbatim: not quoted, and an empty one is not replaced by the default.
        ('(assert-failed "say \\"hi\\"")', 'Assertion failed: say "hi"'),
        ('(assert-failed "")', "Assertion failed: "),
        ('(assert-failed "first" "second")', "Assertion failed: first"),
        # Anything else is shown by its debug rendering.
        ("(assert-failed 42)", "Assertion failed: 42"),
        ("(assert-failed :oops)", "Assertion failed: :oops"),
        ("(assert-failed nil)", "Assertion failed: nil"),
        ("(assert-failed false)", "Assertion failed: false"),
        ("(assert-failed 1/2)", "Assertion failed: 1/2"),
    ],
)
def test_assert_failed(engine, src, message):
    assert eval_error(engine, src) == message


@pytest.mark.parametrize(
    "src,expected",
    [
        ("(effect? console)", True),
        ("(effect? exn)", True),
        ("(effect? (__make_effect__ []))", True),
        ("(effect? (__make_effect__ ['read 1 'write]))", True),
        ("(effect? 1)", False),
        ("(effect? nil)", False),
        ("(effect? [])", False),
        ("(effect? 'console)", False),
        ("(effect? :console)", False),
        ("(effect? each)", False),
        ("(effect? effect?)", False),
        ("(effect? 1 console)", False),
    ],
)
def test_effect_predicate(engine, src, expected):
    assert engine.eval(src) is expected


@pytest.mark.parametrize(
    "src",
    [
        "(__make_effect__ ['read 1 'write])",
        "(__make_effect__ ['read 1 'write 2])",
        "(__make_effect__ '(read 1 write 2))",
        "(__make_effect__ [])",
        "(__make_effect__ ())",
        # A trailing name without an arity is ignored, whatever it is.
        "(__make_effect__ ['read 1 42])",
        "(__make_effect__ [42])",
        "(__make_effect__ ['read 300])",
        "(__make_effect__ ['read 1] :ignored)",
    ],
)
def test_make_effect_builds_an_effect(engine, src):
    assert engine.eval(src) == "effect"


@pytest.mark.parametrize(
    "src,message",
    [
        ("(__make_effect__ nil)", "Type error: expected ops vector"),
        ("(__make_effect__ {'read 1})", "Type error: expected ops vector"),
        ("(__make_effect__ #{'read})", "Type error: expected ops vector"),
        ("(__make_effect__ 'read)", "Type error: expected ops vector"),
        ('(__make_effect__ "read 1")', "Type error: expected ops vector"),
        ("(__make_effect__ [:read 1])", "Type error: operation name must be a symbol"),
        ('(__make_effect__ ["read" 1])', "Type error: operation name must be a symbol"),
        ("(__make_effect__ ['read 1.0])", "Type error: operation arity must be an integer"),
        ("(__make_effect__ ['read 'one])", "Type error: operation arity must be an integer"),
        ("(__make_effect__ ['read nil])", "Type error: operation arity must be an integer"),
        # Pairs are checked in order: the first bad pair decides.
        ("(__make_effect__ ['read 1 2 :x])", "Type error: operation name must be a symbol"),
        ("(__make_effect__ ['read :x 2 1])", "Type error: operation arity must be an integer"),
        ("(__make_effect__ [1 :x])", "Type error: operation name must be a symbol"),
    ],
)
def test_make_effect_errors(engine, src, message):
    assert eval_error(engine, src) == message


def test_consecutive_effects_get_consecutive_identities(engine):
    engine.eval("(def e1 (__make_effect__ ['read 1 'write]))")
    engine.eval("(def e2 (__make_effect__ ['read 1]))")
    first = engine.effect_id("e1")
    assert first is not None
    assert engine.effect_id("e2") == first + 1


def test_rejected_definition_takes_no_identity(engine):
    engine.eval("(def e1 (__make_effect__ []))")
    eval_error(engine, "(__make_effect__ [:bad 1])")
    eval_error(engine, "(__make_effect__ nil)")
    engine.eval("(def e2 (__make_effect__ []))")
    assert engine.effect_id("e2") == engine.effect_id("e1") + 1


@pytest.mark.parametrize(
    "src,message",
    [
        ("(effect?)", "Wrong number of arguments: expected 1, got 0"),
        ("(__make_effect__)", "Wrong number of arguments: expected 1, got 0"),
        ("(__subvec)", "Wrong number of arguments: expected 2, got 0"),
        ("(__subvec [1 2])", "Wrong number of arguments: expected 2, got 1"),
    ],
)
def test_too_few_arguments(engine, src, message):
    assert eval_error(engine, src) == message


# A direct call is bound to the native when compiled; redefining the name only changes what the
# name yields as a value.
@pytest.mark.parametrize(
    "name,call,direct",
    [
        ("effect?", "(effect? console)", True),
        ("__subvec", "(__subvec [1 2 3] 1)", [2, 3]),
    ],
)
def test_redefined_name_keeps_direct_calls_on_the_native(engine, name, call, direct):
    engine.eval(f"(def {name} 42)")
    assert engine.eval(call) == direct
    assert engine.eval(name) == 42
