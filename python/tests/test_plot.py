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


def band_spans(ax):
    """(left, right) of every vertical band of ax, by its label."""
    spans = {}
    for p in ax.patches:
        xs = p.get_xy()[:, 0] if hasattr(p, "get_xy") else None
        if xs is not None and p.get_label() and not p.get_label().startswith("_"):
            spans[p.get_label()] = (float(np.min(xs)), float(np.max(xs)))
    return spans


def test_plot_draws_the_data_the_ramp_and_the_calibrated_bands_onto_the_given_axes(result,
                                                                                  tmp_path):
    figure, ax = plt.subplots()
    assert result.plot(ax=ax, xlabel="age (yr BP)", ylabel="δ18O (‰)", title="GISP2") is ax
    data, ramp = ax.lines[0], ax.lines[1]
    t, x = result.data
    assert np.array_equal(data.get_xdata(), t) and np.array_equal(data.get_ydata(), x)
    assert list(ramp.get_ydata()) == [result.x1, result.x1, result.x2, result.x2]
    assert list(ramp.get_xdata())[1:3] == [result.t1, result.t2]
    assert len(ax.collections) == 0  # no bootstrap envelope unless asked
    spans = band_spans(ax)
    assert spans == {"t₁ 95 % calibrated": result.intervals.level95.t1,
                     "t₂ 95 % calibrated": result.intervals.level95.t2}
    assert (ax.get_xlabel(), ax.get_ylabel(), ax.get_title()) == ("age (yr BP)", "δ18O (‰)",
                                                                  "GISP2")
    figure.savefig(tmp_path / "given.png")
    assert (tmp_path / "given.png").stat().st_size > 0
    plt.close(figure)


def test_the_bootstrap_is_shaded_only_where_asked(result):
    figure, ax = plt.subplots()
    result.plot(ax=ax, bands="both")
    spans = band_spans(ax)
    assert spans["t₁ 95 % bootstrap"] == (result.bootstrap.t1.p2_5, result.bootstrap.t1.p97_5)
    assert "t₁ 95 % calibrated" in spans
    assert len(ax.collections) == 1  # the envelope
    plt.close(figure)
    figure, ax = plt.subplots()
    result.plot(ax=ax, bands="bootstrap")
    assert set(band_spans(ax)) == {"t₁ 95 % bootstrap", "t₂ 95 % bootstrap"}
    plt.close(figure)
    with pytest.raises(ValueError, match="bands = 'all'"):
        result.plot(bands="all")


def inside(inner, outer, slack=1.0):
    return (inner.x0 >= outer.x0 - slack and inner.x1 <= outer.x1 + slack
            and inner.y0 >= outer.y0 - slack and inner.y1 <= outer.y1 + slack)


def test_into_given_axes_the_legend_stays_inside_above_the_data_or_is_left_out(result):
    figure, (left, right) = plt.subplots(1, 2, figsize=(10, 4))
    result.plot(ax=left)
    figure.canvas.draw()
    legend = left.get_legend()
    assert legend is not None and figure.legends == []
    key = legend.get_window_extent()
    assert inside(key, left.get_window_extent())
    # The y range was raised so that every point lies below the legend.
    t, x = result.data
    points = left.transData.transform(np.column_stack([t, x]).astype(float))
    assert np.all(points[:, 1] < key.y0)
    result.plot(ax=right, legend=False)
    assert right.get_legend() is None
    plt.close(figure)
    # In a figure set at 8 pt the legend's smaller text still prints at 7 pt or more.
    with plt.rc_context({"font.size": 8}):
        figure, ax = plt.subplots(figsize=(8.5 / 2.54, 6 / 2.54))
        result.plot(ax=ax)
        assert min(t.get_fontsize() for t in ax.get_legend().get_texts()) >= 7
    plt.close(figure)


def test_a_figure_of_its_own_is_one_column_wide_with_8_pt_text_and_the_legend_above(result):
    ax = result.plot(title="GISP2")
    figure = ax.figure
    assert figure.get_size_inches()[0] == pytest.approx(8.5 / 2.54)
    figure.canvas.draw()
    sizes = {t.get_fontsize() for t in figure.findobj(matplotlib.text.Text) if t.get_text()}
    assert min(sizes) >= 7
    [legend] = figure.legends
    key, panel = legend.get_window_extent(), ax.get_window_extent()
    assert key.y0 >= panel.y1  # above the data panel, covering nothing
    assert figure._suptitle.get_window_extent().y0 >= key.y1 - 1  # the title on top, as gnuplot's
    assert inside(key, figure.bbox)
    assert all(inside(a.get_tightbbox(), figure.bbox, slack=2) for a in figure.axes)
    wide = result.plot(size="page").figure
    assert wide.get_size_inches()[0] == pytest.approx(17.8 / 2.54)
    plt.close("all")


