"""Collection natives: sequences, maps, sets, atoms, the kind predicates and `type`.

Lists and vectors both reach Python as lists, so the kind of a result sequence is checked through
`type` (or the kind predicates) wherever it is part of the behaviour.
"""
import pytest

import lorvane
from support import UNDER_GC_STRESS, eval_error
from lorvane import Keyword as K


def type_error(message):
    return f"Type error: {message}"


# ---- reading elements ------------------------------------------------------------------------


@pytest.mark.parametrize(
    "src,expected",
    [
        ("(nth [1 2 3] 0)", 1),
        ("(nth '(1 2 3) 2)", 3),
        ("(nth [1 2 3] 5)", None),
        ("(nth [1 2 3] 5 :none)", K("none")),
        ("(nth [1 2 3] -1 :none)", K("none")),
        ("(nth [1 2 3] 3 :none)", K("none")),
        ("(nth nil 0)", None),
        ("(nth nil 0 :d)", K("d")),
        ('(nth "abc" 2)', "c"),
        # Positions count characters, not bytes.
        ('(nth "h\u00e9llo" 1)', "\u00e9"),
        ('(nth "h\u00e9llo" 2)', "l"),
        ('(nth "\U0001f600x" 1)', "x"),
        ('(nth "abc" 3 :d)', K("d")),
        ('(nth "abc" -1 :d)', K("d")),
        ("(first [1 2])", 1),
        ("(first '(3))", 3),
        ("(first nil)", None),
        ("(first [])", None),
        ("(last [1 2 3])", 3),
        ("(last '(1 2))", 2),
        ("(last nil)", None),
        ("(last [])", None),
        ("(rest [1 2 3])", [2, 3]),
        ("(rest '(1 2 3))", [2, 3]),
        ("(rest [1])", []),
        ("(rest [])", []),
        ("(rest nil)", []),
    ],
)
def test_element_access(engine, src, expected):
    assert engine.eval(src) == expected


@pytest.mark.parametrize(
    "src,expected",
    [
        ("(get [1 2] 0)", 1),
        ("(get '(1 2) 1)", 2),
        ("(get [1 2] -1 :d)", K("d")),
        ("(get [1 2] 2 :d)", K("d")),
        ("(get [1 2] :a :d)", K("d")),
        ("(get [1 2] 1.0 :d)", K("d")),
        ("(get {:a 1} :a)", 1),
        ("(get {:a 1} :b)", None),
        ("(get {:a 1} :b :d)", K("d")),
        ("(get {:a nil} :a :d)", None),
        ("(get {[1 2] :v} [1 2])", K("v")),
        ("(get #{:a} :a)", K("a")),
        ("(get #{:a} :b)", None),
        ("(get #{:a} :b :d)", K("d")),
        ("(get #{[1 2]} [1 2])", [1, 2]),
        ("(get nil :a)", None),
        ("(get nil :a :d)", K("d")),
        ('(get "abc" 0)', None),
        ("(get 5 0 :d)", K("d")),
        ("(get :k :k :d)", K("d")),
        ("(get (atom 1) 0 :d)", K("d")),
        ("(contains? [10 20] 1)", True),
        ("(contains? [10 20] 20)", False),
        ("(contains? [10 20] -1)", False),
        ("(contains? [10 20] 2)", False),
        ("(contains? '(10 20) 0)", True),
        ("(contains? [10 20] :a)", False),
        ("(contains? {:a 1} :a)", True),
        ("(contains? {:a nil} :a)", True),
        ("(contains? {:a 1} :b)", False),
        ("(contains? #{1 2} 2)", True),
        ("(contains? #{1 2} 3)", False),
        ("(contains? nil :a)", False),
    ],
)
def test_keyed_lookup(engine, src, expected):
    assert engine.eval(src) == expected


@pytest.mark.parametrize(
    "src,expected",
    [
        ("(count nil)", 0),
        ("(count [1 2 3])", 3),
        ("(count '())", 0),
        ("(count {:a 1 :b 2})", 2),
        ("(count #{1 2 3})", 3),
        ('(count "")', 0),
        ('(count "h\u00e9llo")', 5),
        ('(count "\U0001f600")', 1),
        ("(empty? nil)", True),
        ("(empty? [])", True),
        ("(empty? [nil])", False),
        ("(empty? '())", True),
        ("(empty? {})", True),
        ("(empty? {:a 1})", False),
        ("(empty? #{})", True),
        ("(empty? #{1})", False),
        ('(empty? "")', True),
        ('(empty? "\u00e9")', False),
        ("(keys {})", []),
        ("(keys nil)", None),
        ("(vals nil)", None),
        ("(keys {:a 1})", [K("a")]),
        ("(vals {:a 1})", [1]),
        ("(type (keys {:a 1}))", K("list")),
        ("(type (vals {:a 1}))", K("list")),
    ],
)
def test_sizes_keys_and_values(engine, src, expected):
    assert engine.eval(src) == expected


