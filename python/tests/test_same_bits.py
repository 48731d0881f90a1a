"""The module gives the program's numbers to the bit, for the same series and choices."""
import json
import math

import numpy as np
import pytest

import brelvan

# (series file, options of `brelvan fit`, the same choices as fit() keywords)
CASES = [
    ("examples/gisp2-yd-end.txt",
     ["--interval", "10500", "12700", "--sd", "0.6", "--t1", "11000", "11800",
      "--t2", "11400", "12400", "--bootstrap", "2000"],
     dict(interval=(10500, 12700), sd=0.6, t1=(11000, 11800), t2=(11400, 12400),
          bootstrap=2000)),
    ("tests/data/ngrip-gi1e-d18o.txt",
     ["--interval", "-200", "200", "--sd-ramp", "-100", "1.2", "100", "1.8", "--t1", "-60", "40",
      "--t2", "-40", "60", "--bootstrap", "300", "--block", "6", "--seed", "12345"],
     dict(interval=(-200, 200), sd=(-100, 1.2, 100, 1.8), t1=(-60, 40), t2=(-40, 60),
          bootstrap=300, block=6, seed=12345)),
    ("tests/data/nile.txt", ["--bootstrap", "500"], dict(bootstrap=500)),
    ("tests/data/nile.txt", ["--sd", "130", "--t1", "1880", "1910", "--t2", "1899", "1899",
                             "--bootstrap", "0"],
     dict(sd=130, t1=(1880, 1910), t2=(1899, 1899), bootstrap=0)),
    ("tests/data/nile.txt", ["--bootstrap", "200", "--intervals", "none"],
     dict(bootstrap=200, intervals=False)),
    ("tests/data/nile.txt", ["--bootstrap", "200", "--intervals", "fixed"],
     dict(bootstrap=200, intervals="fixed")),
    # Levels the data do not bound with one standard deviation: null in the JSON, nan in the
    # module.
    ("tests/data/gisp2-d18o-36-40ka.txt", ["--sd", "1.1332465", "--bootstrap", "200"],
     dict(sd=1.1332465, bootstrap=200)),
    ("examples/gisp2-yd-end.txt",
     ["--interval", "10500", "12700", "--sd", "0.6", "--t1", "11000", "11800",
      "--t2", "11400", "12400", "--bootstrap", "200", "--estimator", "posterior"],
     dict(interval=(10500, 12700), sd=0.6, t1=(11000, 11800), t2=(11400, 12400),
          bootstrap=200, estimator="posterior")),
    ("tests/data/nile.txt", ["--bootstrap", "0", "--estimator", "posterior"],
     dict(bootstrap=0, estimator="posterior")),
    # --sd auto finds the spread after t2 a fifth of that before t1: the ramp from both sides.
    ("tests/data/gisp2-d18o-36-40ka.txt", ["--bootstrap", "200"], dict(bootstrap=200)),
    ("tests/data/nile.txt", ["--bootstrap", "200", "--noise-model", "oscillator"],
     dict(bootstrap=200, noise_model="oscillator")),
    ("tests/data/nile.txt", ["--bootstrap", "200", "--spectrum", "/dev/null"],
     dict(bootstrap=200, spectrum=True)),
]
IDS = ["gisp2-constant-sd", "ngrip-sd-ramp-block-seed", "nile-auto-sd", "nile-no-bootstrap",
       "nile-no-intervals", "nile-fixed-intervals", "gisp2-36-40ka-unbounded", "gisp2-posterior",
       "nile-posterior-alone", "gisp2-36-40ka-sd-ramp-found", "nile-oscillator-world",
       "nile-spectrum"]


def numbers_as_text(line):
    """The JSON with every number kept as its text, "file" and "warnings" set aside."""
    d = json.loads(line, parse_float=str, parse_int=str)
    return d.pop("file"), d.pop("warnings"), d


def bits(a):
    return np.ascontiguousarray(a, dtype=np.float32).view(np.uint32)


