"""Every example in the README runs as shown: the Python blocks are executed in order in one
namespace, and a statement whose comment is a Python value must evaluate to that value; the shell
examples run the `lorvane` command and must print what the README prints."""
import pathlib
import re
import shlex
import subprocess

import pytest

import lorvane
from doc_examples import run_python_examples
from support import cli

ROOT = pathlib.Path(__file__).resolve().parents[2]
README = (ROOT / "README.md").read_text()


def test_python_examples(capfd):
    assert run_python_examples(README, "README.md") > 20
    out = capfd.readouterr().out
    assert "hi\n" in out


def shell_examples():
    """(command, expected output) for every `$ ` line of the README followed by its output."""
    examples = []
    lines = README.splitlines()
    for i, line in enumerate(lines):
        m = re.match(r"\s+\$ (.*)", line)
        if not m:
            continue
        output = []
        for follow in lines[i + 1:]:
            if not follow.startswith("    ") or follow.strip().startswith("$"):
                break
            output.append(follow.strip())
        if output:
            examples.append((m.group(1), "\n".join(output) + "\n"))
    return examples


@pytest.mark.parametrize("command,expected", shell_examples())
def test_shell_examples(command, expected):
    binary = shlex.quote(cli())
    command = command.replace("| make run", f"| {binary}")
    command = re.sub(r"make run ARGS=(.*)$", lambda m: f"{binary} {shlex.split(m.group(1))[0]}",
                     command)
    run = subprocess.run(command, shell=True, capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stderr
    assert run.stdout == expected
