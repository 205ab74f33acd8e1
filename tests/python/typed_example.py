"""A small program written against the module's type stub; the test suite checks it with
`mypy --strict` (it is not run: it exists to be type-checked)."""
from __future__ import annotations

from fractions import Fraction
from typing import TYPE_CHECKING

import lorvane
from lorvane import AgentJournal, Engine, Keyword

if TYPE_CHECKING:  # names the stub declares for type checkers only
    from lorvane import HandlerAnswer, Value


def shout(text: str) -> str:
    return text.upper()


def ask(op: str, args: list[Value]) -> HandlerAnswer:
    return ("resume", len(args))


def total(engine: Engine, src: str) -> int:
    value = engine.eval(src)
    if not isinstance(value, int):
        raise TypeError(f"expected an int, got {value!r}")
    return value


def ages(engine: Engine) -> dict[Value, Value]:
    value = engine.eval_with_source("{:ann 31 :bob 25}", "ages.lv")
    assert isinstance(value, dict)
    return value


def keys_of(engine: Engine) -> list[str]:
    return [str(k) for k in ages(engine) if isinstance(k, Keyword)]


def agent_messages(engine: Engine, journal: AgentJournal) -> list[str]:
    results = engine.eval_agent("(def x 1) (def x 2)", journal)
    return [r["lineage_message"] or "" for r in results] + [engine.eval_text("x", journal)]


def untrusted(engine: Engine, src: str) -> Value | str:
    engine.set_limits(steps=1_000_000, memory=64 << 20, seconds=0.5)
    try:
        return engine.eval(src)
    except lorvane.EvalError as e:
        where = f"{e.source}:{e.line}:{e.column}" if e.line is not None else "?"
        calls = [f"{name} at {source}:{line}" for name, source, line, _ in e.trace]
        return f"{where}: {e} ({'; '.join(calls)})"
    finally:
        engine.set_limits()


def main() -> None:
    engine = Engine()
    bare: Engine = Engine.bare()
    engine.define("t", (1, Fraction(1, 3), Keyword("k")))
    engine.define_fn("shout", shout)
    engine.eval("(def Ask (effect (ask [prompt])))")
    engine.register_handler("Ask", ask)
    engine.register_handler("Ask", lambda op, args: ("abort", None))
    effect: int | None = engine.effect_id("Ask")
    engine.eval("(defn add [a b] (+ a b))")
    three: int = engine.call("add", 1, 2)
    data = lorvane.parse_edn("{:a [1 2]}")
    print(total(engine, "(+ 1 2)"), keys_of(bare), effect, three, data)
    print(agent_messages(engine, AgentJournal()), untrusted(engine, "(loop [] (recur))"))
    try:
        engine.eval("(")
    except lorvane.CompileError as e:
        print(isinstance(e, lorvane.LorvaneError), e)
