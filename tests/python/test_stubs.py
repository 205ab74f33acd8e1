"""The type stub matches the module: the same public names, parameter names and kinds, bases and
docstrings; and mypy in strict mode accepts a typed program using it and rejects misuse."""
import ast
import inspect
import pathlib

import pytest

import lorvane

HERE = pathlib.Path(__file__).resolve().parent
STUB_PATH = pathlib.Path(lorvane.__file__).with_name("lorvane.pyi")

# Names that exist for type checkers only.
TYPING_ONLY = {"Value", "HandlerAnswer", "AgentResult"}
# Methods the stub declares ahead of the module; once built they are checked like the rest.
PENDING_METHODS = {("Engine", "set_limits"), ("Engine", "call")}


def stub_tree():
    assert STUB_PATH.exists(), "lorvane.pyi is not beside the module"
    return ast.parse(STUB_PATH.read_text())


def stub_classes():
    return {node.name: node for node in stub_tree().body if isinstance(node, ast.ClassDef)}


def stub_top_level_names():
    names = set()
    for node in stub_tree().body:
        if isinstance(node, (ast.ClassDef, ast.FunctionDef)):
            names.add(node.name)
        elif isinstance(node, ast.AnnAssign):
            names.add(node.target.id)
    return names - TYPING_ONLY


def stub_parameters(func, *, bound):
    """(name, kind, has default) for each parameter of a stub function; a method's first one
    (self or cls) is dropped when `bound`."""
    a = func.args
    P = inspect.Parameter
    positional = [(arg.arg, P.POSITIONAL_ONLY) for arg in a.posonlyargs]
    positional += [(arg.arg, P.POSITIONAL_OR_KEYWORD) for arg in a.args]
    first_default = len(positional) - len(a.defaults)
    params = [(name, kind, i >= first_default) for i, (name, kind) in enumerate(positional)]
    if a.vararg:
        params.append((a.vararg.arg, P.VAR_POSITIONAL, False))
    params += [(arg.arg, P.KEYWORD_ONLY, default is not None)
               for arg, default in zip(a.kwonlyargs, a.kw_defaults)]
    if a.kwarg:
        params.append((a.kwarg.arg, P.VAR_KEYWORD, False))
    return params[1:] if bound else params


def runtime_parameters(obj):
    return [(p.name, p.kind, p.default is not p.empty)
            for p in inspect.signature(obj).parameters.values()]


def stub_methods():
    """(class name, method node) for every method the stub declares."""
    return [(cls.name, node) for cls in stub_classes().values() if cls.name not in TYPING_ONLY
            for node in cls.body if isinstance(node, ast.FunctionDef)]


def test_public_names_match():
    public = {name for name in vars(lorvane) if not name.startswith("_")}
    assert stub_top_level_names() == public


@pytest.mark.parametrize("cls,method", stub_methods(), ids=lambda x: getattr(x, "name", x))
def test_method_signatures_match(cls, method):
    runtime_cls = getattr(lorvane, cls)
    if method.name == "__new__":
        runtime = runtime_cls
    elif method.name in vars(runtime_cls):
        runtime = getattr(runtime_cls, method.name)
    else:
        assert (cls, method.name) in PENDING_METHODS, f"{cls}.{method.name} is not in the module"
        pytest.skip(f"{cls}.{method.name} is declared but not built yet")
    classmethod_ = any(isinstance(d, ast.Name) and d.id == "classmethod"
                       for d in method.decorator_list)
    unbound_method = method.name != "__new__" and not classmethod_
    actual = runtime_parameters(runtime)
    if unbound_method:
        assert actual[0][0] == "self"
        actual = actual[1:]
    assert actual == stub_parameters(method, bound=True)


def test_every_runtime_method_is_declared():
    declared = {(cls, node.name) for cls, node in stub_methods()}
    for cls in ("Engine", "Keyword", "AgentJournal"):
        for name, attr in vars(getattr(lorvane, cls)).items():
            if not name.startswith("_") and callable(attr):
                assert (cls, name) in declared, f"{cls}.{name} is missing from the stub"


