"""Optic updates: `over` and `sett` for every kind on maps, sequences, sets, variants, nil and the
wrong kinds; compositions, deep updates and first-match updates; the lens laws; keys and set
members an update inserts are canonical; update functions, predicates and lens functions written
in the language run as ordinary calls, so effects performed in them are handled and resumed, and
long updates collect their garbage; data nested a hundred thousand deep.

Variant instances reach Python as opaque texts, so results holding them are compared in the
language with `=`.
"""
import pytest

from lorvane import Keyword as K
from support import UNDER_GC_STRESS, eval_error

SHAPES = "(defdata Shape (Circle [r]) (Rect [w h]))"
ASK = "(def Ask (effect (ask [x])))"
INC = "(fn [x] (+ x 1))"
IDENTITY = "(fn [x] x)"
LENS_A = "(lens (fn [s] (:a s)) (fn [s v] (assoc s :a v)))"
FAIL = "(fn [x] (/ 1 0))"  # proves a function is never called


def const(v):
    return f"(fn [_] {v})"


@pytest.fixture
def fx(engine):
    engine.eval(SHAPES)
    engine.eval(ASK)
    return engine


# ---- over, one optic ------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "src,expected",
    [
        (f"(over :a {INC} {{:a 1}})", {K("a"): 2}),
        (f"(over :b {IDENTITY} {{:a 1}})", {K("a"): 1, K("b"): None}),
        (f"(over :a {const(1)} nil)", {K("a"): 1}),
        (f"(over \"a\" {INC} {{\"a\" 1}})", {"a": 2}),
        (f"(= (over :r {INC} (Circle 1)) (Circle 2))", True),
        (f"(= (over :x {FAIL} (Circle 1)) (Circle 1))", True),
        (f"(= (over 'r {FAIL} (Circle 1)) (Circle 1))", True),
        (f"(over 5 {FAIL} [1 2])", [1, 2]),
        (f"(over -1 {INC} '(1 2 3))", [1, 2, 4]),
        (f"(type (over -1 {INC} '(1 2 3)))", K("list")),
        (f"(over (_slice 1 nil) {INC} [1 2 3])", [1, 3, 4]),
        (f"(over (_slice -1 nil) {INC} (list 1 2 3))", [1, 2, 4]),
        (f"(over (_slice 2 1) {FAIL} [1 2 3])", [1, 2, 3]),
        (f"(over each {INC} [1 2])", [2, 3]),
        (f"(type (over each {INC} (list 1 2)))", K("list")),
        (f"(over each {INC} #{{1 2}})", frozenset({2, 3})),
        (f"(over each {const(0)} #{{1 2}})", frozenset({0})),
        (f"(over _vals {INC} {{:a 1 :b 2}})", {K("a"): 2, K("b"): 3}),
        (f"(over _keys {INC} {{1 :a}})", {2: K("a")}),
        (f"(over _keys {const(':k')} {{:a 1}})", {K("k"): 1}),
        ("(over DEEP (fn [x] (if (int? x) (+ x 1) x)) [1 [2 {:a 3}]])", [2, [3, {K("a"): 4}]]),
        (f"(over _some {FAIL} nil)", None),
        (f"(over _some {INC} 1)", 2),
        (f"(over (filtered :ok) {const(0)} {{:ok true}})", 0),
        (f"(over (filtered :ok) {FAIL} {{:ok false}})", {K("ok"): False}),
        (f"(over (filtered even?) {INC} 2)", 3),
        (f"(over (_when even?) {FAIL} 3)", 3),
        (f"(over (_when (fn [x] (> x 1))) {INC} 2)", 3),
        (f"(over (_first each) {INC} [1 2 3])", [2, 2, 3]),
        (f"(over {LENS_A} {INC} {{:a 1}})", {K("a"): 2}),
        (f"(over [] {INC} 1)", 2),
        (f"(over (*>) {INC} 1)", 2),
    ],
)
def test_over_one_optic(fx, src, expected):
    assert fx.eval(src) == expected


