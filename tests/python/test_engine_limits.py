"""Growth past 16-bit indices, deep values, and reference leaks of the Python surface."""
import gc
import tracemalloc
import weakref

import pytest

import lorvane
from support import TOO_DEEP, UNDER_GC_STRESS


def test_globals_past_65536_slots_reach_their_own_value():
    e = lorvane.Engine.bare()
    for i in range(70_000):
        e.define(f"g{i}", i)
    assert e.eval("[g0 g65535 g65536 g69999]") == [0, 65535, 65536, 69999]
    e.eval("(def late :x)")
    assert e.eval("[late g69999]") == [lorvane.Keyword("x"), 69999]


def test_prototypes_past_65536_keep_evaluating():
    e = lorvane.Engine.bare()
    for i in range(66_000):
        e.eval("nil")
    assert e.eval("(def v [1 2]) v") == [1, 2]


def test_deep_python_value_is_a_clear_error():
    deep = []
    for _ in range(200_000):
        deep = [deep]
    e = lorvane.Engine.bare()
    with pytest.raises(TOO_DEEP):
        e.define("d", deep)
    e.define("ok", [[[1]]])
    assert e.eval("ok") == [[[1]]]


def test_deep_literal_round_trips():
    e = lorvane.Engine.bare()
    src = "[" * 200 + "]" * 200
    value = e.eval(src)
    depth = 0
    while value:
        value, depth = value[0], depth + 1
    assert depth == 199


def test_define_fn_callable_is_released_with_its_engine():
    class Callable:
        def __call__(self, *args):
            return 1

    f = Callable()
    ref = weakref.ref(f)
    e = lorvane.Engine.bare()
    e.define_fn("f", f)
    assert e.eval("(f)") == 1
    del f, e
    gc.collect()
    assert ref() is None


def test_engine_in_a_reference_cycle_is_collected():
    class Holder:
        pass

    holder = Holder()
    e = lorvane.Engine.bare()
    holder.engine = e
    e.define_fn("h", lambda: holder is not None)  # the engine refers back to the holder
    ref = weakref.ref(holder)
    del holder, e
    gc.collect()
    assert ref() is None


def test_conversions_do_not_leak_python_objects():
    e = lorvane.Engine.bare()
    payload = {"k": [1, 2.5, "s", None, (1, 2)], "n": {"deep": [True]}}
    e.define_fn("ident", lambda x: x)

    def cycle():
        e.define("x", payload)
        e.eval("x")
        e.eval('(ident {:a [1 "s"]})')

    for _ in range(200):
        cycle()
    gc.collect()
    tracemalloc.start()
    before = tracemalloc.take_snapshot()
    for _ in range(2000):
        cycle()
    gc.collect()
    after = tracemalloc.take_snapshot()
    tracemalloc.stop()
    grown = sum(stat.size_diff for stat in after.compare_to(before, "filename"))
    assert grown < 64 * 1024, f"Python allocations grew by {grown} bytes"


def test_values_nested_200000_deep_built_by_a_loop(engine):
    depth = 5_000 if UNDER_GC_STRESS else 200_000
    engine.eval("(defn nest [n] (loop [i 0 v []] (if (< i n) (recur (+ i 1) [v]) v)))")
    engine.eval(f"(def a (nest {depth})) (def b (nest {depth})) nil")
    # equality, hashing (as a map key and a set member) and printing walk without recursion
    assert engine.eval("(= a b)") is True
    assert engine.eval("(get {a :found} b)") == lorvane.Keyword("found")
    assert engine.eval("(contains? #{a} b)") is True
    assert engine.eval("(string-length (pr-str a))") == 2 * depth + 2
    # the conversion to Python stops at its documented depth with a clear error
    with pytest.raises(lorvane.EvalError, match="deep"):
        engine.eval("a")
