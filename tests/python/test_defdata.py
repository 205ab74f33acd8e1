"""defdata: declarations and their errors, constructors, predicates, field access, printing,
equality and hashing, conversion to Python, re-declaration, size limits and deep nesting.

Each test starts from a bare engine, so the first type declared has type identifier 0 and a
variant's tag (type identifier * 256 + position) is known in advance.
"""
import pytest

import lorvane
from lorvane import Keyword as K
from support import UNDER_GC_STRESS, eval_error

SHAPES = "(defdata Shape (Circle [r]) (Rect [w h])) (defdata Opt (None) (Some [v]))"


@pytest.fixture
def shapes(engine):
    assert engine.eval(SHAPES) is None
    return engine


def compile_error(engine, src):
    """The display text of the CompileError that evaluating `src` raises."""
    with pytest.raises(lorvane.CompileError) as info:
        engine.eval(src)
    return str(info.value)


def variant_specs(count, fields=0):
    names = " ".join(f"f{i}" for i in range(fields))
    return " ".join(f"(V{i} [{names}])" for i in range(count))


# ---- declarations ----------------------------------------------------------------------------


@pytest.mark.parametrize(
    "src,message",
    [
        ("(defdata)", "defdata requires a type name"),
        ('(defdata "T" (A))', "defdata name must be a symbol"),
        ("(defdata T A)", "variant spec must be a list like (Name [field1 field2])"),
        ("(defdata T [A])", "variant spec must be a list like (Name [field1 field2])"),
        ("(defdata T ())", "empty variant spec"),
        ('(defdata T ("A"))', "variant name must be a symbol"),
        ("(defdata T (A x))", "variant fields must be a vector"),
        ("(defdata T (A [1]))", "field name must be a symbol"),
        ("(defdata T (A [x :y]))", "field name must be a symbol"),
        # Positions travel in one byte: 256 variants of a type, 255 fields of a variant.
        (f"(defdata Big {variant_specs(257)})", "too many variants in Big (max 256)"),
        (f"(defdata Wide (W [{' '.join(f'f{i}' for i in range(256))}]))",
         "too many fields in W (max 255)"),
    ],
)
def test_declaration_errors(engine, src, message):
    assert compile_error(engine, src) == f"compile error: invalid syntax: {message}"
    # A refused declaration registers nothing: the next type still gets identifier 0.
    assert engine.eval("(defdata Z (Z0)) (Z0)") == "variant(tag=0)"


def test_the_largest_type_and_variant_work(engine):
    engine.eval(f"(defdata Big {variant_specs(256)})")
    assert engine.eval("(pr-str (V255))") == "#Big/V255"
    assert engine.eval("(V255)") == "variant(tag=255)"
    fields = " ".join(str(i) for i in range(255))
    engine.eval(f"(defdata Wide {variant_specs(1, 255)}) (def w (V0 {fields}))")
    assert engine.eval("[(:f0 w) (:f254 w) (get w :f100)]") == [0, 254, 100]
    # The predicate's clause binds every field to a local: 256 locals with its argument.
    assert engine.eval("[(V0? w) (Wide? w) (V0? (V255))]") == [True, True, False]
    assert engine.eval("(:f0 (assoc w :f0 :x))") == K("x")
    assert engine.eval("(pr-str w)").endswith("f253: 253, f254: 254}")


def test_a_defdata_defines_globals_and_is_nil(engine):
    assert engine.eval("(defdata Shape (Circle [r]) (Rect [w h]))") is None
    assert engine.eval("[(fn? Circle) (fn? Rect) (fn? Circle?) (fn? Rect?) (fn? Shape?)]") == [True] * 5
    # A type without variants is accepted; elements after a variant's fields are ignored.
    assert engine.eval("(defdata Empty) (defdata Loose (L [x] ignored more)) (:x (L 1))") == 1


# ---- constructors, fields and printing ----------------------------------------------------------


@pytest.mark.parametrize(
    "src,expected",
    [
        ("(pr-str (Circle 2))", "#Shape/Circle{r: 2}"),
        ('(pr-str (Rect "a" [1 "b"]))', '#Shape/Rect{w: "a", h: [1 "b"]}'),
        ('(str (Rect "a" [1 "b"]))', "#Shape/Rect{w: a, h: <seq>}"),
        ("(pr-str (None))", "#Opt/None"),
        ("(str (Some (None)))", "#Opt/Some{v: #Opt/None}"),
        ("(pr-str [(Some nil) {:k (Circle 1)}])", "[#Opt/Some{v: nil} {:k #Shape/Circle{r: 1}}]"),
        ("(str (Some nil))", "#Opt/Some{v: }"),
        # The bare name of a variant without fields is its constructor, not the instance.
        ("(pr-str None)", "<fn>"),
    ],
)
def test_printing(shapes, src, expected):
    assert shapes.eval(src) == expected


