"""The summary figure of a result with matplotlib, laid out as the command's figure: the data of
the fit interval with the fitted ramp, the pointwise 2.5-97.5 % envelope of the bootstrap ramps
and the 95 % percentile bands of t1 and t2 above, the bootstrap change points' histograms below."""

import numpy as np

DATA, FIT, ENVELOPE, T1, T2 = "#3a3a3a", "#c0392b", "#7f8c8d", "#1f77b4", "#e67e22"
ENVELOPE_POINTS = 401  # time grid of the envelope
MOST_BINS = 100        # histogram bins over the time axis at the finest


def _pyplot():
    try:
        import matplotlib.pyplot as plt
    except ImportError as e:
        raise ImportError(
            "Result.plot needs matplotlib, which is not installed (Debian: apt-get install "
            "python3-matplotlib, then a venv made with --system-site-packages sees it)") from e
    return plt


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


def plot_result(result, ax=None):
    plt = _pyplot()
    t, x = result.data
    b, e = result.bootstrap, result.estimates
    figure = None
    hist_ax = None
    if ax is None:
        if e is not None:
            figure, (ax, hist_ax) = plt.subplots(
                2, 1, sharex=True, figsize=(10, 7.5),
                gridspec_kw={"height_ratios": [2, 1], "hspace": 0.08})
        else:
            figure, ax = plt.subplots(figsize=(10, 6))

    lo, hi = float(np.min(t)), float(np.max(t))
    if b is not None:
        lo = min(lo, b.t1.p2_5, b.t2.p2_5)
        hi = max(hi, b.t1.p97_5, b.t2.p97_5)
    if hi == lo:
        lo, hi = lo - 0.5, hi + 0.5

    if e is not None and len(e) > 0:
        grid = np.linspace(lo, hi, ENVELOPE_POINTS)
        env = _envelope(result, grid)
        if env is not None:
            ax.fill_between(grid, env[0], env[1], color=ENVELOPE, alpha=0.35, linewidth=0,
                            label="bootstrap 2.5–97.5 % envelope")
    ax.plot(t, x, "-o", color=DATA, linewidth=0.8, markersize=3, label="data")
    corners_t = [min(float(t[0]), result.t1), result.t1, result.t2, max(float(t[-1]), result.t2)]
    corners_x = [result.x1, result.x1, result.x2, result.x2]
    ax.plot(corners_t, corners_x, color=FIT, linewidth=3, label="ramp fit")
    for value, colour, name in ((result.t1, T1, "t₁"), (result.t2, T2, "t₂")):
        ax.axvline(value, color=colour, linestyle="--", linewidth=1.5)
    if b is not None:
        for s, colour, name in ((b.t1, T1, "t₁"), (b.t2, T2, "t₂")):
            if s.p97_5 > s.p2_5:
                ax.axvspan(s.p2_5, s.p97_5, color=colour, alpha=0.18, linewidth=0,
                           label=f"{name} interval")
    ax.set_xlim(lo, hi)
    ax.set_ylabel("value")
    ax.grid(True, color="#dddddd", linewidth=0.8)
    ax.legend(loc="upper left", bbox_to_anchor=(1.01, 1.0), frameon=False)

    if hist_ax is not None:
        gaps = np.diff(np.unique(t))
        width = (hi - lo) / MOST_BINS
        if len(gaps):
            # Bootstrap change points are data times: bins narrower than the typical spacing
            # would alternate between full and empty.
            width = max(width, float(np.sort(gaps)[len(gaps) // 2]))
        bins = np.arange(lo, hi + width, width)
        for column, colour, name in (("t1", T1, "t₁"), ("t2", T2, "t₂")):
            values = e[column][np.isfinite(e[column])]
            hist_ax.hist(np.clip(values, lo, hi), bins=bins, color=colour, alpha=0.55,
                         edgecolor=colour, label=f"{name} (B = {len(e)})")
        hist_ax.set_xlabel("time")
        hist_ax.set_ylabel("bootstrap count")
        hist_ax.grid(True, color="#dddddd", linewidth=0.8)
        hist_ax.legend(loc="upper left", bbox_to_anchor=(1.01, 1.0), frameon=False)
    else:
        ax.set_xlabel("time")
    if figure is not None:
        figure.subplots_adjust(left=0.09, right=0.70)
    return ax
