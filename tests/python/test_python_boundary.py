"""The Python boundary: regex values as Python patterns of the same meaning, containers that
change while they are converted, text that is not valid Unicode, a module whose state was
cleared."""
import subprocess
import sys
import textwrap

import pytest

import lorvane
from lorvane import Keyword as K


# ---- regex values --------------------------------------------------------------------------------


def regex_of(engine, pattern):
    engine.define("p", pattern)
    return engine.eval("(re-pattern p)")


# Each pattern crosses as `python`, and finds what re-find finds in every text.
@pytest.mark.parametrize(
    "pattern,python,texts",
    [
        (r"(?i)(?P<y>\d{4})-\w+$", r"(?i)(?P<y>\d{4})-\w+$", ["on 2024-AB", "1999-"]),
        (r"a\z", r"a\Z", ["a", "ab", "ba"]),
        (r"\\z", r"\\z", ["\\z", "z"]),  # an escaped backslash, then z
        (r"\Qa.b*\E+", r"a\.b\*+", ["a.b**", "axb"]),
        (r"\Q\\E", r"\\", ["a\\b"]),  # quoted text ends at the first \E
        (r"\Q(?U)[\E", r"\(\?U\)\[", ["x(?U)["]),
        (r"\Qa(", r"a\(", ["a(b"]),  # quoted up to the end
        (r"\x{41}\x42\101\12", r"\x41\x42\x41\x0a", ["ABA\n"]),
        (r"\x{20AC}\x{1F600}", r"\u20ac\U0001f600", ["x€😀"]),
        (r"\0777", r"\x3f7", ["?7"]),  # at most three octal digits
        (r"a{,2}", r"a\{,2}", ["a{,2}", "aa"]),  # no repetition in RE2, one in Python
        (r"a{2}b{1,}c{1,2}", r"a{2}b{1,}c{1,2}", ["aabbccc"]),
        (r"[[:digit:][:upper:]]+", r"[0-9A-Z]+", ["xA1b"]),
        (r"[[:punct:]]+", r"[!-/:-@\[-`{-~]+", ["a[]^{b"]),
        (r"[]a]+", r"[\]a]+", ["x]a"]),
        (r"[^]a]+", r"[^\]a]+", ["a]bc"]),
        (r"[a^&~|[-]+", r"[a\^\&\~\|\[\-]+", ["x^&~|[-"]),
        (r"[\x{41}-\x{43}\d]+", r"[\x41-\x43\d]+", ["xABCD1"]),
    ],
)
def test_regex_becomes_an_equivalent_python_pattern(engine, pattern, python, texts):
    compiled = regex_of(engine, pattern)
    assert compiled.pattern == python
    for text in texts:
        engine.define("t", text)
        found = compiled.search(text)
        assert engine.eval("(re-find (re-pattern p) t)") == (found.group(0) if found else None)


CANNOT = (
    'cannot convert to Python: the regex #"{}" cannot be represented as a Python regular '
    "expression: {}"
)


@pytest.mark.parametrize(
    "pattern,reason",
    [
        (r"\pN", r"Unicode classes such as \pL have no Python equivalent"),
        (r"a\p{Greek}+", r"Unicode classes such as \pL have no Python equivalent"),
        (r"[a\PL]", r"Unicode classes such as \pL have no Python equivalent"),
        (r"[[:^alpha:]]", "negated POSIX classes such as [:^alpha:] have no Python equivalent"),
        (r"(?U)a+", "the U (ungreedy) flag has no Python equivalent"),
        (r"(?i-U:a)", "the U (ungreedy) flag has no Python equivalent"),
        # What Python itself refuses comes with Python's reason.
        (r"a(?i)b", "global flags not at the start of the expression at position 1"),
    ],
)
def test_regex_python_cannot_read_is_refused(engine, pattern, reason):
    with pytest.raises(lorvane.EvalError) as info:
        regex_of(engine, pattern)
    assert str(info.value) == CANNOT.format(pattern, reason)


def test_regex_refusals_are_one_line_and_cover_deep_nesting(engine):
    with pytest.raises(lorvane.EvalError) as info:
        regex_of(engine, "a\nb(?i)")
    assert str(info.value).startswith(CANNOT.format(r"a\nb(?i)", "global flags not at the start"))
    # Python's parser recurses once per group; RE2 takes this nesting in its stride.
    with pytest.raises(lorvane.EvalError, match="Python regular expression: maximum recursion depth exceeded"):
        regex_of(engine, "(" * 2000 + ")" * 2000)
    # Inside a collection too, and the engine stays usable.
    with pytest.raises(lorvane.EvalError, match="Unicode classes"):
        engine.eval(r'[1 #"\pL"]')
    assert engine.eval("1") == 1


# ---- containers that change while they are converted ---------------------------------------------


