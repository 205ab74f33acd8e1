"""Macros: defmacro and macro uses, macroexpand and macroexpand-1, syntax-quote with unquote,
splicing and auto-gensyms, every compile error of them with its exact text, the bounds on runaway
expansion, and how defined macros persist (or not) from one form and one evaluation to the next."""
import pytest

import lorvane
from support import UNDER_GC_STRESS, eval_error

UNLESS = "(defmacro unless [c & body] (list 'if c nil (cons 'do body)))"
# a1 expands to a use of b1, which expands to an if
CHAIN = "(defmacro b1 [x] (list 'if x 1 2)) (defmacro a1 [x] (list 'b1 x))"
# A form nested `n` deep, built at expansion time.
DEEP = "(defmacro deep [n] (loop [i 0 f 1] (if (< i n) (recur (+ i 1) (list 'do f)) f)))"
# Far deeper than any form the reader accepts (1000 levels); every level is an allocation, each
# collection under stress walks them all.
TOO_DEEP = 3_000 if UNDER_GC_STRESS else 100_000


# ---- uses -----------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "src,expected",
    [
        (UNLESS + "(unless false 1 2)", 2),
        (UNLESS + "(unless true 1 2)", None),
        ("(defmacro m [] 1)", None),  # defmacro itself is nil
        ('(defmacro m "Docs." [] 1) (m)', 1),
        # the arguments arrive unevaluated, as forms
        ("(defmacro q [x] (list 'quote x)) (pr-str (q (a b/c :k \"s\" [1 2.5] {x #{y}})))",
         '(a b/c :k "s" [1 2.5] {x #{y}})'),
        ("(defmacro count-args [& xs] (count xs)) (count-args (x) y z)", 3),
        ("(defmacro count-args [& xs] (count xs)) (count-args)", 0),
        # usable later in the same top-level form
        ("(do (defmacro one [] 1) (+ (one) (one)))", 2),
        # defining and expanding another macro collects: the first must stay alive meanwhile
        ("(do (defmacro p1 [] (list 'quote (list 1 2))) (defmacro p2 [] (list 'quote (list 3)))"
         " [(p1) (p2) (p1)])", [[1, 2], [3], [1, 2]]),
        # a local of the macro's name does not hide it
        ("(defmacro two [] 2) (let [two 5] (two))", 2),
        # an expansion that uses another macro is expanded again
        (CHAIN + "(a1 false)", 2),
        # the expansion keeps the use's tail position
        ("(defmacro again [n] (list 'recur n)) (loop [i 0] (if (< i 5) (again (+ i 1)) i))", 5),
        # expansion runs functions defined by earlier forms
        ("(defn helper [x] (list '+ x 1)) (defmacro inc1 [x] (helper x)) (inc1 41)", 42),
        # a macro sees nil for the locals around its definition
        ("(let [x 5] (defmacro mx [] (list 'quote x)) (mx))", None),
        ("((fn [x] (defmacro my [] (nil? x)) (my)) 1)", True),
        # gensyms keep the template's names apart from the caller's
        ("(defmacro or2 [a b] `(let [v# ~a] (if v# v# ~b))) (let [v 7] (or2 nil v))", 7),
        # a redefinition replaces the macro from there on
        ("(defmacro v [] 1) (def a (v)) (defmacro v [] 2) [a (v)]", [1, 2]),
        # a macro producing a binding pattern
        ("(defmacro bind-pair [a b v & body] `(let [[~a ~b] ~v] ~@body)) (bind-pair x y [3 4] (* x y))",
         12),
    ],
)
def test_macro_uses(engine, src, expected):
    assert engine.eval(src) == expected


# ---- macroexpand ----------------------------------------------------------------------------