def test_keys_and_vals_share_one_order(engine):
    names = [f"k{i}" for i in range(40)]
    engine.eval("(def m {" + " ".join(f":{n} {i}" for i, n in enumerate(names)) + "})")
    keys = engine.eval("(keys m)")
    assert len(keys) == len(names) and set(keys) == {K(n) for n in names}
    assert dict(zip(keys, engine.eval("(vals m)"))) == engine.eval("m")


# ---- building and updating -------------------------------------------------------------------


@pytest.mark.parametrize(
    "src,expected",
    [
        ("(list)", []),
        ("(list 1 [2] nil)", [1, [2], None]),
        ("(vector)", []),
        ("(vector 1 '(2) nil)", [1, [2], None]),
        ("(hash-map)", {}),
        ("(hash-map :a 1 :b 2)", {K("a"): 1, K("b"): 2}),
        ("(hash-map :a 1 :a 2)", {K("a"): 2}),
        ("(hash-set)", frozenset()),
        ("(hash-set 1 2 1)", frozenset({1, 2})),
        ("(set nil)", frozenset()),
        ("(set [1 2 1])", frozenset({1, 2})),
        ("(set '(1))", frozenset({1})),
        ("(set #{1 2})", frozenset({1, 2})),
        ("(set {:a 1})", frozenset({(K("a"), 1)})),
        ('(set "aba")', frozenset({"a", "b"})),
        ("(vec nil)", []),
        ("(vec '(1 2))", [1, 2]),
        ("(vec [1 2])", [1, 2]),
        ("(seq nil)", None),
        ("(seq [])", None),
        ("(seq '())", None),
        ("(seq [1 2])", [1, 2]),
        ("(cons 0 [1 2])", [0, 1, 2]),
        ("(cons 0 '(1))", [0, 1]),
        ("(cons 0 nil)", [0]),
        ('(cons "x" "ab")', ["x", "a", "b"]),
        ("(conj [1] 2 3)", [1, 2, 3]),
        ("(conj (list 3) 1 2)", [1, 2, 3]),
        ("(conj '(3 4) 1 2)", [1, 2, 3, 4]),
        ("(conj nil 1)", [1]),
        ("(conj nil 1 2)", [1, 2]),
        ("(conj {} [:a 1] :junk)", {K("a"): 1}),
        ("(conj {:a 1} '(:a 2) [:b 3 :extra] [:c] {:d 4} nil)", {K("a"): 2, K("b"): 3}),
        ("(conj #{} 1 1)", frozenset({1})),
        ("(conj #{1} 2)", frozenset({1, 2})),
        ("(assoc [1 2] 1 :x)", [1, K("x")]),
        ("(assoc [1 2] 0 :x 1 :y)", [K("x"), K("y")]),
        ("(assoc nil :a 1)", {K("a"): 1}),
        ("(assoc {:a 1} :a 2 :b 3)", {K("a"): 2, K("b"): 3}),
        # A trailing key without a value is ignored.
        ("(assoc {} :a 1 :b)", {K("a"): 1}),
        ("(assoc [1 2] 0 :x 5)", [K("x"), 2]),
        ("(dissoc {:a 1 :b 2} :a)", {K("b"): 2}),
        ("(dissoc {:a 1 :b 2} :a :b :c)", {}),
        ("(dissoc {:a 1} :z)", {K("a"): 1}),
        ("(concat)", []),
        ("(concat [1] nil '(2 3) [])", [1, 2, 3]),
        ("(empty nil)", None),
        ('(empty "abc")', ""),
        ("(empty [1])", []),
        ("(empty '(1))", []),
        ("(empty #{1})", frozenset()),
        ("(empty {:a 1})", {}),
    ],
)
def test_building(engine, src, expected):
    assert engine.eval(src) == expected


