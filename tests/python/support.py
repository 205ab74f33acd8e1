"""Helpers shared by the Python tests."""
import os
import pathlib

import pytest

import lorvane


def eval_error(engine, src):
    """The display text of the EvalError that evaluating `src` raises."""
    with pytest.raises(lorvane.EvalError) as info:
        engine.eval(src)
    return str(info.value)


# The sanitizer run collects at every Nth collection point: a test that builds a structure of
# n objects by n allocations then does quadratic work, so such tests shrink their sizes there.
UNDER_GC_STRESS = bool(os.environ.get("LORVANE_GC_STRESS_EVERY"))

# Converting a Python value nested thousands deep stops at whichever guard trips first: Python's
# recursion limit in the release build, the converter's native-stack budget ("value nested deeper
# ...") under the sanitizer, whose frames are several times larger.
TOO_DEEP = (RecursionError, lorvane.EvalError) if UNDER_GC_STRESS else RecursionError


def cli():
    """The path of the `lorvane` command built beside the module (skips when there is none)."""
    binary = pathlib.Path(lorvane.__file__).resolve().parent.parent / "bin" / "lorvane"
    if not binary.exists():
        pytest.skip("the lorvane command is built beside the module only in a CMake build")
    return str(binary)
