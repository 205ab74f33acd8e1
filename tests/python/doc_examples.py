"""Runs the Python examples of a document: its ```python blocks execute in order in one
namespace, and a statement whose trailing comment is a Python value must evaluate to that value."""
import ast
import io
import re
import tokenize
from fractions import Fraction

import lorvane


def python_blocks(text):
    return re.findall(r"```python\n(.*?)```", text, flags=re.S)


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


def run_python_examples(text, filename):
    """Runs every Python block of `text`; returns how many statements had their value checked."""
    namespace = {"lorvane": lorvane, "Keyword": lorvane.Keyword, "Fraction": Fraction}
    checked = 0
    for block in python_blocks(text):
        comments = comments_by_line(block)
        for stmt in ast.parse(block).body:
            code = ast.get_source_segment(block, stmt)
            comment = comments.get(stmt.end_lineno)
            expected = expected_value(comment, namespace) if comment else None
            if isinstance(stmt, ast.Expr) and expected is not None:
                assert eval(code, namespace) == expected[0], code
                checked += 1
            else:
                exec(compile(ast.Module([stmt], []), filename, "exec"), namespace)
    return checked
