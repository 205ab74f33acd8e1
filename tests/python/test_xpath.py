"""Path texts (xpath and #x literals): the grammar checked by reading data through the optic a
path builds, updates through paths, the parse errors, and long paths."""
import pytest

from lorvane import Keyword as K
from support import UNDER_GC_STRESS, eval_error


def view(engine, path, data_src, fn="view"):
    """(fn (xpath path) data) with the path text handed over from Python, unescaped."""
    engine.define("path", path)
    return engine.eval(f"({fn} (xpath path) {data_src})")


# ---- the grammar, read through view and view-all ------------------------------------------------

USERS = '{:users [{:name "ann" :age 31} {:name "bob" :age 25} {:name "cy" :age 40 :admin true}]}'
NUMBERED = "[{:k :a :n 1} {:k :b :n 2} {:k :c :n 3} {:k :d :n 2.5} {:k :e :n nil} {:k :f}]"


@pytest.mark.parametrize(
    "data,path,expected",
    [
        # Keys, separators and white space.
        ("{:a {:b 1}}", "/a/b", 1),
        ("{:a {:b 1}}", " \t/a/b", 1),
        ("{:a {:b 1}}", "/a//b", 1),
        ("{:a {:b 1}}", "/ a / b ", 1),
        ("{:a {:b 1}}", "/a/", {K("b"): 1}),
        ("{:a {:b 1}}", "/a b", {K("b"): 1}),
        ("{:a {:b 1}}", "/a/c", None),
        ("[1 2]", "/", [1, 2]),
        ("{:日本 {:é-x? 1}}", "/日本/é-x?", 1),
        # Keys are keywords: a string key is another key.
        ('{"a" 1}', "/a", None),
        # Indices, negative from the end.
        ("[5 6]", "/1", 6),
        ("[5 6]", "/-1", 6),
        ("[5 6]", "/2", None),
        ("{:a [5 {:b 7}]}", "/a/1/b", 7),
        # The id search: the first node in pre-order, the root included.
        ("{:a {:id 1} :b [{:id 2 :v 9}]}", "/#id=2", {K("id"): 2, K("v"): 9}),
        ("{:id 2 :v 0}", "/#id=2/v", 0),
        ("{:xs [{:name \"ann\" :v 1} {:name \"bob\" :v 2}]}", "/#name=bob/v", 2),
        # An unterminated quote takes the rest of the text: the path ends with the search.
        ("{:xs [{:name \"a b\" :v 3}]}", '/#name="a b/v', None),
        ("{:xs [{:name \"a b/v\" :v 3}]}", '/#name="a b/v', {K("name"): "a b/v", K("v"): 3}),
        ("{:a {:id 1}}", "/#id=3", None),
    ],
)
def test_view_through_path(engine, data, path, expected):
    assert view(engine, path, data) == expected