@pytest.mark.parametrize(
    "src,message",
    [
        (f"(over :a {INC} 5)", "key optic requires a map or variant"),
        (f"(over :a {INC} [1])", "key optic requires a map or variant"),
        (f"(over 0 {INC} nil)", "index optic requires a sequence"),
        (f"(over 0 {INC} {{:a 1}})", "index optic requires a sequence"),
        (f"(over (_slice 0 1) {INC} nil)", "slice optic requires a sequence"),
        (f"(over each {INC} nil)", "each optic requires a sequence or set"),
        (f"(over each {INC} {{:a 1}})", "each optic requires a sequence or set"),
        (f"(over _vals {INC} nil)", "vals optic requires a map"),
        (f"(over _vals {INC} [1])", "vals optic requires a map"),
        (f"(over _keys {INC} [1])", "keys optic requires a map"),
        # the function's own errors come back unchanged
        (f"(over :a {INC} {{:a \"s\"}})", "expected numbers"),
        (f"(over DEEP {INC} [1])", "expected numbers"),
    ],
)
def test_over_errors(fx, src, message):
    assert eval_error(fx, src) == "Type error: " + message


@pytest.mark.parametrize(
    "src,message",
    [
        ("(over :a (fn [x] x))", "Wrong number of arguments: expected 3, got 2"),
        ("(sett :a 1 {} {})", "Wrong number of arguments: expected 3, got 4"),
        (f"(over (lens (fn [s] s) (fn [s v] (/ 1 0))) {INC} 1)", "Division by zero"),
        (f"(over :a 5 {{:a 1}})", "Value is not callable"),
    ],
)
def test_over_and_sett_call_errors(fx, src, message):
    assert eval_error(fx, src) == message


# ---- sett, one optic ------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "src,expected",
    [
        ("(sett :a 1 nil)", {K("a"): 1}),
        ("(sett :a 1 {:a 0 :b 2})", {K("a"): 1, K("b"): 2}),
        ("(= (sett :r 9 (Circle 1)) (Circle 9))", True),
        ("(= (sett :x 9 (Circle 1)) (Circle 1))", True),
        ("(sett 0 :z [1 2])", [K("z"), 2]),
        ("(sett (_idx -1) :z [1 2 3])", [1, 2, K("z")]),
        ("(type (sett -1 :z (list 1 2)))", K("list")),
        ("(sett 5 :z [1])", [1]),
        ("(sett (_slice 1 nil) 0 [1 2 3])", [1, 0, 0]),
        ("(sett each 0 [1 2])", [0, 0]),
        ("(type (sett each 0 (list 1 2)))", K("list")),
        ("(sett _vals 0 {:a 1 :b 2})", {K("a"): 0, K("b"): 0}),
        # one level only
        ("(sett DEEP 0 [1 [2]])", [0, 0]),
        ("(sett DEEP 0 {:a {:b 1}})", {K("a"): 0}),
        ("(sett DEEP 0 5)", 0),
        ("(sett DEEP 0 nil)", 0),
        ("(sett _some 1 nil)", None),
        ("(sett _some 1 2)", 1),
        ("(sett (filtered even?) 0 4)", 0),
        ("(sett (filtered even?) 0 3)", 3),
        ("(sett (filtered :ok) 0 {:ok false})", {K("ok"): False}),
        ("(sett (_when (fn [x] (> x 1))) 0 5)", 0),
        ("(sett (_first each) 0 [1 2 3])", [0, 2, 3]),
        ("(sett (_first each) 0 [])", []),
        (f"(sett {LENS_A} 5 {{:a 1}})", {K("a"): 5}),
        ("(sett [] 5 {:a 1})", 5),
        ("(sett (*>) 5 nil)", 5),
    ],
)
def test_sett_one_optic(fx, src, expected):
    assert fx.eval(src) == expected


@pytest.mark.parametrize(
    "src,message",
    [
        ("(sett :a 1 5)", "key optic requires a map or variant"),
        ("(sett 0 1 nil)", "index optic requires a sequence"),
        ("(sett 0 1 {:a 1})", "index optic requires a sequence"),
        ("(sett (_slice 0 1) 0 nil)", "slice optic requires a sequence"),
        ("(sett each 0 #{1})", "each optic requires a sequence"),
        ("(sett each 0 nil)", "each optic requires a sequence"),
        ("(sett _vals 0 nil)", "vals optic requires a map"),
        ("(sett _keys 1 {:a 1})", "set not supported for keys optic"),
    ],
)
def test_sett_errors(fx, src, message):
    assert eval_error(fx, src) == "Type error: " + message


