"""The summary figure drawn with matplotlib."""
import sys

import matplotlib
import numpy as np
import pytest

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

import brelvan  # noqa: E402


@pytest.fixture(scope="module")
def result(top):
    t, x, _ = brelvan.load(top / "examples/gisp2-yd-end.txt")
    return brelvan.fit(t, x, interval=(10500, 12700), sd=0.6, t1=(11000, 11800),
                       t2=(11400, 12400), bootstrap=300)


def test_plot_draws_the_data_the_ramp_and_the_envelope_onto_the_given_axes(result, tmp_path):
    figure, ax = plt.subplots()
    assert result.plot(ax=ax) is ax
    data, ramp = ax.lines[0], ax.lines[1]
    t, x = result.data
    assert np.array_equal(data.get_xdata(), t) and np.array_equal(data.get_ydata(), x)
    assert list(ramp.get_ydata()) == [result.x1, result.x1, result.x2, result.x2]
    assert list(ramp.get_xdata())[1:3] == [result.t1, result.t2]
    assert len(ax.collections) == 1  # the envelope
    assert len(ax.patches) == 2      # the t1 and t2 bands
    figure.savefig(tmp_path / "given.png")
    assert (tmp_path / "given.png").stat().st_size > 0
    plt.close(figure)


def test_plot_without_axes_adds_the_histograms_of_the_change_points(result):
    ax = result.plot()
    top, bottom = ax.figure.axes
    assert top is ax
    assert sum(p.get_height() for p in bottom.patches) == 2 * result.bootstrap.B
    plt.close(ax.figure)


def test_plot_without_matplotlib_says_what_to_install(result, monkeypatch):
    for name in [m for m in sys.modules if m == "matplotlib" or m.startswith("matplotlib.")]:
        monkeypatch.setitem(sys.modules, name, None)
    with pytest.raises(ImportError, match="Result.plot needs matplotlib"):
        result.plot()