@pytest.mark.parametrize(
    "src,expected",
    [
        (UNLESS + "(macroexpand-1 '(unless c a b))", "(if c nil (do a b))"),
        (CHAIN + "(macroexpand-1 '(a1 y))", "(b1 y)"),
        (CHAIN + "(macroexpand '(a1 y))", "(if y 1 2)"),
        # subforms are not expanded
        (CHAIN + "(macroexpand '(a1 (a1 y)))", "(if (a1 y) 1 2)"),
        # the argument is never evaluated, quoted or not
        (CHAIN + "(macroexpand (a1 y))", "(if y 1 2)"),
        # what is no macro use comes back as it is
        (CHAIN + "(macroexpand '(f (a1 y)))", "(f (a1 y))"),
        ("(macroexpand 'x)", "x"),
        ("(macroexpand '[1 2])", "[1 2]"),
    ],
)
def test_macroexpand(engine, src, expected):
    assert engine.eval(src.replace("(macroexpand", "(pr-str (macroexpand") + ")") == expected


# ---- syntax-quote ---------------------------------------------------------------------------


@pytest.mark.parametrize(
    "src,expected",
    [
        ("`(f a :k \"s\" 1.5 nil)", '(f a :k "s" 1.5 nil)'),
        ("`ns/sym", "ns/sym"),  # symbols are not qualified
        ("(let [x 1 ys [2 3]] `(f ~x ~@ys))", "(f 1 2 3)"),
        ("(let [xs '(2 3)] `[1 ~@xs 4])", "[1 2 3 4]"),
        ("(let [x 5] `[a ~x])", "[a 5]"),
        ("`(f ~@nil)", "(f)"),
        ("(let [xs [1 2]] `(~@xs))", "(1 2)"),
        ("(let [a 1] `(~a (~a ~@[2]) ~a))", "(1 (1 2) 1)"),
        # maps and sets are quoted as they stand
        ("`{:a (unquote x)}", "{:a (unquote x)}"),
        ("`#{a#}", "#{a#}"),
        # auto-gensyms: one name per symbol in a template, numbered from 1 in every template
        ("`(let [a# 1] a#)", "(let [a__1__auto 1] a__1__auto)"),
        ("`[a# b# a#]", "[a__1__auto b__2__auto a__1__auto]"),
        ("[`a# `b#]", "[a__1__auto b__1__auto]"),
        ("`(f ())", "(f ())"),
        ("`()", "()"),
        ("`(f ~(+ 1 2))", "(f 3)"),
        ("`~(+ 1 2)", "3"),
    ],
)
def test_syntax_quote(engine, src, expected):
    assert engine.eval(f"(pr-str {src})") == expected


@pytest.mark.parametrize(
    "src,expected",
    [
        ("(list? `(a ~@[1]))", True),
        ("(vector? `[a ~@'(1)])", True),
        ("(vector? `[a ~(+ 1 1)])", True),
        # splicing goes through the globals concat and vec
        ("(def concat (fn [a b] [:joined])) `(a ~@[1])", [lorvane.Keyword("joined")]),
    ],
)
def test_syntax_quote_builds_lists_and_vectors(engine, src, expected):
    assert engine.eval(src) == expected


# ---- compile errors -------------------------------------------------------------------------

RUNAWAY = "(defmacro m [] '(m))"


