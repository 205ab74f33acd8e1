"""Default engines start as copies of one prelude loaded per process: what one engine defines or
changes never reaches another engine, whether made before it or after it."""
import pytest

import lorvane

UNDEFINED = object()  # the probe fails: the name is not defined there

# (what one engine evaluates, a probe, the probe's value there, the probe's value in other engines)
CHANGES = [
    ("(def fresh-name 7)", "fresh-name", 7, UNDEFINED),
    ("(defn inc [x] 100)", "(inc 1)", 100, 2),
    ("(def filter nil)", "(->> (range 6) (filter even?) (reduce +))", None, 6),
    ("(defmacro twice [x] `(do ~x ~x))", "(twice 3)", 3, UNDEFINED),
    ("(defmacro when [c & body] 42)", "(when false 1)", 42, None),
    ("(defdata Shape (Circle [r]))", "(:r (Circle 2))", 2, UNDEFINED),
    # Reduced names a new type in the engine that redeclares it; `reduce` keeps stopping on the
    # prelude's own, in every engine.
    ("(defdata ReduceSignal (Reduced [value]))",
     "(reduce (fn [a x] (if (= x 3) (Reduced a) (+ a x))) 0 [1 2 3 4])", None, 3),
    ("(def counter (atom 0)) (swap! counter inc)", "@counter", 1, UNDEFINED),
    ("(def E (effect (ask [])))", "(with-handler [E] (E/ask) :handle (ask [k] (k 5)))", 5, UNDEFINED),
]


def probe(engine, src):
    try:
        return engine.eval(src)
    except lorvane.EvalError as error:
        assert "Undefined variable" in str(error)
        return UNDEFINED


@pytest.mark.parametrize("change,src,changed,elsewhere", CHANGES)
def test_a_change_stays_in_its_engine(change, src, changed, elsewhere):
    before = lorvane.Engine()
    engine = lorvane.Engine()
    engine.eval(change)
    after = lorvane.Engine()
    if changed is not None:
        assert probe(engine, src) == changed
    assert probe(before, src) == elsewhere
    assert probe(after, src) == elsewhere


def test_a_bare_engine_still_has_no_prelude():
    with pytest.raises(lorvane.EvalError, match="Undefined variable"):
        lorvane.Engine.bare().eval("(inc 1)")


def test_an_engine_outlives_the_engines_made_before_it():
    first = lorvane.Engine()
    first.eval("(def v (vec (range 100)))")
    second = lorvane.Engine()
    del first
    assert second.eval("(->> (range 10) (filter even?) (map inc) (reduce +))") == 25
    assert second.eval("(when-let [x (first [1 2])] x)") == 1
