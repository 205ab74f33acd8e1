"""Timing helpers shared by the benchmark scripts."""
import gc
from time import perf_counter


def best_time(prepare, repeat, runs):
    """Best per-operation wall time over `runs` timed runs, after one untimed warm-up run.

    `prepare()` is called before every run, outside the clock, and returns the operation.
    """
    best = float("inf")
    for run in range(runs + 1):
        op = prepare()
        # As timeit does: a collection of the cyclic GC landing in one run but not another
        # would only add noise.
        gc.disable()
        try:
            start = perf_counter()
            for _ in range(repeat):
                op()
            elapsed = perf_counter() - start
        finally:
            gc.enable()
        if run:
            best = min(best, elapsed)
    return best / repeat


def fmt_time(seconds):
    for unit, scale in (("s", 1), ("ms", 1e-3), ("µs", 1e-6)):
        if seconds >= scale:
            return f"{seconds / scale:.3g} {unit}"
    return f"{seconds / 1e-9:.3g} ns"
