"""Optics: construction, what plain values stand for as optics, and reading with `view` and
`view-all`: every kind on maps, sequences, sets, variants, nil and the wrong kinds; compositions;
first-match searches; predicates and lens getters written in the language (effects performed in
them are handled and resumed); data and optics nested a hundred thousand deep.

The prelude is absent from these engines, so `inc` and friends are written as `fn` literals.
"""
import pytest

from lorvane import Keyword as K
from support import UNDER_GC_STRESS, eval_error

SHAPES = "(defdata Shape (Circle [r]) (Rect [w h]))"
ASK = "(def Ask (effect (ask [x])))"
LENS_A = "(lens (fn [s] (:a s)) (fn [s v] (assoc s :a v)))"


@pytest.fixture
def fx(engine):
    engine.eval(SHAPES)
    engine.eval(ASK)
    return engine


# ---- construction ------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "src,expected",
    [
        ("(optic? :a)", True),
        ("(optic? each)", True),
        ("(optic? (*> :a 0))", True),
        ("(optic? (_idx 0))", True),
        ("(optic? (_first each))", True),
        # accepted wherever an optic is expected, but not optics themselves
        ("(optic? 0)", False),
        ("(optic? [:a])", False),
        ('(optic? "a")', False),
        ("(optic? 'a)", False),
        ("(optic? nil)", False),
        ("(type each)", K("optic")),
        ("(type (lens (fn [s] s) (fn [s v] v)))", K("optic")),
        ("(str (_idx 0))", "<optic>"),
        ("(pr-str (*> :a))", "<optic>"),
        # optics are equal only to themselves
        ("(= each each)", True),
        ("(= deep DEEP)", True),
        ("(= (_idx 0) (_idx 0))", False),
    ],
)
def test_optic_values(fx, src, expected):
    assert fx.eval(src) == expected


@pytest.mark.parametrize(
    "src,message",
    [
        ("(_idx :a)", "Type error: _idx requires an integer"),
        ("(_idx 1.0)", "Type error: _idx requires an integer"),
        ("(_slice 1.5 nil)", "Type error: _slice start must be integer or nil"),
        ("(_slice 0 :x)", "Type error: _slice end must be integer or nil"),
        ("(_slice :x :y)", "Type error: _slice start must be integer or nil"),
        ("(filtered 1)", "Type error: filtered requires a predicate function or keyword"),
        ("(filtered nil)", "Type error: filtered requires a predicate function or keyword"),
        ("(_when :ok)", "Type error: _when requires a predicate function"),
        ("(_when nil)", "Type error: _when requires a predicate function"),
        # native functions are not heap functions: a lens refuses them
        ("(lens first rest)", "Type error: lens getter must be a function"),
        ("(lens (fn [s] s) rest)", "Type error: lens setter must be a function"),
        ("(_first nil)", "Type error: expected an optic"),
        ("(*> :a nil)", "Type error: expected an optic"),
        ("(<* :a '(:b))", "Type error: expected an optic"),
        # exact argument counts
        ("(_idx)", "Wrong number of arguments: expected 1, got 0"),
        ("(_idx 1 2)", "Wrong number of arguments: expected 1, got 2"),
        ("(_slice 0)", "Wrong number of arguments: expected 2, got 1"),
        ("(lens (fn [s] s))", "Wrong number of arguments: expected 2, got 1"),
        ("(_first)", "Wrong number of arguments: expected 1, got 0"),
        ("(filtered :a :b)", "Wrong number of arguments: expected 1, got 2"),
        ("(_when)", "Wrong number of arguments: expected 1, got 0"),
        ("(optic?)", "Wrong number of arguments: expected 1, got 0"),
        ("(view :a)", "Wrong number of arguments: expected 2, got 1"),
        ("(view-all :a {} {})", "Wrong number of arguments: expected 2, got 3"),
    ],
)
def test_construction_errors(fx, src, message):
    assert eval_error(fx, src) == message


# What a value stands for: a keyword, symbol or string is a key (three different keys), an
# integer an index, a vector a composition; nothing else is an optic.
@pytest.mark.parametrize(
    "src,expected",
    [
        ("(view :a {:a 1 'a 2 \"a\" 3})", 1),
        ("(view 'a {:a 1 'a 2 \"a\" 3})", 2),
        ('(view "a" {:a 1 \'a 2 "a" 3})', 3),
        ('(view "a" {:a 1})', None),
        ("(view (str \"a\" \"b\") {\"ab\" 1})", 1),
        ("(view 1 [5 6])", 6),
        ("(view [:a 0] {:a [5 6]})", 5),
        ("(view [:a [:b [0]]] {:a {:b [7]}})", 7),
        ("(view [] 7)", 7),
        ("(view (*>) 7)", 7),
        ("(view (<* :b :a) {:a {:b 1}})", 1),
        ("(view (*> [:a] (*> :b)) {:a {:b 1}})", 1),
    ],
)
def test_plain_values_as_optics(fx, src, expected):
    assert fx.eval(src) == expected


