"""Evaluating the same text again: every change made in between is seen, whether it comes from
the language (def, defmacro, defdata), from the host (define, define_fn) or from the form itself."""
import pytest

import lorvane


def _collect_then_install(engine):
    # Allocates enough to collect, which frees the code of finished forms; the code of the forms
    # after it may then take a freed place. (Texts of two forms: each form is compiled anew.)
    engine.eval("(loop [i 0] (if (< i 5000) (do (str i) (recur (+ i 1))) i)) nil")
    for i in range(4):
        engine.eval(f"[:other {i}] nil")


def _define_five(engine):
    engine.define("x", 5)


def _replace_f(engine):
    engine.define_fn("f", lambda: "replaced")


@pytest.mark.parametrize("setup, src, change, before, after", [
    ("(def x 1)", "x", "(def x 2)", 1, 2),
    ("(def x 1)", "[x x]", _define_five, [1, 1], [5, 5]),
    ("(def x [1])", "[x 2]", _collect_then_install, [[1], 2], [[1], 2]),
    ("(defn f [] 1)", "(f)", "(defmacro f [] 2)", 1, 2),
    ("(defmacro m [] 1)", "(m)", "(defmacro m [] 2)", 1, 2),
    ("(defn g [] :fn)", "(g)", "(defn g [] :redefined)", lorvane.Keyword("fn"),
     lorvane.Keyword("redefined")),
    ("(defn f [] \"first\")", "(f)", _replace_f, "first", "replaced"),
    ("(def Some (fn [v] [:plain v]))", "(Some 3)", "(defdata Opt (None) (Some [v]))",
     [lorvane.Keyword("plain"), 3], "variant(tag=1)"),
])
def test_a_change_between_two_evaluations_is_seen(engine, setup, src, change, before, after):
    engine.eval(setup)
    assert engine.eval(src) == before
    assert engine.eval(src) == before
    change(engine) if callable(change) else engine.eval(change)
    assert engine.eval(src) == after


def test_repeating_a_form_repeats_its_effects(capfd):
    engine = lorvane.Engine()
    engine.eval("(def a (atom 0))")
    assert [engine.eval("(swap! a + 1)") for _ in range(3)] == [1, 2, 3]
    for _ in range(2):
        engine.eval("(println @a)")
    assert capfd.readouterr().out == "3\n3\n"


def test_a_form_that_defines_what_it_reads_sees_its_own_definition(engine):
    src = "(do (def n (if (= (count (str n)) 0) 1 (+ n 1))) n)"
    engine.eval("(def n \"\")")
    assert [engine.eval(src) for _ in range(3)] == [1, 2, 3]


def test_an_error_from_a_repeated_form_leaves_the_engine_usable(engine):
    for _ in range(2):
        with pytest.raises(lorvane.EvalError, match="Undefined variable"):
            engine.eval("(+ undefined-name 1)")
    engine.eval("(def undefined-name 41)")
    assert engine.eval("(+ undefined-name 1)") == 42
