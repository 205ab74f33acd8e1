"""Patterns matched at run time: function parameters and match arms."""
import pytest

import lorvane
from support import UNDER_GC_STRESS, eval_error

K = lorvane.Keyword


@pytest.mark.parametrize(
    "src, expected",
    [
        # literals, wildcards and binds; literals compare with the language's equality
        ("(match 3 1 :one 3 :three _ :other)", K("three")),
        ("(match 7 1 :one _ :other)", K("other")),
        ("(match 1.0 1 :int)", K("int")),
        ("(match [1 2] [1 2.0] :eq)", K("eq")),
        ('(match "a" "a" 1 _ 2)', 1),
        ("(match :k/x :k/x 1 _ 2)", 1),
        ("(match nil nil :nil _ :other)", K("nil")),
        ("(match false nil :nil false :false)", K("false")),
        ("(match 5 x (* x 2))", 10),
        ("(match 'a/b a/b 1 _ 2)", 1),
        ("(match 'b a/b 1 _ 2)", 2),
        # sequential patterns: lists, vectors and strings, rest and :as
        ("(match [1 2 3] [a & r] r)", [2, 3]),
        ("(match '(1 2 3) [a b c] (+ a b c))", 6),
        ("(match [1 2 3] [a b] :two [a b c] :three)", K("three")),
        ("(match [1 2 3] [a & r :as all] [a r all])", [1, [2, 3], [1, 2, 3]]),
        ("(match [1] [a & r] r)", []),
        ("(match [] [] :empty)", K("empty")),
        ('(match "ab" [x y] [x y])', ["a", "b"]),
        ('(match "héllo" [a b & r] [a b r])', ["h", "é", ["l", "l", "o"]]),
        ('(match "" [] :empty)', K("empty")),
        ("(match [[1 2] [3 4]] [[a b] [c d]] (+ a b c d))", 10),
        ("(match nil [a] 1 _ 2)", 2),
        # associative patterns: keys, strs, syms, defaults, explicit keys, :as
        ("(match {:a 1} {:keys [a b] :or {b 2}} [a b])", [1, 2]),
        ("(match {:a 1} {:keys [a b]} [a b])", [1, None]),
        ("(match {:a 1} {:keys [a b] :or {b (+ 1 1)}} (= b '(+ 1 1)))", True),
        ('(match {"k" 2} {:strs [k]} k)', 2),
        ("(match {'s 3} {:syms [s]} s)", 3),
        ("(match {:k 1} {x :k} x)", 1),
        ("(match {[1 2] 3} {x [1 2]} x)", 3),
        ("(match {:a {:b 5}} {{b :b} :a} b)", 5),
        ("(match {:a 1} {:keys [a] :as m} [a m])", [1, {K("a"): 1}]),
        ("(match {:a 1} {1 :a} :one _ :other)", K("one")),
        ("(match {:a 2} {1 :a} :one _ :other)", K("other")),
        ("(match nil {:keys [a]} 1 _ 2)", 2),
        # function parameters, clause selection and fall-through
        ("((fn [[a b] {:keys [c]}] (+ a b c)) [1 2] {:c 3})", 6),
        ("((fn [{x [1 2]}] x) {[1 2] 3})", 3),
        ("((fn [a & r] r) 1)", []),
        ("((fn [a & [b c]] [a b c]) 1 2 3)", [1, 2, 3]),
        ("((fn ([a & [b c]] :two) ([a & r] :other)) 1 2)", K("other")),
        ("(do (defn f ([0] :zero) ([n] n)) [(f 0) (f 5)])", [K("zero"), 5]),
        ("(do (defn g ([[a]] a) ([[a b]] (+ a b))) [(g [1]) (g [1 2])])", [1, 3]),
        ("(do (defn h ([_ 0] :z) ([x y] [x y])) [(h 1 0) (h 1 2)])", [K("z"), [1, 2]]),
        ("(let [x 5] (match [1 2] [a b] (+ a b x)))", 8),
        ("((fn [[a b] :when (> a b)] :gt) [2 1])", K("gt")),
    ],
)
def test_patterns_select_and_bind(engine, src, expected):
    assert engine.eval(src) == expected