@pytest.mark.parametrize(
    "optic",
    ["'(:a)", "nil", "true", "1.5", "1/2", "{:a 1}", "#{:a}", "(fn [x] x)", "first", "[:a nil]",
     "[:a [1.5]]"],
)
def test_values_that_are_no_optic(fx, optic):
    assert eval_error(fx, f"(view {optic} {{:a 1}})") == "Type error: expected an optic"
    assert eval_error(fx, f"(over {optic} (fn [x] x) {{:a 1}})") == "Type error: expected an optic"


# ---- view: one focus per kind -----------------------------------------------------------------


@pytest.mark.parametrize(
    "src,expected",
    [
        # keys: maps, variants (keyword keys naming fields), nil
        ("(view :a {:a 1})", 1),
        ("(view :b {:a 1})", None),
        ("(view :a nil)", None),
        ("(view :r (Circle 3))", 3),
        ("(view :h (Rect 1 2))", 2),
        ("(view :x (Circle 3))", None),
        ("(view 'r (Circle 3))", None),
        # indices: vectors and lists, from the end when negative, nil outside
        ("(view -1 [1 2 3])", 3),
        ("(view -1 (list 1 2 3))", 3),
        ("(view 3 [1 2 3])", None),
        ("(view -4 [1 2 3])", None),
        ("(view 0 nil)", None),
        ("(view (_idx 1) [1 2])", 2),
        # the kinds with several foci read their first
        ("(view (_slice 1 3) [1 2 3 4])", 2),
        ("(view (_slice 5 nil) [1 2])", None),
        ("(view (_slice 0 1) nil)", None),
        ("(view each [7 8])", 7),
        ("(view each #{5})", 5),
        ("(view each [])", None),
        ("(view each nil)", None),
        ("(view _vals {:a 1})", 1),
        ("(view _keys {:a 1})", K("a")),
        ("(view _vals {})", None),
        ("(view DEEP [1 [2]])", [1, [2]]),
        ("(view deep nil)", None),
        ("(view _some 5)", 5),
        ("(view _some nil)", None),
        # filters: a native predicate, a keyword's entry, a closure
        ("(view (filtered even?) 4)", 4),
        ("(view (filtered even?) 3)", None),
        ("(view (filtered :ok) {:ok 1})", {K("ok"): 1}),
        ("(view (filtered :ok) {:ok false})", None),
        ("(view (filtered :ok) 5)", None),
        ("(view [(filtered :r) :r] (Circle 2))", 2),
        ("(view (filtered (fn [x] (> x 1))) 2)", 2),
        ("(view (_when even?) 3)", None),
        ("(view (_when (fn [x] true)) 9)", 9),
        # a first match, a lens
        ("(view (_first each) [nil 2])", None),
        ("(view (_first [each :a]) [{:b 1} {:a 2}])", 2),
        (f"(view {LENS_A} {{:a 3}})", 3),
    ],
)
def test_view(fx, src, expected):
    assert fx.eval(src) == expected


@pytest.mark.parametrize(
    "src,message",
    [
        ("(view :a 5)", "key optic requires a map or variant"),
        ("(view :a [1])", "key optic requires a map or variant"),
        ("(view :a #{:a})", "key optic requires a map or variant"),
        ("(view 0 \"abc\")", "index optic requires a sequence"),
        ("(view 0 {:a 1})", "index optic requires a sequence"),
        ("(view (_slice 0 1) {:a 1})", "slice requires a sequence"),
        ("(view each {:a 1})", "each requires a sequence or set"),
        ("(view each \"ab\")", "each requires a sequence or set"),
        ("(view _vals nil)", "vals requires a map"),
        ("(view _vals [1])", "vals requires a map"),
        ("(view _keys nil)", "keys requires a map"),
        # within a composition view fails as the step fails
        ("(view [:a] 5)", "key optic requires a map or variant"),
        ("(view [:a :b] {:a 5})", "key optic requires a map or variant"),
    ],
)
def test_view_errors(fx, src, message):
    assert eval_error(fx, src) == "Type error: " + message


