"""The prelude: the library half written in Lorvane, loaded by every default engine.

Grouped as the prelude is: control macros (with the shapes macroexpand-1 gives), sequence and map
utilities, printing (direct calls reach the natives, calls through values the console effect),
optic operators, random helpers, and the counted helpers that must end for any count.
"""
import pytest

import lorvane
from lorvane import Keyword as K
from support import UNDER_GC_STRESS, eval_error


@pytest.fixture(scope="module")
def prelude():
    return lorvane.Engine()


def assertion(message):
    return f"Assertion failed: {message}"


# ---- loading ---------------------------------------------------------------------------------


def test_bare_engine_has_no_prelude():
    bare = lorvane.Engine.bare()
    assert "Undefined variable: inc" in eval_error(bare, "(inc 1)")
    assert "Undefined variable: when" in eval_error(bare, "(when true 1)")


def test_prelude_definitions_can_be_redefined():
    engine = lorvane.Engine()
    assert engine.eval("(defn inc [n] (+ n 10)) (map inc [1])") == [11]


# ---- control macros ------------------------------------------------------------------------


@pytest.mark.parametrize(
    "src,expected",
    [
        ("(when true 1 2)", 2),
        ("(when false 1)", None),
        ("(when-not false 1 2)", 2),
        ("(when-not 0 1)", None),
        ("(if-not false :then :else)", K("then")),
        ("(if-not nil :then :else)", K("then")),
        ("(if-not 0 :then :else)", K("else")),
        ("(cond false 1 nil 2 :else 3)", 3),
        ("(cond)", None),
        ("(cond false 1)", None),
        ("(case 2 1 :a 2 :b :z)", K("b")),
        ("(case 9 1 :a :z)", K("z")),
        ("(case 9 1 :a)", None),
        ('(case "x" "x" 1 2)', 1),
        ("(condp = 2 1 :a 2 :b)", K("b")),
        ("(condp < 5 9 :big 1 :small)", K("small")),
        ("(condp = 7 1 :a :none)", K("none")),
        ("(-> 5 (- 2) inc)", 4),
        ("(->> 5 (- 2) inc)", -2),
        ("(-> {:a {:b 3}} :a :b)", 3),
        ("(-> 1)", 1),
        ("(->> [1 2 3] (map inc) (reduce +))", 9),
        ("(as-> 2 x (+ x 1) (* x x))", 9),
        ("(as-> 2 x)", 2),
        ("(if-let [x (first [1 2])] (+ x 10) :none)", 11),
        ("(if-let [x (first [])] (+ x 10) :none)", K("none")),
        ("(if-let [[a b] [1 2]] (+ a b) 0)", 3),
        ("(when-let [x (first [1 2])] (->> (range 10) (filter even?) (map inc) (reduce +)))", 25),
        ("(when-let [x nil] 1)", None),
        ("(let [a (atom 0)] (doseq [x [1 2 3]] (swap! a + x)) (deref a))", 6),
        ("(let [a (atom [])] (doseq [[k v] {:a 1}] (swap! a conj k v)) (deref a))", [K("a"), 1]),
        ("(doseq [x [1]] x)", None),
        ("(let [a (atom 0)] (dotimes [i 4] (swap! a + i)) (deref a))", 6),
        ("(for [x [1 2 3]] (* x x))", [1, 4, 9]),
        ("(for [[a b] [[1 2] [3 4]]] (+ a b))", [3, 7]),
        ("(is (= 1 1))", None),
        ("(time (+ 1 2))", 3),
        # A local never hides a macro of the same name.
        ("(let [when 1] (when true 2))", 2),
    ],
)
def test_control_macros(prelude, src, expected):
    assert prelude.eval(src) == expected


@pytest.mark.parametrize(
    "form,expansion",
    [
        ("(when x y z)", "(if x (do y z) nil)"),
        ("(when-not x y)", "(if x nil (do y))"),
        ("(if-not t a b)", "(if t b a)"),
        ("(cond a 1 b 2)", "(if a 1 (cond b 2))"),
        ("(cond)", "nil"),
        ("(case v 1 :a :z)", "(let [__case_val__ v] (if (= __case_val__ 1) :a :z))"),
        ("(case v 1 :a 2 :b)",
         "(let [__case_val__ v] (if (= __case_val__ 1) :a (if (= __case_val__ 2) :b nil)))"),
        ("(condp p v 1 :a)", "(let [__condp_val__ v] (if (p 1 __condp_val__) :a nil))"),
        ("(-> x (f a) g [h])", "([h] (g (f x a)))"),
        ("(->> x (f a) g)", "(g (f a x))"),
        ("(as-> x n (f n))", "(let [n x] (as-> (f n) n))"),
        ("(is t)", "(assert t)"),
        ("(for [x xs] (f x))", "(vec (map (fn [x] (f x)) xs))"),
    ],
)
def test_macro_expansions(prelude, form, expansion):
    assert prelude.eval(f"(= (macroexpand-1 '{form}) '{expansion})") is True, (
        prelude.eval(f"(pr-str (macroexpand-1 '{form}))"))


