"""Timing and memory helpers shared by the benchmark scripts."""
import gc
import resource
from time import perf_counter


def peak_kb():
    """This process's peak resident memory in KiB.

    Read from /proc where there is one: getrusage's ru_maxrss survives exec, so a child started by
    a script that has already grown large would report its parent's peak as its own.
    """
    try:
        with open("/proc/self/status") as status:
            for line in status:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss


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
