"""A long-lived engine: many small evaluations in one engine, before and after one evaluation
that produces a great deal of garbage. The time per evaluation and the process's memory should
stay where they started.

    PYTHONPATH=build/release/python .venv/bin/python bench/session.py [--evals N]
"""
import argparse
import resource
import sys
from time import perf_counter

import lorvane

FORM = "(+ 1 2)"
WINDOW = 20_000  # evaluations timed at each measuring point
GARBAGE = '(count (loop [i 0 acc nil] (if (< i 1000000) (do (str "s" i) (recur (+ i 1) i)) [acc])))'


def rss_mb():
    with open("/proc/self/statm") as statm:
        pages = int(statm.read().split()[1])
    return pages * resource.getpagesize() / 2**20


def per_eval(engine, form, n=WINDOW):
    start = perf_counter()
    for _ in range(n):
        engine.eval(form)
    return (perf_counter() - start) / n


def report(label, seconds):
    print(f"{label:<44} {seconds * 1e6:8.2f} µs/eval   RSS {rss_mb():7.1f} MB", flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--evals", type=int, default=1_000_000,
                        help="evaluations between the first and last measurement")
    args = parser.parse_args()

    engine = lorvane.Engine()
    engine.eval("(defn f [x] (+ x 1))")
    report(f"start: {FORM}", per_eval(engine, FORM))
    report("start: (defn g [x] [x (f x)]) (g 1)", per_eval(engine, "(defn g [x] [x (f x)]) (g 1)"))
    remaining = args.evals - 2 * WINDOW
    for _ in range(max(0, remaining)):
        engine.eval(FORM)
    report(f"after {args.evals:,} evaluations: {FORM}", per_eval(engine, FORM))
    start = perf_counter()
    engine.eval(GARBAGE)
    print(f"{'one evaluation making 1,000,000 strings':<44} {perf_counter() - start:8.2f} s", flush=True)
    report(f"after the garbage: {FORM}", per_eval(engine, FORM))
    report("after the garbage: (defn g ...) (g 1)", per_eval(engine, "(defn g [x] [x (f x)]) (g 1)"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