@pytest.mark.parametrize(
    "src,expected",
    [
        ("(:w (Rect 1 2))", 1),
        ("(:h (Rect 1 2))", 2),
        ("(:r (Rect 1 2))", None),
        ("(:r (Rect 1 2) :d)", K("d")),
        ("(:v (None) :d)", K("d")),
        ("(:ns/w (Rect 1 2) :d)", K("d")),
        ("(get (Rect 1 2) :h)", 2),
        ("(get (Rect 1 2) :r :d)", K("d")),
        ("(get (Rect 1 2) 0 :d)", K("d")),
        ("(get (Rect 1 2) 'w :d)", K("d")),
        ("(map :r [(Circle 1) (Circle 2) (Rect 3 4)])", [1, 2, None]),
        ("(pr-str (assoc (Rect 1 2) :h 8 :w 9))", "#Shape/Rect{w: 9, h: 8}"),
        ("(pr-str (assoc (Rect 1 2) :r 8 0 9 'w 7 :h))", "#Shape/Rect{w: 1, h: 2}"),
        ("(= (assoc (Rect 1 2) :w 9) (Rect 9 2))", True),
        ("(get {(Rect 9 2) :found} (assoc (Rect 1 2) :w 9))", K("found")),
        ("(type (Circle 1))", K("Shape")),
        ("(type (None))", K("Opt")),
        ("(type Circle)", K("fn")),
    ],
)
def test_fields_and_type(shapes, src, expected):
    assert shapes.eval(src) == expected


@pytest.mark.parametrize(
    "src,message",
    [
        ("(:w (Rect 1 2) 3 4)", "Wrong number of arguments: expected 1, got 3"),
        ("(Circle)", "Value error: Wrong number of arguments (0), function expects [1]"),
        ("(Rect 1)", "Value error: Wrong number of arguments (1), function expects [2]"),
        ("(None 1)", "Value error: Wrong number of arguments (1), function expects [0]"),
        ("(Shape?)", "Value error: Wrong number of arguments (0), function expects [1, 1, 1]"),
    ],
)
def test_arity_errors(shapes, src, message):
    assert eval_error(shapes, src) == message


# ---- equality, hashing, conversion ---------------------------------------------------------------


@pytest.mark.parametrize(
    "src,expected",
    [
        ("(= (Circle 1) (Circle 1))", True),
        ("(= (Circle [1 {:a 2}]) (Circle [1 {:a 2}]))", True),
        ("(= (Circle 1) (Circle 2))", False),
        ("(= (Circle 1) (Some 1))", False),
        ("(= (Rect 1 2) (Rect 2 1))", False),
        ("(= (None) (None))", True),
        ("(= (None) nil)", False),
        # The language's equality inside fields: numbers across kinds, lists and vectors.
        ("(= (Circle 1) (Circle 1.0))", True),
        ("(= (Circle [1 2]) (Circle '(1 2)))", True),
        ("(get {(Circle [1]) :a (Rect 1 2) :b} (Circle [1]))", K("a")),
        ("(get {(Rect [1] {:x 2}) :b} (Rect [1] {:x 2}))", K("b")),
        ("({(None) :n} (None))", K("n")),
        ("(contains? #{(Circle 1) (None)} (Circle 1))", True),
        ("(contains? #{(Circle 1)} (Circle 2))", False),
        ("(count (conj #{} (Circle [1]) (Circle [1]) (None) (None)))", 2),
        ("(count (assoc {} (Some [1]) 1 (Some [1]) 2))", 1),
    ],
)
def test_equality_and_hashing(shapes, src, expected):
    assert shapes.eval(src) == expected


@pytest.mark.parametrize(
    "src,expected",
    [
        # Circle and Rect are variants 0 and 1 of type 0; None and Some of type 1.
        ("(Circle 2)", "variant(tag=0)"),
        ("(Rect 1 2)", "variant(tag=1)"),
        ("[(None) {:k (Some 1)}]", ["variant(tag=256)", {K("k"): "variant(tag=257)"}]),
    ],
)
def test_conversion_to_python(shapes, src, expected):
    assert shapes.eval(src) == expected