@pytest.mark.parametrize(
    "src,expected",
    [
        ("(take 2 (list 1 2 3))", [1, 2]),
        ("(take 2 [1 2 3])", [1, 2]),
        ("(take 5 [1 2])", [1, 2]),
        ("(take 0 [1 2])", []),
        ("(take -1 [1])", []),
        ("(take 2 nil)", []),
        ("(drop 1 [1 2 3])", [2, 3]),
        ("(drop 5 [1 2 3])", []),
        ("(drop -1 [1 2])", [1, 2]),
        ("(drop 1 nil)", []),
        ('(drop 1 "abc")', ["b", "c"]),
        ('(drop 1 "\u00e9t\u00e9")', ["t", "\u00e9"]),
        ('(drop 9 "abc")', []),
        ("(drop-last [1 2 3])", [1, 2]),
        ("(drop-last 2 (list 1 2 3))", [1]),
        ("(drop-last 0 [1 2])", [1, 2]),
        ("(drop-last 5 [1 2])", []),
        # The count is an unsigned size: a negative one removes everything.
        ("(drop-last -1 [1 2])", []),
        ("(drop-last nil)", []),
        ("(drop-last 1 [1 2] :ignored)", [1]),
        ("(reverse [1 2 3])", [3, 2, 1]),
        ("(reverse nil)", []),
        ("(repeat 3 :x)", [K("x")] * 3),
        ("(repeat 0 :x)", []),
        ("(repeat -2 :x)", []),
        ("(range 3)", [0, 1, 2]),
        ("(range 0)", []),
        ("(range -2)", []),
        ("(range 2 5)", [2, 3, 4]),
        ("(range 5 2)", []),
        ("(range 5 0 -2)", [5, 3, 1]),
        ("(range 0 5 2)", [0, 2, 4]),
        ("(range 0 5 0)", []),
        ("(range 0 5 -1)", []),
        ("(range 0 10 4 :ignored)", [0, 4, 8]),
        # Stepping near the 64-bit limits stops at the bound instead of wrapping around.
        ("(range 9223372036854775806 9223372036854775807 5)", [9223372036854775806]),
        ("(range 9223372036854775805 9223372036854775807)", [2**63 - 3, 2**63 - 2]),
        ("(range -9223372036854775807 -9223372036854775808 -100)", [-(2**63) + 1]),
        ("(range 9223372036854775807 9223372036854775800 -9223372036854775808)", [2**63 - 1]),
    ],
)
def test_slices_and_generators(engine, src, expected):
    assert engine.eval(src) == expected


# Lists and vectors print differently, so the kind of each result is part of its behaviour.
@pytest.mark.parametrize(
    "src,kind",
    [
        ("(rest [1 2 3])", "vector"),
        ("(rest '(1 2 3))", "list"),
        ("(rest nil)", "list"),
        ("(cons 0 [1])", "list"),
        ("(conj [1] 2)", "vector"),
        ("(conj '(1) 2)", "list"),
        ("(conj nil 1)", "list"),
        ("(assoc [1] 0 2)", "vector"),
        ("(take 1 [1 2])", "vector"),
        ("(take 1 '(1 2))", "list"),
        ("(take 1 nil)", "list"),
        ("(drop 1 [1 2])", "vector"),
        ("(drop 1 '(1 2))", "list"),
        ("(drop 1 nil)", "list"),
        ('(drop 1 "ab")', "list"),
        ("(drop-last '(1 2))", "vector"),
        ("(drop-last nil)", "vector"),
        ("(vec '(1))", "vector"),
        ("(vec nil)", "vector"),
        ("(seq [1])", "list"),
        ("(concat [1] [2])", "list"),
        ("(concat)", "list"),
        ("(reverse [1 2])", "list"),
        ("(repeat 1 :x)", "list"),
        ("(range 2)", "list"),
        ("(list 1)", "list"),
        ("(vector 1)", "vector"),
        ("(empty [1])", "vector"),
        ("(empty '(1))", "list"),
    ],
)
def test_result_kinds(engine, src, kind):
    assert engine.eval(f"(type {src})") == K(kind)


@pytest.mark.parametrize(
    "update",
    [
        "(conj v 9)",
        "(assoc v 0 9)",
        "(rest v)",
        "(take 2 v)",
        "(drop 1 v)",
        "(drop-last v)",
        "(reverse v)",
        "(cons 9 v)",
        "(vec v)",
        "(empty v)",
    ],
)
def test_updates_leave_their_argument_alone(engine, update):
    engine.eval("(def v [1 2 3])")
    engine.eval(update)
    assert engine.eval("v") == [1, 2, 3]


@pytest.mark.parametrize(
    "update",
    ["(assoc m :a 9)", "(assoc m :c 3)", "(dissoc m :a)", "(conj m [:c 3])", "(empty m)"],
)
def test_map_updates_leave_the_map_alone(engine, update):
    engine.eval("(def m {:a 1 :b 2})")
    engine.eval(update)
    assert engine.eval("m") == {K("a"): 1, K("b"): 2}


def test_versions_grown_from_one_vector_stay_apart(engine):
    engine.eval("(def v [1 2])")
    engine.eval("(def w (conj v 3))")
    engine.eval("(def u (conj v 4))")
    assert engine.eval("w") == [1, 2, 3]
    assert engine.eval("u") == [1, 2, 4]
    assert engine.eval("v") == [1, 2]