def test_view_passes_nil_on_through_a_composition(fx):
    assert fx.eval("(view [:a :b 0] {:a nil})") is None
    assert fx.eval("(view [:a 0 :b] {:a nil})") is None


# ---- view-all: every focus ----------------------------------------------------------------------


@pytest.mark.parametrize(
    "src,expected",
    [
        ("(view-all :a {:a 1})", [1]),
        ("(view-all :a nil)", []),
        ("(view-all :a {:a nil})", []),
        ("(view-all :a {:a false})", [False]),
        ("(view-all :r (Circle 4))", [4]),
        ("(view-all 1 [5 6])", [6]),
        ("(view-all 9 [5])", []),
        ("(view-all (_slice 1 nil) [1 2 3 4])", [2, 3, 4]),
        ("(view-all (_slice -2 nil) [1 2 3 4])", [3, 4]),
        ("(view-all (_slice 3 1) [1 2 3 4])", []),
        ("(view-all (_slice nil -1) [1 2 3])", [1, 2]),
        ("(view-all (_slice -10 2) [1 2 3])", [1, 2]),
        ("(view-all (_slice 1 100) (list 1 2 3))", [2, 3]),
        ("(view-all (_slice 0 1) nil)", []),
        ("(view-all each [1 2])", [1, 2]),
        ("(view-all each (list 1 2))", [1, 2]),
        ("(view-all each #{1})", [1]),
        ("(view-all each nil)", []),
        ("(view-all _vals {:a 1})", [1]),
        ("(view-all _keys {:a 1})", [K("a")]),
        ("(view-all DEEP [1 [2 {:k 3}]])", [[1, [2, {K("k"): 3}]], 1, [2, {K("k"): 3}], 2, {K("k"): 3}, 3]),
        ("(view-all DEEP 5)", [5]),
        ("(view-all _some nil)", []),
        ("(view-all _some 5)", [5]),
        ("(view-all (filtered :ok) {:ok true})", [{K("ok"): True}]),
        ("(view-all (_when odd?) 2)", []),
        ("(view-all (_first each) [nil 1])", []),
        ("(view-all (_first each) [0 1])", [0]),
        (f"(view-all {LENS_A} {{:a 3}})", [3]),
        (f"(view-all {LENS_A} {{}})", []),
        ("(view-all [] 7)", [7]),
        ("(view-all (*>) nil)", [None]),
        ("(view-all [each :a] [{:a 1} {:b 2} {:a 3}])", [1, 3]),
        ("(view-all [each [:a :b]] [{:a {:b 1}} {:a 3}])", [1]),
        ("(view-all (*> each (filtered :ok)) [{:ok true} {:ok false}])", [{K("ok"): True}]),
        ("(view-all [_vals each] {:a [1 2]})", [1, 2]),
        ("(view-all (*> each :a) #{ {:a 1} })", [1]),
    ],
)
def test_view_all(fx, src, expected):
    assert fx.eval(src) == expected


@pytest.mark.parametrize(
    "src,expected",
    [
        # sets are walked, map keys never, variant fields in declaration order
        ("(count (view-all DEEP #{[1]}))", 3),
        ("(view-all DEEP {[1] 2})", [{(1,): 2}, 2]),
        ("(count (view-all DEEP (Rect 1 [2])))", 4),
        ("(view-all [DEEP :r] [(Circle 1) {:r 2} (Rect 3 4)])", [1, 2]),
    ],
)
def test_view_all_deep(fx, src, expected):
    assert fx.eval(src) == expected


def test_deep_keys_skip_the_nodes_they_do_not_apply_to(fx):
    src = '(view-all (*> DEEP :id) {:id 1 :xs [{:id 2} 5 "s" {:id 3 :ys [{:id 4}]}]})'
    assert sorted(fx.eval(src)) == [1, 2, 3, 4]


@pytest.mark.parametrize(
    "src,message",
    [
        ("(view-all :a 5)", "key optic requires a map or variant"),
        ("(view-all 0 {:a 1})", "index optic requires a sequence"),
        ("(view-all (_slice 0 1) 5)", "slice requires a sequence"),
        ("(view-all each {:a 1})", "each requires a sequence or set"),
        ("(view-all _vals nil)", "vals requires a map"),
        ("(view-all _keys [1])", "keys requires a map"),
    ],
)
def test_view_all_errors_of_a_single_optic(fx, src, message):
    assert eval_error(fx, src) == "Type error: " + message


