"""Errors that point at the source: source, line, column and trace beside an unchanged message."""
import subprocess

import pytest

import lorvane
from support import cli

# A function calling a function that fails, over several lines.
CHAIN = "(defn inner [x]\n  (+ x missing))\n(defn outer [x]\n  (inner x))\n\n(outer 1)"


def raised(run):
    with pytest.raises(lorvane.LorvaneError) as info:
        run()
    return info.value


@pytest.mark.parametrize(
    "src,cls,message,line,column",
    [
        # reader errors
        ("(+ 1\n  2\n  (list 1", lorvane.CompileError, "Reader error: Unclosed list", 3, 3),
        ('"ñ"  )', lorvane.CompileError, "Reader error: Unexpected token", 1, 6),
        ("[1 2\n  #<x>]", lorvane.CompileError, "Reader error: Unsupported reader macro", 2, 3),
        ('"abc', lorvane.CompileError, "Reader error: Unclosed string", 1, 1),
        # compile errors
        ("(if)", lorvane.CompileError,
         "compile error: invalid syntax: if requires a test expression", 1, 2),
        (";; ñandú\n(defn f [x]\n  (recur x) 1)", lorvane.CompileError,
         "compile error: invalid syntax: recur must be in tail position", 3, 3),
        # run-time errors; columns count code points, a tab counts one
        ('(def s "ñandú") (+ s\n\t  ünd)', lorvane.EvalError, "Undefined variable: ünd", 2, 4),
        ('(def x "日本語") (/ 1 0)', lorvane.EvalError, "Division by zero", 1, 15),
        ("\n\n   (undefined-thing 1)", lorvane.EvalError,
         "Undefined variable: undefined-thing", 3, 5),
    ],
)
def test_error_position(src, cls, message, line, column):
    error = raised(lambda: lorvane.Engine().eval(src))
    assert (type(error), str(error)) == (cls, message)
    assert (error.source, error.line, error.column) == ("<eval>", line, column)


@pytest.mark.parametrize(
    "run,source",
    [
        (lambda engine: engine.eval(CHAIN), "<eval>"),
        (lambda engine: engine.eval_with_source(CHAIN, "chain.lv"), "chain.lv"),
        (lambda engine: engine.eval_agent(CHAIN, lorvane.AgentJournal()), "<agent>"),
        (lambda engine: engine.eval_text(CHAIN, lorvane.AgentJournal()), "<agent>"),
    ],
)
def test_run_time_trace_innermost_first(run, source):
    error = raised(lambda: run(lorvane.Engine()))
    assert str(error) == "Undefined variable: missing"
    assert (error.source, error.line, error.column) == (source, 2, 8)
    assert error.trace == [
        ("inner", source, 2, 8),
        ("outer", source, 4, 3),
        ("<anonymous>", source, 6, 1),
    ]


def test_trace_of_a_function_defined_by_an_earlier_evaluation():
    # Each frame keeps the place in the text that defined it, not in the text running now.
    engine = lorvane.Engine()
    engine.eval_with_source("\n(defn f [x]\n  (/ x 0))", "lib.lv")
    error = raised(lambda: engine.eval_with_source("(f 1)", "main.lv"))
    assert str(error) == "Division by zero"
    assert (error.source, error.line, error.column) == ("lib.lv", 3, 3)
    assert error.trace == [("f", "lib.lv", 3, 3), ("<anonymous>", "main.lv", 1, 1)]


def test_failed_callback_is_located_at_its_call():
    engine = lorvane.Engine()

    def boom(x):
        raise ValueError("bad")

    engine.define_fn("boom", boom)
    error = raised(lambda: engine.eval("(defn k [x]\n  (boom x))\n(k 1)"))
    assert str(error) == "Value error: handler error: ValueError: bad"
    assert isinstance(error.__cause__, ValueError)
    assert (error.line, error.column) == (2, 3)
    assert [frame[0] for frame in error.trace] == ["k", "<anonymous>"]


@pytest.mark.parametrize(
    "src,message,line,column",
    [
        ("{:a \n [1 2", "invalid EDN: Reader error: Unclosed vector", 2, 2),
        ("[ü  }", "invalid EDN: Reader error: Unexpected token", 1, 5),
    ],
)
def test_edn_error_position(src, message, line, column):
    error = raised(lambda: lorvane.parse_edn(src))
    assert str(error) == message
    assert (error.source, error.line, error.column, error.trace) == (None, line, column, [])


@pytest.mark.parametrize(
    "cls", [lorvane.LorvaneError, lorvane.EvalError, lorvane.CompileError, lorvane.HandlerError]
)
def test_error_made_by_python_has_no_place(cls):
    error = cls("made by hand")
    assert (str(error), error.source, error.line, error.column, error.trace) == (
        "made by hand", None, None, None, [])
    error.trace.append(("f", None, None, None))  # an instance's own list, not shared
    assert cls("another").trace == []
    with pytest.raises(cls):
        raise error


@pytest.mark.parametrize(
    "args,stdin,expected",
    [
        (["-e", "(defn f [x] (g x)) (f 1)"], "",
         "<eval>:1:14: Undefined variable: g\n"
         "Traceback (most recent call last):\n"
         '  File "<eval>", line 1, column 20, in <anonymous>\n'
         '  File "<eval>", line 1, column 14, in f\n'),
        (["-"], "(+ 1\n  (list 2", "<stdin>:2:3: Reader error: Unclosed list\n"),
        # a run of equal frames is shortened as Python shortens it
        (["-e", "(defn f [n] (if (= n 0) (/ 1 n) (+ 1 (f (- n 1))))) (f 5)"], "",
         "<eval>:1:25: Division by zero\n"
         "Traceback (most recent call last):\n"
         '  File "<eval>", line 1, column 53, in <anonymous>\n'
         + '  File "<eval>", line 1, column 38, in f\n' * 3
         + "  [Previous line repeated 2 more times]\n"
         '  File "<eval>", line 1, column 25, in f\n'),
        (["-e", '"ñ" (let)'], "",
         "<eval>:1:5: compile error: invalid syntax: let requires bindings vector\n"),
    ],
)
def test_cli_error_report(args, stdin, expected):
    run = subprocess.run([cli(), *args], input=stdin, capture_output=True, text=True, timeout=60)
    assert (run.returncode, run.stderr) == (1, expected)


def test_cli_error_report_names_the_file(tmp_path):
    path = tmp_path / "chain.lv"
    path.write_text(CHAIN, encoding="utf-8")
    run = subprocess.run([cli(), str(path)], capture_output=True, text=True, timeout=60)
    assert run.returncode == 1
    assert run.stderr == (
        f"{path}:2:8: Undefined variable: missing\n"
        "Traceback (most recent call last):\n"
        f'  File "{path}", line 6, column 1, in <anonymous>\n'
        f'  File "{path}", line 4, column 3, in outer\n'
        f'  File "{path}", line 2, column 8, in inner\n')
