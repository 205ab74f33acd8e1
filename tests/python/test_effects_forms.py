"""Effect forms in the language: declaring effects, performing operations, both forms of
with-handler, resumption, nesting, the built-in exn effect, and the errors of each."""
import pytest

import lorvane
from lorvane import Keyword as K
from support import eval_error

# Declared once per engine; the tests use E (ask, add, log) and F (get).
PRELUDE = """
(def E (effect (ask []) (add [a b]) (log [msg])))
(def F (effect (get [])))
"""


@pytest.fixture
def fx(engine):
    engine.eval(PRELUDE)
    return engine


# ---- values ---------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "src,expected",
    [
        ("(effect? E)", True),
        ("(effect? (effect))", True),
        ("(effect? (effect (tick) (log \"text\" [a b])))", True),
        ("(= (effect (ask [])) (effect (ask [])))", False),  # a new effect each time
        ("E", "effect"),
    ],
)
def test_effect_values(fx, src, expected):
    assert fx.eval(src) == expected


# ---- handling -------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "src,expected",
    [
        # the region's value when nothing is performed; nil without body forms
        ("(with-handler [E] 7 :handle (ask [k] 1))", 7),
        ("(with-handler [E] :handle (ask [k] (k 1)))", None),
        ("(with-handler E (fn [k] (k 1)))", None),
        ("(with-handler [E] 1 2 3 :handle (ask [k] 0))", 3),
        # resuming gives the operation its value; the handler's result is the region's
        ("(with-handler [E] (+ 1 (E/ask)) :handle (ask [k] (k 10)))", 11),
        ("(with-handler [E] (+ 1 (E/ask)) :handle (ask [k] (* 2 (k 10))))", 22),
        ("(with-handler [E] (+ 1 (E/ask)) :handle (ask [k] 99))", 99),
        ("(+ 100 (with-handler [E] (+ 1 (E/ask)) :handle (ask [k] 5)))", 105),
        # arguments come first, the continuation last
        ("(with-handler [E] (E/add 2 3) :handle (add [a b k] (k (+ a b))))", 5),
        ("(with-handler [E] (E/log \"x\") :handle (log [msg k] (k (str msg msg))))", "xx"),
        # several clauses; every :handle is a separator
        ("(with-handler [E] [(E/ask) (E/add 1 2)] :handle (ask [k] (k 1)) (add [a b k] (k (+ a b))))", [1, 3]),
        ("(with-handler [E] [(E/ask) (E/add 1 2)] :handle (ask [k] (k 1)) :handle (add [a b k] (k (- a b))))", [1, -1]),
        # the short form: one function for every operation, or a map of operations
        ("(with-handler E (fn [k] (k 4)) (+ 1 (E/ask)))", 5),
        ("(with-handler E (fn [& xs] (count xs)) (E/add 1 2))", 3),
        ("(with-handler E {'ask (fn [k] (k 1)) 'add (fn [a b k] (k 2))} [(E/ask) (E/add 0 0)])", [1, 2]),
        # perform names the operation by the effect's own name
        ("(with-handler [E] (perform E 4) :handle (E [x k] (k (* x x))))", 16),
        ("(with-handler E (fn [x y k] (k [x y])) (perform E 1 2))", [1, 2]),
        # performed from a function called inside the region, several times
        ("(defn asker [] (E/ask)) (with-handler [E] (+ (asker) (asker)) :handle (ask [k] (k 5)))", 10),
        ("(with-handler [E] (reduce + (map (fn [x] (E/add x x)) [1 2 3])) :handle (add [a b k] (k (+ a b))))", 12),
        # a handler closes over locals of the enclosing function
        ("(let [n 7] (with-handler [E] (E/ask) :handle (ask [k] (k n))))", 7),
        ("((fn [n] (with-handler [E] (+ n (E/ask)) :handle (ask [k] (k n)))) 4)", 8),
        # the effect is looked up as a global whatever locals are in scope
        ("(let [E 1] (with-handler [E] (E/ask) :handle (ask [k] (k E))))", 1),
    ],
)
def test_handling(fx, src, expected):
    assert fx.eval(src) == expected


@pytest.mark.parametrize(
    "src,expected",
    [
        # the inner region handles; after it, the outer one again
        ("(with-handler [E] [(with-handler [E] (E/ask) :handle (ask [k] (k :inner))) (E/ask)] :handle (ask [k] (k :outer)))",
         [K("inner"), K("outer")]),
        # different effects pass through each other's regions
        ("(with-handler [E] (with-handler [F] [(E/ask) (F/get)] :handle (get [k] (k 2))) :handle (ask [k] (k 1)))", [1, 2]),
        # an operation performed by a handler goes to the next handler out
        ("(with-handler [E] (with-handler [E] (E/ask) :handle (ask [k] (k (+ 1 (E/ask))))) :handle (ask [k] (k 10)))", 11),
        # a handler installed inside a handler function
        ("(with-handler [E] (E/ask) :handle (ask [k] (k (with-handler [F] (F/get) :handle (get [k2] (k2 3))))))", 3),
        # a region inside a loop, and a loop inside a region
        ("(loop [i 0 acc 0] (if (< i 3) (recur (+ i 1) (+ acc (with-handler [E] (E/ask) :handle (ask [k] (k i))))) acc))", 3),
        ("(with-handler [E] (loop [i 0 acc 0] (if (< i 4) (recur (+ i 1) (+ acc (E/ask))) acc)) :handle (ask [k] (k 2)))", 8),
        # a handler that does not resume leaves the region at once
        ("(def seen (atom [])) (with-handler [E] (do (swap! seen conj 1) (E/ask) (swap! seen conj 2)) :handle (ask [k] :stopped)) @seen",
         [1]),
        ("(with-handler [E] (do (E/ask) (E/ask) :done) :handle (ask [k] (k nil)))", K("done")),
    ],
)
def test_nesting_and_control(fx, src, expected):
    assert fx.eval(src) == expected