# ---- predicates ------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "src,expected",
    [
        ("(Shape? (Rect 1 2))", True),
        ("(Shape? (Circle 1))", True),
        ("(Circle? (Rect 1 2))", False),
        ("(Rect? (Rect 1 2))", True),
        ("(Shape? 5)", False),
        ("(Shape? nil)", False),
        ("(Shape? {:r 1})", False),
        ("(Shape? (Some 1))", False),
        ("(None? (None))", True),
        ("(Some? (None))", False),
        ("(Opt? (None))", True),
        ("(Opt? (Circle 1))", False),
        ("(map Circle? [(Circle 1) (Rect 1 2) 3])", [True, False, False]),
    ],
)
def test_predicates(shapes, src, expected):
    assert shapes.eval(src) == expected


def test_a_variant_named_like_its_type_gets_the_family_predicate(engine):
    engine.eval("(defdata Pair (Pair [a b]) (Solo [a]))")
    assert engine.eval("[(Pair? (Pair 1 2)) (Pair? (Solo 1)) (Solo? (Solo 1)) (Pair? 1)]") == [
        True,
        True,
        True,
        False,
    ]
    engine.eval("(defdata Empty)")
    assert engine.eval("(Empty? (Pair 1 2))") is False


# ---- variants in patterns ----------------------------------------------------------------------


@pytest.mark.parametrize(
    "src,expected",
    [
        # Known to the forms compiled after the declaration...
        ("(defdata P (Pt [x y])) (match (Pt 1 2) (Pt x y) [y x])", [2, 1]),
        # ...and to the rest of the form that declares it.
        ("(do (defdata P (Pt [x y])) (match (Pt 1 2) (Pt x y) [y x]))", [2, 1]),
        ("(defdata P (Pt [x y])) ((fn [(Pt a _)] a) (Pt 5 6))", 5),
        # A later declaration of a variant name is the one patterns mean.
        ("(defdata T (A [x])) (def old (A 1)) (defdata U (A [x y]))"
         " [(match (A 1 2) (A x y) y) (match old (A x y) :new _ :other)]", [2, K("other")]),
    ],
)
def test_declared_variants_are_patterns(engine, src, expected):
    assert engine.eval(src) == expected


# ---- re-declaration --------------------------------------------------------------------------


def test_redeclaring_a_type_makes_a_new_type(engine):
    engine.eval("(defdata T (A [x])) (def old (A 1))")
    engine.eval("(defdata T (A [y]) (B))")
    # Same names, different tags: the old instance is not the new type's.
    assert engine.eval("old") == "variant(tag=0)"
    assert engine.eval("(A 1)") == "variant(tag=256)"
    assert engine.eval("(= old (A 1))") is False
    assert engine.eval("[(A? old) (T? old) (A? (A 1)) (T? (B))]") == [False, False, True, True]
    # The old instance still answers by its own declaration.
    assert engine.eval("[(pr-str old) (:x old) (:y old) (type old)]") == [
        "#T/A{x: 1}",
        1,
        None,
        K("T"),
    ]
    assert engine.eval("(pr-str (A 2))") == "#T/A{y: 2}"


def test_a_failing_form_keeps_the_type(engine):
    assert "Undefined variable" in eval_error(engine, "(defdata T (A [x])) (undefined-thing)")
    assert engine.eval("(pr-str (A 1))") == "#T/A{x: 1}"
    # Registered while compiling: a form that then fails to compile still took identifier 1,
    # though its code never ran to define the constructor.
    assert compile_error(engine, "(do (defdata U (B)) (if))").endswith("if requires a test expression")
    assert engine.eval("(defdata V (C)) (C)") == "variant(tag=512)"
    assert "Undefined variable" in eval_error(engine, "B")


# ---- deep nesting ----------------------------------------------------------------------------


def test_variants_nested_100000_deep(engine):
    depth = 5_000 if UNDER_GC_STRESS else 100_000
    engine.eval("(defdata Chain (Link [next]) (End))")
    engine.eval("(defn nest [n] (loop [i 0 v (End)] (if (< i n) (recur (+ i 1) (Link v)) v)))")
    # Building them collects along the way, marking the chain built so far.
    engine.eval(f"(def a (nest {depth})) (def b (nest {depth})) nil")
    # Equality, hashing (map key, set member, interning by assoc) and printing walk iteratively.
    assert engine.eval("(= a b)") is True
    assert engine.eval("(= a (Link b))") is False
    assert engine.eval("(get {a :found} b)") == K("found")
    assert engine.eval("(contains? #{a} b)") is True
    assert engine.eval("(= (assoc a :next b) (Link b))") is True
    text = "#Chain/Link{next: " * depth + "#Chain/End" + "}" * depth
    assert engine.eval("(pr-str a)") == text
    assert engine.eval("(str b)") == text
    # A variant reaches Python as its tag, whatever it holds.
    assert engine.eval("[a]") == ["variant(tag=0)"]
