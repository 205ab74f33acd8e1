"""Embedding costs beside lupa (Lua in Python): evaluating a tiny form (the same text again, and a
new text each time), converting 100,000 small dicts in, and fib(27).

    PYTHONPATH=build/release/python .venv/bin/python bench/embed.py [--runs N]

lupa is a benchmark-only dependency (`make bench` installs it); without it only Lorvane's column
is printed. Best of N runs; never a pass/fail gate.
"""
import argparse
import itertools
import sys

import lorvane
from timing import best_time, fmt_time

try:
    import lupa
except ImportError:
    lupa = None

# Distinct texts: an engine keeps the code of the last text it compiled, so evaluating the same
# text again skips reading and compiling; these rows measure both.
NEW_TEXTS = 20_000


def next_of(texts):
    return itertools.cycle(texts).__next__


DICTS = [{"id": i, "name": f"user-{i}", "score": i * 0.5} for i in range(100_000)]


def lorvane_ops():
    eng = lorvane.Engine()
    eng.eval("(defn fib [n] (if (< n 2) n (+ (fib (- n 1)) (fib (- n 2)))))")
    return {
        "eval (+ 1 2)": (lambda: eng.eval("(+ 1 2)"), 20_000),
        "eval of a new text": (
            lambda text=next_of([f"(+ 1 {i})" for i in range(NEW_TEXTS)]): eng.eval(text()),
            NEW_TEXTS),
        "convert 100k dicts in": (lambda: eng.define("d", DICTS), 1),
        "fib(27)": (lambda: eng.eval("(fib 27)"), 1),
    }


def lua_ops():
    lua = lupa.LuaRuntime()
    lua.execute("function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end")
    lua_globals = lua.globals()

    def convert_in():
        lua_globals.d = lua.table_from(DICTS, recursive=True)

    return {
        "eval (+ 1 2)": (lambda: lua.eval("1 + 2"), 20_000),
        "eval of a new text": (
            lambda text=next_of([f"1 + {i}" for i in range(NEW_TEXTS)]): lua.eval(text()),
            NEW_TEXTS),
        "convert 100k dicts in": (convert_in, 1),
        "fib(27)": (lambda: lua.eval("fib(27)"), 1),
    }


def print_table(runs):
    ours = lorvane_ops()
    theirs = lua_ops() if lupa else {}
    lua_name = f"lupa {lupa.__version__}" if lupa else "lupa (not installed)"
    print(f"{'operation':<24} {'Lorvane':>10} {lua_name:>12} {'Lorvane/lupa':>13}")
    for name, (op, repeat) in ours.items():
        t = best_time(lambda: op, repeat, runs)
        row = f"{name:<24} {fmt_time(t):>10}"
        if name in theirs:
            lua_op, lua_repeat = theirs[name]
            u = best_time(lambda: lua_op, lua_repeat, runs)
            row += f" {fmt_time(u):>12} {t / u:>13.2f}"
        print(row, flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=5, help="timed runs per operation")
    print_table(parser.parse_args().runs)
    return 0


if __name__ == "__main__":
    sys.exit(main())
