"""Agent evaluation: revisions recorded per named value, lineage messages, the revisions query,
and the journal's binding to one engine."""
import gc
import threading

import pytest

import lorvane
from support import UNDER_GC_STRESS

K = lorvane.Keyword


def agent(src, engine=None, journal=None):
    """(value, lineage message) per form of one agent evaluation in a fresh engine and journal."""
    engine = engine or lorvane.Engine()
    journal = journal or lorvane.AgentJournal()
    return [(r["value"], r["lineage_message"]) for r in engine.eval_agent(src, journal)]


M = "(def m {:a 0}) "
L = "(def l [:a]) "

RECORDING = [
    ("(def x 1) (def x 1)", [(1, "Recorded as x@1."), (1, None)]),
    ("(def x 1) (def x 1.0)", [(1, "Recorded as x@1."), (1.0, None)]),
    ("(def x 1) (def x 2) x@1 x@2 x",
     [(1, "Recorded as x@1."), (2, "Recorded as x@2 (from x@1)."), (1, None), (2, None), (2, None)]),
    ("(defn f [] 1) (f)", [("closure", "Recorded as f@1."), (1, None)]),
    (M + "(assoc m :a 1) m m@2",
     [({K("a"): 0}, "Recorded as m@1."), ({K("a"): 1}, "Recorded as m@2 (from m@1)."),
      ({K("a"): 0}, None), ({K("a"): 1}, None)]),
    (M + "(assoc m :a 0)", [({K("a"): 0}, "Recorded as m@1."), ({K("a"): 0}, None)]),
    (M + "(assoc m :a 1) (assoc m :a 2)",
     [({K("a"): 0}, "Recorded as m@1."), ({K("a"): 1}, "Recorded as m@2 (from m@1)."),
      ({K("a"): 2}, "Recorded as m@3 (from m@2).")]),
    (M + "(dissoc m :a) (merge m {:b 1}) (update m :a inc) (assoc-in m [:a] 5)",
     [({K("a"): 0}, "Recorded as m@1."), ({}, "Recorded as m@2 (from m@1)."),
      ({K("a"): 0, K("b"): 1}, "Recorded as m@3 (from m@2)."),
      ({K("a"): 1}, "Recorded as m@4 (from m@3)."), ({K("a"): 5}, "Recorded as m@5 (from m@4).")]),
    ("(def v [1]) (conj v 2) (into v [3]) (update-in v [0] inc)",
     [([1], "Recorded as v@1."), ([1, 2], "Recorded as v@2 (from v@1)."),
      ([1, 3], "Recorded as v@3 (from v@2)."), ([2], "Recorded as v@4 (from v@3).")]),
    # data last for over and sett
    (M + L + "(over l inc m) (sett l 9 m)",
     [({K("a"): 0}, "Recorded as m@1."), ([K("a")], "Recorded as l@1."),
      ({K("a"): 1}, "Recorded as m@2 (from m@1)."), ({K("a"): 9}, "Recorded as m@3 (from m@2).")]),
    # threaded updaters
    (M + "(-> m (assoc :b 1)) (->> m (merge {:c 2})) (+>> [:a] inc m)",
     [({K("a"): 0}, "Recorded as m@1."), ({K("a"): 0, K("b"): 1}, "Recorded as m@2 (from m@1)."),
      ({K("a"): 0, K("c"): 2}, "Recorded as m@3 (from m@2)."),
      ({K("a"): 1}, "Recorded as m@4 (from m@3).")]),
    (M + "(-> m (get :a))", [({K("a"): 0}, "Recorded as m@1."), (0, None)]),
    (M + "(-> m)", [({K("a"): 0}, "Recorded as m@1."), ({K("a"): 0}, None)]),
    # an update of a name never defined starts its journal
    ("(assoc {:a 1} :b 2) (def a@1 5) a@1",
     [({K("a"): 1, K("b"): 2}, None), (5, None), (5, None)]),
    ("(def y {}) (let [y {:z 1}] (assoc y :q 2))",
     [({}, "Recorded as y@1."), ({K("z"): 1, K("q"): 2}, None)]),
]


@pytest.mark.parametrize("src,expected", RECORDING)
def test_recording(src, expected):
    assert agent(src) == expected


def test_namespaced_updater_is_not_recorded():
    engine = lorvane.Engine()
    engine.eval("(def ns (effect (assoc [m k v])))")
    engine.register_handler("ns", lambda op, args: ("resume", ["handled", op]))
    assert agent("(def m {}) (ns/assoc m 1 2)", engine) == [
        ({}, "Recorded as m@1."), (["handled", "assoc"], None)]


def test_revisions_query():
    engine, journal = lorvane.Engine(), lorvane.AgentJournal()
    engine.eval_agent("(def x 1) (def x [2])", journal)
    assert agent("(revisions 'x)", engine, journal) == [(
        [{K("index"): 1, K("name"): "x@1", K("value"): 1},
         {K("index"): 2, K("name"): "x@2", K("value"): [2]}], None)]
    assert agent("(revisions 'never-defined)", engine, journal) == [(None, None)]
    # Without the quote it is an ordinary call, and a defined `revisions` does not hide the query.
    assert agent("(defn revisions [v] [:called v]) (revisions x) (revisions 'never-defined)",
                 engine, journal) == [
        ("closure", "Recorded as revisions@1."), ([K("called"), [2]], None), (None, None)]