# Inside a composition a failing branch yields nothing, whatever failed: a step, a predicate
# or a getter; a single optic fails.
@pytest.mark.parametrize(
    "src,expected",
    [
        ("(view-all [:a] 5)", []),
        ("(view-all [each :a] [{:a 1} 5 {:a 2}])", [1, 2]),
        ("(view-all (*> each (_when (fn [x] (> x 1)))) [1 \"a\" 3])", [3]),
        ("(view-all [each (filtered (fn [x] (/ 1 x)))] [0 2])", [2]),
        ("(view-all [each (lens (fn [s] (:a s)) (fn [s v] s))] [{:a 1} 7 {:a 2}])", [1, 2]),
    ],
)
def test_view_all_drops_failing_branches_of_a_composition(fx, src, expected):
    assert fx.eval(src) == expected


@pytest.mark.parametrize(
    "src,message",
    [
        ("(view-all (_when (fn [x] (> x 1))) \"a\")", "Type error: expected numbers"),
        ("(view (filtered (fn [x] (/ 1 x))) 0)", "Division by zero"),
        ("(view (lens (fn [s] (/ 1 0)) (fn [s v] s)) 1)", "Division by zero"),
        ("(view (filtered \"s\") 1)", "Value is not callable"),
    ],
)
def test_callback_errors_come_back_unchanged(fx, src, message):
    assert eval_error(fx, src) == message


# ---- first matches -------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "src,expected",
    [
        ("(view (_first each) #{})", None),
        ("(view (_first each) #{4})", 4),
        # a set is not searched inside a composed first match
        ("(view (_first (*> each :a)) #{ {:a 1} })", None),
        ("(view (_first [each :a]) [{:b 1} {:a 2} {:a 3}])", 2),
        ("(view (_first [each (filtered even?)]) [1 3 4 6])", 4),
        ("(view (_first [each :a]) {:a 1})", None),
        # a step with several foci contributes its first focus only
        ("(view (_first [_vals :a]) {:x {:b 1}})", None),
        ("(view (_first [_vals :a]) {:x {:a 1}})", 1),
        ("(view (_first (_first each)) [3])", 3),
        # through a tree: the root first, then pre-order, variant fields included
        ("(view (_first [DEEP :id]) {:a {:id 1}})", 1),
        ("(view (_first [DEEP :r]) [(Circle 5)])", 5),
        ("(view (_first [DEEP :k]) #{ {:k 1} })", None),
        ("(view (_first (*> DEEP (_when (fn [m] (= (:id m) 2))))) {:a {:id 1} :b [{:id 2}]})", {K("id"): 2}),
        # a type error at a node is no match: the key on numbers, the predicate on a vector
        ("(view (_first [DEEP :a]) [1 {:a 1}])", 1),
        ("(view (_first [DEEP (_when (fn [m] (> (:n m) 1)))]) [{:n 1} {:n 5} 7])", {K("n"): 5}),
        # an empty composition keeps the step before it a step with others after it: each then
        # tries every element for a non-nil one
        ("(view (_first [each []]) [nil 2])", 2),
    ],
)
def test_first_match_reading(fx, src, expected):
    assert fx.eval(src) == expected


def test_a_deep_search_stops_at_other_errors(fx):
    src = "(view (_first [DEEP (_when (fn [m] (/ 1 0)))]) [1])"
    assert eval_error(fx, src) == "Division by zero"


# ---- callbacks through the VM: effects and handlers ---------------------------------------------


