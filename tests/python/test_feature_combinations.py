"""Programs that combine macros, data types, patterns, destructuring and effects."""
import pytest

import lorvane
from support import UNDER_GC_STRESS

K = lorvane.Keyword

TREE = """
(defdata Tree (Leaf [v]) (Node [l r]))
(defn build [lo hi]
  (if (= lo hi) (Leaf lo) (let [mid (quot (+ lo hi) 2)] (Node (build lo mid) (build (+ mid 1) hi)))))
(defn total ([(Leaf v)] v) ([(Node l r)] (+ (total l) (total r))))
(defn depth ([(Leaf _)] 1) ([(Node l r)] (let [a (depth l) b (depth r)] (+ 1 (if (> a b) a b)))))
(defn mirror ([(Leaf v)] (Leaf v)) ([(Node l r)] (Node (mirror r) (mirror l))))
(defn leaves [t] (match t (Leaf v) [v] (Node l r) (into (leaves l) (leaves r))))
"""


@pytest.fixture
def tree(engine):
    engine.eval(TREE)
    return engine


@pytest.mark.parametrize(
    "src, expected",
    [
        ("(total (build 1 100))", 5050),
        ("(depth (build 1 8))", 4),
        ("(leaves (mirror (build 1 5)))", [5, 4, 3, 2, 1]),
        ("(= (mirror (mirror (build 1 9))) (build 1 9))", True),
        ("(match (Node (Leaf 1) (Leaf 2)) (Node (Leaf a) (Leaf b)) (+ a b) _ :other)", 3),
        ("(match (Node (Leaf 1) (Node (Leaf 2) (Leaf 3))) (Node (Leaf a) (Leaf b)) :flat _ :deep)", K("deep")),
        ("(match {:t (Leaf 4)} {(Leaf v) :t} v)", 4),
        ("(let [(Node l (Leaf r)) (build 1 2)] [(:v l) r])", [1, 2]),
        ("(map (fn [(Leaf v)] (* v v)) [(Leaf 2) (Leaf 3)])", [4, 9]),
    ],
)
def test_a_recursive_type_walked_by_patterns(tree, src, expected):
    assert tree.eval(src) == expected


@pytest.mark.parametrize(
    "src",
    [
        "(let [Leaf 1] (match 2 (Leaf q) q))",
        "(fn [Leaf] (fn [(Leaf q)] q))",
        "(fn [Leaf (Leaf q)] q)",
        "(let [Leaf 1 (Leaf q) 2] q)",
    ],
)
def test_a_local_shadows_a_constructor_in_patterns(tree, src):
    with pytest.raises(lorvane.CompileError, match="list patterns"):
        tree.eval(src)


def test_a_deep_tree_is_walked_and_collected(tree):
    n = 500 if UNDER_GC_STRESS else 100_000
    assert tree.eval(f"(total (build 1 {n}))") == n * (n + 1) // 2


def test_a_macro_expanding_into_match(engine):
    engine.eval(TREE)
    engine.eval(
        """
        (defmacro if-leaf [t v then else]
          `(match ~t (Leaf ~v) ~then _ ~else))
        (defmacro defwalk [name leaf-fn node-fn]
          `(defn ~name ([(Leaf v#)] (~leaf-fn v#)) ([(Node l# r#)] (~node-fn (~name l#) (~name r#)))))
        (defwalk size (fn [_] 1) +)
        """
    )
    assert engine.eval("[(if-leaf (Leaf 3) x (* x 10) :node) (if-leaf (build 1 2) x x :node)]") == [
        30,
        K("node"),
    ]
    assert engine.eval("(size (build 1 37))") == 37
    assert engine.eval("(= (macroexpand-1 '(if-leaf t x x 0)) '(match t (Leaf x) x _ 0))") is True


def test_destructuring_inside_handler_clauses(engine):
    engine.eval(
        """
        (def Store (effect (put [entry]) (get-in [path])))
        (defdata Entry (Pair [k v]))
        (defn run [body]
          (let [db (atom {})]
            (with-handler [Store]
              (body)
              :handle (put [(Pair k v) resume] (do (swap! db assoc k v) (resume v)))
              :handle (get-in [[top & more] resume] (resume (if (empty? more) (get @db top) (get (get @db top) (first more))))))))
        """
    )
    assert engine.eval(
        "(run (fn [] (Store/put (Pair :a {:x 1 :y 2})) (let [{:keys [x y]} (Store/get-in [:a])] [x y])))"
    ) == [1, 2]
    assert engine.eval("(run (fn [] (Store/put (Pair :a {:x 1})) (Store/get-in [:a :x])))") == 1
    assert engine.eval(
        "(run (fn [] (let [[a b :as all] (Store/put (Pair :b [1 2]))] [a b all])))"
    ) == [1, 2, [1, 2]]
