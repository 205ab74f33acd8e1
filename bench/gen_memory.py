"""Peak memory of a generator written with effects, for growing numbers of yields: each count
runs in a fresh process, so the figures do not mix. Flat figures mean a yield holds nothing.

    PYTHONPATH=build/release/python .venv/bin/python bench/gen_memory.py
"""
import subprocess
import sys

from programs import EFFECTS_SETUP, gen_source
from timing import peak_kb

COUNTS = (100_000, 1_000_000)
STYLES = {
    "resumes last": "(k nil)",
    "tail at run time": "(if true (k nil) nil)",
    "general": "(let [r (k nil)] r)",
}


def child(count, resume):
    import lorvane

    engine = lorvane.Engine()
    engine.eval(EFFECTS_SETUP)
    before = peak_kb()
    try:
        engine.eval(gen_source(count, resume))
    except lorvane.EvalError as error:
        # The general path keeps two frames per pending resumption.
        print(f"failed: {error}")
        return
    grown = peak_kb() - before
    print(f"{grown / 1024:.1f}")


def main():
    if len(sys.argv) == 3:
        child(int(sys.argv[1]), sys.argv[2])
        return 0
    print(f"{'handler':<17} " + " ".join(f"{n:>12,} yields" for n in COUNTS) + "   (peak RSS growth, MB)")
    for style, resume in STYLES.items():
        figures = [
            subprocess.run([sys.executable, __file__, str(n), resume], capture_output=True,
                           text=True, check=True).stdout.strip()
            for n in COUNTS
        ]
        print(f"{style:<17} " + " ".join(f"{f:>19}" for f in figures))
    return 0


if __name__ == "__main__":
    sys.exit(main())