@pytest.mark.parametrize(
    "src,expected",
    [
        # resumed as the clause's last act, or with work after the resumption
        ("(with-handler [Ask] (view-all (*> each (filtered (fn [x] (Ask/ask x)))) [1 2 3 4]) "
         ":handle (ask [x k] (k (even? x))))", [2, 4]),
        ("(with-handler [Ask] (view-all (*> each (filtered (fn [x] (Ask/ask x)))) [1 2 3 4]) "
         ":handle (ask [x k] (let [r (k (odd? x))] r)))", [1, 3]),
        ("(with-handler [Ask] (view (filtered (fn [x] (Ask/ask x))) 5) :handle (ask [x k] (k true)))", 5),
        ("(with-handler [Ask] (view (_first [DEEP (_when (fn [m] (Ask/ask m)))]) [1 [2 3]]) "
         ":handle (ask [x k] (k (= x 3))))", 3),
        ("(with-handler [Ask] (view (lens (fn [s] (Ask/ask s)) (fn [s v] v)) 2) "
         ":handle (ask [x k] (k (* x 10))))", 20),
        # a handler that does not resume ends the reading with its value
        ("(with-handler [Ask] (view-all [each (filtered (fn [x] (if (= x 3) (Ask/ask x) true)))] [1 2 3 4]) "
         ":handle (ask [x k] [:stopped x]))", [K("stopped"), 3]),
        # an exn handler resumes inside a failing predicate of a single optic...
        ("(with-handler [exn] (view-all (filtered (fn [x] (/ 1 x))) 0) :handle (raise [e k] (k true)))", [0]),
        # ...while a composition's failing branch never reaches it
        ("(with-handler [exn] (view-all [each (filtered (fn [x] (/ 1 x)))] [0 1]) :handle (raise [e k] (k true)))", [1]),
        # a failure in a handler clause running in place of the perform drops the branch, and
        # leaves the handler available to the elements after it
        ("(with-handler [Ask] (view-all [each (filtered (fn [x] (Ask/ask x)))] [1 2 3]) "
         ":handle (ask [x k] (k (/ 1 (- x 2)))))", [1, 3]),
        # a handler inside the predicate comes first
        ("(view-all [each (filtered (fn [x] (with-handler [exn] (/ 1 x) :handle (raise [e k] (k true)))))] [0 1])",
         [0, 1]),
        # readings nested in callbacks of readings and of map
        ("(map (fn [m] (view-all [each (filtered (fn [x] (= x (view :k m))))] [1 2 1])) [{:k 1} {:k 2}])",
         [[1, 1], [2]]),
    ],
)
def test_effects_in_predicates_and_getters(fx, src, expected):
    assert fx.eval(src) == expected
    # the engine is whole afterwards
    assert fx.eval("(view-all [each (filtered (fn [x] (odd? x)))] [1 2 3])") == [1, 3]


def test_every_predicate_call_is_resumed(fx):
    n = 500 if UNDER_GC_STRESS else 20_000
    fx.eval(f"(def items (vec (range {n})))")
    result = fx.eval(
        "(count (with-handler [Ask] (view-all [each (filtered (fn [x] (Ask/ask x)))] items) "
        ":handle (ask [x k] (k (even? x)))))"
    )
    assert result == n // 2


# ---- depth ---------------------------------------------------------------------------------------


@pytest.fixture
def deep(fx):
    n = 5_000 if UNDER_GC_STRESS else 100_000
    fx.eval(f"(do (def n {n}) nil)")
    fx.eval("(do (def nested (loop [i 0 acc 0] (if (< i n) (recur (+ i 1) [acc]) acc))) nil)")
    fx.eval("(do (def nested-maps (loop [i 1 acc {:n 0}] (if (< i n) (recur (+ i 1) {:n i :c acc}) acc))) nil)")
    return fx, n


@pytest.mark.parametrize(
    "src,expected",
    [
        ("(count (view-all DEEP nested))", lambda n: n + 1),
        ("(count (view-all [DEEP :n] nested-maps))", lambda n: n),
        ("(view (_first [DEEP (filtered (fn [v] (= v 0)))]) nested)", lambda n: 0),
        ("(view (_first [DEEP :n (filtered (fn [v] (= v 0)))]) nested-maps)", lambda n: 0),
        ("(view (_first [DEEP :zz]) nested-maps)", lambda n: None),
    ],
)
def test_reading_data_nested_deep(deep, src, expected):
    engine, n = deep
    assert engine.eval(src) == expected(n)


@pytest.mark.parametrize(
    "build,src",
    [
        # a vector of vectors ... of a key, made at run time: one composition inside another
        ("(loop [i 0 acc :n] (if (< i n) (recur (+ i 1) [acc]) acc))", "(view optic {:n 5})"),
        ("(loop [i 0 acc :n] (if (< i n) (recur (+ i 1) [acc]) acc))", "(view (*> optic) {:n 5})"),
        ("(loop [i 0 acc :n] (if (< i n) (recur (+ i 1) [acc]) acc))", "(view (_first optic) {:n 5})"),
        # first matches of first matches ...
        ("(loop [i 0 acc :n] (if (< i n) (recur (+ i 1) (_first acc)) acc))", "(view optic {:n 5})"),
        ("(loop [i 0 acc :n] (if (< i n) (recur (+ i 1) (_first acc)) acc))", "(view-all [optic] {:n 5})"),
    ],
)
def test_optics_nested_deep(deep, build, src):
    engine, _ = deep
    engine.eval(f"(do (def optic {build}) nil)")
    assert engine.eval(src) in (5, [5])
