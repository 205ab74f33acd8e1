"""Limits on untrusted code, Ctrl-C while code runs, and calling defined functions from Python."""
import math
import os
import subprocess

import pytest

import lorvane
from support import UNDER_GC_STRESS, eval_error

STEPS = 20_000 if UNDER_GC_STRESS else 200_000
# Under collection stress every loop iteration may collect and walk the growing value, so the
# runaway cases grow to a smaller limit there.
MEMORY = 1_000_000 if UNDER_GC_STRESS else 50_000_000
EFFECT_LOOP = ("(def Ask (effect (ask [x])))"
               "(with-handler [Ask] (loop [] (Ask/ask 1) (recur)) :handle (ask [x k] (k x)))")
RUNAWAY = [
    ("steps", "(loop [] (recur))"),
    ("steps", "(defn deep [n] (+ 1 (deep n))) (deep 0)"),
    ("steps", "(defn spin [] (spin)) (spin)"),
    ("steps", EFFECT_LOOP),
    ("steps", "(defmacro stuck [] (loop [] (recur))) (stuck)"),
    ("steps", "(with-handler [exn] (loop [] (recur)) :handle (raise [e k] :caught))"),
    ("memory", "(loop [v []] (recur (conj v 1)))"),
    ("memory", "(loop [m {} i 0] (recur (assoc m i i) (inc i)))"),
    ("memory", "(loop [s \"x\"] (recur (str s s)))"),
    ("memory", "(count (range 90000000))"),
    ("memory", "(count (repeat 90000000 :x))"),
    ("memory", "(loop [v []] (recur (conj v (range 100000))))"),
    ("seconds", "(loop [] (recur))"),
    ("seconds", EFFECT_LOOP),
]
MESSAGES = {
    "steps": f"step limit of {STEPS} exceeded",
    "memory": f"memory limit of {MEMORY} bytes exceeded",
    "seconds": "time limit of 0.05 seconds exceeded",
}
LIMITS = {"steps": STEPS, "memory": MEMORY, "seconds": 0.05}


@pytest.mark.parametrize("kind,src", RUNAWAY)
def test_each_limit_stops_runaway_code_and_leaves_the_engine_usable(kind, src):
    e = lorvane.Engine()
    e.eval("(def kept [1 2 3]) (defn total [v] (reduce + v))")
    e.set_limits(**{kind: LIMITS[kind]})
    assert eval_error(e, src) == MESSAGES[kind]
    # Definitions survive, nothing of the stopped run remains, and errors are caught again.
    assert e.eval("(total kept)") == 6
    assert e.eval("(with-handler [exn] (/ 1 0) :handle (raise [e k] :caught))") == \
        lorvane.Keyword("caught")
    assert e.eval(EFFECT_LOOP.replace("(loop [] (Ask/ask 1) (recur))", "(+ 1 (Ask/ask 2))")) == 3


@pytest.mark.parametrize(
    "limits,src,expected",
    [
        # Each evaluation has its own budget.
        ({"steps": 10_000}, "(loop [i 0] (if (< i 2000) (recur (inc i)) i))", 2000),
        # A top-level form is entered as a call: one step, and natives take none.
        ({"steps": 1}, "(+ 1 2)", 3),
        ({"memory": 10_000_000}, "(count (loop [i 0 v []] (if (< i 200000) (recur (inc i) [i]) v)))",
         1),
        ({"seconds": 60}, "(reduce + (range 1000))", 499500),
    ],
)
def test_work_within_the_limits_runs(limits, src, expected):
    e = lorvane.Engine()
    e.set_limits(**limits)
    for _ in range(2):
        assert e.eval(src) == expected


def test_step_limit_counts_exactly():
    e = lorvane.Engine()
    e.eval("(defn f [] nil)")
    # Each form is entered, then f: two steps a form.
    e.set_limits(steps=10)
    assert e.eval("(f) (f) (f) (f) (f)") is None
    assert eval_error(e, "(f) (f) (f) (f) (f) (f)") == "step limit of 10 exceeded"


@pytest.mark.parametrize("seconds,text", [(0, "0"), (0.0, "0.0"), (1e-9, "1e-09")])
def test_time_message_shows_the_seconds_as_given(seconds, text):
    e = lorvane.Engine()
    e.set_limits(seconds=seconds)
    assert eval_error(e, "(loop [] (recur))") == f"time limit of {text} seconds exceeded"