# A small vector's storage has about its own size and is copied as it grows: a vector of every
# size up to past one full leaf, kept in a global, an atom, a map, a set and a closure, must be
# unchanged after others grow, shrink and update it, and equal (as a value and as a key) to the
# same elements built another way.
@pytest.mark.parametrize("size", [0, 1, 2, 3, 4, 5, 8, 9, 16, 17, 31, 32, 33, 40])
def test_small_vectors_never_share_a_change(engine, size):
    engine.eval(f"(def v (vec (range {size})))")
    engine.eval("(def a (atom v)) (def m {:v v}) (def s #{v}) (def f (fn [] v))")
    engine.eval(
        "(def grown [(conj v :x) (conj v :y) (conj (conj v :x) :z) (into v [:p :q :r])"
        " (if (empty? v) v (drop-last v)) (if (empty? v) v (assoc v 0 :a))])"
    )
    expected = list(range(size))
    for holder in ["v", "@a", "(:v m)", "(get s v)", "(f)"]:
        assert engine.eval(holder) == expected
    grown = engine.eval("grown")
    assert grown[0] == expected + [K("x")] and grown[1] == expected + [K("y")]
    assert grown[2] == expected + [K("x"), K("z")]
    assert grown[3] == expected + [K("p"), K("q"), K("r")]
    assert grown[4] == expected[:-1] and grown[5] == ([K("a")] + expected[1:])[:size]
    built_apart = f"(loop [i 0 w []] (if (< i {size}) (recur (+ i 1) (conj w i)) w))"
    popped_down = f"(loop [w (vec (range {size + 40}))] (if (> (count w) {size}) (recur (vec (drop-last w))) w))"
    for other in [built_apart, popped_down, f"(vec (reverse (range {size - 1} -1 -1)))"]:
        assert engine.eval(f"[(= v {other}) (get {{v :found}} {other}) (contains? s {other})]") == [
            True, K("found"), True]


# Long sequences span many trie nodes: prefixes, suffixes and appends must not disturb each other.
def test_long_sequences(engine):
    engine.eval("(def v (vec (range 2000)))")
    engine.eval("(def t (take 1990 v))")
    engine.eval("(def t2 (conj t :x))")
    assert engine.eval("(nth v 1990)") == 1990
    assert engine.eval("(nth t2 1990)") == K("x")
    assert engine.eval("(count t)") == 1990
    assert engine.eval("(drop 1057 v)") == list(range(1057, 2000))
    assert engine.eval("(rest v)") == list(range(1, 2000))
    assert engine.eval("(reverse v)") == list(range(1999, -1, -1))
    assert engine.eval("(drop-last 33 v)") == list(range(1967))
    assert engine.eval("(conj (range 40) :a :b)") == [K("a"), K("b")] + list(range(40))
    assert engine.eval("(count (concat v v))") == 4000
    assert engine.eval("(count (set (concat v v)))") == 2000
    assert engine.eval("(assoc v 1500 :y 31 :z)")[1500] == K("y")
    assert engine.eval("(nth v 1500)") == 1500


# Keys built at run time are distinct objects from equal literal keys; inserting and removing
# must canonicalise them, or a map would hold two entries for one key and miss lookups.
@pytest.mark.parametrize(
    "src,expected",
    [
        ('(get (hash-map (nth "a" 0) 1) "a")', 1),
        ('(count (hash-map (nth "a" 0) 1 "a" 2))', 1),
        ('(dissoc {"a" 1} (nth "a" 0))', {}),
        ('(get (assoc {} (nth "a" 0) 1) "a")', 1),
        ('(count (assoc {"a" 1} (nth "a" 0) 2))', 1),
        ('(get (conj {} [(nth "a" 0) 1]) "a")', 1),
        ("(get (hash-map (vector 1 2) :v) [1 2])", K("v")),
        ("(count (hash-map (vector 1 2) :v [1 2] :w))", 1),
        ("(dissoc {[1 2] :v} (vector 1 2))", {}),
        ('((hash-set (nth "a" 0)) "a")', "a"),
        ('((set [(nth "a" 0)]) "a")', "a"),
        ('((conj #{} (nth "a" 0)) "a")', "a"),
        ('(count (conj #{"a"} (nth "a" 0)))', 1),
        ("(#{[1 2]} (vector 1 2))", [1, 2]),
        ("((set {:a 1}) [:a 1])", [K("a"), 1]),
        ('(count (set ["a" (nth "a" 0)]))', 1),
        ('((set "ab") "b")', "b"),
        # Sets look members up by value, so an equal key that is not canonical is found too.
        ('(get #{"a"} (nth "a" 0))', "a"),
        ('(contains? #{"a"} (nth "a" 0))', True),
        ("(contains? #{[1 2]} (vector 1 2))", True),
        ('(contains? {"a" 1} (nth "a" 0))', True),
    ],
)
def test_map_and_set_keys_built_at_run_time_are_canonical(engine, src, expected):
    assert engine.eval(src) == expected


