"""String natives (length, slicing, splitting, joining, case, trimming, affixes, replacement,
format, names) and the regex natives."""
import re

import pytest

import lorvane
from support import eval_error
from lorvane import Keyword as K


def arity(expected, got):
    return f"Wrong number of arguments: expected {expected}, got {got}"


EXPECTED_STRING = "Type error: expected a string"


# ---- inspecting and slicing ----------------------------------------------------------------------


@pytest.mark.parametrize(
    "src,expected",
    [
        ('(string? "")', True),
        ('(string? "a")', True),
        ("(string? 'a)", False),
        ("(string? :a)", False),
        ("(string? nil)", False),
        ("(string? [\"a\"])", False),
        ("(string? #\"a\")", False),
        ("(string?)", False),
        ('(string? 1 "a")', False),
        # Lengths count characters, not bytes.
        ('(string-length "")', 0),
        ('(string-length "hello")', 5),
        ('(string-length "h\\u00e9llo")', 5),
        ('(string-length "日本")', 2),
        ('(string-length "a😀b")', 3),
        ('(string-length "ab" :ignored)', 2),
    ],
)
def test_string_predicate_and_length(engine, src, expected):
    assert engine.eval(src) == expected


@pytest.mark.parametrize(
    "src,expected",
    [
        ('(subs "hello" 1 3)', "el"),
        ('(subs "hello" 1)', "ello"),
        ('(subs "hello" 0)', "hello"),
        ('(subs "hello" 0 0)', ""),
        ('(subs "hello" 3 1)', ""),
        ('(subs "hello" 5)', ""),
        ('(subs "hello" 10)', ""),
        ('(subs "hello" 2 99)', "llo"),
        ('(subs "" 0)', ""),
        # Positions count characters.
        ('(subs "h\\u00e9llo" 1 2)', "é"),
        ('(subs "日本語" 1)', "本語"),
        ('(subs "a😀b" 1 2)', "😀"),
        ('(subs "a😀b" 2)', "b"),
    ],
)
def test_subs(engine, src, expected):
    assert engine.eval(src) == expected


@pytest.mark.parametrize(
    "src,message",
    [
        ("(subs)", arity(2, 0)),
        ('(subs "a")', arity(2, 1)),
        ("(subs 1 0)", "Type error: subs requires a string"),
        ("(subs :a 0)", "Type error: subs requires a string"),
        # The string is checked before the bounds.
        ("(subs nil :x)", "Type error: subs requires a string"),
        ('(subs "hello" :a)', "Type error: start must be integer"),
        ('(subs "hello" 1.0)', "Type error: start must be integer"),
        ('(subs "hello" nil)', "Type error: start must be integer"),
        ('(subs "hello" -1)', "Value error: start must be non-negative"),
        ('(subs "hello" -1 :x)', "Value error: start must be non-negative"),
        ('(subs "hello" 1 "3")', "Type error: end must be integer"),
        ('(subs "hello" 1 nil)', "Type error: end must be integer"),
        ('(subs "hello" 1 -2)', "Value error: end must be non-negative"),
    ],
)
def test_subs_errors(engine, src, message):
    assert eval_error(engine, src) == message


# ---- splitting and joining -------------------------------------------------------------------------


@pytest.mark.parametrize(
    "src,expected",
    [
        ('(split "a,b,c" ",")', ["a", "b", "c"]),
        ('(split "a,,b" ",")', ["a", "", "b"]),
        ('(split ",a," ",")', ["", "a", ""]),
        ('(split "abc" ",")', ["abc"]),
        ('(split "" ",")', [""]),
        ('(split "a--b---c" "--")', ["a", "b", "-c"]),
        ('(split "aaa" "aa")', ["", "a"]),
        # The empty separator cuts at every character boundary, both ends included.
        ('(split "abc" "")', ["", "a", "b", "c", ""]),
        ('(split "" "")', ["", ""]),
        ('(split "é日" "")', ["", "é", "日", ""]),
        ('(split "x→y→z" "→")', ["x", "y", "z"]),
    ],
)
def test_split(engine, src, expected):
    assert engine.eval(src) == expected


def test_split_returns_a_vector(engine):
    assert engine.eval('((split "a,b" ",") 1)') == "b"