def test_control_macro_failures(prelude):
    assert eval_error(prelude, "(is (= 1 2))") == assertion("assertion failed")
    with pytest.raises(lorvane.CompileError) as info:
        prelude.eval("(if-not true 1)")
    assert str(info.value) == (
        "compile error: macro expansion error: Wrong number of arguments: expected 3, got 2")


# ---- values, arithmetic, combinators -------------------------------------------------------


@pytest.mark.parametrize(
    "src,expected",
    [
        ("(map not [nil false 0])", [True, True, False]),
        ("(apply not= [1 2])", True),
        ("(apply not= [1 1])", False),
        ("(map some? [nil false])", [False, True]),
        ("(map true? [true 1])", [True, False]),
        ("(map false? [false nil])", [True, False]),
        ("(map inc [1 1.5])", [2, 2.5]),
        ("(dec 0)", -1),
        ("(map pos? [1 0 -1])", [True, False, False]),
        ("(map neg? [1 0 -1])", [False, False, True]),
        ("(map zero? [0 0.0 1])", [True, True, False]),
        ("(map abs [-3 3 0])", [3, 3, 0]),
        ("(min 3)", 3),
        ("(min 3 1 2)", 1),
        ("(max 3 9 2 5)", 9),
        ("(clamp 15 0 10)", 10),
        ("(clamp -5 0 10)", 0),
        ("(clamp 5 0 10)", 5),
        ("(degrees (pi))", 180.0),
        ("(radians 180)", pytest.approx(3.141592653589793)),
        ("(second [1 2 3])", 2),
        ("(second [1])", None),
        ("(identity :x)", K("x")),
        ("((constantly 7) 1 2 3)", 7),
        ("((comp) 5)", 5),
        ("((comp inc) 5)", 6),
        ("((comp inc (fn [x] (* x 2))) 5)", 11),
        ("((comp str inc (fn [x] (* x 2))) 5)", "11"),
        ("((partial +) 1)", 1),
        ("((partial + 1) 2 3)", 6),
        ("((partial vector 1 2) 3)", [1, 2, 3]),
        ("((partial vector 1 2 3 4) 5 6)", [1, 2, 3, 4, 5, 6]),
        ("((complement even?) 3)", True),
        ("((juxt inc dec) 5)", [6, 4]),
        ("(map blank? [nil \"\" \"  \" \" a \"])", [True, True, True, False]),
        ("(reduced? (Reduced 1))", True),
        ("(reduced? 1)", False),
        ("(unreduced (Reduced 4))", 4),
        # reduce stops at the first Reduced a step answers.
        ("(reduce (fn [acc x] (if (> x 2) (Reduced acc) (+ acc x))) 0 [1 2 3 4])", 3),
        ("(reduce (fn [acc x] (Reduced :stop)) 0 (range 100000))", K("stop")),
    ],
)
def test_values_and_combinators(prelude, src, expected):
    assert prelude.eval(src) == expected