# Set membership is the language's equality whichever way a lookup finds it: by hashing for keys
# whose equality is their kind's (integers, strings, keywords, symbols, nil, booleans), member by
# member for the rest. Each row is [get contains?].
@pytest.mark.parametrize(
    "src,expected",
    [
        ("(let [s #{1.0 2}] [(get s 1) (contains? s 1) (contains? s 2.0) (contains? s 3)])",
         [1, True, True, False]),
        ("(let [s #{-0.0}] [(get s 0) (contains? s 0)])", [0, True]),
        ("(let [s #{1/2 3}] [(contains? s 0.5) (contains? s 3.0) (contains? s 1)])",
         [True, True, False]),
        ("(let [s #{0.5}] [(contains? s 1/2) (contains? s 0)])", [True, False]),
        # An integer equals the float it converts to, even one past 2^53 that rounds.
        ("(let [s #{9007199254740992.0}] [(contains? s 9007199254740993) "
         "(contains? s 9007199254740991)])", [True, False]),
        ('(let [s #{"ab" :k (quote sym) nil false}] '
         '[(get s (str "a" "b")) (contains? s (str "a" "c")) (contains? s "zzz-not-interned")'
         " (contains? s :k) (contains? s :j) (contains? s (quote sym)) (contains? s (quote other))"
         ' (contains? s nil) (contains? s false) (contains? s true) (contains? s "k")])',
         ["ab", False, False, True, False, True, False, True, True, False, False]),
        ('(contains? #{:k} "k")', False),
        ('(contains? #{"k"} :k)', False),
        ("(let [s #{[1 2] '(3 4) {1 2}}] [(contains? s '(1 2)) (contains? s [3 4]) "
         "(contains? s [1.0 2]) (contains? s {1.0 2}) (contains? s [1 3])])",
         [True, True, True, True, False]),
        ("(contains? (set (range 1000)) 1000)", False),
        ("(get (set (map str (range 1000))) (str 999))", "999"),
    ],
)
def test_set_membership_is_the_language_equality(engine, src, expected):
    assert engine.eval(src) == expected


# ---- lists: order, sharing and equality ------------------------------------------------------

# Lists built and taken apart by cons, conj and rest share storage between versions; each row is
# printed, so the order and the kind (list or vector) of every result are pinned.
@pytest.mark.parametrize(
    "src,printed",
    [
        ("(cons 0 (cons 1 '(2 3)))", "(0 1 2 3)"),
        ("(conj (cons 2 '(3)) 1)", "(1 2 3)"),
        ("(conj (cons 3 nil) 1 2)", "(1 2 3)"),
        ("(into (cons 2 '(3)) [1 0])", "(0 1 2 3)"),
        ("(rest (rest (cons 1 (cons 2 '(3 4)))))", "(3 4)"),
        ("(rest (cons 1 nil))", "()"),
        ("(first (rest (cons 1 '(2 3))))", "2"),
        ("(let [xs '(1 2 3)] [(cons 0 xs) (cons 9 xs) xs])", "[(0 1 2 3) (9 1 2 3) (1 2 3)]"),
        ("(let [xs (rest '(0 1 2))] [(cons :a xs) (conj xs :b) xs])", "[(:a 1 2) (:b 1 2) (1 2)]"),
        ("(let [xs (cons 1 nil) ys (cons 2 xs)] [(rest ys) (cons 3 (rest ys)) ys])",
         "[(1) (3 1) (2 1)]"),
        ("(nth (cons 0 (range 1 100)) 64)", "64"),
        ("(last (cons 0 (range 1 100)))", "99"),
        ("(take 2 (cons 0 '(1 2)))", "(0 1)"),
        ("(drop 2 (cons 0 '(1 2)))", "(2)"),
        ("(drop-last (cons 0 '(1 2)))", "[0 1]"),
        ("(__subvec (cons 0 '(1 2 3)) 1 3)", "[1 2]"),
        ("(concat (cons 1 '(2)) [3])", "(1 2 3)"),
        ("(reverse (cons 1 '(2 3)))", "(3 2 1)"),
        ("(vec (cons 1 '(2 3)))", "[1 2 3]"),
        ("(seq [1 2 3])", "(1 2 3)"),
        ("(map (fn [x] (* 10 x)) (cons 1 '(2 3)))", "(10 20 30)"),
        ("(filter odd? (cons 1 '(2 3)))", "(1 3)"),
        ("(reduce (fn [acc x] (conj acc x)) [] (cons 1 '(2 3)))", "[1 2 3]"),
        ("(apply vector (cons 1 '(2 3)))", "[1 2 3]"),
        ("(sort (cons 3 '(1 2)))", "(1 2 3)"),
        ("((fn [& xs] (cons 0 (rest xs))) 1 2 3)", "(0 2 3)"),
        ('(join "," (cons 1 (list 2 3)))', '"1,2,3"'),
        ("(= (cons 1 '(2)) [1 2])", "true"),
        ("(= (cons 1 '(2)) '(2 1))", "false"),
        ("(= (rest '(0 1 2)) (list 1 2))", "true"),
        # Map keys are canonical by the heap's own equality, which keeps lists and vectors apart;
        # sets also look members up by the language's equality.
        ("(get {'(1 2) :a} (cons 1 '(2)))", ":a"),
        ("(get {(cons 1 '(2)) :a} (rest '(0 1 2)))", ":a"),
        ("(get {'(1 2) :a} [1 2])", "nil"),
        ("(contains? #{(cons 1 '(2))} [1 2])", "true"),
        ("(count (hash-set '(1 2) (cons 1 '(2)) (rest '(0 1 2))))", "1"),
    ],
)
def test_list_results_keep_their_order(engine, src, printed):
    assert engine.eval(f"(pr-str {src})") == printed


