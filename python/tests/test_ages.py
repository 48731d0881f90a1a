"""Age models from Python: fit, fit_windows and lag with ages= or age_error= give the numbers of
brelvan fit --ages and brelvan lag --ages, and refuse what the commands refuse."""
import csv
import json
import re
import subprocess
import sys

import numpy as np
import pytest

import brelvan

CHOICES = dict(bootstrap=200, intervals="none", threads=3)
OPTIONS = ["--bootstrap", "200", "--intervals", "none", "--threads", "3"]


@pytest.fixture(scope="module")
def core(top):
    d = top / "tests" / "data" / "synthetic-core"
    return d / "a.csv", d / "b.csv", d / "ensemble.csv"


def f32(node):
    """Every real as its float32 (with intervals="none" every number here is one), so that the
    module's values and the command's JSON text compare exactly."""
    if isinstance(node, dict):
        return {k: f32(v) for k, v in node.items()}
    if isinstance(node, list):
        return [f32(v) for v in node]
    if isinstance(node, float):
        return np.float32(node)
    return node


def without_file(model):
    return f32({k: v for k, v in model.items() if k != "file"})


def command(program, *args):
    done = subprocess.run([str(program), *map(str, args), "--json", "-"], capture_output=True,
                          text=True, check=True)
    return [json.loads(line) for line in done.stdout.splitlines()]


def test_fit_with_an_ensemble_file_or_its_arrays_has_the_commands_age_model(program, core):
    a, _, ens = core
    t, x, _ = brelvan.load(a)
    by_file = brelvan.fit(t, x, ages=ens, **CHOICES)
    (line,) = command(program, "fit", a, "--ages", ens, *OPTIONS)
    assert f32(by_file.age_model) == f32(line["age_model"])
    assert np.float32(by_file.t1) == np.float32(line["fit"]["t1"])  # the median scale's fit
    with open(ens) as f:
        rows = list(csv.reader(f))[1:]
    table = np.array(rows, dtype=np.float64)
    for given in ((table[:, 0], table[:, 1:]), table):
        by_arrays = brelvan.fit(t, x, ages=given, **CHOICES)
        assert by_arrays.age_model["file"] is None
        assert without_file(by_arrays.age_model) == without_file(line["age_model"])
    assert json.loads(by_file.to_json())["age_model"] == line["age_model"]
    assert brelvan.fit(t, x, **CHOICES).age_model is None


def test_the_lag_of_one_core_shares_its_members_as_the_command_does(program, core):
    a, b, ens = core
    ta, xa, _ = brelvan.load(a)
    tb, xb, _ = brelvan.load(b)
    (event,) = brelvan.lag(ta, xa, tb, xb, ages=ens, **CHOICES)
    (line,) = command(program, "lag", a, b, "--ages", ens, *OPTIONS)
    assert f32(event["age_model"]) == f32(line["age_model"])
    assert f32(event["a"]["age_model"]) == f32(line["a"]["age_model"])
    ages = event["age_model"]["ages"]["t1"]["95"]
    onset = event["a"]["age_model"]["ages"]["t1"]
    assert ages[1] - ages[0] < 0.2 * (onset[1] - onset[0])


def test_windows_and_a_counting_error_match_the_command(program, core, tmp_path):
    a, _, ens = core
    t, x, _ = brelvan.load(a)
    windows = tmp_path / "w.csv"
    windows.write_text("name,from,to\nall,0,4000\nyoung,0,2000\n")
    got = brelvan.fit_windows(t, x, [{"name": "all", "from": 0, "to": 4000},
                                     {"name": "young", "from": 0, "to": 2000}],
                              ages=ens, **CHOICES)
    lines = command(program, "fit", a, "--ages", ens, "--windows", windows, *OPTIONS)
    assert [f32(w["age_model"]) for w in got] == [f32(w["age_model"]) for w in lines]
    # A counted scale: t is the counted age and the error grows with it.
    counted = tmp_path / "counted.csv"
    ages = 10000.0 + 20.0 * np.arange(200)
    with open(counted, "w") as f:
        f.write("age,v,mce\n")
        for i, age in enumerate(ages):
            f.write(f"{age},{float(i > 100) + 0.3 * np.sin(1.3 * i)},{0.04 * age}\n")
    t, x, _ = brelvan.load(counted, ("age", "v"))
    _, mce, _ = brelvan.load(counted, ("age", "mce"))
    r = brelvan.fit(t, x, age_error_mce=mce, members=100, **CHOICES)
    (line,) = command(program, "fit", counted, "--columns", "age,v", "--age-error-mce", "mce",
                      "--members", "100", *OPTIONS)
    assert r.age_model["age_error"] == {**line["age_model"]["age_error"], "column": None}
    assert f32(r.age_model["total"]) == f32(line["age_model"]["total"])