@pytest.mark.parametrize(
    "data,path,expected",
    [
        ("[1 2]", "/*", [1, 2]),
        ("#{3}", "/*", [3]),
        ("[1 [2]]", "/**", [[1, [2]], 1, [2], 2]),
        ("[{:id 1} [{:id 2} 3]]", "/**/id", [1, 2]),
        ("{:a 1}", "/@", [1]),
        ("{:a 1}", "/@keys", [K("a")]),
        ("{:a 1}", "/@vals", [1]),
        ("[5 6 7]", "/1:", [6, 7]),
        ("[5 6 7]", "/:2", [5, 6]),
        ("[5 6 7]", "/-2:", [6, 7]),
        ("[5 6 7]", "/:", [5, 6, 7]),
        ("[5 6 7]", "/2:1", []),
        # Predicates: truthy key, falsy or absent key, comparisons.
        ("[{:ok true} {:ok false} {}]", "/*[:ok]", [{K("ok"): True}]),
        ("[{:ok true} {:ok false} {}]", "/*[!:ok]", [{K("ok"): False}, {}]),
        ("[{:ok true} {:ok true} {:ok false}]", "/1:[:ok]", [{K("ok"): True}]),
        ("[{:ok 1} {:ok nil}]", "/0[:ok]", [{K("ok"): 1}]),
        ("[{:ok 1} {:ok nil}]", "/1[:ok]", []),
        ("[{:n 1} {:n 2} {:n \"3\"}]", "/*[.n > 1]", [{K("n"): 2}]),
        (NUMBERED, "/*[.n = 2]/k", [K("b")]),
        (NUMBERED, "/*[.n != 2]/k", [K("a"), K("c"), K("d"), K("e"), K("f")]),
        (NUMBERED, "/*[.n < 2]/k", [K("a")]),
        (NUMBERED, "/*[.n <= 2]/k", [K("a"), K("b")]),
        (NUMBERED, "/*[.n>2]/k", [K("c"), K("d")]),
        (NUMBERED, "/*[.n >= 2.5]/k", [K("c"), K("d")]),
        (NUMBERED, "/*[.n >= -1]/k", [K("a"), K("b"), K("c"), K("d")]),
        (NUMBERED, "/*[.n = 2.5]/k", [K("d")]),
        # Equality is the language's: the integer literal 2 equals 2.0, never the text "2".
        ('[{:n 2.0} {:n 2} {:n "2"}]', "/*[.n = 2]/n", [2.0, 2]),
        (USERS, "/users/*[.age > 30]/name", ["ann", "cy"]),
        (USERS, "/users/*[:admin]/name", ["cy"]),
        (USERS, "/users/*[!:admin]/name", ["ann", "bob"]),
        (USERS, "/users/*[.name = bob]/age", [25]),
        # Bare words are strings, so true compares with the text, not the boolean.
        ('[{:s true} {:s "true"}]', "/*[.s = true]", [{K("s"): "true"}]),
        ('[{:s "a b]"} {:s "a"}]', '/*[.s = "a b]"]', [{K("s"): "a b]"}]),
        ('[{:s ""} {:s "a"}]', '/*[.s = ""]', [{K("s"): ""}]),
        # A second predicate, and any text after a complete step, is ignored.
        ("[{:x 1} {:x 1 :y false}]", "/*[:x][:y]", [{K("x"): 1}, {K("x"): 1, K("y"): False}]),
        ("[1 2]", "/*junk/0", [1, 2]),
        ("[[1] [2]]", "/* /0", [1, 2]),
    ],
)
def test_view_all_through_path(engine, data, path, expected):
    assert view(engine, path, data, fn="view-all") == expected


# ---- updates through paths ----------------------------------------------------------------------


@pytest.mark.parametrize(
    "src,expected",
    [
        ('(sett (xpath "/a/b") 1 {})', {K("a"): {K("b"): 1}}),
        ('(sett (xpath "/1") :z [1 2 3])', [1, K("z"), 3]),
        ('(over (xpath "/#id=2/v") (fn [v] (+ v 1)) {:a {:id 1 :v 0} :b [{:id 2 :v 9}]})',
         {K("a"): {K("id"): 1, K("v"): 0}, K("b"): [{K("id"): 2, K("v"): 10}]}),
        ('(over (xpath "/*[.n > 1]/n") (fn [n] (* n 10)) [{:n 1} {:n 2} {:n 3}])',
         [{K("n"): 1}, {K("n"): 20}, {K("n"): 30}]),
        ('(sett (xpath "/*[!:ok]/ok") :fixed [{:ok true} {:ok false} {}])',
         [{K("ok"): True}, {K("ok"): K("fixed")}, {K("ok"): K("fixed")}]),
        ('(over (xpath "/") (fn [x] (count x)) [1 2 3])', 3),
    ],
)
def test_update_through_path(engine, src, expected):
    assert engine.eval(src) == expected


def test_update_of_some_users_changes_only_them(engine):
    engine.eval(f"(def db {USERS})")
    engine.eval('(def older (over (xpath "/users/*[.age > 30]/age") (fn [a] (+ a 1)) db))')
    assert engine.eval('(view-all (xpath "/users/*/age") older)') == [32, 25, 41]
    assert engine.eval('(view-all (xpath "/users/*/age") db)') == [31, 25, 40]


def test_paths_read_and_update_variant_fields(engine):
    engine.eval("(defdata Person (P [name age admin]))")
    engine.eval('(def people [(P "ann" 31 false) {:boss (P "bob" 25 true)}])')
    assert engine.eval('(view-all #x"/*[.age > 30]/name" people)') == ["ann"]
    # The map has no :admin at all, so it passes the falsy test too.
    assert engine.eval('(count (view-all #x"/*[!:admin]" people))') == 2
    assert engine.eval('(view #x"/#name=bob/age" people)') == 25
    older = '(over #x"/#name=bob/age" (fn [a] (+ a 1)) people)'
    assert engine.eval(f'(view-all #x"/**/age" {older})') == [31, 26]