@pytest.mark.parametrize(
    "src,display",
    [
        ("(defmacro)", "invalid syntax: defmacro requires a name and parameter vector"),
        ("(defmacro m)", "invalid syntax: defmacro requires a name and parameter vector"),
        ('(defmacro "m" [])', "invalid syntax: defmacro name must be a symbol"),
        ("(defmacro m x)", "invalid syntax: defmacro parameters must be a vector"),
        ('(defmacro m "doc")', "invalid syntax: defmacro parameters must be a vector"),
        ("(defmacro m [1])", "invalid syntax: defmacro parameter must be a symbol"),
        ("(defmacro m [a/b])", "invalid syntax: defmacro parameter must be a symbol"),
        ("(defmacro m [& a & b])", "invalid syntax: multiple & in parameters"),
        ("(defmacro m [& a b])", "invalid syntax: only one rest parameter allowed"),
        ("(defmacro m [a &])", "invalid syntax: missing rest parameter after &"),
        ("(defmacro m [] (recur))", "invalid syntax: recur outside of loop"),
        ("(macroexpand 1 2)", "invalid syntax: macroexpand expects exactly 1 argument"),
        ("(macroexpand-1)", "invalid syntax: macroexpand expects exactly 1 argument"),
        ("(syntax-quote)", "invalid syntax: syntax-quote expects exactly 1 argument"),
        ("`(unquote-splicing xs)", "invalid syntax: unquote-splicing not in list context"),
        ("`(unquote)", "invalid syntax: unquote expects 1 argument"),
        ("`(a (unquote-splicing))", "invalid syntax: unquote-splicing expects 1 argument"),
        ("`[a (unquote-splicing x y)]", "invalid syntax: unquote-splicing expects 1 argument"),
        ("(unquote x)", "invalid syntax: unquote outside of syntax-quote"),
        ("(unquote-splicing x)", "invalid syntax: unquote-splicing outside of syntax-quote"),
        # failures of the macro's own code
        ("(defmacro boom [] (/ 1 0)) (boom)", "macro expansion error: Division by zero"),
        ("(defmacro two [a b] a) (two 1)",
         "macro expansion error: Wrong number of arguments: expected 2, got 1"),
        ("(defmacro m [] (undefined-thing)) (m)",
         "macro expansion error: Undefined variable: undefined-thing"),
        # results that are no form
        ("(defmacro f1 [] (fn [] 1)) (f1)", "invalid macro result: cannot convert closure to AST"),
        ("(defmacro a1 [] (atom 1)) (a1)", "invalid macro result: cannot convert atom to AST"),
        ("(defmacro n1 [] first) (n1)",
         "invalid macro result: cannot convert native function to AST"),
        ("(defmacro e1 [] [(__make_effect__ [])]) (e1)",
         "invalid macro result: cannot convert effect to AST"),
        # runaway expansion stops with the macro's name, whatever its shape
        (RUNAWAY + "(m)", "macro expansion error: too many nested expansions of m (max 1000)"),
        (RUNAWAY + "(macroexpand '(m))",
         "macro expansion error: too many nested expansions of m (max 1000)"),
        (RUNAWAY + "(f [1 (m)])", "macro expansion error: too many nested expansions of m (max 1000)"),
        ("(defmacro m [] '(do (m))) (m)",
         "macro expansion error: expansion of m nests forms too deeply (max 2000 levels)"),
        # a result nested deeper than any source form is refused, not walked
        (DEEP + f"(deep {TOO_DEEP})", "invalid macro result: value nested too deeply"),
    ],
)
def test_compile_errors(engine, src, display):
    with pytest.raises(lorvane.CompileError) as info:
        engine.eval(src)
    assert str(info.value) == f"compile error: {display}"


def test_deep_results_within_the_limit_compile(engine):
    engine.eval(DEEP)
    assert engine.eval("(deep 990)") == 1
    # nested uses each within the limits
    assert engine.eval("(do (deep 900) (deep 900))") == 1


@pytest.mark.parametrize(
    "runaway", [RUNAWAY + "(m)", "(defmacro m [] '(do (m))) (m)", DEEP + f"(deep {TOO_DEEP})"]
)
def test_engine_stays_usable_after_a_failed_expansion(engine, runaway):
    with pytest.raises(lorvane.CompileError):
        engine.eval(runaway)
    assert engine.eval("(+ 1 2)") == 3
    assert engine.eval("(defmacro ok [] 4) (ok)") == 4


# ---- what persists --------------------------------------------------------------------------


def test_macro_of_one_eval_is_usable_in_the_next(engine):
    engine.eval(UNLESS)
    assert engine.eval("(unless false 3)") == 3