# ---- maps ----------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "src,expected",
    [
        ("(get-in {:a {:b 1}} [:a :b])", 1),
        ("(get-in {:a nil} [:a :b] :nf)", K("nf")),
        ("(get-in {:a {:b 1}} [] :nf)", {K("a"): {K("b"): 1}}),
        ("(get-in {:a {:b false}} [:a :b] :nf)", False),
        ("(update {:a 1} :a inc)", {K("a"): 2}),
        ("(update-in {:a {:b 1}} [:a :b] inc)", {K("a"): {K("b"): 2}}),
        ("(update-in 1 [] inc)", 2),
        ("(merge {:a 1} nil {:a 2 :b 3})", {K("a"): 2, K("b"): 3}),
        ("(merge)", {}),
        ("(assoc-in {} [:a :b] 1)", {K("a"): {K("b"): 1}}),
        ("(assoc-in {:a {:c 2}} [:a :b] 1)", {K("a"): {K("b"): 1, K("c"): 2}}),
        ("(assoc-in {} [:a] 1)", {K("a"): 1}),
        ("(select-keys {:a 1 :b 2 :c nil} [:a :c :z])", {K("a"): 1, K("c"): None}),
        ("(zipmap [:a :b :c] [1 2])", {K("a"): 1, K("b"): 2}),
        ("(update-keys {:a 1} name)", {"a": 1}),
        ("(update-vals {:a 1 :b 2} inc)", {K("a"): 2, K("b"): 3}),
        ("(reduce-kv (fn [acc k v] (+ acc v)) 10 {:a 1 :b 2})", 13),
        ("(find {:a 1} :a)", [K("a"), 1]),
        ("(find {:a 1} :b)", None),
    ],
)
def test_map_utilities(prelude, src, expected):
    assert prelude.eval(src) == expected


# ---- sequences -----------------------------------------------------------------------------


@pytest.mark.parametrize(
    "src,expected",
    [
        ("(some even? [1 3 4 5])", 4),
        ("(some even? [])", None),
        ("(every? odd? [1 3])", True),
        ("(every? odd? [1 2])", False),
        ("(every? odd? [])", True),
        ("(not-any? even? [1 3])", True),
        ("(frequencies [:a :b :a])", {K("a"): 2, K("b"): 1}),
        ("(partition 2 [1 2 3])", [[1, 2]]),
        ("(partition-all 2 [1 2 3])", [[1, 2], [3]]),
        ("(partition 5 [1 2])", []),
        ("(interpose 0 [1 2 3])", [1, 0, 2, 0, 3]),
        ("(interpose 0 [])", []),
        ("(interleave [1 2 3] [:a :b])", [1, K("a"), 2, K("b")]),
        ("(interleave [1 2])", [1, 2]),
        ("(interleave)", []),
        ("(flatten [1 [2 [3]] nil])", [1, 2, 3]),
        ("(flatten '(1 (2)))", [1, 2]),
        ("(distinct [1 2 1 3])", [1, 2, 3]),
        ("(distinct [nil false nil [1] [1]])", [None, False, [1]]),
        # Duplicates are equal values, as `=` and a set's contains? see them.
        ("(distinct [1 1.0 2])", [1, 2]),
        ("(group-by odd? [1 2 3])", {True: [1, 3], False: [2]}),
        ("(butlast [1 2 3])", [1, 2]),
        ("(butlast [])", None),
        ("(mapcat (fn [x] [x x]) [1 2])", [1, 1, 2, 2]),
        ("(remove even? [1 2 3])", [1, 3]),
        ("(keep (fn [x] (if (odd? x) (* x 10) nil)) [1 2 3])", [10, 30]),
        ("(take-while odd? [1 3 4 5])", [1, 3]),
        ("(drop-while odd? [1 3 4 5])", [4, 5]),
        ("(drop-while odd? [1])", []),
        ("(partition-by odd? [1 3 2 4 5])", [[1, 3], [2, 4], [5]]),
        ("(partition-by odd? [])", []),
        ("(includes? [1 2] 2)", True),
        ("(includes? [1 nil] nil)", False),
        ("(nthnext [1 2 3] 1)", [2, 3]),
        ("(nthnext [1 2] 5)", None),
        ("(nthrest [1 2 3] 2)", [3]),
        ("(take-last 2 [1 2 3])", [2, 3]),
        ("(take-last 9 [1 2])", [1, 2]),
        ("(split-at 1 [1 2 3])", [[1], [2, 3]]),
        ("(split-with odd? [1 3 4 5])", [[1, 3], [4, 5]]),
        ("(iterate inc 0 3)", [0, 1, 2]),
        ("(count (iterate inc 0))", 1000),
        ("(let [a (atom 0)] (repeatedly 3 (fn [] (swap! a inc))))", [1, 2, 3]),
        ("(cycle [1 2] 2)", [1, 2, 1, 2]),
        ("(mapv inc '(1 2))", [2, 3]),
        ("(vector? (mapv inc '(1 2)))", True),
        ("(filterv odd? '(1 2 3))", [1, 3]),
        ("(map-indexed vector [:a :b])", [[0, K("a")], [1, K("b")]]),
        ("(list? (map-indexed vector [:a :b]))", True),
        ("(map-indexed vector [])", []),
        ("(keep-indexed (fn [i x] (if (odd? i) x nil)) [:a :b :c :d])", [K("b"), K("d")]),
        ("(not-empty [])", None),
        ("(not-empty [1])", [1]),
        ("(bounded-count 2 [1 2 3])", 2),
        ("(bounded-count 5 [1 2 3])", 3),
    ],
)
def test_sequence_utilities(prelude, src, expected):
    assert prelude.eval(src) == expected


