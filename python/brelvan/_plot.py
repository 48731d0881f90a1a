"""The figures of the module with matplotlib, laid out as the command's: the summary figure of a
fit (the data of the fit interval with the fitted ramp, the calibrated 95 % intervals of t1 and
t2 shaded, the bootstrap's percentiles and envelope where asked, the bootstrap change points'
histograms below), the overview of a record's windows and the lags of events.

Without an Axes a new figure is made one journal column wide (8.5 cm) with every text 8 pt, its
legend above the data; into a given Axes everything is drawn inside it, the legend too (at the
place that covers least data), or no legend with legend=False."""

import math

import numpy as np

DATA, FIT, ENVELOPE, T1, T2, COMBINED = ("#3a3a3a", "#c0392b", "#7f8c8d", "#1f77b4", "#e67e22",
                                         "#000000")
ENVELOPE_POINTS = 401  # time grid of the envelope
MOST_BINS = 100        # histogram bins over the time axis at the finest
CM = 1 / 2.54          # inches
SIZES = {"column": 8.5, "page": 17.8}  # widths in cm, as the command's --size
FONT_PT = 8


def _small():
    """Points for text a little smaller than the figure's own, but never under 7 at the printed
    size (a journal's least)."""
    from matplotlib.font_manager import FontProperties
    return max(7.0, FontProperties(size="small").get_size_in_points())


def _pyplot():
    try:
        import matplotlib.pyplot as plt
    except ImportError as e:
        raise ImportError(
            "Result.plot needs matplotlib, which is not installed (Debian: apt-get install "
            "python3-matplotlib, then a venv made with --system-site-packages sees it)") from e
    return plt


def _size(size, height_ratio):
    """(width, height) in inches of the command's --size: "column", "page" or (W, H) in cm."""
    if isinstance(size, str):
        if size not in SIZES:
            raise ValueError(f"size = {size!r} is none of 'column', 'page' and (W, H) in cm")
        w = SIZES[size]
        return w * CM, w * height_ratio * CM
    try:
        w, h = (float(v) for v in size)
    except (TypeError, ValueError):
        raise ValueError(f"size must be 'column', 'page' or (W, H) in cm, not {size!r}") from None
    if not (4 <= w <= 50 and 3 <= h <= 50):
        raise ValueError(f"size = {size!r}: W from 4 to 50 and H from 3 to 50 cm")
    return w * CM, h * CM


def _bands(bands):
    if bands not in ("calibrated", "bootstrap", "both"):
        raise ValueError(f"bands = {bands!r} is none of 'calibrated', 'bootstrap' and 'both'")
    return bands != "bootstrap", bands != "calibrated"


def _span(lower, upper, lo, hi):
    """The span a band covers within [lo, hi], a bound that is nan open to that edge; None when
    there is nothing to shade."""
    if math.isnan(lower) and math.isnan(upper):
        return None
    a = lo if math.isnan(lower) else max(lower, lo)
    b = hi if math.isnan(upper) else min(upper, hi)
    return (a, b) if b > a else None


def _usable(e):
    """The bootstrap fits whose ramp can be drawn: finite, t1 <= t2."""
    keep = (np.isfinite(e["t1"]) & np.isfinite(e["x1"]) & np.isfinite(e["t2"])
            & np.isfinite(e["x2"]) & (e["t1"] <= e["t2"]))
    return e[keep]


def _envelope(result, grid):
    e = _usable(result.estimates)
    if len(e) == 0:
        return None
    # Each bootstrap ramp on the grid (rows: resamples), in double: only drawn.
    g = grid[None, :]
    t1, x1 = e["t1"].astype(float)[:, None], e["x1"].astype(float)[:, None]
    t2, x2 = e["t2"].astype(float)[:, None], e["x2"].astype(float)[:, None]
    span = np.where(t2 > t1, t2 - t1, 1.0)
    inner = x1 + (x2 - x1) * (g - t1) / span
    ramps = np.where(g <= t1, x1, np.where(g >= t2, x2, inner))
    return np.percentile(ramps, [2.5, 97.5], axis=0)


