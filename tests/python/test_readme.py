"""Every example in the README runs as shown: the Python blocks are executed in order in one
namespace, and a statement whose comment is a Python value must evaluate to that value; the shell
examples run the `lorvane` command and must print what the README prints."""
import ast
import io
import pathlib
import re
import shlex
import subprocess
import tokenize
from fractions import Fraction

import pytest

import lorvane
from support import cli

ROOT = pathlib.Path(__file__).resolve().parents[2]
README = (ROOT / "README.md").read_text()


def python_blocks():
    return re.findall(r"```python\n(.*?)```", README, flags=re.S)


def comments_by_line(source):
    comments = {}
    for tok in tokenize.generate_tokens(io.StringIO(source).readline):
        if tok.type == tokenize.COMMENT:
            comments[tok.start[0]] = tok.string[1:].strip()
    return comments


def expected_value(comment, namespace):
    """The value a comment states (its text up to a double space, which starts prose), or None
    when the comment is prose."""
    text = comment.split("  ")[0]
    try:
        return (eval(text, dict(namespace)),)
    except Exception:
        return None


def test_python_examples(capfd):
    namespace = {"lorvane": lorvane, "Keyword": lorvane.Keyword, "Fraction": Fraction}
    checked = 0
    for block in python_blocks():
        comments = comments_by_line(block)
        for stmt in ast.parse(block).body:
            code = ast.get_source_segment(block, stmt)
            comment = comments.get(stmt.end_lineno)
            expected = expected_value(comment, namespace) if comment else None
            if isinstance(stmt, ast.Expr) and expected is not None:
                assert eval(code, namespace) == expected[0], code
                checked += 1
            else:
                exec(compile(ast.Module([stmt], []), "README.md", "exec"), namespace)
    assert checked > 20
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