def test_macros_of_earlier_forms_survive_a_later_failing_form(engine):
    with pytest.raises(lorvane.CompileError):
        engine.eval("(defmacro one [] 1) (if)")
    assert engine.eval("(one)") == 1


def test_macro_of_a_form_that_fails_to_compile_is_dropped(engine):
    with pytest.raises(lorvane.CompileError):
        engine.eval("(do (defmacro gone [] 1) (gone) (if))")
    assert eval_error(engine, "(gone)") == "Undefined variable: gone"


def test_failed_redefinition_keeps_the_earlier_macro(engine):
    engine.eval("(defmacro v [] 1)")
    with pytest.raises(lorvane.CompileError):
        engine.eval("(do (defmacro v [] 2) (if))")
    churn(engine)
    assert engine.eval("(v)") == 1


def test_macro_of_a_form_failing_at_run_time_is_kept(engine):
    assert eval_error(engine, "(do (defmacro kept [] 7) (/ 1 0))") == "Division by zero"
    assert engine.eval("(kept)") == 7


def test_macros_belong_to_their_engine(engine):
    engine.eval("(defmacro mine [] 1)")
    other = lorvane.Engine.bare()
    assert eval_error(other, "(mine)") == "Undefined variable: mine"


def churn(engine):
    """Enough garbage for several collections."""
    n = 2_000 if UNDER_GC_STRESS else 200_000
    engine.eval(f"(count (reduce (fn [acc i] (conj acc [i])) [] (range {n})))")


def test_macros_and_their_code_outlive_collections(engine):
    engine.eval("(defmacro twice [x] (let [f (fn [y] (list 'do y y))] (f x)))")
    for _ in range(3):
        churn(engine)
        for _ in range(300):  # installed code is collected every few hundred forms
            engine.eval("(+ 1 2)")
    assert engine.eval("(let [a (atom 0)] (twice (swap! a (fn [x] (+ x 1)))) @a)") == 2


def test_arguments_and_results_survive_collection_during_expansion(engine):
    n = 1_000 if UNDER_GC_STRESS else 100_000
    engine.eval(
        "(defmacro churning [form] "
        f"(do (count (reduce (fn [acc i] (conj acc [i])) [] (range {n}))) (list 'quote form)))"
    )
    literal = '{:a [1 "s" {:b #{[2 3]}}] :c (x y "z")}'
    assert engine.eval(f"(= (churning {literal}) '{literal})") is True
    # each converted argument must outlive the conversion of the next
    engine.eval("(defmacro quoted-all [& forms] (list 'quote forms))")
    assert engine.eval(f"(= (quoted-all {literal} [\"a\"] ({literal})) '({literal} [\"a\"] ({literal})))") is True


def test_expansion_calls_host_functions(engine):
    engine.define_fn("host-form", lambda: 5)
    assert engine.eval("(defmacro from-host [] (list '+ (host-form) 1)) (from-host)") == 6


# ---- macros inside handler clauses ----------------------------------------------------------


@pytest.mark.parametrize(
    "src,expected",
    [
        # the expansion reads the continuation: it must be bound, so the handler cannot run in
        # place of its final resumption
        ("(defmacro the-k [] 'k)"
         "(with-handler [E] (E/ask) :handle (ask [k] (let [c (the-k)] (k (nil? c)))))", False),
        ("(defmacro resume [v] (list 'k v))"
         "(with-handler [E] (+ 1 (E/ask)) :handle (ask [k] (do (resume 10))))", 11),
        # a macro defined inside the clause is just as unknown to the analysis
        ("(with-handler [E] (E/ask) :handle (ask [k] (defmacro the-k [] (symbol \"k\")) (k (nil? (the-k)))))",
         False),
    ],
)
def test_macros_in_handler_clauses(engine, src, expected):
    engine.eval("(def E (effect (ask [])))")
    assert engine.eval(src) == expected
