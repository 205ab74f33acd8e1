"""The printers through str and pr-str, the printing natives' output, read-string, and the order
of Python's and Lorvane's output on a shared standard output."""
import subprocess
import sys
import textwrap
from fractions import Fraction

import pytest

import lorvane
from support import eval_error
from lorvane import Keyword as K


# ---- display form (str) ---------------------------------------------------------------------------


@pytest.mark.parametrize(
    "src,expected",
    [
        ('(str 1 nil "a" :k 1.0 1/2)', "1a:k11/2"),
        ("(str)", ""),
        ("(str nil)", ""),
        ("(str nil nil)", ""),
        ("(str true false)", "truefalse"),
        ("(str -42)", "-42"),
        ("(str -9223372036854775808)", "-9223372036854775808"),
        ("(str 0.1)", "0.1"),
        ("(str 100.0)", "100"),
        ("(str -2.5)", "-2.5"),
        ("(str 1e21)", "1000000000000000000000"),
        ("(str 1.5e-7)", "0.00000015"),
        ("(str -0.0)", "-0"),
        ("(str 1.7976931348623157e308)", "17976931348623157" + "0" * 292),
        ("(str -3/4)", "-3/4"),
        ("(str 4/2)", "2/1"),
        ("(str 'sym 'ns/sym)", "symns/sym"),
        ("(str :k :ns/k)", ":k:ns/k"),
        # Strings are copied unchanged.
        ('(str "a\\"b\\\\c\\nd")', 'a"b\\c\nd'),
        ('(str "é" "日本")', "é日本"),
        # Collections and opaque values are only named.
        ("(str [1 2])", "<seq>"),
        ("(str '(1 2))", "<seq>"),
        ("(str [])", "<seq>"),
        ("(str {:a 1})", "<map>"),
        ("(str #{1})", "<set>"),
        ('(str #"a+")', "<regex>"),
        ("(str str)", "<native-fn>"),
        ("(str each)", "<optic>"),
        ("(str console)", f"<effect #{0xFFFF0002}>"),
        ("(str exn)", f"<effect #{0xFFFF0001}>"),
    ],
)
def test_display_form(engine, src, expected):
    assert engine.eval(src) == expected


# ---- readable form (pr-str) -------------------------------------------------------------------------


@pytest.mark.parametrize(
    "src,expected",
    [
        ('(pr-str "a\\"b")', '"a\\"b"'),
        ('(pr-str "back\\\\slash")', '"back\\\\slash"'),
        # Only backslashes and double quotes are escaped: a newline or tab stays as it is.
        ('(pr-str "line\\nnext\\t")', '"line\nnext\t"'),
        ('(pr-str "")', '""'),
        ('(pr-str "é")', '"é"'),
        ('(pr-str [1 "x" :y nil])', '[1 "x" :y nil]'),
        ("(pr-str '())", "()"),
        ("(pr-str [])", "[]"),
        ("(pr-str #{})", "#{}"),
        ("(pr-str {})", "{}"),
        ("(pr-str '(1 (2 [3 #{4}]) {:a \"s\"}))", '(1 (2 [3 #{4}]) {:a "s"})'),
        ("(pr-str {[1] '(2)})", "{[1] (2)}"),
        ("(pr-str 1 :a)", "1 :a"),
        ('(pr-str nil "s" nil)', 'nil "s" nil'),
        ("(pr-str)", ""),
        ("(pr-str nil)", "nil"),
        ("(pr-str 1.0 -0.5 3/4)", "1 -0.5 3/4"),
        ("(pr-str 'a/b :c/d)", "a/b :c/d"),
        ('(pr-str #"a+")', "<regex>"),
        ("(pr-str [str each])", "[<native-fn> <optic>]"),
    ],
)
def test_readable_form(engine, src, expected):
    assert engine.eval(src) == expected


@pytest.mark.parametrize(
    "src,options",
    [
        ("(pr-str {:a 1 :b 2})", ["{:a 1 :b 2}", "{:b 2 :a 1}"]),
        ("(pr-str #{1 2})", ["#{1 2}", "#{2 1}"]),
    ],
)
def test_readable_form_of_several_entries(engine, src, options):
    assert engine.eval(src) in options


# ---- printing to standard output ----------------------------------------------------------------


@pytest.mark.parametrize(
    "src,output",
    [
        ('(println "hi" 1 nil :k)', "hi 1  :k\n"),
        ('(print "hi" 1 nil :k)', "hi 1  :k"),
        ('(prn "hi" 1 nil :k)', '"hi" 1 nil :k\n'),
        ("(println)", "\n"),
        ("(print)", ""),
        ("(prn)", "\n"),
        ('(println [1 "x"])', "<seq>\n"),
        ('(prn [1 "x"] {:a "b"})', '[1 "x"] {:a "b"}\n'),
        ('(println "multi\\nline")', "multi\nline\n"),
        ('(do (print "a") (print "b") (println "c") (prn "d"))', 'abc\n"d"\n'),
    ],
)
def test_printing_natives_write_to_standard_output(engine, capfd, src, output):
    assert engine.eval(src) is None
    captured = capfd.readouterr()
    assert captured.out == output
    assert captured.err == ""