@pytest.mark.parametrize("src,expected", [
    ("", "nil"),
    ("(def x 1)", "1\nRecorded as x@1."),
    ("(def x 1) (def x 2) [x@1 \"s\" :k]", "1\nRecorded as x@1.\n2\nRecorded as x@2 (from x@1).\n"
                                           "[1 \"s\" :k]"),
    ("nil", "nil"),
])
def test_eval_text(src, expected):
    assert lorvane.Engine().eval_text(src, lorvane.AgentJournal()) == expected


def test_empty_text_gives_one_nil_result():
    assert lorvane.Engine().eval_agent(" ; only a comment\n", journal=lorvane.AgentJournal()) == [
        {"value": None, "lineage_message": None}]


def test_failing_form_returns_only_the_error_and_keeps_earlier_revisions():
    engine, journal = lorvane.Engine(), lorvane.AgentJournal()
    with pytest.raises(lorvane.EvalError, match="Undefined variable: nope"):
        engine.eval_agent("(def x 1) (nope) (def x 2)", journal)
    assert agent("(revisions 'x) x@1 (def x 3)", engine, journal) == [
        ([{K("index"): 1, K("name"): "x@1", K("value"): 1}], None), (1, None),
        (3, "Recorded as x@2 (from x@1).")]
    with pytest.raises(lorvane.CompileError, match="Reader error: Unclosed list"):
        engine.eval_agent("(def x 4) (", journal)
    assert engine.eval("x") == 3


def test_errors_surface_as_for_eval():
    engine, journal = lorvane.Engine(), lorvane.AgentJournal()
    with pytest.raises(lorvane.CompileError):
        engine.eval_agent("(def)", journal)
    engine.define_fn("boom", lambda: 1 / 0)
    with pytest.raises(lorvane.EvalError, match="ZeroDivisionError") as info:
        engine.eval_text("(def b (boom))", journal)
    assert isinstance(info.value.__cause__, ZeroDivisionError)


def churn(engine):
    """Enough allocation for several collections."""
    n = 2_000 if UNDER_GC_STRESS else 200_000
    engine.eval(f"(loop [i 0 v []] (if (< i {n}) (recur (+ i 1) (conj v [i])) (count v)))")


def test_recorded_values_outlive_their_globals():
    engine, journal = lorvane.Engine(), lorvane.AgentJournal()
    engine.eval_agent("(def x (vec (range 5))) (def x {:b (str \"s\" 1)})", journal)
    # Rebinding the revision globals leaves the journal as the only holder of the values.
    engine.eval("(def x@1 5) (def x@2 6) (def x 0)")
    churn(engine)
    revisions = engine.eval_agent("(revisions 'x)", journal)[0]["value"]
    assert [r[K("value")] for r in revisions] == [[0, 1, 2, 3, 4], {K("b"): "s1"}]


def test_results_of_plain_forms_survive_later_forms():
    n = 2_000 if UNDER_GC_STRESS else 200_000
    results = agent(f"(vec (range 100)) (count (reduce conj [] (range {n}))) [(str :a)]")
    assert results == [(list(range(100)), None), (n, None), ([":a"], None)]


def test_journal_belongs_to_the_first_engine():
    first, second, journal = lorvane.Engine(), lorvane.Engine(), lorvane.AgentJournal()
    first.eval_agent("(def x [1])", journal)
    with pytest.raises(lorvane.EvalError,
                       match="^Value error: this agent journal belongs to another engine$"):
        second.eval_agent("(revisions 'x)", journal)
    assert first.eval_text("(revisions 'x)", journal).startswith("[{")
    # Once its engine is gone the journal is still refused elsewhere, and safe to drop.
    del first
    gc.collect()
    with pytest.raises(lorvane.EvalError, match="belongs to another engine"):
        lorvane.Engine().eval_text("(def y 1)", journal)
    del journal
    gc.collect()


def test_dropping_the_journal_first_releases_its_values():
    engine, journal = lorvane.Engine(), lorvane.AgentJournal()
    engine.eval_agent("(def x (vec (range 10)))", journal)
    del journal
    gc.collect()
    churn(engine)
    assert engine.eval_agent("(def x 1)", lorvane.AgentJournal()) == [
        {"value": 1, "lineage_message": "Recorded as x@1."}]


def test_journal_thread_affinity_and_argument_type():
    engine, journal = lorvane.Engine(), lorvane.AgentJournal()
    with pytest.raises(TypeError, match="journal"):
        engine.eval_agent("1", object())
    with pytest.raises(TypeError):
        engine.eval_text("1")
    seen = []

    def other_thread():
        try:
            lorvane.Engine().eval_agent("1", journal)
        except RuntimeError as e:
            seen.append(str(e))

    t = threading.Thread(target=other_thread)
    t.start()
    t.join()
    assert seen == ["AgentJournal is used from a thread other than its creator's"]
    assert engine.eval_agent(src="2", journal=journal) == [{"value": 2, "lineage_message": None}]
