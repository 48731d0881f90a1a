"""Windows and lags from Python give the JSON Lines of the command, to the bit."""
import math
import json
import subprocess
import warnings

import numpy as np
import pytest

import brelvan

WINDOWS = [
    {"name": "YD end", "from": 10500, "to": 12700, "t1_from": 11000, "t1_to": 11800,
     "t2_from": 11400, "t2_to": 12400, "sd": 0.6},
    {"name": "late", "from": 11800, "to": 13466, "t1_from": None, "t1_to": None,
     "t2_from": None, "t2_to": None, "sd": None},
]
WINDOWS_CSV = ("name,from,to,t1_from,t1_to,t2_from,t2_to,sd\n"
               "YD end,10500,12700,11000,11800,11400,12400,0.6\n"
               "late,11800,13466,,,,,\n")


def texts(d, drop=("file", "warnings")):
    """The object without the keys that name inputs."""
    for side in ("a", "b"):
        if side in d:
            for k in drop:
                d[side].pop(k, None)
    for k in drop:
        d.pop(k, None)
    return d


def command(program, *args):
    done = subprocess.run([str(program), *map(str, args), "--threads", "2", "--json", "-"],
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    return done.stdout.splitlines()


def dumped(objects):
    return [texts(o) for o in objects]


@pytest.mark.parametrize("estimator", ["lsq", "posterior"])
def test_fit_windows_gives_the_objects_of_the_command(program, top, tmp_path, estimator):
    (tmp_path / "w.csv").write_text(WINDOWS_CSV)
    record = top / "examples" / "gisp2-yd-end.txt"
    want = [texts(brelvan._parse(line)) for line in command(
        program, "fit", record, "--windows", tmp_path / "w.csv", "--bootstrap", "200",
        "--estimator", estimator)]
    t, x, _ = brelvan.load(record)
    got = brelvan.fit_windows(t, x, WINDOWS, bootstrap=200, threads=3, estimator=estimator)
    assert [d["name"] for d in got] == ["YD end", "late"]
    assert all(d["file"] is None for d in got)
    assert all(("posterior" in d) == (estimator == "posterior") for d in got)
    assert dumped(got) == want


def neem(top, name):
    """A published NEEM file as numpy reads it: empty fields are nan, left out; reversed."""
    a = np.genfromtxt(top / "tests" / "data" / "erhardt2019-neem" / name, delimiter=",")
    a = a[~np.isnan(a[:, 1])][::-1]
    return a[:, 0], a[:, 1]


def test_lag_gives_the_lines_of_the_command_and_resamples_shared_times_jointly(program, top,
                                                                               tmp_path):
    (tmp_path / "w.csv").write_text("name,from,to\nwhole,-300,300\nlate,-100,250\n")
    folder = top / "tests" / "data" / "erhardt2019-neem"
    want = [texts(brelvan._parse_lag(line)) for line in command(program, "lag", folder / "NEEM_Holocene_Na.csv",
                                            folder / "NEEM_Holocene_Ca.csv", "--windows",
                                            tmp_path / "w.csv", "--bootstrap", "100")]
    ta, xa = neem(top, "NEEM_Holocene_Na.csv")
    tb, xb = neem(top, "NEEM_Holocene_Ca.csv")
    got = brelvan.lag(ta, xa, tb, xb, [{"name": "whole", "from": -300, "to": 300},
                                       {"name": "late", "from": -100, "to": 250}],
                      bootstrap=100, threads=1)
    assert dumped(got) == want
    assert [d["resampling"] for d in got[:2]] == ["joint", "joint"]
    assert got[2]["combined"]["events"] == 2
    once = brelvan.lag(ta, xa, tb, xb, bootstrap=100)
    assert len(once) == 1
    lag = once[0]["lag"]["t1"]
    assert lag["estimate"] == pytest.approx(once[0]["b"]["fit"]["t1"] - once[0]["a"]["fit"]["t1"])


@pytest.mark.parametrize("estimator, bootstrap", [("lsq", 60), ("posterior", 0)])
@pytest.mark.parametrize("rule", ["mean", "product", "median"])
def test_each_combine_rule_gives_the_combined_line_of_the_command(program, top, tmp_path, rule,
                                                                  estimator, bootstrap):
    (tmp_path / "w.csv").write_text("name,from,to\nwhole,-300,300\nlate,-100,250\n")
    folder = top / "tests" / "data" / "erhardt2019-neem"
    want = [texts(brelvan._parse_lag(line)) for line in command(
        program, "lag", folder / "NEEM_Holocene_Na.csv", folder / "NEEM_Holocene_Ca.csv",
        "--windows", tmp_path / "w.csv", "--bootstrap", str(bootstrap), "--intervals", "none",
        "--combine", rule, "--estimator", estimator)]
    ta, xa = neem(top, "NEEM_Holocene_Na.csv")
    tb, xb = neem(top, "NEEM_Holocene_Ca.csv")
    got = brelvan.lag(ta, xa, tb, xb, [{"name": "whole", "from": -300, "to": 300},
                                       {"name": "late", "from": -100, "to": 250}],
                      bootstrap=bootstrap, intervals=False, combine=rule, estimator=estimator)
    assert dumped(got) == want
    assert ("lag_method" in got[0]) == (estimator == "posterior")
    assert ("lag_noise" in got[0]) == (estimator == "posterior")
    combined = got[2]["combined"]
    assert combined["rule"] == rule
    assert rule in combined and ("mean" in combined) == (rule == "mean")


@pytest.mark.parametrize("combine, error, said", [
    ("mode", ValueError, "combine = 'mode' is none of"),
    ("Mean", ValueError, "combine = 'Mean'"),
    (1, TypeError, "combine must be"),
])
def test_a_bad_combine_rule_is_refused_by_name(top, combine, error, said):
    t, x, _ = brelvan.load(top / "tests" / "data" / "nile.txt")
    with pytest.raises(error, match=said):
        brelvan.lag(t, x, t, x, bootstrap=20, combine=combine)


@pytest.mark.parametrize("choices, error, said", [
    ({"estimator": "mcmc"}, ValueError, "mcmc"),
    ({"estimator": None}, TypeError, "estimator must be"),
    ({"bootstrap": 0}, ValueError, "the posterior's need none"),
])
def test_a_bad_estimator_or_a_least_squares_lag_without_resamples_is_refused(top, choices, error,
                                                                            said):
    t, x, _ = brelvan.load(top / "tests" / "data" / "nile.txt")
    with pytest.raises(error, match=said):
        brelvan.lag(t, x, t, x, **{"bootstrap": 20, **choices})


@pytest.mark.parametrize("cut, said", [
    ("xa", r"ta and xa differ in length: 100 times, 99 values"),
    ("xb", r"tb and xb differ in length: 100 times, 99 values"),
])
def test_series_of_unequal_length_are_named_by_their_arguments(top, cut, said):
    t, x, _ = brelvan.load(top / "tests" / "data" / "nile.txt")
    arrays = {"ta": t, "xa": x, "tb": t, "xb": x}
    arrays[cut] = arrays[cut][:-1]
    with pytest.raises(ValueError, match=said):
        brelvan.lag(**arrays, bootstrap=20)


def test_a_record_against_itself_has_no_lag_in_any_resample(top):
    t, x, _ = brelvan.load(top / "tests" / "data" / "nile.txt")
    [event] = brelvan.lag(t, x, t, x, bootstrap=50, intervals=False)
    assert event["resampling"] == "joint"
    for p in ("t1", "t2", "midpoint"):
        assert event["lag"][p]["95"] == [0.0, 0.0]
        assert event["lag"][p]["precedes"] == "neither"


@pytest.mark.parametrize("windows, said", [
    ([{"name": "a", "from": 1}], "'to'"),
    ([{"name": "a", "from": 1, "to": 2}, {"name": "a", "from": 3, "to": 4}], "used twice"),
    ([{"name": "a", "from": 1, "to": 2, "sd": "x"}], "sd must be"),
    ([{"name": "a", "from": 1, "to": 2, "t1_from": 1}], "go together"),
    ([{"name": "a", "from": 5, "to": 2}], "from, to"),
    ([], "no windows"),
    ([{"name": None, "from": 1, "to": 2}], r"windows\[0\]: the name is empty \(None\)"),
    ([{"name": math.nan, "from": 1, "to": 2}], r"windows\[0\]: the name is empty \(nan\)"),
    ([{"name": "a", "from": 1, "to": 2}, {"name": "b\udc9fc", "from": 1, "to": 2}],
     r"windows\[1\] name 'b\\udc9fc' holds a lone surrogate U\+DC9F at position 1"),
])
def test_bad_windows_are_refused_with_the_reason(top, windows, said):
    t, x, _ = brelvan.load(top / "tests" / "data" / "nile.txt")
    with pytest.raises(ValueError, match=said):
        brelvan.fit_windows(t, x, windows)


def test_a_window_without_points_fails_alone_with_a_warning(top):
    t, x, _ = brelvan.load(top / "tests" / "data" / "nile.txt")
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        got = brelvan.fit_windows(t, x, [{"name": "none", "from": 0, "to": 10},
                                         {"name": "all", "from": 1800, "to": 2000}],
                                  bootstrap=0)
    assert "holds 0 points" in got[0]["error"]
    assert got[1]["n"] == 100
    assert any("holds 0 points" in str(w.message) for w in caught)


def test_windows_and_lags_are_result_objects_with_a_table_a_figure_and_a_dict(top):
    pandas = pytest.importorskip("pandas")
    t, x, _ = brelvan.load(top / "examples" / "gisp2-yd-end.txt")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        w = brelvan.fit_windows(t, x, WINDOWS, bootstrap=60)
    assert isinstance(w, brelvan.Windows) and w.names == ["YD end", "late"]
    table = w.table()
    assert isinstance(table, pandas.DataFrame) and list(table["name"]) == w.names
    for row, d in zip(table.to_dict("records"), w):
        assert row["t1"] == d["fit"]["t1"]
        assert (row["t1_95_low"], row["t1_95_high"]) == tuple(d["intervals"]["95"]["t1"])
        assert row["intervals"] == d["intervals"]["method"]
    assert w.to_dict() == {"windows": list(w)}

    ta, xa = neem(top, "NEEM_Holocene_Na.csv")
    tb, xb = neem(top, "NEEM_Holocene_Ca.csv")
    lags = brelvan.lag(ta, xa, tb, xb, [{"name": "whole", "from": -300, "to": 300},
                                        {"name": "late", "from": -100, "to": 250}],
                       bootstrap=40, intervals=False)
    assert isinstance(lags, brelvan.Lags)
    assert [e["name"] for e in lags.events] == ["whole", "late"]
    assert lags.combined == lags[2]["combined"]
    table = lags.table()
    assert list(table["name"]) == ["whole", "late", "mean of 2"]
    assert table["t1_90_low"][0] == lags[0]["lag"]["t1"]["90"][0]
    assert table["midpoint_p_negative"][2] == lags.combined["mean"]["midpoint"]["p_negative"]
    assert lags.to_dict() == {"events": lags.events, "combined": lags.combined}

    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    ax = lags.plot(names=("Na", "Ca"), unit="yr")
    assert ax.get_xlabel() == "lag of t₁, Ca minus Na (yr)"
    assert [tick.get_text() for tick in ax.get_yticklabels()] == ["whole", "late", "", "mean of 2"]
    ax = w.plot(xlabel="age (yr BP)")
    assert ax.get_xlabel() == "age (yr BP)"
    figure = ax.figure
    figure.canvas.draw()
    names = [a for a in ax.texts if a.get_text() in w.names]
    boxes = [a.get_window_extent() for a in names]
    assert len(boxes) == 2 and not boxes[0].overlaps(boxes[1])
    assert all(b.y0 >= ax.get_window_extent().y1 for b in boxes)  # above the data
    assert min(t.get_fontsize() for t in figure.findobj(matplotlib.text.Text) if t.get_text()) >= 7
    # Reversed, each name still stands over the middle of its window.
    ax = w.plot(reverse_x=True)
    ax.figure.canvas.draw()
    assert ax.xaxis_inverted()
    for a, d in zip([a for a in ax.texts if a.get_text() in w.names], w):
        box = a.get_window_extent()
        middle = ax.transData.transform((0.5 * sum(d["interval"]), 0))[0]
        assert box.x0 < middle < box.x1
    plt.close("all")
    [event] = brelvan.lag(ta, xa, tb, xb, bootstrap=20, intervals=False)
    one = brelvan.Lags([event])
    assert one.combined is None and len(one.table()) == 1


def test_a_fit_is_one_row_of_the_windows_table(top):
    pytest.importorskip("pandas")
    t, x, _ = brelvan.load(top / "examples" / "gisp2-yd-end.txt")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        r = brelvan.fit(t, x, interval=(10500, 12700), sd=0.6, t1=(11000, 11800),
                        t2=(11400, 12400), bootstrap=60)
        w = brelvan.fit_windows(t, x, WINDOWS[:1], bootstrap=60)
    one = r.table()
    assert list(one.columns) == list(w.table().columns)[1:]  # all but the name
    assert one.to_dict("records")[0] == {k: v for k, v in w.table().to_dict("records")[0].items()
                                         if k != "name"}


def test_each_warning_is_given_once_and_the_result_counts_them(top):
    t, x, _ = brelvan.load(top / "examples" / "gisp2-yd-end.txt")
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        r = brelvan.fit(t, x, interval=(10500, 12700), sd=0.6, t1=(11000, 11800),
                        t2=(11400, 12400), bootstrap=40)
    given = [str(w.message) for w in caught if issubclass(w.category, brelvan.BrelvanWarning)]
    assert sorted(given) == sorted(r.warnings) and len(given) == 3
    text = repr(r)
    assert all(w not in text for w in r.warnings)
    assert "warnings: 3" in text


def test_all_names_every_public_name_and_nothing_else():
    public = {n for n in dir(brelvan) if not n.startswith("_")
              and getattr(getattr(brelvan, n), "__module__", "").startswith("brelvan")}
    assert set(brelvan.__all__) >= {"Windows", "Lags", "Result", "fit", "fit_windows", "lag"}
    assert public - {"ESTIMATES_DTYPE", "DEFAULT_SEED"} <= set(brelvan.__all__)
    for name in brelvan.__all__:
        assert hasattr(brelvan, name), name