@pytest.mark.parametrize(
    "src, message",
    [
        ("(match 4 1 :one)", "No matching clause"),
        ("(match [1 2 3] [a b] 1)", "No matching clause"),
        ("(match 42 [a b] 1)", "expected sequential"),
        ("(match :k [a] 1)", "expected sequential"),
        ("(match [1] {:keys [a]} 1)", "expected map"),
        ('(match "s" {:keys [a]} 1)', "expected map"),
        # an error in a clause ends the call; later clauses are not tried
        ("((fn ([[a]] a) ([x] :other)) 2)", "expected sequential"),
        ("((fn ([[a]] a)) [1 2])", "No matching clause"),
    ],
)
def test_match_failures(engine, src, message):
    assert message in eval_error(engine, src)


@pytest.mark.parametrize(
    "src, message",
    [
        ("(fn [a a] a)", "duplicate parameter: a"),
        ("(fn [a [b a]] a)", "duplicate parameter: a"),
        ("(match 1 [a a] a)", "duplicate parameter: a"),
        ("(match 1 x)", "match requires a scrutinee and pattern/body pairs"),
        ("(match 1 x 2 y)", "match requires a scrutinee and pattern/body pairs"),
        ("(match)", "match requires a scrutinee and pattern/body pairs"),
        ("(match x (foo y) 1)", "list patterns are only supported for variant constructors in match"),
        ("((fn [(foo y)] 1) 2)", "list patterns require a variant constructor"),
        ("(match 1 #{1} 1)", "invalid pattern"),
        ("(match 1 [() 1] 1)", "invalid pattern"),
        ("(match 1 [& r x] 1)", "only :as allowed after rest parameter"),
        ("(match 1 [a &] 1)", "expected pattern after &"),
        ("(match 1 [& a & b] 1)", "multiple & in pattern"),
        ("(match 1 [a :as] 1)", "expected symbol after :as"),
        ("(match 1 [a :as 2] 1)", "expected symbol after :as"),
        ("(match 1 {:keys a} 1)", "expected vector of symbols"),
        ("(match 1 {:keys [1]} 1)", "expected symbol in binding list"),
        ("(match 1 {:or 1} 1)", "expected map after :or"),
        ("(match 1 {:as 1} 1)", "expected symbol after :as"),
        ("(loop [i 0] (match i 0 (recur 1)))", "recur outside of loop"),
        # recur would store into the slots of a destructured parameter without matching again
        ("(defn f [[a b] n] (if (> n 0) (recur [b a] (- n 1)) a))",
         "recur cannot target a function clause whose parameters are patterns"),
        ("(fn [{:keys [a]} n] (recur {:a 1} n))",
         "recur cannot target a function clause whose parameters are patterns"),
    ],
)
def test_pattern_compile_errors(engine, src, message):
    with pytest.raises(lorvane.CompileError, match=message):
        engine.eval(src)


def test_recur_in_a_clause_with_plain_and_wildcard_parameters_still_loops(engine):
    assert engine.eval("((fn [n _ acc] (if (= n 0) acc (recur (- n 1) nil (+ acc n)))) 100 1 0)") == 5050


def test_match_in_tail_position_loops_in_constant_frames(engine):
    n = 2000 if UNDER_GC_STRESS else 200000
    engine.eval("(defn count-down [n acc] (match n 0 acc _ (count-down (- n 1) (+ acc 1))))")
    assert engine.eval(f"(count-down {n} 0)") == n


def test_match_arms_capture_enclosing_locals(engine):
    engine.eval("(defn tag [k v] (match v [a b] [k (+ a b)] _ [k :other]))")
    assert engine.eval("[(tag 1 [2 3]) (tag 3 nil)]") == [[1, 5], [3, K("other")]]


def test_string_patterns_allocate_safely_across_collections(engine):
    # Every character of a matched string is a new string, kept only by the clause's locals until
    # its frame exists.
    n = 50 if UNDER_GC_STRESS else 5000
    engine.eval("(defn chars [s] (match s [a b & r] [a b (count r)]))")
    text = "xy" + "z" * 30
    assert engine.eval(f'(loop [i 0 last nil] (if (< i {n}) (recur (+ i 1) (chars "{text}")) last))') == ["x", "y", 30]