@pytest.mark.parametrize("series, options, kwargs", CASES, ids=IDS)
@pytest.mark.parametrize("reader", ["load", "float64-text"])
def test_fit_gives_the_numbers_of_the_command(top, run_fit, series, options, kwargs, reader):
    line, estimates = run_fit(top / series, *options)
    if reader == "load":
        t, x, notes = brelvan.load(top / series)
    else:
        # The file's decimals as float64, rounded by fit() once to float32 as the loader does.
        t, x = np.loadtxt(top / series, dtype=np.float64, unpack=True)
        notes = []
    r = brelvan.fit(t, x, **kwargs)

    file, warnings, expected = numbers_as_text(line)
    got_file, got_warnings, got = numbers_as_text(r.to_json())
    assert got == expected  # every number's shortest text: the same float32 bits
    assert file == str(top / series) and got_file is None
    assert notes + got_warnings == warnings

    # The attributes hold the same floats.
    e = json.loads(line)
    for key in ("t1", "x1", "t2", "x2", "ssqwn", "ssqwns", "duration", "midpoint"):
        assert getattr(r, key) == float(np.float32(e["fit"][key])), key
    assert r.n == e["n"] and r.nreg == e["nreg"]
    # The prescription the fit was made with, and the calibrated world's noise models.
    ramp = e["noise"]["kind"] == "ramp" or e["noise"].get("model") == "ramp"
    assert r.noise.model == ("ramp" if ramp else "constant")
    assert r.noise.spread_test == e["noise"].get("spread_test")
    assert (r.noise.spread_test is not None) == (series.endswith("36-40ka.txt") and "sd" not in kwargs)
    assert r.noise_model == (e["intervals"]["noise_model"] if e["intervals"] else None)
    if "noise_model" in kwargs and e["intervals"]:
        assert r.noise_model["requested"] == kwargs["noise_model"]
    assert r.interval == tuple(float(np.float32(v)) for v in e["interval"])
    # a, tau and the calibrated intervals are 64-bit: the JSON's text is the double's.
    assert (r.residuals.a, r.residuals.tau) == (e["residuals"]["a"], e["residuals"]["tau"])
    if e["intervals"] is None:
        assert r.intervals is None
    else:
        assert r.intervals.method == e["intervals"]["method"]
        for level, key in (("level95", "95"), ("level90", "90")):
            for p in ("t1", "x1", "t2", "x2", "duration", "midpoint"):
                got, expected = getattr(getattr(r.intervals, level), p), e["intervals"][key][p]
                assert [math.isnan(v) for v in got] == [v is None for v in expected], (level, p)
                assert [v for v in got if not math.isnan(v)] == [
                    v for v in expected if v is not None], (level, p)
    # The posterior's numbers are 64-bit as well; absent unless asked for.
    if "posterior" not in e:
        assert r.posterior is None
    else:
        post = e["posterior"]
        assert (r.posterior.method, r.posterior.tau) == (post["method"], post["tau"])
        for p in ("t1", "x1", "t2", "x2", "duration", "midpoint"):
            assert getattr(r.posterior.median, p) == post["median"][p], p
            assert getattr(r.posterior.level95, p) == tuple(post["95"][p]), p
            assert getattr(r.posterior.level90, p) == tuple(post["90"][p]), p
        assert r.posterior.edge_mass == (post["edge_mass"]["t1"], post["edge_mass"]["t2"],
                                         post["edge_mass"]["either"], post["edge_mass"]["prior"])
    if e["bootstrap"] is None:
        assert r.bootstrap is None and r.estimates is None and estimates is None
        return
    for p in ("t1", "x1", "t2", "x2", "duration", "midpoint"):
        s = getattr(r.bootstrap, p)
        for attr, key in (("se", "se"), ("p2_5", "p2.5"), ("p97_5", "p97.5"), ("mad", "mad")):
            assert getattr(s, attr) == float(np.float32(e["bootstrap"][p][key])), (p, key)
    assert (r.bootstrap.B, r.bootstrap.l, r.bootstrap.seed) == (
        e["bootstrap"]["B"], e["bootstrap"]["l"], e["bootstrap"]["seed"])

    # The B bootstrap fits in resample order.
    assert r.estimates.dtype.names == ("t1", "x1", "t2", "x2", "duration", "midpoint")
    for k, name in enumerate(r.estimates.dtype.names):
        assert np.array_equal(bits(r.estimates[name]), bits(estimates[:, k])), name


def as_program_values(node, path=()):
    """The JSON's numbers as the program's values: float32, except the 64-bit AR(1) a and tau
    and the calibrated intervals."""
    if isinstance(node, dict):
        return {k: as_program_values(v, path + (k,)) for k, v in node.items()}
    if isinstance(node, list):
        return [as_program_values(v, path) for v in node]
    if isinstance(node, float):
        double = (path in (("residuals", "a"), ("residuals", "tau"))
                  or path[:1] in (("intervals",), ("posterior",)))
        return node if double else float(np.float32(node))
    return node


@pytest.mark.parametrize("series, options, kwargs", CASES[:2] + CASES[7:8], ids=IDS[:2] + IDS[7:8])
def test_to_dict_has_the_keys_and_values_of_the_command(top, run_fit, series, options, kwargs):
    line, _ = run_fit(top / series, *options)
    t, x, _ = brelvan.load(top / series)
    d = brelvan.fit(t, x, **kwargs).to_dict()
    expected = as_program_values(json.loads(line))
    expected["file"] = None
    assert d == expected


def test_one_thread_gives_the_bits_of_many(top):
    t, x, _ = brelvan.load(top / "tests/data/nile.txt")
    one = brelvan.fit(t, x, bootstrap=400, threads=1)
    many = brelvan.fit(t, x, bootstrap=400, threads=7)
    assert one.intervals is not None
    assert one.to_json() == many.to_json()
    assert np.array_equal(one.estimates.view(np.uint8), many.estimates.view(np.uint8))


def test_load_gives_the_files_numbers_rounded_once_to_float32(top):
    path = top / "tests/data/ngrip-gi1e-d18o.txt"
    t, x, notes = brelvan.load(path)
    t64, x64 = np.loadtxt(path, dtype=np.float64, unpack=True)
    assert t.dtype == np.float32 and x.dtype == np.float32 and notes == []
    assert np.array_equal(bits(t), bits(t64.astype(np.float32)))
    assert np.array_equal(bits(x), bits(x64.astype(np.float32)))