# ---- compositions -----------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "src,expected",
    [
        # a path of keys creates a missing map only at its last two levels when updating...
        (f"(over [:a :b] {const(1)} {{}})", {K("a"): {K("b"): 1}}),
        # ...and at every level when setting
        ("(sett [:a :b :c] 1 {})", {K("a"): {K("b"): {K("c"): 1}}}),
        ("(sett [0 :a] 1 [nil])", [{K("a"): 1}]),
        (f"(over [0 :a] {INC} [{{:a 1}}])", [{K("a"): 2}]),
        (f"(over [5 :a] {FAIL} [{{:a 1}}])", [{K("a"): 1}]),
        (f"(over [each :a] {INC} [{{:a 1}} {{:a 2}}])", [{K("a"): 2}, {K("a"): 3}]),
        ("(sett [each :a] 1 [{:a 0 :b 1} {:a 5 :b 2}])", [{K("a"): 1, K("b"): 1}, {K("a"): 1, K("b"): 2}]),
        (f"(over [_vals :n] {INC} {{:x {{:n 1}} :y {{:n 2}}}})", {K("x"): {K("n"): 2}, K("y"): {K("n"): 3}}),
        (f"(over [(_slice 0 1) :a] {INC} [{{:a 1}} {{:a 5}}])", [{K("a"): 2}, {K("a"): 5}]),
        (f"(over [(filtered :ok) :n] {INC} {{:ok true :n 1}})", {K("ok"): True, K("n"): 2}),
        (f"(over [(filtered :ok) :n] {FAIL} {{:ok false :n 1}})", {K("ok"): False, K("n"): 1}),
        ("(sett [(filtered :ok) 0] 1 {:ok false})", {K("ok"): False}),
        ("(sett [(_when (fn [x] true)) :a] 1 nil)", {K("a"): 1}),
        (f"(over [{LENS_A} :b] {INC} {{:a {{:b 1}}}})", {K("a"): {K("b"): 2}}),
        (f"(sett [{LENS_A} :b] 1 {{:a {{}}}})", {K("a"): {K("b"): 1}}),
        (f"(over [(_first each) :a] {INC} [{{:a 1}} {{:a 5}}])", [{K("a"): 2}, {K("a"): 5}]),
        ("(sett [(_first each) :a] 9 [{:a 1} {:a 2}])", [{K("a"): 9}, {K("a"): 2}]),
        (f"(over [_some :a] {FAIL} nil)", None),
        (f"(over [_some :a] {INC} {{:a 1}})", {K("a"): 2}),
        (f"(over [[:a] [] [:b]] {INC} {{:a {{:b 1}}}})", {K("a"): {K("b"): 2}}),
        (f"(over (<* :b :a) {INC} {{:a {{:b 1}}}})", {K("a"): {K("b"): 2}}),
        (f"(= (over [:shape :r] {INC} {{:shape (Circle 1)}}) {{:shape (Circle 2)}})", True),
        (f"(= (over [each :r] {INC} [(Circle 1) (Rect 1 2)]) [(Circle 2) (Rect 1 2)])", True),
        (f"(= (over [0 :w] {INC} (list (Rect 1 2))) (list (Rect 2 2)))", True),
    ],
)
def test_composed_updates(fx, src, expected):
    assert fx.eval(src) == expected


@pytest.mark.parametrize(
    "src,message",
    [
        (f"(over [:a :b :c] {const(1)} {{}})", "key requires map or variant"),
        (f"(over [:a :b] {INC} 5)", "key requires map or variant"),
        (f"(over [:a :b] {INC} {{:a 5}})", "key optic requires a map or variant"),
        (f"(over [0 :a] {INC} {{:x 1}})", "index requires sequence"),
        (f"(over [0 :a] {INC} nil)", "index requires sequence"),
        (f"(over [each :a] {INC} #{{{{:a 1}}}})", "each requires sequence"),
        (f"(over [each :a] {INC} nil)", "each requires sequence"),
        (f"(over [_vals :n] {INC} [1])", "vals requires map"),
        (f"(over [_keys :a] {INC} [1])", "keys optic requires a map"),
        (f"(over [(_slice 0 1) :a] {INC} nil)", "slice optic requires a sequence"),
        ("(sett [:a 0] 1 {})", "index optic requires a sequence"),
        ("(sett [_keys :a] 1 {{} 1})", "set not supported for keys optic"),
        ("(sett [_keys :a] 1 [])", "keys requires a map"),
    ],
)
def test_composed_update_errors(fx, src, message):
    assert eval_error(fx, src) == "Type error: " + message