@pytest.mark.parametrize(
    "src,expected",
    [
        ('(join ", " [1 :a "s"])', "1, :a, s"),
        ('(join "-" \'("a" "b"))', "a-b"),
        ('(join "" ["a" "b" "c"])', "abc"),
        ('(join ", " [])', ""),
        ('(join ", " ["only"])', "only"),
        ('(join ", " nil)', ""),
        # Elements appear in display form.
        ('(join "|" [nil 1.0 1/2 \'sym [1 2] "q\\"s"])', '|1|1/2|sym|<seq>|q"s'),
    ],
)
def test_join(engine, src, expected):
    assert engine.eval(src) == expected


@pytest.mark.parametrize(
    "src,message",
    [
        ('(split "a")', arity(2, 1)),
        ('(split "a" "," "x")', arity(2, 3)),
        ('(split 1 ",")', EXPECTED_STRING),
        ('(split "a" nil)', EXPECTED_STRING),
        ('(join ",")', arity(2, 1)),
        ('(join "," [1] [2])', arity(2, 3)),
        ("(join 1 [1])", EXPECTED_STRING),
        ("(join nil nil)", EXPECTED_STRING),
        ('(join "," #{1})', "Type error: join requires a sequence"),
        ('(join "," {:a 1})', "Type error: join requires a sequence"),
        ('(join "," "abc")', "Type error: join requires a sequence"),
        ('(join "," 5)', "Type error: join requires a sequence"),
    ],
)
def test_split_and_join_errors(engine, src, message):
    assert eval_error(engine, src) == message


# ---- case and white space ----------------------------------------------------------------------------


@pytest.mark.parametrize(
    "src,expected",
    [
        ('(upper-case "hello World")', "HELLO WORLD"),
        ('(upper-case "")', ""),
        # Full case mapping: one character may become several.
        ('(upper-case "straße")', "STRASSE"),
        ('(upper-case "ﬁx")', "FIX"),
        ('(upper-case "é1!")', "É1!"),
        ('(lower-case "HELLO World")', "hello world"),
        ('(lower-case "ÉCOLE")', "école"),
        # Capital I with dot above lowers to i and a combining dot, whatever the process locale.
        ('(lower-case "\\u0130")', "i\u0307"),
        # A final capital sigma lowers to the final form.
        ('(lower-case "ΟΔΟΣ")', "οδος"),
        ('(upper-case "a" "b")', "A"),
    ],
)
def test_case_mapping(engine, src, expected):
    assert engine.eval(src) == expected


@pytest.mark.parametrize(
    "src,expected",
    [
        ('(trim "  a b  ")', "a b"),
        ('(triml "  a b  ")', "a b  "),
        ('(trimr "  a b  ")', "  a b"),
        ('(trim "\\t\\n\\r a \\n")', "a"),
        ('(trim "")', ""),
        ('(trim "   ")', ""),
        ('(triml "   ")', ""),
        ('(trimr "   ")', ""),
        ('(trim "abc")', "abc"),
        # Unicode white space: no-break space, ideographic space, line separator.
        ('(trim "\\u00a0\\u3000x\\u2028")', "x"),
        # A zero-width space is not white space.
        ('(trim "\\u200bx")', "\u200bx"),
    ],
)
def test_trim(engine, src, expected):
    assert engine.eval(src) == expected


@pytest.mark.parametrize(
    "src,message",
    [
        ("(upper-case)", arity(1, 0)),
        ("(lower-case)", arity(1, 0)),
        ("(upper-case :a)", EXPECTED_STRING),
        ("(lower-case nil)", EXPECTED_STRING),
        ("(trim)", arity(1, 0)),
        ('(triml "a" "b")', arity(1, 2)),
        ('(trimr "a" "b")', arity(1, 2)),
        ("(trim 1)", EXPECTED_STRING),
        ("(triml nil)", EXPECTED_STRING),
        ("(trimr 'a)", EXPECTED_STRING),
    ],
)
def test_case_and_trim_errors(engine, src, message):
    assert eval_error(engine, src) == message


# ---- prefixes, suffixes and replacement -------------------------------------------------------------