# Every helper that takes a count ends for zero and for a negative count: the ones whose groups
# would never shrink refuse such counts, the others give what a count of zero gives.
@pytest.mark.parametrize(
    "src,expected",
    [
        ("(take-last {n} [1 2])", []),
        ("(cycle [1 2] {n})", []),
        ("(repeatedly {n} (fn [] 1))", []),
        ("(iterate inc 0 {n})", []),
        ("(nthnext [1 2] {n})", [1, 2]),
        ("(nthrest [1 2] {n})", [1, 2]),
        ("(bounded-count {n} [1 2])", 0),
        ("(split-at {n} [1 2])", [[], [1, 2]]),
        ("(let [a (atom 0)] (dotimes [i {n}] (swap! a inc)) (deref a))", 0),
    ],
)
@pytest.mark.parametrize("n", [0, -1])
def test_counted_helpers_end_for_zero_and_negative_counts(prelude, src, expected, n):
    assert prelude.eval(src.format(n=n)) == expected


@pytest.mark.parametrize(
    "src,message",
    [
        ("(partition 0 [1 2])", assertion("partition count must be positive")),
        ("(partition -1 [1 2])", assertion("partition count must be positive")),
        ("(partition-all 0 [1 2])", assertion("partition-all count must be positive")),
        ("(partition-all -1 [])", assertion("partition-all count must be positive")),
        ("(assoc-in {} [] 1)", assertion("assoc-in requires a non-empty key path")),
    ],
)
def test_helpers_that_could_never_end_refuse(prelude, src, message):
    assert eval_error(prelude, src) == message