# ---- deep updates --------------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "src,expected",
    [
        (f"(over [DEEP :n] {INC} {{:n 1 :c [{{:n 2}} 3]}})", {K("n"): 2, K("c"): [{K("n"): 3}, 3]}),
        # a map without the key would get f(nil); that fails with a type error, so it stays
        (f"(over [DEEP :price] {INC} {{:items [{{:price 1}} {{:name \"x\"}}]}})",
         {K("items"): [{K("price"): 2}, {K("name"): "x"}]}),
        ("(over [DEEP :price] (fn [p] (if p (+ p 1) 0)) {:items [{:price 1} {:name \"x\"}]})",
         {K("items"): [{K("price"): 2}, {K("name"): "x", K("price"): 0}], K("price"): 0}),
        # top-down: the children of the updated node are updated next
        ("(over DEEP (fn [x] (if (vector? x) (conj x 0) x)) [[1]])", [[1, 0], 0]),
        # map keys are not nodes, sets have no children
        ("(over DEEP (fn [x] (if (int? x) (+ x 1) x)) {1 2})", {1: 3}),
        (f"(= (over [DEEP :a] {FAIL} #{{{{:a 1}}}}) #{{{{:a 1}}}})", True),
        (f"(= (over [DEEP :r] {INC} [(Circle 1) (Rect 1 2)]) [(Circle 2) (Rect 1 2)])", True),
        ("(sett [DEEP :n] 0 [{:n 1} {:m 2}])", [{K("n"): 0}, {K("m"): 2, K("n"): 0}]),
    ],
)
def test_deep_updates(fx, src, expected):
    assert fx.eval(src) == expected


def test_deep_update_errors_other_than_type_errors_end_it(fx):
    assert eval_error(fx, f"(over [DEEP :n] {FAIL} {{:n 1}})") == "Division by zero"


# ---- first-match updates ------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "src,expected",
    [
        (f"(over (_first each) {INC} [])", []),
        (f"(over (_first (*> each (_when even?))) {INC} [1 2 4])", [1, 3, 4]),
        (f"(over (_first (*> each :a)) {INC} [{{:b 1}} {{:a 1}}])", [{K("b"): 1}, {K("a"): 2}]),
        # a first match never creates a key, and a nil focus is no match
        (f"(over (_first :a) {FAIL} {{}})", {}),
        ("(sett (_first :a) 0 {:a nil})", {K("a"): None}),
        (f"(over (_first [:a :b]) {FAIL} {{:a nil}})", {K("a"): None}),
        (f"(over (_first [:a :b]) {INC} {{:a {{:b 1}}}})", {K("a"): {K("b"): 2}}),
        (f"(over (_first [each :a]) {FAIL} {{:a 1}})", {K("a"): 1}),
        (f"(over (_first _vals) {INC} {{:a 1}})", {K("a"): 2}),
        (f"(over (_first _keys) {INC} {{1 :a}})", {2: K("a")}),
        (f"(over (_first (_slice 1 nil)) {INC} [1 2 3])", [1, 3, 3]),
        ("(over (_first DEEP) (fn [x] :root) [1])", K("root")),
        ("(over (_first [DEEP (filtered (fn [x] (= x 2)))]) (fn [x] 20) [1 [2 2]])", [1, [20, 2]]),
        ("(sett (_first [DEEP (_when (fn [m] (= (:id m) 2)))]) :found {:a [{:id 1} {:id 2}]})",
         {K("a"): [{K("id"): 1}, K("found")]}),
        (f"(over (_first {LENS_A}) {INC} {{:a 1}})", {K("a"): 2}),
        (f"(over (_first (_first each)) {INC} [1 2])", [2, 2]),
    ],
)
def test_first_match_updates(fx, src, expected):
    assert fx.eval(src) == expected


def test_first_match_errors(fx):
    assert eval_error(fx, "(sett (_first _keys) 1 {:a 1})") == "Type error: set not supported for keys optic"
    assert eval_error(fx, f"(over (_first [DEEP (_when {FAIL})]) {INC} [1])") == "Division by zero"


