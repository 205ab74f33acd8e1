"""Peak memory of optic updates over a database of 100,000 user maps, beside CPython doing the same
with comprehensions. Each figure comes from a fresh process. An update through a filtering path
shares the users it leaves alone with the original database: its growth is a fraction of the
update that rewrites every user.

    PYTHONPATH=build/release/python .venv/bin/python bench/optics_memory.py
"""
import subprocess
import sys

from programs import OPTICS_SETUP, py_ages_over_30_up, py_all_ages_up
from timing import peak_kb

CASES = {
    "every age": ("(do (def new-db (over [:users each :age] (fn [a] (+ a 1)) db)) nil)", py_all_ages_up),
    "ages over 30": ("(do (def new-db (over ages-over-30 (fn [a] (+ a 1)) db)) nil)", py_ages_over_30_up),
}


def child(case, side):
    source, python = CASES[case]
    if side == "lorvane":
        import lorvane

        engine = lorvane.Engine.bare()
        engine.eval(OPTICS_SETUP)
        before = peak_kb()
        engine.eval(source)
    else:
        before = peak_kb()
        kept = python()  # noqa: F841 (kept alive, as the Lorvane result is by its global)
    print(f"{(peak_kb() - before) / 1024:.1f}")


def main():
    if len(sys.argv) == 3:
        child(sys.argv[1], sys.argv[2])
        return 0
    print(f"{'update':<14} {'Lorvane':>10} {'CPython':>10}   (peak RSS growth, MB)")
    for case in CASES:
        figures = [
            subprocess.run([sys.executable, __file__, case, side], capture_output=True, text=True,
                           check=True).stdout.strip()
            for side in ("lorvane", "cpython")
        ]
        print(f"{case:<14} {figures[0]:>10} {figures[1]:>10}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