def test_a_redefined_printing_name_still_prints_through_the_native(engine, capfd):
    engine.eval("(def println 42)")
    engine.eval('(println "still")')
    assert capfd.readouterr().out == "still\n"
    assert engine.eval("println") == 42


def test_large_output_is_written_whole(engine, capfd):
    engine.define("big", "x" * 1_000_000)
    engine.eval("(println big)")
    assert capfd.readouterr().out == "x" * 1_000_000 + "\n"


# Lorvane writes straight to the process's standard output while Python buffers sys.stdout (fully,
# when it is a pipe); Python's buffer is flushed just before the engine writes, also when Python
# printed from a callback in the middle of the evaluation.
def test_python_and_lorvane_output_appear_in_program_order():
    script = textwrap.dedent(
        """
        import lorvane
        engine = lorvane.Engine.bare()
        print("py 1")
        engine.eval('(println "lv 1")')
        print("py 2")
        engine.eval_with_source('(print "lv 2")', "<test>")
        print("py 3")
        engine.define("x", 1)
        engine.eval('(prn "lv 3")')
        print("py 4")
        engine.define_fn("say", lambda: print("py 5"))
        engine.eval('(do (say) (println "lv 4") (say))')
        """
    )
    result = subprocess.run(
        [sys.executable, "-c", script], capture_output=True, text=True, check=True
    )
    assert result.stdout == 'py 1\nlv 1\npy 2\nlv 2py 3\n"lv 3"\npy 4\npy 5\nlv 4\npy 5\n'


@pytest.mark.parametrize(
    "stdout_setup",
    [
        "sys.stdout = None",
        "sys.stdout.close()",
        "del sys.stdout",
        "class Broken:\n    def write(self, s): pass\n    def flush(self): raise OSError('no')\n"
        "sys.stdout = Broken()",
    ],
)
def test_unusable_python_stdout_does_not_stop_evaluation(stdout_setup):
    script = (
        "import os, sys\nimport lorvane\n"
        + stdout_setup
        + "\nresult = lorvane.Engine.bare().eval('(do (println \"out\") 42)')\n"
        + "os.write(2, str(result).encode())\n"
        # Keeps the interpreter's own flush at exit away from the broken object.
        + "sys.stdout = None\n"
    )
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    assert result.stdout == "out\n"
    assert result.stderr == "42"


# ---- read-string ------------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "src,expected",
    [
        ('(read-string "(1 2) 3")', [1, 2]),
        ('(read-string "")', None),
        ('(read-string "  ; only a comment")', None),
        ('(read-string "nil")', None),
        ('(read-string "true")', True),
        ('(read-string "42")', 42),
        ('(read-string "0xff")', 255),
        ('(read-string "2.5")', 2.5),
        ('(read-string "4/2")', Fraction(2, 1)),
        ('(read-string "\\"s\\"")', "s"),
        ('(read-string "sym")', "sym"),
        ('(read-string ":ns/k")', K("ns/k")),
        ('(read-string "[1 [2] {:a #{3}}]")', [1, [2], {K("a"): frozenset({3})}]),
        ('(read-string "\'x")', ["quote", "x"]),
        ('(read-string "#_skipped kept")', "kept"),
        ('(read-string "{:a 1 :a 2}")', {K("a"): 2}),
    ],
)
def test_read_string(engine, src, expected):
    result = engine.eval(src)
    assert result == expected
    assert type(result) is type(expected)


@pytest.mark.parametrize(
    "src,expected",
    [
        ('(pr-str (read-string "(a [b] {:c \\"d\\"})"))', '(a [b] {:c "d"})'),
        ('(pr-str (read-string "#{}"))', "#{}"),
        # Compound keys of a read map are canonical: an equal key built elsewhere finds them.
        ('((read-string "{[1 2] :v}") [1 2])', K("v")),
        ('((read-string "#{{:a 1}}") {:a 1})', {K("a"): 1}),
    ],
)
def test_read_string_builds_run_time_values(engine, src, expected):
    assert engine.eval(src) == expected


@pytest.mark.parametrize(
    "src,message",
    [
        ("(read-string)", "Wrong number of arguments: expected 1, got 0"),
        ('(read-string "1" "2")', "Wrong number of arguments: expected 1, got 2"),
        ("(read-string 1)", "Type error: expected a string"),
        ("(read-string :a)", "Type error: expected a string"),
        ('(read-string "(")', "Value error: Reader error: Unclosed list"),
        ('(read-string "{:a}")', "Value error: Reader error: Map literal requires even number of forms"),
        # The whole text is read: a malformed later form fails the call.
        ('(read-string "1 )")', "Value error: Reader error: Unexpected token"),
        # A regex literal has no value read-string returns, also inside a collection.
        ('(read-string "#\\"a\\"")', "Type error: unsupported value type for read-string"),
        ('(read-string "[1 {:k #\\"a\\"}]")', "Type error: unsupported value type for read-string"),
    ],
)
def test_read_string_errors(engine, src, message):
    assert eval_error(engine, src) == message