# Updating through a deep first match changes exactly the focus reading finds: a type error at a
# node (the key on a number, the predicate on a vector) is no match there either.
@pytest.mark.parametrize(
    "optic,data,updated",
    [
        ("(_first [DEEP :a])", "[1 {:a 1}]", [1, {K("a"): 2}]),
        ("(_first [DEEP :a])", "[1 2]", [1, 2]),
        ("(_first [DEEP (_when (fn [m] (> (:n m) 1))) :n])", "[{:n 1} {:n 5} 7]",
         [{K("n"): 1}, {K("n"): 6}, 7]),
        ("(_first [DEEP :r])", "[5 (Circle 1)]", None),
    ],
)
def test_regression_deep_first_match_update_agrees_with_view(fx, optic, data, updated):
    viewed = fx.eval(f"(view {optic} {data})")
    over = f"(over {optic} {INC} {data})"
    if updated is None:
        assert fx.eval(f"(= {over} [5 (Circle 2)])") is True
    else:
        assert fx.eval(over) == updated
    # the focus updated is the one viewed, and sett puts the value exactly there
    assert fx.eval(f"(view {optic} {over})") == (None if viewed is None else viewed + 1)
    if viewed is not None:
        assert fx.eval(f"(view {optic} (sett {optic} 99 {data}))") == 99


# ---- canonical keys and members ---------------------------------------------------------------------


@pytest.mark.parametrize(
    "src,expected",
    [
        ("(count (over each (fn [x] [0]) #{1 2}))", 1),
        ("(= (over each (fn [x] [0]) #{1 2}) #{[0]})", True),
        ("(contains? (over each (fn [x] [0]) #{1 2}) [0])", True),
        ("((over each (fn [x] [0]) #{1 2}) [0])", [0]),
        ("(get {[0] :found} (view each (over each (fn [x] [0]) #{1 2})))", K("found")),
        ("(contains? (over each (fn [x] (str \"m\" x)) #{1}) \"m1\")", True),
        ("(get (over _keys name {:a 1}) \"a\")", 1),
        ("(get (over _keys (fn [k] [k]) {:a 1}) [:a])", 1),
        ("(count (over _keys (fn [k] \"same\") {:a 1 :b 2}))", 1),
        ("(get (over (_first _keys) name {:a 1}) \"a\")", 1),
        ("(get (sett (str \"a\" \"b\") 1 {}) \"ab\")", 1),
        ("(get (over [(str \"k\")] (fn [x] 2) {\"k\" 1}) \"k\")", 2),
    ],
)
def test_regression_keys_and_members_inserted_by_updates_are_canonical(fx, src, expected):
    assert fx.eval(src) == expected


# ---- the lens laws -----------------------------------------------------------------------------------------

# Single-focus optics whose focus exists, with values to put there.
LAWFUL = [
    (":a", "{:a 1 :b 2}"),
    ("\"k\"", "{\"k\" [1]}"),
    ("1", "[5 6 7]"),
    ("-1", "(list 1 2)"),
    ("(_idx 0)", "[[1] 2]"),
    (":r", "(Circle 3)"),
    (":h", "(Rect 1 2)"),
    ("[:a 0]", "{:a [1 2]}"),
    ("[:a :b]", "{:a {:b 1}}"),
    ("[0 :a]", "[{:a 1}]"),
    ("[:c :r]", "{:c (Circle 2)}"),
    ("(*> :a 0)", "{:a (list 4 5)}"),
    ("(<* 0 :a)", "{:a [4 5]}"),
    (LENS_A, "{:a 1}"),
    (f"[:x {LENS_A}]", "{:x {:a 1}}"),
    (f"[{LENS_A} 1]", "{:a [1 2]}"),
    ("_some", "5"),
    ("(_first [each :a])", "[{:b 1} {:a 2}]"),
    ("(_first [DEEP :k])", "{:x {:k 1}}"),
    ("(_first [each (filtered :ok) :v])", "[{:ok false :v 1} {:ok true :v 2}]"),
]


@pytest.mark.parametrize("optic,data", LAWFUL)
@pytest.mark.parametrize("value", ["42", "\"s\"", "[1 2]", "(Circle 9)"])
def test_lens_laws(fx, optic, data, value):
    fx.eval(f"(def o {optic}) (def d {data}) (def v {value})")
    # viewing what was set gives the value set
    assert fx.eval("(= (view o (sett o v d)) v)") is True
    # setting what was viewed changes nothing, and so does updating with the identity
    assert fx.eval("(= (sett o (view o d) d) d)") is True
    assert fx.eval(f"(= (over o {IDENTITY} d) d)") is True
    # setting twice is setting once
    assert fx.eval("(= (sett o v (sett o 0 d)) (sett o v d))") is True