def _legend(ax, figure, legend, handles=None, ncol=2, top=1.0):
    """Above the figure's first Axes when the figure is ours; else inside ax, at its top with
    the y range raised so that the data stay below it (where it would take more than half of
    the Axes, where it covers least); none with legend=False."""
    if not legend:
        return
    if handles is None:
        handles, labels = ax.get_legend_handles_labels()
    else:
        labels = [h.get_label() for h in handles]
    if figure is None:
        ax.figure.canvas.draw()
        box = ax.get_window_extent()
        small = _small()
        for ncol in (2, 1):
            key = ax.legend(handles, labels, loc="upper center", ncol=ncol, fontsize=small,
                            framealpha=0.85, borderaxespad=0.3, columnspacing=1.0,
                            handlelength=1.5)
            extent = key.get_window_extent(ax.figure.canvas.get_renderer())
            share = extent.height / box.height
            if extent.width <= box.width and share <= 0.5:
                bottom, top = ax.get_ylim()
                if ax.get_yscale() == "log":  # the same share of the decades
                    ax.set_ylim(bottom, bottom * (top / bottom) ** (1.0 / (1.0 - share - 0.02)))
                else:
                    ax.set_ylim(bottom, bottom + (top - bottom) / (1.0 - share - 0.02))
                return
            key.remove()
        ax.legend(handles, labels, loc="best", fontsize=small, framealpha=0.85)
    else:
        figure.legend(handles, labels, loc="upper center", ncol=ncol, frameon=False,
                      bbox_to_anchor=(0.5, top), borderaxespad=0.2, columnspacing=1.2,
                      handlelength=1.6)


def _finish(figure, top_ax, title, legend, handles=None, above_pt=0.0, left_pt=6.2 * FONT_PT,
            ncol=2):
    """The title and the legend of a figure we made, with room for both above the data (and
    above_pt more for labels over the top Axes), left_pt for the tic and axis labels."""
    if figure is None:
        if title:
            top_ax.set_title(title)
        return
    # From the top, as the command's figures: the title, the legend, the data.
    height = figure.get_size_inches()[1] * 72.0
    room = 4.0
    if title:
        figure.suptitle(title, y=1.0 - room / height, va="top", fontsize=FONT_PT)
        room += 1.5 * FONT_PT
    _legend(top_ax, figure, legend, handles, ncol, top=1.0 - (room - 2.0) / height)
    figure.canvas.draw()  # sizes the legend
    if legend and figure.legends:
        room += figure.legends[0].get_window_extent().height / figure.dpi * 72.0
    width = figure.get_size_inches()[0] * 72.0
    # Room in points for the tic labels and the axis labels at 8 pt.
    figure.subplots_adjust(top=1.0 - (room + 0.8 * FONT_PT + above_pt) / height,
                           left=left_pt / width,
                           right=1.0 - 1.0 * FONT_PT / width, bottom=3.6 * FONT_PT / height)


def _rc():
    return {"font.size": FONT_PT, "axes.titlesize": FONT_PT, "axes.labelsize": FONT_PT,
            "xtick.labelsize": FONT_PT, "ytick.labelsize": FONT_PT, "legend.fontsize": FONT_PT,
            "axes.spines.top": False, "axes.spines.right": False, "lines.linewidth": 1.0}


def _reverse(ax, reverse_x):
    """The time axis from large to small (ages: the younger end on the right) when asked."""
    if not isinstance(reverse_x, (bool, np.bool_)):
        raise TypeError(f"reverse_x must be True or False, not {type(reverse_x).__name__}")
    if reverse_x and not ax.xaxis_inverted():
        ax.invert_xaxis()


