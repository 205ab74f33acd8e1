"""A long-lived engine: values stay alive while reachable, evaluations leave nothing behind,
re-registered host functions are released, and constants keep their exact values."""
import gc
import weakref

import pytest

from support import UNDER_GC_STRESS


def test_map_and_set_callees_keep_their_values_alive(engine):
    # A fresh map or set is called with a fresh vector key, whose canonicalisation may collect;
    # the callee was popped for the call and must stay rooted, or the lookup answers a freed
    # value (read as nil). An allocation every seventh step moves the collection phase.
    n = 3000 if UNDER_GC_STRESS else 200000
    src = f"""
    (loop [i 0 misses 0]
      (if (< i {n})
        (let [one 1
              _ (if (= 0 (rem i 7)) (str i))
              v ({{[1] (str "v" i)}} [one])
              s (#{{[1] [2]}} [one])]
          (recur (+ i 1) (if (and (= v (str "v" i)) (= s [1])) misses (+ misses 1))))
        misses))
    """
    assert engine.eval(src) == 0


@pytest.mark.parametrize("src, expected", [
    ("(do 0.0 (/ 1.0 -0.0))", float("-inf")),
    ("(pr-str [0.0 -0.0])", "[0 -0]"),
    ("(pr-str [-0.0 0.0 -0.0])", "[-0 0 -0]"),
    ("(= 0.0 -0.0)", True),
])
def test_negative_zero_constants_stay_negative(engine, src, expected):
    assert engine.eval(src) == expected


def test_replaced_host_functions_are_released(engine):
    refs = []
    for i in range(300):
        fn = (lambda n: lambda: n)(i)
        refs.append(weakref.ref(fn))
        engine.define_fn("cb", fn)
        del fn
    engine.eval("(def keep cb)")          # a value still holding the last one keeps it alive
    engine.define_fn("cb", lambda: -1)
    engine.eval("(str (range 5000))")     # garbage enough for a collection
    for i in range(2000):
        engine.define_fn("other", lambda: None)
    gc.collect()
    assert engine.eval("[(cb) (keep)]") == [-1, 299]
    assert refs[-1]() is not None
    released = sum(1 for r in refs[:-1] if r() is None)
    assert released == len(refs) - 1


def test_redefining_a_host_function_runs_forever(engine):
    # Far more registrations than there are native function indices.
    for i in range(70000):
        engine.define_fn("handler", lambda i=i: i)
    assert engine.eval("(handler)") == 69999
    engine.define_fn("fresh", lambda: "still works")
    assert engine.eval("(fresh)") == "still works"