@pytest.mark.parametrize(
    "src,expected",
    [
        ('(starts-with? "hello" "he")', True),
        ('(starts-with? "hello" "lo")', False),
        ('(starts-with? "hello" "")', True),
        ('(starts-with? "" "")', True),
        ('(starts-with? "he" "hello")', False),
        ('(ends-with? "hello" "lo")', True),
        ('(ends-with? "hello" "he")', False),
        ('(ends-with? "hello" "")', True),
        ('(ends-with? "é" "é")', True),
    ],
)
def test_affixes(engine, src, expected):
    assert engine.eval(src) is expected


@pytest.mark.parametrize(
    "src,expected",
    [
        ('(replace "a.b.c" "." "-")', "a-b-c"),
        ('(replace "aaa" "aa" "b")', "ba"),
        ('(replace "abc" "x" "y")', "abc"),
        ('(replace "abc" "b" "")', "ac"),
        ('(replace "" "a" "b")', ""),
        # A literal replacement is not expanded.
        ('(replace "abc" "b" "$0")', "a$0c"),
        # The empty pattern matches at every character boundary.
        ('(replace "abc" "" "-")', "-a-b-c-"),
        ('(replace "é" "" "-")', "-é-"),
        ('(replace-first "aaa" "a" "b")', "baa"),
        ('(replace-first "abc" "x" "y")', "abc"),
        ('(replace-first "abc" "" "-")', "-abc"),
        ('(replace "abc" #"(b)" "[$1]")', "a[b]c"),
        ('(replace "a1b22" #"[0-9]+" "#")', "a#b#"),
        ('(replace-first "a1b22" #"[0-9]+" "#")', "a#b22"),
        ('(replace "ab" #"(?P<x>a)(b)" "${2}${x}")', "ba"),
        ('(replace "ab" #"a" "$$")', "$b"),
        ('(replace "ab" #"x*" "-")', "-a-b-"),
        ('(replace "abc" #"z" "$1")', "abc"),
    ],
)
def test_replace(engine, src, expected):
    assert engine.eval(src) == expected


@pytest.mark.parametrize(
    "src,message",
    [
        ('(starts-with? "a")', arity(2, 1)),
        ('(ends-with? "a" "b" "c")', arity(2, 3)),
        ('(starts-with? 1 "a")', EXPECTED_STRING),
        ('(ends-with? "a" :a)', EXPECTED_STRING),
        ('(replace "a" "b")', arity(3, 2)),
        ('(replace-first "a" "b" "c" "d")', arity(3, 4)),
        # The string is checked first, then the replacement, then the pattern.
        ("(replace 1 2 3)", EXPECTED_STRING),
        ('(replace "a" 2 3)', EXPECTED_STRING),
        ('(replace "a" 2 "c")', "Type error: replace pattern must be string or regex"),
        ('(replace "a" :b "c")', "Type error: replace pattern must be string or regex"),
        ('(replace-first "a" nil "c")', "Type error: replace-first pattern must be string or regex"),
        ('(replace-first nil "a" "c")', EXPECTED_STRING),
    ],
)
def test_affix_and_replace_errors(engine, src, message):
    assert eval_error(engine, src) == message


# ---- format -----------------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "src,expected",
    [
        ('(format "%s is %d%%" "x" 5)', "x is 5%"),
        ('(format "%d and %d" 1)', "1 and "),
        ('(format "50%")', "50%"),
        ('(format "%x" 1)', "%x"),
        ('(format "")', ""),
        ('(format "plain")', "plain"),
        ('(format "%s" 1 2)', "1"),
        # All three directives insert the display form, with no numeric formatting.
        ('(format "%f|%d|%s" 1.5 "s" 1/2)', "1.5|s|1/2"),
        ('(format "%s%s" nil [1])', "<seq>"),
        ('(format "%%s" 1)', "%s"),
        ('(format "%%%s" 1)', "%1"),
        # A stray "%" stands for itself and the next character is read as usual.
        ('(format "%%%" 1)', "%%"),
        ('(format "%%d" 1)', "%d"),
        ('(format "%%%d" 7)', "%7"),
        ('(format "%é%s" 1)', "%é1"),
    ],
)
def test_format(engine, src, expected):
    assert engine.eval(src) == expected


@pytest.mark.parametrize(
    "src,message",
    [
        ("(format)", arity(1, 0)),
        ("(format 1)", EXPECTED_STRING),
        ("(format nil 1)", EXPECTED_STRING),
    ],
)
def test_format_errors(engine, src, message):
    assert eval_error(engine, src) == message


# ---- symbols, keywords and their names ------------------------------------------------------------