def test_lists_reach_python_in_order(engine):
    assert engine.eval("(cons 0 (rest '(9 1 2)))") == [0, 1, 2]
    engine.define("xs", [1, 2, 3])
    assert engine.eval("(cons 0 (rest (seq xs)))") == [0, 2, 3]


# Each rest and cons once copied the whole list, so this walk took minutes at this size; sharing
# the list's storage makes it linear.
def test_building_by_cons_and_walking_by_rest_is_linear(engine):
    n = 2_000 if UNDER_GC_STRESS else 200_000
    total = engine.eval(
        f"(let [xs (loop [i 0 acc '()] (if (= i {n}) acc (recur (+ i 1) (cons i acc))))]"
        " (loop [s xs acc 0] (if (empty? s) acc (recur (rest s) (+ acc (first s))))))"
    )
    assert total == n * (n - 1) // 2


# ---- atoms ------------------------------------------------------------------------------------


def test_atom_holds_and_replaces_its_value(engine):
    engine.eval("(def a (atom 0))")
    assert engine.eval("(deref a)") == 0
    assert engine.eval("(reset! a 5)") == 5
    assert engine.eval("(deref a)") == 5
    assert engine.eval("(deref (atom))") is None
    assert engine.eval("(atom 1)") == "atom"


def test_every_atom_is_distinct(engine):
    engine.eval("(def a (atom 1))")
    engine.eval("(def b (atom 1))")
    engine.eval("(reset! a 2)")
    assert engine.eval("(deref b)") == 1
    assert engine.eval("(count (hash-set a b))") == 2


@pytest.mark.parametrize(
    "start,swap,result",
    [
        ("{:a 1}", "(swap! a :a)", 1),
        ("{:a 1}", "(swap! a :b :none)", K("none")),
        ("[1]", "(swap! a conj 2 3)", [1, 2, 3]),
        ("[1 2]", "(swap! a nth 1)", 2),
        ("nil", "(swap! a vector)", [None]),
        ("2", "(swap! a #{2})", 2),
    ],
)
def test_swap_stores_the_callee_result(engine, start, swap, result):
    engine.eval(f"(def a (atom {start}))")
    assert engine.eval(swap) == result
    assert engine.eval("(deref a)") == result


@pytest.mark.parametrize(
    "swap,message",
    [
        ("(swap! a nth :x)", type_error("index must be integer")),
        ("(swap! a 5)", "Value is not callable"),
        ("(swap! a :k 1 2)", "Wrong number of arguments: expected 1, got 3"),
    ],
)
def test_failed_swap_leaves_the_atom_alone(engine, swap, message):
    engine.eval("(def a (atom [1]))")
    assert eval_error(engine, swap) == message
    assert engine.eval("(deref a)") == [1]


# ---- predicates and type ----------------------------------------------------------------------