def test_function_signatures_match():
    funcs = [node for node in stub_tree().body if isinstance(node, ast.FunctionDef)]
    assert [f.name for f in funcs] == ["parse_edn"]
    for f in funcs:
        assert runtime_parameters(getattr(lorvane, f.name)) == stub_parameters(f, bound=False)


def test_classes_bases_and_docstrings_match():
    for name, node in stub_classes().items():
        if name in TYPING_ONLY:
            continue
        runtime = getattr(lorvane, name)
        bases = [b.id for b in node.bases]
        assert [b.__name__ for b in runtime.__bases__] == (bases or ["object"]), name
        if issubclass(runtime, BaseException):
            assert ast.get_docstring(node) == runtime.__doc__, name
        for method in node.body:
            if (isinstance(method, ast.FunctionDef) and not method.name.startswith("_")
                    and method.name in vars(runtime)):
                assert ast.get_docstring(method) == getattr(runtime, method.name).__doc__


def test_error_attributes_match():
    declared = [node.target.id for node in stub_classes()["LorvaneError"].body
                if isinstance(node, ast.AnnAssign)]
    assert declared == ["source", "line", "column", "trace"]
    with pytest.raises(lorvane.EvalError) as info:
        lorvane.Engine.bare().eval("(/ 1 0)")
    if not hasattr(info.value, "trace"):
        pytest.skip("error positions are declared but not built yet")
    for name in declared:
        assert hasattr(info.value, name), name


# ---- mypy ----------------------------------------------------------------------------------

# Misuse the stub must reject: (program, a fragment of mypy's complaint).
MISUSE = [
    ("lorvane.Engine().eval(1)", 'incompatible type "int"; expected "str"'),
    ("lorvane.Engine().set_limits(10)", "Too many positional arguments"),
    ("lorvane.Engine().set_limits(steps=1.5)", 'incompatible type "float"'),
    ("x: int = lorvane.parse_edn('1')", "Incompatible types in assignment"),
    ("lorvane.Engine().eval_agent('x', None)", 'expected "AgentJournal"'),
    ("lorvane.Engine().register_handler('Ask', lambda op, args: ('retry', 1))",
     "incompatible type"),
    ("lorvane.Engine().evaluate('1')", 'has no attribute "evaluate"'),
    ("class Mine(lorvane.Engine): pass", "Cannot inherit from final class"),
    ("n: str = lorvane.EvalError('m').line", "Incompatible types in assignment"),
]


@pytest.fixture(scope="module")
def mypy_reports(tmp_path_factory):
    """mypy --strict's report for the typed example and for each misuse, from a single run."""
    api = pytest.importorskip("mypy.api")
    folder = tmp_path_factory.mktemp("typed")
    files = [str(HERE / "typed_example.py")]
    for i, (program, _) in enumerate(MISUSE):
        path = folder / f"misuse_{i}.py"
        path.write_text(f"import lorvane\n{program}\n")
        files.append(str(path))
    # The stub is found beside the built module, as an installed one is found beside the module.
    config = folder / "mypy.ini"
    config.write_text(f"[mypy]\nmypy_path = {STUB_PATH.parent}\n")
    out, err, _ = api.run(["--config-file", str(config), "--strict", "--no-incremental",
                           "--cache-dir", str(folder / "cache"), *files])
    assert not err, err
    reports = {}
    for line in out.splitlines():
        name = pathlib.Path(line.split(":")[0]).name
        reports.setdefault(name, []).append(line)
    return reports


def test_mypy_accepts_the_typed_example(mypy_reports):
    assert mypy_reports.get("typed_example.py") is None, "\n".join(mypy_reports["typed_example.py"])


@pytest.mark.parametrize("index,program,complaint",
                         [(i, program, complaint) for i, (program, complaint) in enumerate(MISUSE)])
def test_mypy_rejects_misuse(mypy_reports, index, program, complaint):
    report = "\n".join(mypy_reports.get(f"misuse_{index}.py", []))
    assert complaint in report, f"{program}: {report or 'accepted'}"
