"""Peak memory of 1,000,000 small vectors [i i i] kept live, beside CPython's list of 3-lists: each
side runs in a fresh process, so the figures do not mix.

    PYTHONPATH=build/release/python .venv/bin/python bench/vector_memory.py
"""
import subprocess
import sys

from timing import peak_kb

COUNT = 1_000_000
SOURCE = (f"(do (def vs (loop [i 0 acc []] (if (< i {COUNT}) (recur (+ i 1) (conj acc [i i i]))"
          " acc))) nil)")


def child(side):
    if side == "lorvane":
        import lorvane

        engine = lorvane.Engine()
        before = peak_kb()
        engine.eval(SOURCE)
    else:
        before = peak_kb()
        vs = []
        for i in range(COUNT):
            vs.append([i, i, i])
    print(f"{(peak_kb() - before) / 1024:.1f}")


def print_figures():
    figures = {
        side: float(subprocess.run([sys.executable, __file__, side], capture_output=True,
                                   text=True, check=True).stdout)
        for side in ("lorvane", "cpython")
    }
    print(f"{COUNT:,} live vectors [i i i]   (peak RSS growth, MB)")
    print(f"Lorvane {figures['lorvane']:.1f}   CPython {figures['cpython']:.1f}"
          f"   Lorvane/CPython {figures['lorvane'] / figures['cpython']:.2f}")


def main():
    if len(sys.argv) == 2:
        child(sys.argv[1])
    else:
        print_figures()
    return 0


if __name__ == "__main__":
    sys.exit(main())