@pytest.mark.parametrize(
    "src,expected",
    [
        ("(nil? nil)", True),
        ("(nil? false)", False),
        ("(nil? [])", False),
        ("(keyword? :a)", True),
        ("(keyword? 'a)", False),
        ("(symbol? 'a)", True),
        ("(symbol? :a)", False),
        ('(symbol? "a")', False),
        ("(fn? first)", True),
        ("(fn? :a)", False),
        ("(fn? #{1})", False),
        ("(fn? each)", False),
        ("(list? '(1))", True),
        ("(list? (list))", True),
        ("(list? [1])", False),
        ("(seq? '(1))", True),
        ("(seq? [1])", False),
        ("(seq? nil)", False),
        ("(vector? [1])", True),
        ("(vector? '(1))", False),
        ("(map? {})", True),
        ("(map? #{})", False),
        ("(set? #{})", True),
        ("(set? {})", False),
        ("(coll? nil)", True),
        ("(coll? [])", True),
        ("(coll? '())", True),
        ("(coll? {})", True),
        ("(coll? #{})", True),
        ('(coll? "abc")', False),
        ("(coll? (atom []))", False),
        ("(coll? 1)", False),
    ],
)
def test_kind_predicates(engine, src, expected):
    assert engine.eval(src) is expected


@pytest.mark.parametrize(
    "name", ["nil?", "keyword?", "symbol?", "fn?", "list?", "vector?", "map?", "set?", "coll?", "seq?"]
)
def test_predicates_without_argument_answer_false(engine, name):
    assert engine.eval(f"({name})") is False


@pytest.mark.parametrize(
    "src,expected",
    [
        ("nil", "nil"),
        ("true", "bool"),
        ("1", "int"),
        ("1.5", "float"),
        ("1/2", "ratio"),
        ("'a", "symbol"),
        (":a", "keyword"),
        ("first", "fn"),
        ('"s"', "string"),
        ("(list)", "list"),
        ("'(1)", "list"),
        ("[]", "vector"),
        ("#{}", "set"),
        ("{}", "map"),
        ("(atom 1)", "atom"),
        ("each", "optic"),
        ("console", "effect"),
    ],
)
def test_type(engine, src, expected):
    assert engine.eval(f"(type {src})") == K(expected)


# ---- failures -----------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "src,message",
    [
        ("(nth [1] :a)", "index must be integer"),
        # The index is checked before the collection, nil included.
        ("(nth nil :a)", "index must be integer"),
        ("(nth {:a 1} 0)", "nth requires a sequence"),
        ("(nth #{1} 0)", "nth requires a sequence"),
        ('(first "abc")', "first requires a sequence"),
        ("(first {:a 1})", "first requires a sequence"),
        ("(first #{1})", "first requires a sequence"),
        ('(last "abc")', "last requires a sequence"),
        ("(rest {:a 1})", "rest requires a sequence"),
        ("(cons 1 {:a 1})", "cons requires a sequence"),
        ("(cons 1 5)", "cons requires a sequence"),
        ('(conj "ab" "c")', "conj requires a collection"),
        ("(conj 5 1)", "conj requires a collection"),
        ("(count 5)", "count requires a collection"),
        ("(count :a)", "count requires a collection"),
        ("(empty? 5)", "empty? requires a collection"),
        ("(seq {:a 1})", "seq requires a seqable"),
        ('(seq "abc")', "seq requires a seqable"),
        ("(seq #{1})", "seq requires a seqable"),
        ('(contains? "abc" 0)', "contains? requires a map, set, or vector"),
        ("(contains? 5 0)", "contains? requires a map, set, or vector"),
        ("(keys [1])", "keys requires a map"),
        ("(vals #{1})", "vals requires a map"),
        ("(hash-map :a)", "hash-map requires even number of arguments"),
        ("(hash-map :a 1 :b)", "hash-map requires even number of arguments"),
        ("(set 5)", "seqable required"),
        ("(set :a)", "seqable required"),
        ("(vec {:a 1})", "vec requires a sequence"),
        ("(vec #{1})", "vec requires a sequence"),
        ('(vec "ab")', "vec requires a sequence"),
        ("(assoc [1 2] :a 1)", "vector index must be integer"),
        ("(assoc [1 2] 0 :x :b 1)", "vector index must be integer"),
        ("(assoc (list 1) 0 2)", "assoc requires a map, vector, or variant"),
        ('(assoc "ab" 0 2)', "assoc requires a map, vector, or variant"),
        ("(assoc #{} 0 2)", "assoc requires a map, vector, or variant"),
        ("(dissoc nil :a)", "dissoc requires a map"),
        ("(dissoc [1] 0)", "dissoc requires a map"),
        ("(concat [1] 2)", "concat requires sequences"),
        ('(concat "ab")', "concat requires sequences"),
        ("(concat {:a 1})", "concat requires sequences"),
        ("(empty 5)", "empty requires a collection"),
        ("(take :a [1])", "take requires integer count"),
        ("(take 1.0 [1])", "take requires integer count"),
        ('(take 1 "abc")', "take requires a sequence"),
        ("(take 1 {:a 1})", "take requires a sequence"),
        ("(drop nil [1])", "drop requires integer count"),
        ("(drop 1 #{1})", "drop requires a sequence"),
        ("(drop-last :a [1])", "drop-last n must be integer"),
        ('(drop-last "ab")', "drop-last requires a sequence"),
        ("(drop-last 1 {:a 1})", "drop-last requires a sequence"),
        ("(reverse 5)", "reverse requires a sequence"),
        ('(reverse "ab")', "reverse requires a sequence"),
        ("(repeat :a 1)", "repeat n must be integer"),
        ("(range 1.5)", "range requires integer arguments"),
        ("(range 1 :a)", "range requires integer arguments"),
        ("(range 0 5 1/2)", "range requires integer arguments"),
        ("(deref 5)", "deref requires an atom"),
        ("(deref [1])", "deref requires an atom"),
        ("(reset! 5 1)", "reset! requires an atom"),
        ("(swap! 5 first)", "swap! expects an atom"),
    ],
)
def test_type_errors(engine, src, message):
    assert eval_error(engine, src) == type_error(message)