# ---- callbacks through the VM: effects, handlers, long updates -----------------------------------------


@pytest.mark.parametrize(
    "src,expected",
    [
        # resumed as the clause's last act, or with work after the resumption
        ("(with-handler [Ask] (over each (fn [x] (Ask/ask x)) [1 2 3]) :handle (ask [x k] (k (* 10 x))))",
         [10, 20, 30]),
        ("(with-handler [Ask] (over each (fn [x] (Ask/ask x)) [1 2 3]) :handle (ask [x k] (let [r (k (* 10 x))] r)))",
         [10, 20, 30]),
        # effects in a filter of an update, and in the function of a path update
        ("(with-handler [Ask] (over [each (filtered (fn [x] (Ask/ask x)))] (fn [v] (* v 100)) [1 2 3]) "
         ":handle (ask [x k] (k (odd? x))))", [100, 2, 300]),
        ("(with-handler [Ask] (over [:users each :age] (fn [a] (Ask/ask a)) {:users [{:age 1} {:age 2}]}) "
         ":handle (ask [x k] (k (+ x 10))))", {K("users"): [{K("age"): 11}, {K("age"): 12}]}),
        # in a deep update, whose type errors the native takes back
        ("(with-handler [Ask] (over [DEEP :n] (fn [x] (Ask/ask x)) {:n 1 :c [{:n 2} {:m 3}]}) "
         ":handle (ask [x k] (k (+ x 100))))", {K("n"): 101, K("c"): [{K("n"): 102}, {K("m"): 3}]}),
        # ...also when the handler clause, running in place, is what fails
        ("(with-handler [Ask] [(over [DEEP :n] (fn [x] (Ask/ask x)) {:n 1 :c [{:n 2} {:n 3}]}) (Ask/ask 5)] "
         ":handle (ask [x k] (k (+ x (if (= x 2) nil 0)))))",
         [{K("n"): 1, K("c"): [{K("n"): 2}, {K("n"): 3}]}, 5]),
        # in a first-match search and in a lens
        ("(with-handler [Ask] (over (_first (*> DEEP (_when (fn [m] (Ask/ask m))))) (fn [v] (* v 7)) [1 [2 3]]) "
         ":handle (ask [x k] (k (= x 3))))", [1, [2, 21]]),
        (f"(with-handler [Ask] (over (lens (fn [s] (:a s)) (fn [s v] (Ask/ask (assoc s :a v)))) {INC} {{:a 1}}) "
         ":handle (ask [x k] (k (assoc x :seen true))))", {K("a"): 2, K("seen"): True}),
        # a handler that does not resume ends the update with its value
        ("(with-handler [Ask] (over each (fn [x] (if (= x 2) (Ask/ask x) x)) [1 2 3]) :handle (ask [x k] [:aborted x]))",
         [K("aborted"), 2]),
        # an exn handler resumes inside a failing update function
        ("(with-handler [exn] (over each (fn [x] (/ 10 x)) [1 0 5]) :handle (raise [err k] (k 99)))", [10, 99, 2]),
        # updates nested in the callbacks of updates
        ("(over each (fn [v] (over each (fn [x] (* x 2)) v)) [[1] [2 3]])", [[2], [4, 6]]),
        ("(map (fn [v] (over each (fn [x] (* x v)) [1 2])) [1 2])", [[1, 2], [2, 4]]),
        # functions that are not closures: natives, keywords, sets, resumable natives
        ("(over each count [[1] [1 2]])", [1, 2]),
        ("(over each :a [{:a 1} {:b 2}])", [1, None]),
        ("(over each #{1 2} [1 2 3])", [1, 2, None]),
        ("(over [each] (fn [v] (apply + v)) [[1 2] [3]])", [3, 3]),
    ],
)
def test_callbacks_run_as_ordinary_calls(fx, src, expected):
    assert fx.eval(src) == expected
    assert fx.eval(f"(over each {INC} [1 2])") == [2, 3]


def test_a_continuation_kept_from_an_update_resumes_it_later(fx):
    fx.eval("(def saved (atom nil))")
    first = fx.eval(
        "(with-handler [Ask] (over each (fn [x] (Ask/ask x)) [1 2 3]) "
        ":handle (ask [x k] (if (= x 2) (do (reset! saved k) :parked) (k x))))"
    )
    assert first == K("parked")
    assert fx.eval("((deref saved) 20)") == [1, 20, 3]


