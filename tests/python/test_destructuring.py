"""Destructuring bindings: vector patterns with & and :as, map patterns with :keys, :strs, :syms,
:or, :as and explicit keys, variant patterns of defdata types, nesting, the same patterns as
with-handler clause parameters, and every pattern error with its exact text."""
import pytest

import lorvane


@pytest.mark.parametrize(
    "src,expected",
    [
        # vectors: positions through nth, the rest through drop, :as the whole value
        ("(let [[a b & r :as all] [1 2 3 4]] [a b r all])", [1, 2, [3, 4], [1, 2, 3, 4]]),
        ("(let [[a _ c] [1 2 3]] c)", 3),
        ("(let [[a b] [1]] [a b])", [1, None]),
        ("(let [[a b] nil] [a b])", [None, None]),
        ("(let [[a & r] '(1 2 3)] [a r])", [1, [2, 3]]),
        ("(let [[a b] \"hi\"] [a b])", ["h", "i"]),
        ("(let [[& r] []] r)", []),
        ("(let [[:as v] [1]] v)", [1]),
        ("(let [[a & [b & [c]]] [1 2 3]] [a b c])", [1, 2, 3]),
        ("(let [[[a] [b [c]]] [[1] [2 [3]]]] [a b c])", [1, 2, 3]),
        # each binding sees the names before it, patterns included
        ("(let [x 1 [a b] [x (+ x 1)] [c] [b]] [a b c])", [1, 2, 2]),
        # maps: names through get with keyword, string or symbol keys
        ("(let [{:keys [a b] :or {b 5}} {:a 1}] [a b])", [1, 5]),
        ("(let [{:keys [a] :or {a 5}} {:a nil}] a)", None),  # the default is for absent keys only
        ("(let [{:strs [k]} {\"k\" 2}] k)", 2),
        ("(let [{:syms [s]} {'s 3}] s)", 3),
        ("(let [{:keys [a] :strs [b] :syms [c]} {:a 1 \"b\" 2 'c 3}] [a b c])", [1, 2, 3]),
        ("(let [{:keys [a] :as m} {:a 1 :b 2}] [a (count m)])", [1, 2]),
        # explicit keys are taken literally, heap values looked up by equality
        ("(let [{x :k} {:k 1}] x)", 1),
        ("(let [{x [1 2]} {[1 2] 3}] x)", 3),
        ("(let [{x \"k\"} {\"k\" 4}] x)", 4),
        ("(let [{x {:n 1}} {{:n 1} 5}] x)", 5),
        ("(let [{x 1} [10 20]] x)", 20),
        ("(let [{[a b] :pair} {:pair [1 2]}] (+ a b))", 3),
        ("(let [{_ :a y :b} {:a 1 :b 2}] y)", 2),
        ("(let [[{:keys [a]} {b :b}] [{:a 1} {:b 2}]] [a b])", [1, 2]),
        ("(let [{:keys [a]} [10 20]] a)", None),
        # a default runs each time the binding runs, present key or not
        ("(let [n (atom 0) f (fn [m] (let [{:keys [a] :or {a (swap! n (fn [x] (+ x 1)))}} m] a))]"
         " [(f {}) (f {}) (f {:a 9}) (deref n)])", [1, 2, 9, 3]),
        # inside functions, loops and closures
        ("((fn [p] (let [[a b] p] (* a b))) [3 4])", 12),
        ("(loop [i 0 acc []] (if (< i 3) (let [[a] [i]] (recur (+ i 1) (conj acc a))) acc))",
         [0, 1, 2]),
        ("(let [[a b] [1 2] f (fn [] (+ a b))] (f))", 3),
    ],
)
def test_let_patterns(engine, src, expected):
    assert engine.eval(src) == expected


SHAPES = "(defdata Shape (Circle [r]) (Rect [w h]) (Dot))"


@pytest.mark.parametrize(
    "src,expected",
    [
        ("(let [(Circle r) (Circle 5)] r)", 5),
        ("(let [(Rect w h) (Rect 2 3)] (* w h))", 6),
        ("(let [(Dot) Dot] 1)", 1),
        ("(let [(Rect [a b] {:keys [c]}) (Rect [1 2] {:c 3})] [a b c])", [1, 2, 3]),
        ("(let [[(Circle r) (Circle s)] [(Circle 1) (Circle 2)]] (+ r s))", 3),
        # fields are read by name, whatever the value: the variant itself is not checked
        ("(let [(Circle r) {:r 7}] r)", 7),
        ("(let [(Circle r) (Rect 1 2)] r)", None),
        # the latest declaration of a name is the one taken apart
        ("(defdata Other (Circle [radius extra])) (let [(Circle a b) (Circle 1 2)] [a b])", [1, 2]),
    ],
)
def test_variant_patterns(engine, src, expected):
    engine.eval(SHAPES)
    assert engine.eval(src) == expected


