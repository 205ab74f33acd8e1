"""Every example in docs/guide.md runs as shown. The ```lorvane blocks are evaluated in order by
one engine, as in a session: the code before a `;; => value` line must evaluate to that value
(read as EDN, compared with Python types kept apart), and the code before a
`;; raises Class: message` line must raise exactly that. The ```python blocks run as the README's do."""
import pathlib
import re

import pytest

import lorvane
from doc_examples import run_python_examples

GUIDE = (pathlib.Path(__file__).resolve().parents[2] / "docs" / "guide.md").read_text()
OUTCOME = re.compile(r"\s*;; (?:=> (?P<value>.*)|raises (?P<cls>\w+): (?P<message>.*))$")


def lorvane_examples():
    """(code, outcome match) in guide order; code with no outcome after it comes with None."""
    examples = []
    for block in re.findall(r"```lorvane\n(.*?)```", GUIDE, flags=re.S):
        code = []
        for line in block.splitlines():
            outcome = OUTCOME.match(line)
            if outcome:
                examples.append(("\n".join(code), outcome))
                code = []
            else:
                code.append(line)
        if "".join(code).strip():
            examples.append(("\n".join(code), None))
    return examples


def same(a, b):
    """Equal, and of the same Python types all the way down (1, 1.0 and True stay apart)."""
    if type(a) is not type(b):
        return False
    if isinstance(a, (list, tuple)):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, dict):
        return a.keys() == b.keys() and all(same(a[k], b[k]) for k in a)
    return a == b


def test_lorvane_examples(capfd):
    engine = lorvane.Engine()
    examples = lorvane_examples()
    for code, outcome in examples:
        if outcome is None or outcome["value"] is not None:
            try:
                actual = engine.eval(code)
            except lorvane.LorvaneError as e:
                pytest.fail(f"{code}\nraised {e!r}")
        if outcome is None:
            continue
        if outcome["value"] is not None:
            expected = lorvane.parse_edn(outcome["value"])
            assert same(actual, expected), f"{code}\n=> {actual!r}, not {expected!r}"
        else:
            with pytest.raises(getattr(lorvane, outcome["cls"])) as info:
                engine.eval(code)
            assert str(info.value) == outcome["message"], code
    assert len(examples) > 60


def test_python_examples(capfd):
    assert run_python_examples(GUIDE, "guide.md") > 10