@pytest.mark.parametrize(
    "src,expected",
    [
        ('(symbol "a")', "a"),
        ('(symbol "ns/a")', "ns/a"),
        ('(symbol "")', ""),
        ('(keyword "a")', K("a")),
        ('(keyword "ns/a")', K("ns/a")),
        # No validation: a leading colon is part of the text.
        ('(keyword ":x")', K(":x")),
        ('(keyword "a b")', K("a b")),
        # The same text gives the same name as the reader's.
        ("(#{'ns/a} (symbol \"ns/a\"))", "ns/a"),
        ('({:ns/k 1} (keyword "ns/k"))', 1),
    ],
)
def test_symbol_and_keyword(engine, src, expected):
    assert engine.eval(src) == expected


@pytest.mark.parametrize(
    "src,expected",
    [
        ("(name :ns/foo)", "foo"),
        ("(name :foo)", "foo"),
        ("(name 'ns/foo)", "foo"),
        ("(name 'foo)", "foo"),
        ('(name "s")', "s"),
        ('(name "a/b")', "a/b"),
        ("(name '/)", "/"),
        # Symbols and keywords split at the last "/".
        ("(name :a/b/c)", "c"),
        ('(name (symbol "a/"))', ""),
        ('(name (symbol "/a"))', "a"),
        ("(namespace :ns/foo)", "ns"),
        ("(namespace 'ns/foo)", "ns"),
        ("(namespace :foo)", None),
        ("(namespace '/)", None),
        ("(namespace :a/b/c)", "a/b"),
        ('(namespace (symbol "/a"))', None),
        ('(namespace (symbol "a/"))', "a"),
        ('(namespace (symbol "/a/b"))', "/a"),
        ("(name :x :y)", "x"),
    ],
)
def test_name_and_namespace(engine, src, expected):
    assert engine.eval(src) == expected


@pytest.mark.parametrize(
    "src,message",
    [
        ("(symbol)", arity(1, 0)),
        ("(keyword)", arity(1, 0)),
        ("(symbol :a)", EXPECTED_STRING),
        ("(keyword 'a)", EXPECTED_STRING),
        ("(name)", arity(1, 0)),
        ("(name 1)", "Type error: name requires a symbol, keyword, or string"),
        ("(name nil)", "Type error: name requires a symbol, keyword, or string"),
        ("(namespace)", arity(1, 0)),
        ('(namespace "a/b")', "Type error: namespace requires a symbol or keyword"),
        ("(namespace nil)", "Type error: namespace requires a symbol or keyword"),
    ],
)
def test_name_errors(engine, src, message):
    assert eval_error(engine, src) == message


# ---- regular expressions ---------------------------------------------------------------------------


@pytest.mark.parametrize(
    "src,expected",
    [
        ('(re-find #"[0-9]+" "ab12cd345")', "12"),
        ('(re-find #"[0-9]+" "abc")', None),
        ('(re-find #"x*" "abc")', ""),
        ('(re-find #"(a)(b)" "xab")', "ab"),
        ('(re-find #"é+" "caféé!")', "éé"),
        # Leftmost-first: the first alternative that matches wins.
        ('(re-find #"a|ab" "ab")', "a"),
        ('(re-find (re-pattern "b+") "abbc")', "bb"),
        ('(re-matches #"[0-9]+" "12")', "12"),
        ('(re-matches #"[0-9]+" "12a")', None),
        ('(re-matches #"[0-9]+" "a12")', None),
        # The whole text must match, whichever alternative does it.
        ('(re-matches #"a|ab" "ab")', "ab"),
        ('(re-matches #"" "")', ""),
        ('(re-matches #"a*" "")', ""),
        ('(re-matches #"a$|b" "a\\n")', None),
        ('(re-matches (re-pattern "(?i)abc") "ABC")', "ABC"),
        ('(re-seq #"[0-9]+" "ab12cd345")', ["12", "345"]),
        ('(re-seq #"[0-9]+" "abc")', []),
        ('(re-seq #"." "日本")', ["日", "本"]),
        # An empty match touching the previous match is skipped.
        ('(re-seq #"a*" "baaa")', ["", "aaa"]),
        ('(re-seq #"x*" "ab")', ["", "", ""]),
    ],
)
def test_regex_search(engine, src, expected):
    assert engine.eval(src) == expected


