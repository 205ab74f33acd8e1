"""parse_edn: the reader's syntax, the last form, and the host -> Python conversion."""
import re
from fractions import Fraction

import pytest

import lorvane
from lorvane import Keyword as K


@pytest.mark.parametrize(
    "src,expected",
    [
        ("", None),
        ("; only a comment\n , ,", None),
        ("1 2 3", 3),
        ("{:a 1} [2]", [2]),
        ("{:a 1, :b [2 3]}", {K("a"): 1, K("b"): [2, 3]}),
        ("nil", None),
        ("true", True),
        ("false", False),
        ("-42", -42),
        ("0xff", 255),
        ("2r1010", 10),
        ("1.5", 1.5),
        ("1/2", Fraction(1, 2)),
        ("4/2", Fraction(2, 1)),
        ('"a\\nb"', "a\nb"),
        ('"\\u00e9"', "é"),
        (":kw", K("kw")),
        ("sym", "sym"),
        ("(1 (2))", [1, [2]]),
        ("#{1}", frozenset({1})),
        ("'x", ["quote", "x"]),
        ('#x"a/b"', ["xpath", "a/b"]),
        ("#(+ % %2)", ["fn", ["%1", "%2"], ["+", "%1", "%2"]]),
        ("#_ 1 2", 2),
    ],
)
def test_parse_edn_values(src, expected):
    result = lorvane.parse_edn(src)
    assert result == expected
    assert type(result) is type(expected)


def test_namespaced_names_keep_their_namespace():
    # Dropping the namespace would silently lose data: :ns/key and :other/key must stay apart.
    assert lorvane.parse_edn(":ns/key") == K("ns/key")
    assert lorvane.parse_edn("foo/bar") == "foo/bar"
    assert lorvane.parse_edn("{:a/x 1 :b/x 2}") == {K("a/x"): 1, K("b/x"): 2}


def test_regex_becomes_a_compiled_python_pattern():
    pattern = lorvane.parse_edn('#"\\d+"')
    assert isinstance(pattern, re.Pattern)
    assert pattern.pattern == "\\d+"
    # RE2's end of text is spelled \Z in Python.
    assert lorvane.parse_edn(r'[#"a\z"]')[0].pattern == r"a\Z"


@pytest.mark.parametrize(
    "src,expected",
    [
        ("{[1 2] 3}", {(1, 2): 3}),
        ("{(1 [2]) :x}", {(1, (2,)): K("x")}),
        ("#{[1 2] #{3}}", frozenset({(1, 2), frozenset({3})})),
        ("{{:a [1]} 2}", {frozenset({(K("a"), (1,))}): 2}),
        ("{#{[1]} 2}", {frozenset({(1,)}): 2}),
        ("[{[1] [2]}]", [{(1,): [2]}]),
    ],
)
def test_compound_keys_become_hashable(src, expected):
    assert lorvane.parse_edn(src) == expected


@pytest.mark.parametrize(
    "src",
    [
        "{[1 2] :a (1 2) :b}",  # a vector and a list both become (1, 2)
        "{1 :a 1.0 :b}",
        "{1 :a true :b}",
        '{"a" 1 a 2}',  # a string and a symbol are both str
        "#{1 1.0}",
        "#{[1] (1)}",
        "{1/2 :a 0.5 :b}",
        "{{[1] 1} :a {(1) 1} :b}",  # maps as keys whose keys merge
    ],
)
def test_keys_that_python_would_merge_are_refused(src):
    with pytest.raises(lorvane.LorvaneError, match="distinct but their Python forms are equal"):
        lorvane.parse_edn(src)


@pytest.mark.parametrize(
    "src,message",
    [
        ("(1 2", "invalid EDN: Reader error: Unclosed list"),
        ("{", "invalid EDN: Reader error: Unclosed map"),
        ('#inst "2020"', "invalid EDN: Reader error: Unsupported reader macro"),
        ("1 )", "invalid EDN: Reader error: Unexpected token"),
    ],
)
def test_reader_errors_are_compile_errors(src, message):
    with pytest.raises(lorvane.CompileError) as info:
        lorvane.parse_edn(src)
    assert str(info.value) == message
    assert info.value.args == (message,)


def test_deep_nesting_is_an_error_not_a_crash():
    with pytest.raises(lorvane.CompileError, match="Nesting deeper than"):
        lorvane.parse_edn("[" * 100_000)
    nested = lorvane.parse_edn("[" * 500 + "]" * 500)
    depth = 0
    while nested:
        nested, depth = nested[0], depth + 1
    assert depth == 499


def test_lone_surrogate_in_source_raises_cleanly():
    with pytest.raises(lorvane.EvalError) as info:
        lorvane.parse_edn('[1 "\ud800"]')
    assert str(info.value) == "src is not valid Unicode text: lone surrogate at position 4"