def test_handler_stack_is_restored_after_each_region(fx):
    fx.eval("(with-handler [E] (+ 1 (E/ask)) :handle (ask [k] (k 1)))")
    fx.eval("(with-handler [E] (E/ask) :handle (ask [k] 0))")
    with pytest.raises(lorvane.EvalError, match="^Unhandled effect: E$"):
        fx.eval("(E/ask)")
    # An error inside a region does not leave its handler behind either.
    with pytest.raises(lorvane.EvalError, match="^Division by zero$"):
        fx.eval("(with-handler [E] (/ 1 0) :handle (ask [k] (k 0)))")
    with pytest.raises(lorvane.EvalError, match="^Unhandled effect: E$"):
        fx.eval("(E/ask)")


# ---- exn ------------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "src,expected",
    [
        ("(with-handler [exn] (/ 1 0) :handle (raise [err k] (:type err)))", K("division-by-zero")),
        ("(with-handler [exn] (/ 1 0) :handle (raise [err k] (:message err)))", "Division by zero"),
        ("(with-handler [exn] (+ 1 (/ 1 0)) :handle (raise [err k] (k 10)))", 11),
        ("(with-handler [exn] (undefined-thing) :handle (raise [err k] (:type err)))", K("undefined-variable")),
        ("(with-handler [exn] (assert false \"no\") :handle (raise [err k] (:message err)))", "Assertion failed: no"),
        ("(with-handler [exn] (exn/raise {:type :mine}) :handle (raise [err k] (:type err)))", K("mine")),
    ],
)
def test_exn_catches_run_time_errors(fx, src, expected):
    assert fx.eval(src) == expected


# ---- run-time errors ------------------------------------------------------------------------


@pytest.mark.parametrize(
    "src,message",
    [
        ("(E/ask)", "Unhandled effect: E"),
        ("(perform E)", "Unhandled effect: E"),
        ("(with-handler [F] (E/ask) :handle (get [k] 1))", "Unhandled effect: E"),
        ("(with-handler [E] (E/add 1 2) :handle (ask [k] 1))", "Unhandled operation 'E/add' "),
        ("(with-handler E nil (E/ask))", "Type error: handler closure is None"),
        ("(with-handler E 5 1)", "Type error: expected closure, map, or nil for handler"),
        ("(with-handler E [] 1)", "Type error: expected closure or map for handler"),
        ("(with-handler nope (fn [k] 1) 1)", "Undefined variable: nope"),
        ("(nope/op)", "Undefined variable: nope"),
        ("(def x 1) (x/op)", "Type error: expected effect"),
        ("(def x 1) (with-handler [x] 1 :handle (op [k] 1))", "Type error: expected effect"),
        # the effect is named, not evaluated: a local effect is not found
        ("(let [eff (effect (ask []))] (with-handler eff (fn [k] (k 1)) (eff/ask)))", "Undefined variable: eff"),
        # a continuation resumes once
        ("(with-handler [E] (E/ask) :handle (ask [k] (do (k 1) (k 2))))", "Invalid continuation"),
        # arity of the handler function
        ("(with-handler [E] (E/ask) :handle (ask [] 1))", "Wrong number of arguments: expected 0, got 1"),
    ],
)
def test_run_time_errors(fx, src, message):
    assert eval_error(fx, src) == message


def test_an_exn_handler_never_sees_invalid_continuations(fx):
    src = """(with-handler [exn]
               (with-handler [E] (E/ask) :handle (ask [k] (do (k 1) (k 2))))
               :handle (raise [err k] :caught))"""
    assert eval_error(fx, src) == "Invalid continuation"


# ---- compile errors through Python ----------------------------------------------------------


@pytest.mark.parametrize(
    "src,detail",
    [
        ("(perform)", "perform requires an effect"),
        ("(effect (io/read []))", "operation name must be an unqualified symbol"),
        ("(with-handler [E] x)", "with-handler requires at least one :handle clause"),
        ("(with-handler [E] x :handle (put [a/b k] 1))", "only simple symbol patterns supported in let bindings"),
        ("(loop [i 0] (with-handler [E] (recur 1) :handle (ask [k] 1)))", "recur must be in tail position"),
    ],
)
def test_compile_errors(engine, src, detail):
    with pytest.raises(lorvane.CompileError) as info:
        engine.eval(src)
    assert str(info.value) == f"compile error: invalid syntax: {detail}"


def test_a_form_that_fails_to_compile_runs_nothing(fx):
    fx.eval("(def n 0)")
    with pytest.raises(lorvane.CompileError):
        fx.eval("(do (def n 1) (with-handler [E] (recur) :handle (ask [k] 1)))")
    assert fx.eval("n") == 0
