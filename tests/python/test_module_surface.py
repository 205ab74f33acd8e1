"""The module's fixed surface: exception classes, the Keyword class, function signatures."""
import inspect

import pytest

import lorvane

EXCEPTIONS = [
    ("LorvaneError", Exception, "Base exception for all Lorvane errors."),
    ("EvalError", lorvane.LorvaneError, "Raised when Lorvane code fails to evaluate."),
    ("CompileError", lorvane.LorvaneError, "Raised when Lorvane code fails to compile."),
    ("HandlerError", lorvane.LorvaneError, "Raised when an effect handler callback fails."),
    ("EffectNotFoundError", lorvane.LorvaneError, "Raised when a named effect does not exist."),
]


@pytest.mark.parametrize("name,base,doc", EXCEPTIONS)
def test_exception_classes(name, base, doc):
    cls = getattr(lorvane, name)
    assert cls.__module__ == "lorvane"
    assert f"{cls.__module__}.{cls.__qualname__}" == f"lorvane.{name}"
    assert cls.__bases__ == (base,)
    assert cls.__doc__ == doc


def test_keyword_basics():
    k = lorvane.Keyword("a/b")
    assert str(k) == "a/b"
    assert repr(k) == 'Keyword("a/b")'
    assert k == lorvane.Keyword("a/b")
    assert k != lorvane.Keyword("b")
    assert not (k != lorvane.Keyword("a/b"))
    assert hash(k) == hash(lorvane.Keyword("a/b"))
    assert {k: 1}[lorvane.Keyword("a/b")] == 1
    assert str(inspect.signature(lorvane.Keyword)) == "(name)"
    assert lorvane.Keyword(name="x") == lorvane.Keyword("x")


def test_keyword_compares_only_with_keywords():
    k = lorvane.Keyword("a")
    assert k != "a" and not (k == "a")
    assert k.__eq__("a") is NotImplemented
    assert k.__lt__(k) is NotImplemented
    with pytest.raises(TypeError):
        _ = k < k


@pytest.mark.parametrize("bad", [1, None, b"a"])
def test_keyword_needs_a_str(bad):
    with pytest.raises(TypeError):
        lorvane.Keyword(bad)


def test_parse_edn_signature_and_keyword_argument():
    assert str(inspect.signature(lorvane.parse_edn)) == "(src)"
    assert lorvane.parse_edn(src="1") == 1
    with pytest.raises(TypeError):
        lorvane.parse_edn(1)


def test_module_attribute_order():
    public = [name for name in vars(lorvane) if not name.startswith("__")]
    assert public == ["Engine", "Keyword", "AgentJournal", "parse_edn", "LorvaneError",
                      "EvalError", "CompileError", "HandlerError", "EffectNotFoundError"]
    assert lorvane.parse_edn.__module__ == "lorvane"


def test_agent_signatures_and_docstrings():
    E = lorvane.Engine
    assert str(inspect.signature(lorvane.AgentJournal)) == "()"
    assert E.eval_agent.__text_signature__ == "($self, src, journal)"
    assert E.eval_text.__text_signature__ == "($self, src, journal)"
    assert E.eval_text.__doc__ == ("Porcelain agent eval: text in, text out.\n"
                                   "Returns formatted output matching the CLI REPL experience.")
    # Only eval_text carries a docstring among the methods.
    for name in ["eval", "eval_with_source", "define", "define_fn", "register_handler",
                 "effect_id", "eval_agent", "bare", "with_defaults"]:
        assert getattr(E, name).__doc__ is None, name
    with pytest.raises(TypeError):
        lorvane.AgentJournal(1)


def test_module_docstring_points_at_engine():
    doc = lorvane.__doc__
    assert doc.startswith("Lorvane: an embeddable Lisp")
    for name in ["Engine()", "Engine.bare()", "eval", "define_fn", "AgentJournal", "parse_edn",
                 "LorvaneError"]:
        assert name in doc, name