def test_limits_apply_to_call_and_agent_evaluation_and_clear_with_none():
    e = lorvane.Engine()
    e.eval("(defn spin [] (loop [] (recur)))")
    e.set_limits(steps=1_000, memory=None)
    with pytest.raises(lorvane.EvalError, match="^step limit of 1000 exceeded$"):
        e.call("spin")
    with pytest.raises(lorvane.EvalError, match="^step limit of 1000 exceeded$"):
        e.eval_agent("(loop [] (recur))", lorvane.AgentJournal())
    e.set_limits(steps=None)
    assert e.eval("(loop [i 0] (if (< i 5000) (recur (inc i)) i))") == 5000


@pytest.mark.parametrize(
    "kwargs,error",
    [
        ({"steps": -1}, ValueError),
        ({"memory": -5}, ValueError),
        ({"seconds": -0.5}, ValueError),
        ({"seconds": math.nan}, ValueError),
        ({"steps": "10"}, TypeError),
        ({"steps": 1.5}, TypeError),
        ({"memory": True}, TypeError),
        ({"seconds": "1"}, TypeError),
        ({"minutes": 1}, TypeError),
    ],
)
def test_bad_limit_arguments(kwargs, error):
    e = lorvane.Engine()
    with pytest.raises(error):
        e.set_limits(**kwargs)
    with pytest.raises(TypeError):
        e.set_limits(10)


# ---- Ctrl-C --------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "src",
    [
        "(loop [] (recur))",
        "(loop [] (sort (mapv - (range 2000))) (recur))",
        "(loop [] (py-tick) (recur))",
        "(loop [] (reduce (fn [a x] (py-tick) (+ a x)) 0 (range 100)) (recur))",
    ],
)
def test_sigint_raises_keyboard_interrupt_and_the_engine_goes_on(src):
    e = lorvane.Engine()
    e.define_fn("py-tick", lambda: None)
    e.eval("(def kept 42)")
    # A missed interrupt ends as a limit error instead of hanging the suite.
    e.set_limits(seconds=10)
    # Another process sends the signal: a Python thread would wait for the GIL, which the
    # running evaluation holds.
    sender = subprocess.Popen(["sh", "-c", f"sleep 0.05; kill -INT {os.getpid()}"])
    try:
        with pytest.raises(KeyboardInterrupt):
            e.eval(src)
    finally:
        sender.wait()
    assert e.eval("(+ kept (reduce + (range 10)))") == 87


# ---- Engine.call ---------------------------------------------------------------------------

DEFS = """
(defn add [a b] (+ a b))
(defn arity ([] :none) ([x] [:one x]) ([x & more] [:many x (count more)]))
(defn ident [x] x)
(defn boom [] (/ 1 0))
(def adder (let [n 10] (fn [x] (+ x n))))
(def five 5)
"""


@pytest.fixture
def caller():
    e = lorvane.Engine()
    e.eval(DEFS)
    return e


@pytest.mark.parametrize(
    "name,args,expected",
    [
        ("add", (1, 2), 3),
        ("adder", (5,), 15),
        ("+", (1, 2, 3), 6),
        ("str", ("a", 1, None), "a1"),
        ("arity", (), lorvane.Keyword("none")),
        ("arity", (7,), [lorvane.Keyword("one"), 7]),
        ("arity", (1, 2, 3), [lorvane.Keyword("many"), 1, 2]),
        ("ident", ({"k": [1, 2.5, None, True, "s"]},), {"k": [1, 2.5, None, True, "s"]}),
        ("ident", (lorvane.Keyword("kw"),), lorvane.Keyword("kw")),
        ("count", ([1, 2, 3],), 3),
    ],
)
def test_call_converts_both_ways(caller, name, args, expected):
    assert caller.call(name, *args) == expected


@pytest.mark.parametrize(
    "name,args,same_as",
    [
        ("nope", (), "nope"),
        ("five", (1,), "(five 1)"),
        ("boom", (), "(boom)"),
    ],
)
def test_call_errors_read_as_eval_errors(caller, name, args, same_as):
    with pytest.raises(lorvane.EvalError) as info:
        caller.call(name, *args)
    assert str(info.value) == eval_error(caller, same_as)
    assert caller.call("add", 2, 3) == 5


def test_call_surface_errors(caller):
    with pytest.raises(TypeError):
        caller.call()
    with pytest.raises(TypeError):
        caller.call(1)
    with pytest.raises(lorvane.EvalError, match="^Wrong number of arguments"):
        caller.call("add", 1)
    caller.define_fn("fails", lambda: 1 / 0)
    with pytest.raises(lorvane.EvalError) as info:
        caller.call("fails")
    assert isinstance(info.value.__cause__, ZeroDivisionError)