def test_every_call_of_a_long_update_is_resumed(fx):
    n = 1_000 if UNDER_GC_STRESS else 100_000
    total = fx.eval(
        f"(with-handler [Ask] (reduce (fn [a b] (+ a b)) 0 (over each (fn [x] (Ask/ask x)) (range {n}))) "
        ":handle (ask [x k] (k (* 2 x))))"
    )
    assert total == n * (n - 1)


def test_a_long_update_with_an_allocating_function(fx):
    # Each call builds a string and vectors that die at once: kept until the update ends they
    # would grow with the number of elements (the C++ tests check the live count itself).
    n = 1_000 if UNDER_GC_STRESS else 200_000
    fx.eval(f"(do (def items (vec (range {n}))) nil)")
    result = fx.eval("(view-all (_slice 0 3) (over each (fn [x] (count [(str x \"-\" x) [x x]])) items))")
    assert result == [2, 2, 2]


# ---- depth ------------------------------------------------------------------------------------------------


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
        (f"(reduce (fn [a b] (+ a b)) 0 (view-all [DEEP :n] (over [DEEP :n] {INC} nested-maps)))",
         lambda n: n * (n - 1) // 2 + n),
        ("(= (over DEEP (fn [x] x) nested) nested)", lambda n: True),
        ("(view-all [DEEP (filtered int?)] (over DEEP (fn [x] (if (int? x) 7 x)) nested))", lambda n: [7]),
        ("(view (_first [DEEP :n (filtered (fn [v] (= v 0)))]) "
         "(sett (_first [DEEP (filtered (fn [m] (= (:n m) 0)))]) {:n :found} nested-maps))", lambda n: None),
        ("(view (_first [DEEP :n (filtered (fn [v] (= v :found)))]) "
         "(sett (_first [DEEP (filtered (fn [m] (= (:n m) 0)))]) {:n :found} nested-maps))", lambda n: K("found")),
        ("(view (_first [DEEP (filtered int?)]) (sett (_first [DEEP (filtered int?)]) 9 nested))", lambda n: 9),
    ],
)
def test_updating_data_nested_deep(deep, src, expected):
    engine, n = deep
    assert engine.eval(src) == expected(n)


@pytest.mark.parametrize(
    "src,expected",
    [
        (f"(over chain {INC} {{:n 7}})", {K("n"): 8}),
        ("(sett chain 0 {:n 7})", {K("n"): 0}),
        (f"(over [chain :a] {INC} {{:n {{:a 1}}}})", {K("n"): {K("a"): 2}}),
        ("(sett [chain :a] 0 {:n {:a 1}})", {K("n"): {K("a"): 0}}),
        (f"(over key-path {INC} {{:n 7}})", {K("n"): 8}),
    ],
)
def test_updating_through_optics_nested_deep(deep, src, expected):
    engine, _ = deep
    engine.eval("(do (def chain (loop [i 0 acc :n] (if (< i n) (recur (+ i 1) (_first acc)) acc))) nil)")
    engine.eval("(do (def key-path (loop [i 0 acc :n] (if (< i n) (recur (+ i 1) [acc]) acc))) nil)")
    assert engine.eval(src) == expected


# ---- host functions ---------------------------------------------------------------------------------


def test_host_functions_as_update_functions_and_predicates(fx):
    fx.define_fn("double", lambda x: x * 2)
    fx.define_fn("fails", lambda x: 1 / 0)
    assert fx.eval("(over each double [1 2])") == [2, 4]
    assert fx.eval("(view-all [each (filtered double)] [0 1])") == [0, 1]
    assert eval_error(fx, "(over each fails [1])") == "Value error: handler error: ZeroDivisionError: division by zero"
    # a composition drops the branch an ordinary host error fails...
    assert fx.eval("(view-all [each (filtered fails)] [0 1])") == []


def test_an_interrupt_in_a_host_function_is_never_absorbed(fx):
    def interrupt(x):
        raise KeyboardInterrupt

    fx.define_fn("interrupt", interrupt)
    # ...but never an interruption, which ends the evaluation even where errors are absorbed
    for src in ["(view-all [each (filtered interrupt)] [0 1])", "(over [DEEP :a] interrupt {:a 1})"]:
        with pytest.raises(KeyboardInterrupt):
            fx.eval(src)
    assert fx.eval(f"(over each {INC} [1])") == [2]
