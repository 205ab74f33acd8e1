"""Runs the programs of bench/programs.py and prints Lorvane's time beside CPython's.

    PYTHONPATH=build/release/python .venv/bin/python bench/run.py [--filter TEXT] [--runs N]
        [--limits]

--limits sets every limit high enough never to stop a program, so the cost of the checks shows.

Always exits 0: the numbers are for reading, never a pass/fail gate.
"""
import argparse
import platform
import sys
import traceback
from functools import partial

import lorvane
import embed
import vector_memory
from programs import PROGRAMS
from timing import best_time, fmt_time


# Limits no program reaches: what the checks cost when they are on (set by --limits).
ENGINE_LIMITS = {}


def new_engine(program):
    engine = lorvane.Engine()
    if ENGINE_LIMITS:
        engine.set_limits(**ENGINE_LIMITS)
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


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--filter", default="", metavar="TEXT",
                        help="run only the benchmarks whose name contains TEXT")
    parser.add_argument("--runs", type=int, default=5, metavar="N",
                        help="timed runs per side (default 5)")
    parser.add_argument("--limits", action="store_true",
                        help="run with every limit set, too high to be reached")
    args = parser.parse_args()
    if args.limits:
        ENGINE_LIMITS.update(steps=10**15, memory=10**12, seconds=1e6)
    if args.runs < 1:
        parser.error("--runs must be at least 1")

    programs = [p for p in PROGRAMS if args.filter in p.name]
    # Figures that are not a time beside CPython's: each under a name --filter can pick.
    sections = [(name, show) for name, show in SECTIONS if args.filter in name]
    if not programs and not sections:
        print(f"no benchmark name contains {args.filter!r}", file=sys.stderr)
        return 0
    if programs:
        print_table(programs, args.runs)
    for name, show in sections:
        print(f"\n{name}")
        try:
            show(args.runs)
        except Exception:
            traceback.print_exc()
    return 0


SECTIONS = [
    ("memory: small vectors", lambda runs: vector_memory.print_figures()),
    ("embedding: beside lupa", embed.print_table),
]


def print_table(programs, runs):
    print(f"best of {runs} runs after a warm-up; CPython {platform.python_version()}")
    name_w = max(len("benchmark"), *(len(p.name) for p in programs))
    unit_w = max(len("per"), *(len(p.unit) for p in programs))
    header = (f"{'benchmark':<{name_w}}  {'per':<{unit_w}}"
              f"  {'Lorvane':>10}  {'CPython':>10}  {'Lorvane/CPython':>15}")
    print(header)
    print("-" * len(header))
    for program in programs:
        row = f"{program.name:<{name_w}}  {program.unit:<{unit_w}}"
        try:
            ours, theirs = measure(program, runs)
        except Exception as exc:
            # One broken program should not hide the others' numbers.
            print(f"{row}  failed: {exc!r}", flush=True)
            traceback.print_exc()
            continue
        print(f"{row}  {fmt_time(ours):>10}  {fmt_time(theirs):>10}  {ours / theirs:>15.2f}",
              flush=True)


if __name__ == "__main__":
    sys.exit(main())
