"""The cost of a new engine: `Engine()` (the prelude and the default handlers) beside
`Engine.bare()`, and of the first evaluations in a new engine.

    PYTHONPATH=build/release/python .venv/bin/python bench/engine_startup.py [--runs N]

Prints the median over N runs of the time per operation, in microseconds. Never a pass/fail gate.
"""
import argparse
import gc
import statistics
import sys
from time import perf_counter

import lorvane

REPEAT = 200  # operations per timed run
FIRST_EVALS = [
    "(+ 1 2)",
    "(->> (range 10) (filter even?) (reduce +))",
]


def median_us(op, runs):
    """Median over `runs` timed runs of the wall time of one `op()`, in microseconds."""
    op()  # warm-up: the first default engine also builds the process's prelude template
    times = []
    for _ in range(runs):
        gc.disable()
        try:
            start = perf_counter()
            for _ in range(REPEAT):
                op()
            times.append((perf_counter() - start) / REPEAT)
        finally:
            gc.enable()
    return statistics.median(times) * 1e6


def first_eval(make_engine, src):
    return lambda: make_engine().eval(src)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=7, help="timed runs per operation")
    args = parser.parse_args()

    rows = [
        ("Engine.bare()", lorvane.Engine.bare),
        ("Engine()", lorvane.Engine),
    ]
    rows += [(f"Engine().eval('{src}')", first_eval(lorvane.Engine, src)) for src in FIRST_EVALS]
    warm = lorvane.Engine()
    rows += [(f"eval('{src}') in a used engine", lambda src=src: warm.eval(src))
             for src in FIRST_EVALS]
    for label, op in rows:
        print(f"{label:<68} {median_us(op, args.runs):10.1f} µs", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
