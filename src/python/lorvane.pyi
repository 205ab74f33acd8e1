# Type information for the `lorvane` extension module: every public name with the parameter names
# and kinds the module itself declares (tests/python/test_stubs.py compares the two).
import re
from collections.abc import Callable
from fractions import Fraction
from typing import Any, Literal, Self, TypeAlias, TypedDict, final

# Value, HandlerAnswer and AgentResult exist for type checkers only: import them under
# `if typing.TYPE_CHECKING:`.

# What a Lorvane value becomes in Python. Inside a map key or a set member, lists and vectors
# become tuples and maps frozensets of (key, value) tuples, so that they can be hashed; a value
# with no Python form (a function, an atom, a data type's instance) arrives as a short text.
Value: TypeAlias = (
    None
    | bool
    | int
    | float
    | str
    | Fraction
    | Keyword
    | list[Value]
    | tuple[Value, ...]
    | dict[Value, Value]
    | frozenset[Value]
    | re.Pattern[str]
)

# What a host handler answers: resume the operation with the value, or abort it with the value.
HandlerAnswer: TypeAlias = tuple[Literal["resume", "abort"], object]

class AgentResult(TypedDict):
    value: Value
    lineage_message: str | None

@final
class Engine:
    def __new__(cls) -> Self: ...
    @classmethod
    def bare(cls) -> Self: ...
    @classmethod
    def with_defaults(cls) -> Self: ...
    def eval(self, src: str) -> Value: ...
    def eval_with_source(self, src: str, source_name: str) -> Value: ...
    def define(self, name: str, val: object) -> None: ...
    def define_fn(self, name: str, func: Callable[..., object]) -> None: ...
    def register_handler(
        self, effect: str, handler: Callable[[str, list[Value]], HandlerAnswer]
    ) -> None: ...
    def effect_id(self, name: str) -> int | None: ...
    def eval_agent(self, src: str, journal: AgentJournal) -> list[AgentResult]: ...
    def eval_text(self, src: str, journal: AgentJournal) -> str:
        """Porcelain agent eval: text in, text out.
        Returns formatted output matching the CLI REPL experience."""
    def set_limits(
        self, *, steps: int | None = None, memory: int | None = None, seconds: float | None = None
    ) -> None:
        """Limits each later evaluation (eval, eval_with_source, call, agent evaluation) on its own.
        steps counts check points: functions entered and backward jumps taken. memory counts
        the bytes the evaluation holds beyond what the engine held before it, after a
        collection. seconds is wall-clock time. None removes that limit. Exceeding one raises
        EvalError, and the engine stays usable."""
    def call(self, name: str, /, *args: object) -> Any:
        """Calls the function bound to the global name with the arguments converted as define
        converts values; the result converts as eval's."""

@final
class Keyword:
    def __new__(cls, name: str) -> Self: ...

@final
class AgentJournal:
    def __new__(cls) -> Self: ...

def parse_edn(src: str) -> Value: ...

class LorvaneError(Exception):
    """Base exception for all Lorvane errors."""

    # Where an evaluation's error happened: the source name and the 1-based line and column of
    # the innermost span it has, and the calls it passed through, innermost first, as
    # (function name, source, line, column).
    source: str | None
    line: int | None
    column: int | None
    trace: list[tuple[str, str | None, int | None, int | None]]

class EvalError(LorvaneError):
    """Raised when Lorvane code fails to evaluate."""

class CompileError(LorvaneError):
    """Raised when Lorvane code fails to compile."""

class HandlerError(LorvaneError):
    """Raised when an effect handler callback fails."""

class EffectNotFoundError(LorvaneError):
    """Raised when a named effect does not exist."""