@pytest.mark.parametrize(
    "src,detail",
    [
        ("(let [(Circle) (Circle 1)] 1)", "variant Circle expects 1 fields, got 0"),
        ("(let [(Rect a) (Rect 1 2)] a)", "variant Rect expects 2 fields, got 1"),
        # a local of the constructor's name hides it
        ("(let [Circle 1 (Circle r) 2] r)",
         "list patterns in let bindings are only supported for ADT variant destructuring"),
        ("(let [(shape/Circle r) 2] r)",
         "list patterns in let bindings are only supported for ADT variant destructuring"),
    ],
)
def test_variant_pattern_errors(engine, src, detail):
    engine.eval(SHAPES)
    with pytest.raises(lorvane.CompileError) as info:
        engine.eval(src)
    assert str(info.value) == f"compile error: invalid syntax: {detail}"


@pytest.mark.parametrize(
    "src,detail",
    [
        ("(let [[& r s] [1]] r)", "only :as allowed after rest parameter"),
        ("(let [[a &] [1]] a)", "expected pattern after &"),
        ("(let [[& a & b] [1]] a)", "multiple & in pattern"),
        ("(let [[a :as] [1]] a)", "expected symbol after :as"),
        ("(let [[a :as 1] [1]] a)", "expected symbol after :as"),
        ("(let [{:keys a} {}] a)", "expected vector of symbols"),
        ("(let [{:strs [1]} {}] 1)", "expected symbol in binding list"),
        ("(let [{:syms [a/b]} {}] 1)", "expected symbol in binding list"),
        ("(let [{:or 1} {}] 1)", "expected map after :or"),
        ("(let [{:as 1} {}] 1)", "expected symbol after :as"),
        ("(let [(foo x) 1] x)", "list patterns in let bindings are only supported for ADT variant destructuring"),
        ("(let [() 1] 1)", "list patterns in let bindings are only supported for ADT variant destructuring"),
        ("(let [[x] [1] (x) 2] x)", "list patterns in let bindings are only supported for ADT variant destructuring"),
        ("(let [:a 1] 1)", "only simple symbol patterns supported in let bindings"),
        ("(let [a/b 1] 1)", "only simple symbol patterns supported in let bindings"),
        ("(let [[1] [1]] 1)", "only simple symbol patterns supported in let bindings"),
        ("(let [{\"k\" :k} {}] 1)", "only simple symbol patterns supported in let bindings"),
    ],
)
def test_pattern_errors(engine, src, detail):
    with pytest.raises(lorvane.CompileError) as info:
        engine.eval(src)
    assert str(info.value) == f"compile error: invalid syntax: {detail}"


# ---- handler clause parameters --------------------------------------------------------------

EFFECT = "(def E (effect (ask [x]) (put [a b])))" + SHAPES


@pytest.mark.parametrize(
    "src,expected",
    [
        ("(with-handler [E] (E/ask [1 2]) :handle (ask [[a b] k] (k (+ a b))))", 3),
        ("(with-handler [E] (E/ask {:x 2 :y 3}) :handle (ask [{:keys [x y]} k] (k (* x y))))", 6),
        ("(with-handler [E] (E/put [1 2] {:v 3}) :handle (put [[a] {v :v} k] (k [a v])))", [1, 3]),
        ("(with-handler [E] (E/ask (Rect 2 5)) :handle (ask [(Rect w h) k] (k (* w h))))", 10),
        # resuming other than last, and not resuming at all
        ("(with-handler [E] (+ 1 (E/ask [1 2])) :handle (ask [[a b] k] (* 10 (k (+ a b)))))", 40),
        ("(with-handler [E] (E/ask [5 6]) :handle (ask [[a b] k] b))", 6),
        # with locals of the enclosing function
        ("(let [n 10] (with-handler [E] (E/ask [1]) :handle (ask [[a] k] (k (+ a n)))))", 11),
        # a pattern naming the continuation's parameter binds over it: (k 1) is that value's call
        ("(with-handler [E] (+ 100 (E/ask {:k (fn [x] (* x 2))})) :handle (ask [{:keys [k]} k] (k 1)))", 2),
        ("(with-handler [E] (+ 100 (E/ask [(fn [x] (* x 3))])) :handle (ask [[k] k] (k 1)))", 3),
    ],
)
def test_handler_parameter_patterns(engine, src, expected):
    engine.eval(EFFECT)
    assert engine.eval(src) == expected
