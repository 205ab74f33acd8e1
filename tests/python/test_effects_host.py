"""Effects handled by the host: the default console and random handlers, register_handler with
the ("resume" | "abort", value) protocol and each of its failures, exceptions that must stop an
evaluation rather than become language errors, and the handlers' part in garbage collection."""
import gc
import os
import weakref
from contextlib import contextmanager

import pytest

import lorvane
from lorvane import Keyword as K
from support import eval_error


@pytest.fixture
def default_engine():
    return lorvane.Engine()


@contextmanager
def standard_input(data: bytes):
    """File descriptor 0 reads `data` (then end of input) for the duration."""
    saved = os.dup(0)
    read_end, write_end = os.pipe()
    os.write(write_end, data)
    os.close(write_end)
    os.dup2(read_end, 0)
    os.close(read_end)
    try:
        yield
    finally:
        os.dup2(saved, 0)
        os.close(saved)


# ---- default console handler ----------------------------------------------------------------


@pytest.mark.parametrize(
    "src,out",
    [
        ('(console/println "hi")', "hi\n"),
        ("(console/print 42)", "42"),
        ("(console/println)", "\n"),
        ("(console/print)", ""),
        # a string is its own text; anything else is printed readably
        ('(console/println "say \\"hi\\"")', 'say "hi"\n'),
        ('(console/println "")', "\n"),
        ('(console/println ["a" :b 1.5 nil])', '["a" :b 1.5 nil]\n'),
        ("(console/println 'sym)", "sym\n"),
        ('(console/print "a" "ignored")', "a"),
        ('(do (console/print "a") (console/print "b") (console/println "c"))', "abc\n"),
        ('(console/println "ünïcödé ✓")', "ünïcödé ✓\n"),
    ],
)
def test_console_writes_to_file_descriptor_1(default_engine, capfd, src, out):
    assert default_engine.eval(src) is None
    assert capfd.readouterr().out == out


def test_console_output_follows_what_python_printed(default_engine, capfd):
    print("before", end="|")
    default_engine.eval('(console/print "during")')
    print("|after")
    assert capfd.readouterr().out == "before|during|after\n"


def test_console_read_line(default_engine):
    with standard_input(b"first\r\nsecond\n\nlast"):
        lines = default_engine.eval("[(console/read-line) (console/read-line) (console/read-line)"
                                    " (console/read-line) (console/read-line)]")
    assert lines == ["first", "second", "", "last", ""]


def test_console_read_line_takes_only_its_line(default_engine):
    with standard_input(b"one\ntwo\n"):
        assert default_engine.eval("(console/read-line)") == "one"
        assert os.read(0, 100) == b"two\n"


def test_console_unknown_operation_gives_nil(default_engine, capfd):
    assert default_engine.eval("(console/beep 1 2)") is None
    assert capfd.readouterr().out == ""


# ---- default random handler -----------------------------------------------------------------


def test_rand_is_a_float_in_the_unit_interval(default_engine):
    values = default_engine.eval("(loop [i 0 acc []] (if (< i 200) (recur (+ i 1) (conj acc (random/rand))) acc))")
    assert all(type(v) is float and 0.0 <= v < 1.0 for v in values)
    assert len(set(values)) > 190


@pytest.mark.parametrize("bound", [1, 2, 10, 2**62])
def test_rand_int_stays_below_its_bound(default_engine, bound):
    src = f"(loop [i 0 acc []] (if (< i 300) (recur (+ i 1) (conj acc (random/rand-int {bound}))) acc))"
    values = default_engine.eval(src)
    assert all(type(v) is int and 0 <= v < bound for v in values)
    if bound == 10:
        assert set(values) == set(range(10))