class ClearsOnStr:
    """Converted through str(), which first empties the container holding it."""

    def __init__(self, container):
        self.container = container

    def __str__(self):
        self.container.clear()
        return "cleared"

    def __hash__(self):
        return 1


class ClearsOnClassCheck(ClearsOnStr):
    """Empties its container when the isinstance check of the conversion reads __class__."""

    @property
    def __class__(self):
        self.container.clear()
        return type(self)

    def __str__(self):
        return "checked"


# A container is converted as it was when its conversion started (reading a list by its old size
# after it was emptied read past its end).
@pytest.mark.parametrize(
    "kind,evil_class,fill,expected",
    [
        (list, ClearsOnStr, lambda c, e: c.extend([e, 1, 2, 3]), ["cleared", 1, 2, 3]),
        (list, ClearsOnClassCheck, lambda c, e: c.extend([1, e, 2]), [1, "checked", 2]),
        (dict, ClearsOnStr, lambda c, e: c.update(a=e, b=2), {"a": "cleared", "b": 2}),
        (dict, ClearsOnStr, lambda c, e: c.update({e: 1, "b": 2}), {"cleared": 1, "b": 2}),
        (set, ClearsOnStr, lambda c, e: c.update({e, 1, 2}), frozenset({"cleared", 1, 2})),
    ],
)
def test_container_emptied_during_conversion_converts_as_it_was(
    engine, kind, evil_class, fill, expected
):
    container = kind()
    fill(container, evil_class(container))
    engine.define("v", container)
    assert engine.eval("v") == expected


# ---- text that is not valid Unicode --------------------------------------------------------------


class SurrogateStr:
    def __str__(self):
        return "x\udc80"


@pytest.mark.parametrize(
    "call,what,position",
    [
        (lambda e: e.eval('"ab\ud800"'), "src", 3),
        (lambda e: e.eval_with_source("\udfff", "x.lv"), "src", 0),
        (lambda e: e.eval_with_source("1", "x\ud800.lv"), "source_name", 1),
        (lambda e: e.define("x\ud800", 1), "name", 1),
        (lambda e: e.define("x", "ab\ud800"), "a string", 2),
        (lambda e: e.define("x", [1, {"k": ("\ud800",)}]), "a string", 0),
        (lambda e: e.define("x", {K("k\ud800"): 1}), "a Keyword name", 1),
        (lambda e: e.define("x", SurrogateStr()), "the str() of an object", 1),
        (lambda e: e.define_fn("f\ud800", print), "name", 1),
        (lambda e: e.effect_id("\ud800"), "name", 0),
    ],
)
def test_lone_surrogate_is_refused_with_its_position(engine, call, what, position):
    with pytest.raises(lorvane.EvalError) as info:
        call(engine)
    message = f"{what} is not valid Unicode text: lone surrogate at position {position}"
    assert str(info.value) == message
    assert engine.eval("1") == 1


def test_lone_surrogate_from_a_callback_is_a_handler_error(engine):
    engine.define_fn("f", lambda: "\ud800")
    with pytest.raises(lorvane.EvalError, match="handler error: EvalError: a string is not valid"):
        engine.eval("(f)")


# ---- a cleared module state ----------------------------------------------------------------------

# The interpreter clears the module's state at shutdown while engines may still be reachable from
# finalizers; the module's own tp_clear does the same on demand. Run apart: the module is spent.
CLEARED_MODULE_SCRIPT = textwrap.dedent(
    """
    import ctypes, types
    import lorvane

    get_slot = ctypes.pythonapi.PyType_GetSlot
    get_slot.restype = ctypes.c_void_p
    get_slot.argtypes = [ctypes.py_object, ctypes.c_int]
    Py_tp_clear = 51
    clear_slot = get_slot(types.ModuleType, Py_tp_clear)
    tp_clear = ctypes.PYFUNCTYPE(ctypes.c_int, ctypes.py_object)(clear_slot)

    engine, keyword = lorvane.Engine.bare(), lorvane.Keyword("k")
    Engine, parse_edn = lorvane.Engine, lorvane.parse_edn
    tp_clear(lorvane)
    calls = [
        lambda: engine.eval("("),  # raises a class from the state
        lambda: engine.eval(":k"),  # makes an instance of a type from the state
        lambda: engine.define("k", keyword),
        lambda: Engine.bare(),
        lambda: parse_edn("1"),
    ]
    for call in calls:
        try:
            call()
            print("no error")
        except Exception as error:
            print(type(error).__name__, error)
    """
)


def test_cleared_module_state_raises_runtime_error():
    run = subprocess.run(
        [sys.executable, "-c", CLEARED_MODULE_SCRIPT], capture_output=True, text=True
    )
    assert run.returncode == 0, run.stderr
    line = "RuntimeError the lorvane module has been cleared (the interpreter is shutting down)"
    assert run.stdout.splitlines() == [line] * 5