@pytest.mark.parametrize(
    "src,expected",
    [
        ("(some (fn [x] (= x {last})) (range {n}))", "last"),
        ("(count (take-while (fn [x] true) (range {n})))", "n"),
        ("(count (interleave (range {n}) (range {n})))", "twice"),
        ("(count (zipmap (range {n}) (range {n})))", "n"),
        ("(count (partition-by odd? (range {n})))", "n"),
        ("(count (partition-all 7 (range {n})))", "sevenths"),
        ("(count (flatten (map vector (range {n}))))", "n"),
        ("(count (map-indexed vector (range {n})))", "n"),
        ("(count (nthrest (range {n}) 1))", "last"),
    ],
)
def test_long_sequences(prelude, src, expected):
    n = 2_000 if UNDER_GC_STRESS else 100_000
    values = {"n": n, "last": n - 1, "twice": 2 * n, "sevenths": -(-n // 7)}
    assert prelude.eval(src.format(n=n, last=n - 1)) == values[expected]


# ---- printing ------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "src,out",
    [
        # Direct calls compile to the printing natives.
        ('(println "hi" 1)', "hi 1\n"),
        ('(print "a") (print "b")', "ab"),
        ('(prn "a" 1)', '"a" 1\n'),
        # Through the values: the prelude's functions and the console effect.
        ('(apply println ["hi"])', "hi\n"),
        ('(apply println ["a" 1 :k])', "a1:k\n"),
        ('(apply print ["a" 1])', "a1"),
        ('(apply prn ["a"])', '"a"\n'),
        ("(apply prn [1 :a])", "1 :a\n"),
        ("(apply prn [])", "\n"),
        ("(do (map println [1 2]) nil)", "1\n2\n"),
    ],
)
def test_printing_reaches_file_descriptor_1(prelude, capfd, src, out):
    prelude.eval(src)
    assert capfd.readouterr().out == out


# A language handler of console sees what the prelude's functions perform; direct calls bypass it.
CAPTURE = """
(let [out (atom [])]
  (with-handler [console]
    {body}
    :handle (print [s k] (do (swap! out conj [:print s]) (k nil)))
            (println [s k] (do (swap! out conj [:println s]) (k nil))))
  (deref out))
"""


@pytest.mark.parametrize(
    "body,performed",
    [
        ('(apply print ["a" 1])', [[K("print"), "a1"]]),
        ('(apply println ["a" [1]])', [[K("println"), "a<seq>"]]),
        ("(apply prn [1 :a])", [[K("println"), "1 :a"]]),
        ('(apply prn ["x" [1 "y"]])', [[K("println"), '"x" [1 "y"]']]),
        ("(apply prn [])", [[K("println"), ""]]),
    ],
)
def test_printing_functions_perform_console(prelude, body, performed):
    assert prelude.eval(CAPTURE.format(body=body)) == performed


def test_direct_print_calls_do_not_perform_console(prelude, capfd):
    assert prelude.eval(CAPTURE.format(body='(println "direct")')) == []
    assert capfd.readouterr().out == "direct\n"


def test_time_prints_elapsed_milliseconds(prelude, capfd):
    assert prelude.eval("(time (+ 1 2))") == 3
    out = capfd.readouterr().out
    assert out.startswith("Elapsed time: ") and out.endswith(" msecs\n")
    assert float(out[len("Elapsed time: "):-len(" msecs\n")]) >= 0
    assert out.count("\n") == 1


# ---- optics --------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "src,expected",
    [
        ("(+= [:a] 2 {:a 1})", {K("a"): 3}),
        ("(-= [:a] 2 {:a 5})", {K("a"): 3}),
        ("(*= [:a] 3 {:a 5})", {K("a"): 15}),
        ("((+= [:a] 1) {:a 1})", {K("a"): 2}),
        ("(set= [:a] 9 {:a 1})", {K("a"): 9}),
        ("((set= [:a] 9) {})", {K("a"): 9}),
        ("(++= [:xs] [3 4] {:xs [1 2]})", {K("xs"): [1, 2, 3, 4]}),
        ("(conj= [:xs] 3 {:xs [1 2]})", {K("xs"): [1, 2, 3]}),
        ("(-= each 1 [5 6])", [4, 5]),
        ("(+>> [:a] (map inc) (filter odd?) {:a [1 2 4]})", {K("a"): [3, 5]}),
        ("(deflens a-b [:a :b]) (view a-b {:a {:b 7}})", 7),
        ("(deflens snd :get second :set (fn [s v] (assoc s 1 v))) (sett snd 9 [1 2])", [1, 9]),
        ("(view snd [1 2])", 2),
        ("(deflens same each) (view-all same [1 2])", [1, 2]),
        ("(view-all (by-all :k 1) [{:k 1 :v :a} {:k 2} {:k 1 :v :b}])",
         [{K("k"): 1, K("v"): K("a")}, {K("k"): 1, K("v"): K("b")}]),
        ("(view (by :k 2) [{:k 1} {:k 2 :v :x}])", {K("k"): 2, K("v"): K("x")}),
        ("(over (by-id 2) (fn [m] (assoc m :seen true)) [{:id 1} {:id 2}])",
         [{K("id"): 1}, {K("id"): 2, K("seen"): True}]),
        ("(count (view-all (by-all-id 1) [{:id 1} {:id 1} {:id 3}]))", 2),
    ],
)
def test_optic_operators(prelude, src, expected):
    assert prelude.eval(src) == expected


# ---- random helpers ------------------------------------------------------------------------


def test_random_helpers_with_default_handler(prelude):
    for _ in range(20):
        assert sorted(prelude.eval("(shuffle [1 2 3 4])")) == [1, 2, 3, 4]
        assert prelude.eval("(rand-nth [:a :b :c])") in (K("a"), K("b"), K("c"))
    assert prelude.eval("(rand-nth [])") is None
    assert prelude.eval("(shuffle [])") == []


# A handler that records the bounds asked for and always answers 0.
FIXED_RANDOM = """
(let [asked (atom [])]
  [(with-handler [random]
     {body}
     :handle (rand-int [n k] (do (swap! asked conj n) (k 0))))
   (deref asked)])
"""


@pytest.mark.parametrize(
    "body,result,asked",
    [
        # Swaps position i with (rand-int (inc i)), from the last position down to 1.
        ("(shuffle [1 2 3])", [2, 3, 1], [3, 2]),
        ("(shuffle [1])", [1], []),
        ("(rand-nth [:a :b :c])", K("a"), [3]),
        ("(rand-nth '(:x))", K("x"), [1]),
    ],
)
def test_random_helpers_with_language_handler(prelude, body, result, asked):
    assert prelude.eval(FIXED_RANDOM.format(body=body)) == [result, asked]