@pytest.mark.parametrize(
    "src,message",
    [
        ("(random/rand-int 2.5)", "Type error: rand-int expects an integer argument"),
        ('(random/rand-int "3")', "Type error: rand-int expects an integer argument"),
        ("(random/rand-int)", "Type error: rand-int expects an integer argument"),
        ("(random/rand-int 0)", "Type error: rand-int expects a positive integer argument"),
        ("(random/rand-int -5)", "Type error: rand-int expects a positive integer argument"),
    ],
)
def test_rand_int_errors(default_engine, src, message):
    assert eval_error(default_engine, src) == message


def test_random_unknown_operation_gives_nil(default_engine):
    assert default_engine.eval("(random/shuffle [1 2])") is None


# ---- which engines have the defaults --------------------------------------------------------


@pytest.mark.parametrize("make", [lorvane.Engine, lorvane.Engine.with_defaults])
def test_engines_with_defaults(make, capfd):
    e = make()
    assert e.eval("(do (console/print 1) (random/rand-int 1))") == 0
    assert capfd.readouterr().out == "1"


@pytest.mark.parametrize(
    "src,message",
    [
        ("(console/println 1)", "Unhandled effect: console"),
        ("(random/rand)", "Unhandled effect: random"),
    ],
)
def test_bare_engine_has_no_handlers(engine, src, message):
    assert eval_error(engine, src) == message


def test_language_handler_takes_precedence_over_the_default(default_engine, capfd):
    src = "(with-handler [console] (console/println 1) :handle (println [x k] (k [:mine x])))"
    assert default_engine.eval(src) == [K("mine"), 1]
    assert capfd.readouterr().out == ""


# ---- register_handler -----------------------------------------------------------------------


@pytest.mark.parametrize("name", ["no-such-effect", "first", ""])
def test_register_handler_needs_an_effect(engine, name):
    with pytest.raises(lorvane.EffectNotFoundError) as info:
        engine.register_handler(name, lambda op, args: ("resume", None))
    assert str(info.value) == f"effect not found: {name}"


def test_register_handler_signature(engine):
    assert lorvane.Engine.register_handler.__text_signature__ == "($self, effect, handler)"
    engine.register_handler(effect="console", handler=print)
    with pytest.raises(TypeError):
        engine.register_handler("console")


@pytest.mark.parametrize("action", ["resume", "abort"])
def test_handler_answer_is_the_operations_value(engine, action):
    calls = []

    def handler(op, args):
        calls.append((op, args))
        return (action, {"got": args})

    engine.eval("(def E (effect (ask [a b])))")
    engine.register_handler("E", handler)
    assert engine.eval('[(E/ask 1 [2 "x"]) (E/other)]') == [{"got": [1, [2, "x"]]}, {"got": []}]
    # Abort behaves as resume: the computation goes on after the operation.
    assert engine.eval("(+ 1 (:n (E/ask 1 2) 0))") == 1
    assert calls[:2] == [("ask", [1, [2, "x"]]), ("other", [])]


def test_handler_answer_may_be_any_indexable(engine):
    engine.register_handler("console", lambda op, args: ["resume", K("k")])
    assert engine.eval("(console/print)") == K("k")
    engine.register_handler("console", lambda op, args: {0: "abort", 1: 3})
    assert engine.eval("(console/print)") == 3


def test_registering_again_replaces(default_engine, capfd):
    default_engine.register_handler("console", lambda op, args: ("resume", "first"))
    default_engine.register_handler("console", lambda op, args: ("resume", "second"))
    assert default_engine.eval("(console/println 1)") == "second"
    assert capfd.readouterr().out == ""


def test_effects_sharing_an_identity_share_the_handler(engine):
    engine.eval("(def E (effect (ask []))) (def alias E)")
    engine.register_handler("alias", lambda op, args: ("resume", op))
    assert engine.eval("(E/ask)") == "ask"


def test_language_handler_takes_precedence_over_a_python_one(engine):
    engine.eval("(def E (effect (ask [])))")
    engine.register_handler("E", lambda op, args: ("resume", "python"))
    assert engine.eval("[(with-handler [E] (E/ask) :handle (ask [k] (k :lang))) (E/ask)]") == [K("lang"), "python"]