def test_without_a_bootstrap_the_data_and_the_ramp_are_drawn(top):
    t, x, _ = brelvan.load(top / "examples/gisp2-yd-end.txt")
    with pytest.warns(brelvan.BrelvanWarning):
        r = brelvan.fit(t, x, interval=(10500, 12700), sd=0.6, t1=(11000, 11800),
                        t2=(11400, 12400), bootstrap=0)
    ax = r.plot()
    assert len(ax.figure.axes) == 1 and len(ax.lines) == 4  # data, ramp, the t1 and t2 marks
    assert band_spans(ax) == {}
    plt.close(ax.figure)


def test_plot_without_axes_adds_the_histograms_of_the_change_points(result):
    ax = result.plot()
    top, bottom = ax.figure.axes
    assert top is ax
    assert sum(p.get_height() for p in bottom.patches) == 2 * result.bootstrap.B
    # The bins tile the time axis: none is cut to a sliver at its end.
    lo, hi = bottom.get_xlim()
    edges = sorted({round(p.get_x(), 6) for p in bottom.patches})
    ends = [p.get_x() + p.get_width() for p in bottom.patches]
    assert edges[0] == pytest.approx(lo) and max(ends) == pytest.approx(hi)
    plt.close(ax.figure)


@pytest.mark.parametrize("age", [False, True])
def test_reverse_x_runs_the_time_axis_from_large_to_small_with_every_band_where_it_was(top, age):
    t, x, _ = brelvan.load(top / "examples/gisp2-yd-end.txt")
    r = brelvan.fit(t, x, interval=(10500, 12700), sd=0.6, t1=(11000, 11800),
                    t2=(11400, 12400), bootstrap=100, age=age)
    figure, (ax, plain) = plt.subplots(1, 2)
    r.plot(ax=ax, reverse_x=True, bands="both")
    r.plot(ax=plain, bands="both")
    lo, hi = plain.get_xlim()
    assert ax.get_xlim() == (hi, lo) and ax.xaxis_inverted() and not plain.xaxis_inverted()
    assert band_spans(ax) == band_spans(plain)
    plt.close(figure)
    own = r.plot(reverse_x=True)  # the histograms share the reversed axis
    assert all(a.xaxis_inverted() for a in own.figure.axes)
    plt.close(own.figure)
    with pytest.raises(TypeError, match="reverse_x must be True or False"):
        r.plot(reverse_x="yes")


def test_plot_without_matplotlib_says_what_to_install(result, monkeypatch):
    for name in [m for m in sys.modules if m == "matplotlib" or m.startswith("matplotlib.")]:
        monkeypatch.setitem(sys.modules, name, None)
    with pytest.raises(ImportError, match="Result.plot needs matplotlib"):
        result.plot()


def test_the_spectrum_is_drawn_log_log_with_both_slopes_and_only_when_asked(top, result):
    t, x, _ = brelvan.load(top / "examples/gisp2-yd-end.txt")
    r = brelvan.fit(t, x, bootstrap=100, spectrum=True)
    sp = r.spectrum
    assert sp["value"] == r.to_dict()["spectrum_slope"]["value"]
    assert len(sp["frequency"]) == sp["frequencies"]["count"] == 100
    assert np.all(sp["model_lower"] <= sp["model_upper"])
    figure, ax = plt.subplots()
    assert r.plot_spectrum(ax=ax, title="GISP2") is ax
    assert (ax.get_xscale(), ax.get_yscale(), ax.get_title()) == ("log", "log", "GISP2")
    assert np.array_equal(ax.lines[1].get_xdata(), sp["frequency"])
    labels = [text.get_text() for text in ax.get_legend().get_texts()]
    assert f"residuals, slope {sp['value']:.2f}" in labels
    assert any(label.startswith(f"{sp['model']} model (200 series)") for label in labels)
    plt.close(figure)
    own = r.plot_spectrum(size="page")
    assert own.figure.get_size_inches()[0] == pytest.approx(17.8 / 2.54)
    plt.close(own.figure)
    assert result.spectrum is None
    with pytest.raises(ValueError, match="spectrum=True"):
        result.plot_spectrum()
    for kwargs in (dict(bootstrap=0), dict(intervals=False)):
        with pytest.raises(ValueError, match="needs a bootstrap and intervals"):
            brelvan.fit(t, x, spectrum=True, **kwargs)