@pytest.mark.parametrize(
    "src,expected",
    [
        ('(pr-str (re-seq #"[0-9]" "a1b2"))', '("1" "2")'),
        ('(pr-str (re-seq #"[0-9]" "ab"))', "()"),
    ],
)
def test_re_seq_returns_a_list(engine, src, expected):
    assert engine.eval(src) == expected


def test_re_pattern_builds_a_regex(engine):
    result = engine.eval('(re-pattern "a(?P<n>b)+")')
    assert isinstance(result, re.Pattern)
    assert result.pattern == "a(?P<n>b)+"


@pytest.mark.parametrize(
    "src,message",
    [
        ("(re-pattern)", arity(1, 0)),
        ('(re-pattern "a" "b")', arity(1, 2)),
        ("(re-pattern 1)", EXPECTED_STRING),
        ('(re-pattern #"a")', EXPECTED_STRING),
        ('(re-find #"a")', arity(2, 1)),
        ('(re-matches #"a" "a" "a")', arity(2, 3)),
        ("(re-seq)", arity(2, 0)),
        ('(re-find "a" "abc")', "Type error: expected a regex"),
        ('(re-matches nil "abc")', "Type error: expected a regex"),
        ("(re-seq :a 1)", "Type error: expected a regex"),
        ('(re-find #"a" 1)', EXPECTED_STRING),
        ('(re-matches #"a" nil)', EXPECTED_STRING),
        ('(re-seq #"a" :a)', EXPECTED_STRING),
    ],
)
def test_regex_errors(engine, src, message):
    assert eval_error(engine, src) == message


@pytest.mark.parametrize("pattern", ["(", "a)", "[a", "a{2,1}", "\\\\"])
def test_re_pattern_rejects_invalid_patterns(engine, pattern):
    assert eval_error(engine, f'(re-pattern "{pattern}")').startswith("Value error: invalid regex: ")


# `\C` matches a single byte: a match could end inside a character and yield text that is not
# UTF-8 (the first case returned half of 日, which Python could not decode).
@pytest.mark.parametrize(
    "src,message",
    [
        (r'(re-find (re-pattern "\\C") "日")', r"unsupported escape sequence: \C"),
        (r'(re-pattern "a\\C+")', r"unsupported escape sequence: \C"),
        (r'(re-pattern "\\\\\\C")', r"unsupported escape sequence: \C"),  # escaped backslash, \C
        (r'(re-pattern "\\Qa\\E\\C")', r"unsupported escape sequence: \C"),
        (r'(re-pattern "[\\C]")', r"invalid escape sequence: \C"),
    ],
)
def test_byte_escape_is_refused(engine, src, message):
    assert eval_error(engine, src) == "Value error: invalid regex: " + message


def test_byte_escape_in_a_regex_literal_is_refused(engine):
    with pytest.raises(lorvane.CompileError, match=r"Invalid regex: unsupported escape sequence: \\C"):
        engine.eval(r'(re-find #"\C" "日")')


@pytest.mark.parametrize(
    "src,expected",
    [
        (r'(re-find #"\\C" "a\\Cb")', "\\C"),  # a backslash, then C
        (r'(re-find (re-pattern "\\\\C") "a\\Cb")', "\\C"),
        (r'(re-find #"\Q\C\E" "日\\C")', "\\C"),  # quoted: literal text
        (r'(re-find #"[\\C]+" "日C\\")', "C\\"),
    ],
)
def test_backslash_and_c_that_are_not_the_byte_escape(engine, src, expected):
    assert engine.eval(src) == expected


# A message is one line: a line break in the quoted pattern is written as an escape.
@pytest.mark.parametrize(
    "src,cls,fragment",
    [
        (r'(re-pattern "a\n(")', lorvane.EvalError, r"missing ): a\n("),
        ('#"a\n("', lorvane.CompileError, r"missing ): a\n("),  # a real line break in the literal
        (r'(re-pattern "[\t\r\u0085")', lorvane.EvalError, r"missing ]: [\t\r\x{85}"),
    ],
)
def test_regex_errors_quote_the_pattern_on_one_line(engine, src, cls, fragment):
    with pytest.raises(cls) as info:
        engine.eval(src)
    assert fragment in str(info.value)
    assert len(str(info.value).splitlines()) == 1