def test_python_handler_inside_a_language_handler(engine):
    # The language handler is masked while it runs, so its own perform reaches Python.
    engine.eval("(def E (effect (ask [])))")
    engine.register_handler("E", lambda op, args: ("resume", 10))
    assert engine.eval("(with-handler [E] (+ 1 (E/ask)) :handle (ask [k] (k (E/ask))))") == 11


def test_reentry_from_a_handler_is_refused(engine):
    engine.register_handler("console", lambda op, args: ("resume", engine.eval("1")))
    with pytest.raises(lorvane.EvalError, match="Already mutably borrowed"):
        engine.eval("(console/print 1)")


class Unindexable:
    pass


class BadStr(Exception):
    def __str__(self):
        raise RuntimeError("no")


def raise_(exc):
    raise exc


@pytest.mark.parametrize(
    "answer,text",
    [
        (lambda: raise_(KeyError("k")), "KeyError: 'k'"),
        (lambda: raise_(BadStr()), "BadStr: <exception str() failed>"),
        (lambda: 5, "TypeError: 'int' object is not subscriptable"),
        (lambda: Unindexable(), "TypeError: 'Unindexable' object is not subscriptable"),
        (lambda: (), "IndexError: tuple index out of range"),
        (lambda: ("resume",), "IndexError: tuple index out of range"),
        (lambda: {1: 2}, "KeyError: 0"),
        (lambda: (1, 2), "TypeError: handler action must be a str, not int"),
        (lambda: (b"resume", 2), "TypeError: handler action must be a str, not bytes"),
        (lambda: ("continue", 5), "expected 'resume' or 'abort', got 'continue'"),
        (lambda: ("RESUME", 5), "expected 'resume' or 'abort', got 'RESUME'"),
        (lambda: ("resume", 2**64), "OverflowError: int too large to convert to a 64-bit Lorvane integer"),
    ],
)
def test_handler_protocol_failures(engine, answer, text):
    engine.register_handler("console", lambda op, args: answer())
    assert eval_error(engine, "(console/print 1)") == f"Value error: handler error: {text}"


def test_handler_exception_is_the_cause(engine):
    original = KeyError("k")
    engine.register_handler("console", lambda op, args: raise_(original))
    with pytest.raises(lorvane.EvalError) as info:
        engine.eval("(console/print 1)")
    assert info.value.__cause__ is original
    assert info.value.__cause__.__traceback__ is not None


def test_define_fn_exception_is_the_cause(engine):
    original = ValueError("bad")
    engine.define_fn("boom", lambda: raise_(original))
    with pytest.raises(lorvane.EvalError) as info:
        engine.eval("(boom)")
    assert info.value.__cause__ is original


def test_cause_is_only_given_to_the_error_it_caused(engine):
    engine.define_fn("boom", lambda: raise_(ValueError("bad")))
    with pytest.raises(lorvane.EvalError) as info:
        engine.eval("(boom)")
    with pytest.raises(lorvane.EvalError) as later:
        engine.eval("(/ 1 0)")
    assert later.value.__cause__ is None


def test_a_caught_handler_failure_does_not_chain_onto_a_later_error(engine):
    engine.define_fn("boom", lambda: raise_(ValueError("bad")))
    src = "(do (with-handler [exn] (boom) :handle (raise [e k] nil)) (/ 1 0))"
    with pytest.raises(lorvane.EvalError) as info:
        engine.eval(src)
    assert str(info.value) == "Division by zero"
    assert info.value.__cause__ is None


def test_exn_handler_sees_an_ordinary_handler_failure(engine):
    engine.register_handler("console", lambda op, args: raise_(KeyError("k")))
    src = "(with-handler [exn] (console/print 1) :handle (raise [e k] [(:type e) (:message e)]))"
    assert engine.eval(src) == [K("value-error"), "Value error: handler error: KeyError: 'k'"]