# ---- #x literals ---------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "literal,call",
    [
        ('#x"/users/*[.age > 30]/name"', '(xpath "/users/*[.age > 30]/name")'),
        ('#x"/users/0/name"', '(xpath "/users/0/name")'),
        ('#x"/**/name"', '(xpath "/**/name")'),
        ('#x"/#name=\\"bob\\"/age"', '(xpath "/#name=\\"bob\\"/age")'),
        ('#x"/"', '(xpath "/")'),
    ],
)
def test_x_literal_reads_like_the_call(engine, literal, call):
    engine.eval(f"(def db {USERS})")
    assert engine.eval(f"(view-all {literal} db)") == engine.eval(f"(view-all {call} db)")
    assert engine.eval(f"(view {literal} db)") == engine.eval(f"(view {call} db)")


def test_x_literal_reads_the_worked_examples(engine):
    engine.eval(f"(def db {USERS})")
    assert engine.eval('(view #x"/users/0/name" db)') == "ann"
    assert engine.eval('(view-all #x"/users/*[.age > 30]/name" db)') == ["ann", "cy"]
    assert engine.eval('(optic? #x"/a")') is True


def test_x_literal_fails_like_the_call(engine):
    assert eval_error(engine, '#x"a/b"') == eval_error(engine, '(xpath "a/b")')
    assert eval_error(engine, '#x"/*[]"') == "Value error: unsupported predicate syntax"


# ---- errors --------------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "path,message",
    [
        ("", "xpath must start with /"),
        ("a/b", "xpath must start with /"),
        ("/-", "expected number in xpath"),
        ("/#id", "expected '=' after #identifier in xpath"),
        ("/#id= 2", "expected literal value"),
        ("/*[]", "unsupported predicate syntax"),
        ("/*[ ]", "unsupported predicate syntax"),
        ("/*[x]", "expected ] after predicate"),
        ("/*[:x", "expected ] after predicate"),
        ('/*[.s = "x]', "expected ] after predicate"),
        ("/*[!x]", "expected : after ! in predicate"),
        ("/*[.x]", "expected comparison operator"),
        ("/*[.x ! 1]", "expected = after !"),
        ("/*[.x >]", "expected literal value"),
        ("/*[.n == 1]", "expected literal value"),
        ("/*[.x = -]", "invalid integer"),
        ("/*[.x = 99999999999999999999]", "invalid integer"),
        ("/*[.x = -.]", "invalid float"),
        ("/a/*[.x = -]/*[]", "invalid integer"),
    ],
)
def test_parse_error(engine, path, message):
    engine.define("path", path)
    assert eval_error(engine, "(xpath path)") == f"Value error: {message}"


@pytest.mark.parametrize(
    "src,message",
    [
        ("(xpath)", "Wrong number of arguments: expected 1, got 0"),
        ('(xpath "/a" "/b")', "Wrong number of arguments: expected 1, got 2"),
        ("(xpath :a)", "Type error: xpath requires a string"),
        ("(xpath nil)", "Type error: xpath requires a string"),
        ("(xpath [\"/a\"])", "Type error: xpath requires a string"),
        ("(apply xpath [1])", "Type error: xpath requires a string"),
    ],
)
def test_argument_error(engine, src, message):
    assert eval_error(engine, src) == message


# ---- size ---------------------------------------------------------------------------------------


def test_long_path_reads_deeply_nested_data(engine):
    n = 500 if UNDER_GC_STRESS else 20_000
    engine.eval(f"(do (def nested (loop [i 0 d 1] (if (= i {n}) d (recur (+ i 1) {{:a d}})))) nil)")
    engine.define("path", "/a" * n)
    assert engine.eval("(view (xpath path) nested)") == 1
    assert engine.eval("(view-all (xpath path) nested)") == [1]


def test_bracket_heavy_path_fails_cleanly(engine):
    engine.define("path", "/*" + "[" * 100_000)
    assert eval_error(engine, "(xpath path)") == "Value error: expected ] after predicate"


def test_optic_kept_in_a_global_survives_collections(engine):
    engine.eval('(def p (xpath "/*[.s = word]/#k=\\"deep\\"/v"))')
    engine.eval("(count (loop [i 0 acc []] (if (= i 5000) acc (recur (+ i 1) (conj acc (str i))))))")
    data = '[{:s "word" :x [{:k "deep" :v 7}]} {:s "other" :k "deep" :v 8}]'
    assert engine.eval(f"(view-all p {data})") == [7]