def plot_result(result, ax=None, *, legend=True, xlabel=None, ylabel=None, title=None,
                size="column", bands="calibrated", reverse_x=False):
    plt = _pyplot()
    calibrated, boot_bands = _bands(bands)
    t, x = result.data
    b, e = result.bootstrap, result.estimates
    own = ax is None
    with plt.rc_context(_rc() if own else {}):
        figure, hist_ax = None, None
        if own:
            if e is not None:
                figure, (ax, hist_ax) = plt.subplots(
                    2, 1, sharex=True, figsize=_size(size, 0.95),
                    gridspec_kw={"height_ratios": [2, 1], "hspace": 0.1})
            else:
                figure, ax = plt.subplots(figsize=_size(size, 0.8))

        lo, hi = float(np.min(t)), float(np.max(t))
        shades = []  # (lower, upper, colour, name, hatched)
        if calibrated and result.intervals is not None:
            for p, colour, name in (("t1", T1, "t₁"), ("t2", T2, "t₂")):
                lower, upper = getattr(result.intervals.level95, p)
                shades.append((lower, upper, colour, f"{name} 95 % calibrated", False))
        if boot_bands and b is not None:
            for s, colour, name in ((b.t1, T1, "t₁"), (b.t2, T2, "t₂")):
                shades.append((s.p2_5, s.p97_5, colour, f"{name} 95 % bootstrap", calibrated))
        for lower, upper, *_ in shades:
            lo = min(lo, lower) if not math.isnan(lower) else lo
            hi = max(hi, upper) if not math.isnan(upper) else hi
        if e is not None and len(e) > 0:
            lo = min(lo, float(np.nanmin(e["t1"])))
            hi = max(hi, float(np.nanmax(e["t2"])))
        if hi == lo:
            lo, hi = lo - 0.5, hi + 0.5

        if boot_bands and e is not None and len(e) > 0:
            grid = np.linspace(lo, hi, ENVELOPE_POINTS)
            env = _envelope(result, grid)
            if env is not None:
                ax.fill_between(grid, env[0], env[1], color=ENVELOPE, alpha=0.35, linewidth=0,
                                label="bootstrap 2.5–97.5 % of the ramp")
        ax.plot(t, x, "-o", color=DATA, linewidth=0.6, markersize=1.5, label="data")
        corners_t = [min(float(t[0]), result.t1), result.t1, result.t2,
                     max(float(t[-1]), result.t2)]
        corners_x = [result.x1, result.x1, result.x2, result.x2]
        ax.plot(corners_t, corners_x, color=FIT, linewidth=2, label="ramp fit")
        for value, colour in ((result.t1, T1), (result.t2, T2)):
            ax.axvline(value, color=colour, linestyle="--", linewidth=1)
        for lower, upper, colour, name, hatched in shades:
            span = _span(lower, upper, lo, hi)
            if span is None:
                continue
            if hatched:
                ax.axvspan(*span, facecolor="none", edgecolor=colour, hatch="////",
                           linewidth=0, label=name)
            else:
                ax.axvspan(*span, color=colour, alpha=0.2, linewidth=0, label=name)
        ax.set_xlim(lo, hi)
        _reverse(ax, reverse_x)
        ax.set_ylabel(ylabel or "value")
        ax.grid(True, color="#dddddd", linewidth=0.6)

        handles = None
        if hist_ax is not None:
            gaps = np.diff(np.unique(t))
            width = (hi - lo) / MOST_BINS
            if len(gaps):
                # Bootstrap change points are data times: bins narrower than the typical
                # spacing would alternate between full and empty.
                width = max(width, float(np.sort(gaps)[len(gaps) // 2]))
            # Bins that tile [lo, hi] exactly: one reaching past the axis' end would be cut to
            # a sliver, hiding the change points piled up at the last time.
            bins = np.linspace(lo, hi, max(1, int(math.floor((hi - lo) / width))) + 1)
            for column, colour, name in (("t1", T1, "t₁"), ("t2", T2, "t₂")):
                values = e[column][np.isfinite(e[column])]
                label = f"bootstrap {name}" + (f" (B = {len(e)})" if column == "t1" else "")
                hist_ax.hist(np.clip(values, lo, hi), bins=bins, color=colour, alpha=0.55,
                             edgecolor=colour, label=label)
            hist_ax.set_xlabel(xlabel or "time")
            hist_ax.set_ylabel("count")
            hist_ax.grid(True, color="#dddddd", linewidth=0.6)
            h1, _ = ax.get_legend_handles_labels()
            h2, _ = hist_ax.get_legend_handles_labels()
            handles = h1 + h2
        else:
            ax.set_xlabel(xlabel or "time")
        if own:
            _finish(figure, ax, title, legend, handles)
        else:
            if title:
                ax.set_title(title)
            _legend(ax, None, legend)
    return ax


def plot_windows(windows, ax=None, *, legend=True, xlabel=None, ylabel=None, title=None,
                 size="column", bands="calibrated", reverse_x=False):
    """The overview: the record, each window's ramp over the times it covers and its t1 and
    t2 intervals, its name above the panel."""
    plt = _pyplot()
    calibrated, _ = _bands(bands)
    t, x = windows.data
    own = ax is None
    with plt.rc_context(_rc() if own else {}):
        figure = None
        if own:
            figure, ax = plt.subplots(figsize=_size(size, 0.62))
        ax.plot(t, x, color="#7f7f7f", linewidth=0.6, label="record")
        drawn = set()
        names = []
        for w in windows:
            if "error" in w:
                continue
            f = w["fit"]
            first, last = w["interval"]
            ax.plot([min(first, f["t1"]), f["t1"], f["t2"], max(last, f["t2"])],
                    [f["x1"], f["x1"], f["x2"], f["x2"]], color=FIT, linewidth=2,
                    label=None if "fit" in drawn else "ramp fit of each window")
            drawn.add("fit")
            for p, colour, name in (("t1", T1, "t₁"), ("t2", T2, "t₂")):
                lower, upper = _window_interval(w, p, calibrated)
                span = _span(lower, upper, first, last)
                if span is None:
                    continue
                label = f"{name} 95 % {'calibrated' if calibrated and w.get('intervals') else 'bootstrap'}"
                ax.axvspan(*span, color=colour, alpha=0.25, linewidth=0,
                           label=None if label in drawn else label)
                drawn.add(label)
            names.append(ax.annotate(w["name"], xy=(0.5 * (first + last), 1.0),
                                     xycoords=("data", "axes fraction"), xytext=(0, 2),
                                     textcoords="offset points", ha="center", va="bottom",
                                     fontsize=_small()))
        ax.set_xlabel(xlabel or "time")
        ax.set_ylabel(ylabel or "value")
        ax.grid(True, color="#dddddd", linewidth=0.6)
        _reverse(ax, reverse_x)  # before the names are kept apart: their order turns with it
        rows = _rows_apart(ax, names)
        line = 1.25 * FONT_PT
        if own:
            _finish(figure, ax, title, legend, above_pt=rows * line)
        else:
            if title:
                ax.set_title(title, pad=4 + rows * line)
            _legend(ax, None, legend)
    return ax


def _rows_apart(ax, labels):
    """Moves labels set side by side above the Axes up by rows of text until none touches
    another; returns the rows used."""
    if not labels:
        return 0
    renderer = ax.figure.canvas.get_renderer()
    ends = []  # the right edge of each row's last label, in display units
    line = 1.25 * FONT_PT
    for label in sorted(labels, key=lambda a: a.get_window_extent(renderer).x0):
        box = label.get_window_extent(renderer)
        gap = 0.5 * FONT_PT * ax.figure.dpi / 72.0
        row = next((r for r, end in enumerate(ends) if box.x0 >= end + gap), len(ends))
        if row == len(ends):
            ends.append(box.x1)
        ends[row] = box.x1
        label.set_position((0, 2 + row * line))
    return len(ends)


def _window_interval(w, p, calibrated):
    """The 95 % interval of a window's parameter p: calibrated where there is one and it is
    asked for, else the bootstrap's percentiles; (nan, nan) without either."""
    nan = float("nan")
    i = w.get("intervals")
    if calibrated and i is not None:
        lower, upper = i["95"][p]
        return (nan if lower is None else lower), (nan if upper is None else upper)
    b = w.get("bootstrap")
    if b is not None:
        lower, upper = b[p]["p2.5"], b[p]["p97.5"]
        return (nan if lower is None else lower), (nan if upper is None else upper)
    return nan, nan


def plot_lags(lags, ax=None, *, legend=True, xlabel=None, title=None, size="column",
              names=("A", "B"), unit=None, parameter="t1"):
    """Each event's lag of parameter as a point with its 90 % interval as a bar, the combined
    lag below, a line at zero."""
    plt = _pyplot()
    events, combined = lags.events, lags.combined
    rows = len(events) + (2 if combined is not None else 0)
    own = ax is None
    with plt.rc_context(_rc() if own else {}):
        figure = None
        if own:
            w, h = _size(size, 1.0)
            if isinstance(size, str):  # as tall as the rows need
                h = 1.3 + 0.17 * rows
            figure, ax = plt.subplots(figsize=(w, h))
        a, b = names
        first = True
        for i, e in enumerate(events):
            if "error" in e:
                continue
            lag = e["lag"][parameter]
            lower, upper = (_nan(v) for v in lag["90"])
            est = _nan(lag["estimate"])
            ax.errorbar([est], [i], xerr=[[est - lower], [upper - est]], fmt="o", color=T1,
                        markersize=3, capsize=2, linewidth=1.2,
                        label="events, 90 % interval" if first else None)
            first = False
        ticks = [e["name"] for e in events]
        if combined is not None:
            rule = combined["rule"]
            lag = combined[rule][parameter]
            lower, upper = (_nan(v) for v in lag["90"])
            est = _nan(lag["estimate"])
            y = len(events) + 1
            ax.axhline(len(events), color="#999999", linewidth=0.6)
            ax.errorbar([est], [y], xerr=[[est - lower], [upper - est]], fmt="s", color=COMBINED,
                        markersize=3.5, capsize=2, linewidth=1.6,
                        label=f"{rule} of {combined['events']}, 90 % interval")
            ticks += ["", f"{rule} of {combined['events']}"]
        ax.set_yticks(range(len(ticks)), ticks)
        ax.set_ylim(rows - 0.4, -0.6)
        ax.axvline(0, color="#555555", linestyle="--", linewidth=0.8)
        name = {"t1": "t₁", "t2": "t₂", "midpoint": "the midpoint"}[parameter]
        ax.set_xlabel(xlabel or f"lag of {name}, {b} minus {a}" + (f" ({unit})" if unit else ""))
        ax.grid(True, axis="x", color="#dddddd", linewidth=0.6)
        if own:
            widest = max((len(n) for n in ticks), default=1)
            _finish(figure, ax, title if title is not None else f"{b} minus {a}", legend,
                    left_pt=(0.6 * widest + 1.5) * FONT_PT, ncol=1)
        else:
            if title:
                ax.set_title(title)
            _legend(ax, None, legend)
    return ax


def _nan(v):
    return float("nan") if v is None else float(v)


def plot_spectrum(result, ax=None, *, legend=True, title=None, size="column"):
    """The residuals' spectrum as ``brelvan fit --spectrum-plot`` draws it, log-log."""
    sp = result.spectrum
    if sp is None:
        raise ValueError("the result has no spectrum: fit(..., spectrum=True) computes it")
    plt = _pyplot()
    own = ax is None
    with plt.rc_context(_rc() if own else {}):
        figure = None
        if own:
            figure, ax = plt.subplots(figsize=_size(size, 0.8))
        f = sp["frequency"]
        # A power a log axis cannot show is a gap, as in the command's figure.
        positive = lambda v: np.where(np.isfinite(v) & (v > 0), v, np.nan)
        ax.fill_between(f, positive(sp["model_lower"]), positive(sp["model_upper"]), color=T1,
                        alpha=0.25, linewidth=0,
                        label=f"the model's central {100 * sp['level']:.0f} %")
        ax.plot(f, positive(sp["model_power"]), color=T1, linewidth=1.6,
                label=f"{sp['model']} model ({sp['simulations']} series), slope "
                      f"{sp['model_median']:.2f}")
        ax.plot(f, positive(sp["power"]), color=DATA, linewidth=0.8,
                label=f"residuals, slope {sp['value']:.2f}")
        ax.set_xscale("log")
        ax.set_yscale("log")
        ax.set_xlabel("frequency (cycles per unit of time)")
        ax.set_ylabel("power")
        ax.grid(True, color="#dddddd", linewidth=0.6)
        if own:
            _finish(figure, ax, title, legend, ncol=1)
        else:
            if title:
                ax.set_title(title)
            _legend(ax, None, legend)
    return ax
