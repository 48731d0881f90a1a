"""help(brelvan.fit) explains every argument, and the stubs match the module."""
import ast
import inspect
import pathlib

import brelvan


def test_the_docstring_of_fit_explains_every_argument():
    doc = inspect.getdoc(brelvan.fit)
    params = doc.split("Parameters\n----------\n")[1].split("Returns\n")[0]
    described = {name.strip() for line in params.splitlines() if " : " in line
                 for name in line.split(" : ")[0].split(",")}
    assert described == set(inspect.signature(brelvan.fit).parameters)


def stub_arguments(name):
    stub = pathlib.Path(brelvan.__file__).with_name("__init__.pyi")
    for node in ast.parse(stub.read_text()).body:
        if isinstance(node, ast.FunctionDef) and node.name == name:
            a = node.args
            return [p.arg for p in a.args], [p.arg for p in a.kwonlyargs]
    raise AssertionError(f"{name} is not in {stub}")


def test_the_stubs_give_the_arguments_of_fit_and_load():
    for function in (brelvan.fit, brelvan.load):
        parameters = inspect.signature(function).parameters.values()
        positional = [p.name for p in parameters if p.kind == p.POSITIONAL_OR_KEYWORD]
        keyword = [p.name for p in parameters if p.kind == p.KEYWORD_ONLY]
        assert stub_arguments(function.__name__) == (positional, keyword)
