"""Runs the programs of bench/programs.py and prints Lorvane's time beside CPython's.

    PYTHONPATH=build/release/python .venv/bin/python bench/run.py [--filter TEXT] [--runs N]

Always exits 0: the numbers are for reading, never a pass/fail gate.
"""
import argparse
import gc
import platform
import sys
import traceback
from functools import partial
from time import perf_counter

import lorvane
from programs import PROGRAMS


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


def new_engine(program):
    engine = lorvane.Engine()
    if isinstance(program.setup, str):
        engine.eval(program.setup)
    elif program.setup is not None:
        program.setup(engine)
    return engine


def measure(program, runs):
    shared = None if program.fresh_engine else new_engine(program)

    def lorvane_op():
        engine = shared if shared is not None else new_engine(program)
        if isinstance(program.lorvane, str):
            return partial(engine.eval, program.lorvane)
        return program.lorvane(engine)

    ours = best_time(lorvane_op, program.repeat, runs)
    theirs = best_time(lambda: program.cpython, program.repeat, runs)
    return ours, theirs


def fmt_time(seconds):
    for unit, scale in (("s", 1), ("ms", 1e-3), ("µs", 1e-6)):
        if seconds >= scale:
            return f"{seconds / scale:.3g} {unit}"
    return f"{seconds / 1e-9:.3g} ns"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--filter", default="", metavar="TEXT",
                        help="run only the benchmarks whose name contains TEXT")
    parser.add_argument("--runs", type=int, default=5, metavar="N",
                        help="timed runs per side (default 5)")
    args = parser.parse_args()
    if args.runs < 1:
        parser.error("--runs must be at least 1")

    programs = [p for p in PROGRAMS if args.filter in p.name]
    if not programs:
        print(f"no benchmark name contains {args.filter!r}", file=sys.stderr)
        return 0

    print(f"best of {args.runs} runs after a warm-up; CPython {platform.python_version()}")
    name_w = max(len("benchmark"), *(len(p.name) for p in programs))
    unit_w = max(len("per"), *(len(p.unit) for p in programs))
    header = (f"{'benchmark':<{name_w}}  {'per':<{unit_w}}"
              f"  {'Lorvane':>10}  {'CPython':>10}  {'Lorvane/CPython':>15}")
    print(header)
    print("-" * len(header))
    for program in programs:
        row = f"{program.name:<{name_w}}  {program.unit:<{unit_w}}"
        try:
            ours, theirs = measure(program, args.runs)
        except Exception as exc:
            # One broken program should not hide the others' numbers.
            print(f"{row}  failed: {exc!r}", flush=True)
            traceback.print_exc()
            continue
        print(f"{row}  {fmt_time(ours):>10}  {fmt_time(theirs):>10}  {ours / theirs:>15.2f}",
              flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