@pytest.mark.parametrize("choices, error, said", [
    (dict(members=10), ValueError, "members are drawn from a counting error"),
    (dict(ages="x.csv", age_error=[1.0] * 300), ValueError, "exclude each other"),
    (dict(age_error=[1.0] * 3), ValueError, "3 errors for 300 times"),
    (dict(ages="missing.csv"), FileNotFoundError, "missing.csv"),
    (dict(bootstrap=50), ValueError, "50 resamples are fewer than the 100 members"),
    (dict(estimator="posterior"), ValueError, "--estimator lsq"),
    (dict(ages=np.zeros(5)), ValueError, "laid out as the file"),
    (dict(spectrum=True), ValueError, "every age scale has residuals of its own"),
])
def test_what_an_age_model_cannot_serve_is_refused_by_name(core, choices, error, said):
    a, _, ens = core
    t, x, _ = brelvan.load(a)
    given = {**CHOICES, "ages": ens, **choices}
    if "age_error" in choices or "members" in choices:
        given.pop("ages") if "ages" not in choices else None
    with pytest.raises(error, match=said):
        brelvan.fit(t, x, **given)


def test_members_beyond_the_address_space_limit_are_refused_before_they_are_drawn():
    # A child under an address-space limit 300 MB above its present size: 100 000 members drawn
    # from a counting error on 100 ages (some 460 MB to draw them and keep their fits, more for
    # the lag's two series) are refused by fit, fit_windows and lag alike, naming the members,
    # where the bootstrap alone (100 000 resamples, some 10 MB) fits; drawing them would instead
    # fail with std::bad_alloc. 100 members still go through under the same limit.
    child = f"""
import resource, sys, warnings
sys.path[:0] = {sys.path!r}
import numpy as np
import brelvan
warnings.simplefilter("ignore")
t = 1000.0 + 10.0 * np.arange(100)
x = np.clip((t - 1400.0) / 200.0, 0.0, 1.0) + 0.3 * np.sin(1.3 * np.arange(100))
e = 0.2 * (t - 999.0)
with open("/proc/self/statm") as f:
    size = int(f.read().split()[0]) * resource.getpagesize()
resource.setrlimit(resource.RLIMIT_AS, (size + 300 * 2**20, resource.RLIM_INFINITY))
runs = {{
    "fit": lambda m: brelvan.fit(t, x, age_error=e, members=m, bootstrap=m, threads=1,
                                 intervals="none").age_model["members_used"],
    "fit_windows": lambda m: brelvan.fit_windows(
        t, x, [{{"name": "all", "from": 0, "to": 3000}}], age_error=e, members=m,
        bootstrap=m, threads=1, intervals="none")[0]["age_model"]["members_used"],
    "lag": lambda m: brelvan.lag(t, x, t, -x, age_error=(e, e), members=m, bootstrap=m,
                                 threads=1, intervals="none")[0]["age_model"]["members_used"],
}}
for name, run in runs.items():
    try:
        run(100_000)
        print(name, "not refused")
    except MemoryError as refused:
        print(name, "MemoryError:", refused)
    print(name, "small:", run(100))
"""
    got = subprocess.run([sys.executable, "-c", child], capture_output=True, text=True, timeout=120)
    assert got.returncode == 0, got.stderr
    # The child's own lines (a fit's minimiser may note its iteration limit on stdout too).
    lines = [line for line in got.stdout.splitlines() if line.startswith(("fit", "lag"))]
    assert len(lines) == 6, lines
    for name, refused, small in zip(("fit", "fit_windows", "lag"), lines[::2], lines[1::2]):
        assert re.fullmatch(rf"{name} MemoryError: the 100000 members of the age model need about "
                            r"[0-9.]+ [MG]B of memory with the analysis, more than the "
                            r"[0-9]+ MB this process can have: give fewer members or a shorter "
                            r"interval", refused), refused
        assert small == f"{name} small: 100"
