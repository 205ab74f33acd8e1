"""Helpers shared by the Python tests."""
import pytest

import lorvane


def eval_error(engine, src):
    """The display text of the EvalError that evaluating `src` raises."""
    with pytest.raises(lorvane.EvalError) as info:
        engine.eval(src)
    return str(info.value)