# ---- exceptions that stop the evaluation ----------------------------------------------------

STOPPING = [KeyboardInterrupt("stop"), SystemExit(3), GeneratorExit()]


@pytest.mark.parametrize("exc", STOPPING, ids=lambda e: type(e).__name__)
def test_stopping_exception_from_define_fn_propagates_as_itself(engine, exc):
    engine.define_fn("stop", lambda: raise_(exc))
    with pytest.raises(BaseException) as info:
        engine.eval("(stop)")
    assert info.value is exc
    assert engine.eval("(+ 1 2)") == 3  # the engine is usable afterwards


@pytest.mark.parametrize("exc", STOPPING, ids=lambda e: type(e).__name__)
def test_stopping_exception_from_a_handler_propagates_as_itself(engine, exc):
    engine.register_handler("console", lambda op, args: raise_(exc))
    with pytest.raises(BaseException) as info:
        engine.eval("(console/print 1)")
    assert info.value is exc


@pytest.mark.parametrize(
    "src",
    [
        "(with-handler [exn] (stop) :handle (raise [e k] (reset! seen true)))",
        "(with-handler [exn] (console/print 1) :handle (raise [e k] (reset! seen true)))",
        "(with-handler [exn] (with-handler [exn] (stop) :handle (raise [e k] (k 1))) :handle (raise [e k] (reset! seen true)))",
    ],
)
def test_exn_handlers_never_see_a_stopping_exception(engine, src):
    exc = KeyboardInterrupt()
    engine.eval("(def seen (atom false))")
    engine.define_fn("stop", lambda: raise_(exc))
    engine.register_handler("console", lambda op, args: raise_(exc))
    with pytest.raises(KeyboardInterrupt) as info:
        engine.eval(src)
    assert info.value is exc
    assert engine.eval("@seen") is False


def test_stopping_exception_unwinds_the_regions_it_was_raised_in(engine):
    engine.eval("(def E (effect (ask [])))")
    engine.define_fn("stop", lambda: raise_(KeyboardInterrupt()))
    with pytest.raises(KeyboardInterrupt):
        engine.eval("(with-handler [E] (do (E/ask) (stop)) :handle (ask [k] (k 1)))")
    assert eval_error(engine, "(E/ask)") == "Unhandled effect: E"


def test_stopping_exception_ends_the_text_being_evaluated(engine):
    engine.define_fn("stop", lambda: raise_(KeyboardInterrupt()))
    with pytest.raises(KeyboardInterrupt):
        engine.eval("(def a 1) (stop) (def b 2)")
    assert engine.eval("a") == 1
    assert eval_error(engine, "b") == "Undefined variable: b"


# ---- garbage collection ---------------------------------------------------------------------


def test_handler_callable_is_released_with_its_engine():
    class Handler:
        def __call__(self, op, args):
            return ("resume", None)

    e = lorvane.Engine.bare()
    handler = Handler()
    ref = weakref.ref(handler)
    e.register_handler("console", handler)
    del handler
    assert ref() is not None  # the engine holds it
    del e
    assert ref() is None


def test_replaced_handler_callable_is_released():
    e = lorvane.Engine.bare()
    first = lambda op, args: ("resume", 1)  # noqa: E731
    ref = weakref.ref(first)
    e.register_handler("console", first)
    del first
    e.register_handler("console", lambda op, args: ("resume", 2))
    assert ref() is None


def test_cycle_through_a_handler_is_collected():
    class Holder:
        pass

    holder = Holder()
    holder.engine = lorvane.Engine.bare()
    # Bound as a default, not a closure cell: `del holder` must not break the cycle itself.
    holder.engine.register_handler("console", lambda op, args, h=holder: ("resume", h is not None))
    ref = weakref.ref(holder)
    del holder
    gc.collect()
    assert ref() is None
