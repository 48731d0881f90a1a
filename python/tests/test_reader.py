"""load() reads as `brelvan fit` reads, and fit() takes arrays under the same rules."""
import json

import numpy as np
import pytest

import brelvan

ARCHIVE = "tests/data/gisp2-yd-end-archive.tab"
COLUMNS = ("Age [a BP]", "d18O H2O [per mil SMOW]")
CHOICES = ["--interval", "10500", "12700", "--sd", "0.6", "--t1", "11000", "11800",
           "--t2", "11400", "12400", "--bootstrap", "300"]
KWARGS = dict(interval=(10500, 12700), sd=0.6, t1=(11000, 11800), t2=(11400, 12400),
              bootstrap=300)


def numbers(line):
    d = json.loads(line, parse_float=str, parse_int=str)
    d.pop("file"), d.pop("warnings")
    return d


def test_an_archive_table_by_column_name_gives_the_commands_numbers(top, run_fit):
    line, _ = run_fit(top / ARCHIVE, "--columns", ",".join(COLUMNS), "--missing", "-999",
                      *CHOICES)
    with pytest.warns(brelvan.BrelvanWarning):
        t, x, notes = brelvan.load(top / ARCHIVE, columns=COLUMNS, missing=-999)
    assert [n.split(" of ")[0] for n in notes] == [
        "lines 1 to 5", "line 6", "4 lines", "the times"]
    plain, _, _ = brelvan.load(top / "examples/gisp2-yd-end.txt")
    assert np.array_equal(t, plain)
    # The command's columns "T,X", numbers and a list of markers name the same columns.
    same, _, _ = brelvan.load(top / ARCHIVE, columns="2,3", missing=[-999, -9999])
    assert np.array_equal(same, t)
    r = brelvan.fit(t, x, **KWARGS)
    assert numbers(r.to_json()) == numbers(line)


def test_float32_numbers_print_in_their_shortest_form_and_keep_their_bits(top):
    t, x, _ = brelvan.load(top / "examples/gisp2-yd-end.txt")
    r = brelvan.fit(t + np.float32(0.29), x, **KWARGS)  # times that are no whole numbers
    assert repr(r.x1) == str(np.float32(r.x1)) and float(np.float32(r.x1)) == r.x1
    assert repr(r.x1) == "-36.50135"
    lower = r.intervals.level95.t1[0]  # a data time, written as the float32's shortest text
    assert lower in (t + np.float32(0.29)).astype(np.float64)
    assert len(repr(lower)) < 12 and '"t1":[' + repr(lower) in r.to_json()


def test_fit_takes_descending_arrays_in_reverse_and_leaves_out_markers():
    t = np.arange(40, dtype=np.float64)
    x = np.where(t < 20, 1.0, 3.0) + 0.1 * np.sin(t)
    rising = brelvan.fit(t, x, bootstrap=0)
    tm, xm = np.insert(t, 10, 9.5)[::-1], np.insert(x, 10, -999.0)[::-1]
    with pytest.warns(brelvan.BrelvanWarning) as said:
        r = brelvan.fit(tm, xm, bootstrap=0, missing=-999)
    assert numbers(r.to_json()) == numbers(rising.to_json())
    messages = [str(w.message) for w in said]
    assert any("missing-value marker was left out (the first at position 30)" in m
               for m in messages)
    assert any("read in reverse order" in m for m in messages)
    with pytest.raises(ValueError, match=r"times increase at t\[2\]"):
        brelvan.fit([4, 3, 3.5, 1, 0], [1, 2, 3, 4, 5], bootstrap=0)
    with pytest.warns(brelvan.BrelvanWarning, match="robust spreads"):
        brelvan.fit(tm, xm, bootstrap=0)  # the marker fitted as data is named


def test_age_names_the_older_end_the_start():
    t = np.arange(40, dtype=np.float64)
    x = np.where(t < 20, 1.0, 3.0) + 0.1 * np.sin(t)
    r = brelvan.fit(t, x, bootstrap=0, age=True)
    assert r.start == ("t2", r.t2, r.x2) and r.end == ("t1", r.t1, r.x1)
    d = r.to_dict()
    assert d["age"] is True and d["fit"]["start"]["parameter"] == "t2"
    assert "age" not in brelvan.fit(t, x, bootstrap=0).to_dict()


@pytest.mark.parametrize("kwargs, error, message", [
    (dict(columns=("Age [a BP]",)), ValueError, "pair"),
    (dict(columns=(0, 2)), ValueError, "numbered from 1"),
    (dict(columns=(1.5, 2)), TypeError, "header name or a 1-based number"),
    (dict(columns="a,b,c"), ValueError, "two columns"),
    (dict(missing="x"), TypeError, "real number"),
    (dict(missing=float("nan")), ValueError, "finite"),
    (dict(columns=("Age", "d18O")), ValueError, "does not hold"),
])
def test_load_refuses_bad_columns_and_markers_by_name(top, kwargs, error, message):
    with pytest.raises(error, match=message):
        brelvan.load(top / ARCHIVE, **kwargs)