@pytest.mark.parametrize(
    "src,message",
    [
        ("(assoc [1 2] 2 :x)", "Value error: vector index out of bounds"),
        ("(assoc [1 2] -1 :x)", "Value error: vector index out of bounds"),
        ("(assoc [] 0 :x)", "Value error: vector index out of bounds"),
        # Generated sequences have a size limit instead of exhausting memory.
        (
            "(repeat 100000001 :x)",
            "Value error: repeat would build 100000001 elements, more than the limit of 100000000",
        ),
        (
            "(range 9223372036854775807)",
            "Value error: range would build 9223372036854775807 elements, "
            "more than the limit of 100000000",
        ),
        (
            "(range 9223372036854775807 -9223372036854775808 -1)",
            "Value error: range would build 18446744073709551615 elements, "
            "more than the limit of 100000000",
        ),
    ],
)
def test_value_errors(engine, src, message):
    assert eval_error(engine, src) == message


def test_failed_update_leaves_the_vector_alone(engine):
    engine.eval("(def v [1 2])")
    eval_error(engine, "(assoc v 0 :x 5 :y)")
    assert engine.eval("v") == [1, 2]


@pytest.mark.parametrize(
    "src,expected,got",
    [
        ("(nth [1])", 2, 1),
        ("(first)", 1, 0),
        ("(last)", 1, 0),
        ("(rest)", 1, 0),
        ("(cons 1)", 2, 1),
        ("(conj [1])", 2, 1),
        ("(count)", 1, 0),
        ("(empty?)", 1, 0),
        ("(seq)", 1, 0),
        ("(get {})", 2, 1),
        ("(assoc {} :a)", 3, 2),
        ("(dissoc {})", 2, 1),
        ("(keys)", 1, 0),
        ("(vals)", 1, 0),
        ("(contains? #{})", 2, 1),
        ("(deref)", 1, 0),
        ("(reset! (atom 1))", 2, 1),
        ("(swap! (atom 1))", 2, 1),
        ("(vec)", 1, 0),
        ("(empty)", 1, 0),
        ("(reverse)", 1, 0),
        ("(drop-last)", 1, 0),
        ("(repeat 1)", 2, 1),
        ("(range)", 1, 0),
        # Exactly this many, no more and no fewer.
        ("(set)", 1, 0),
        ("(set [1] [2])", 1, 2),
        ("(take 1)", 2, 1),
        ("(take 1 [1] [2])", 2, 3),
        ("(drop 1 [1] [2])", 2, 3),
        ("(type)", 1, 0),
        ("(type 1 2)", 1, 2),
    ],
)
def test_arity_errors(engine, src, expected, got):
    assert eval_error(engine, src) == f"Wrong number of arguments: expected {expected}, got {got}"


# A native reached through a value (here as swap!'s callee) runs the same body as a direct call.
@pytest.mark.parametrize(
    "src,expected",
    [
        ("(swap! (atom [3]) first)", 3),
        ("(swap! (atom [1 2]) count)", 2),
        ("(swap! (atom {:a 1}) assoc :b 2)", {K("a"): 1, K("b"): 2}),
        ("(swap! (atom 1) type)", K("int")),
        ("(swap! (atom 1) hash-set 2)", frozenset({1, 2})),
    ],
)
def test_natives_called_through_values(engine, src, expected):
    assert engine.eval(src) == expected
