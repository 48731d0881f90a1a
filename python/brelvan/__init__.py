"""Ramp fits with a moving block bootstrap, on the engine of the ``brelvan`` program.

A ramp is level ``x1`` up to ``t1``, a straight line to ``(t2, x2)`` and level ``x2`` after.
:func:`fit` fits it to an unevenly spaced series held in arrays and runs the block bootstrap;
the numbers are those of ``brelvan fit --json`` with the same choices, to the bit.

Example::

    import brelvan
    t, x, notes = brelvan.load("examples/gisp2-yd-end.txt")
    r = brelvan.fit(t, x, interval=(10500, 12700), sd=0.6, t1=(11000, 11800),
                    t2=(11400, 12400), bootstrap=2000)
    print(r)          # the fit with its bootstrap standard errors and percentiles
    r.estimates["t1"] # the 2000 bootstrap t1, in resample order

The engine works in 32-bit floats, as the program does. Arrays of another type are rounded
once, to the nearest float32 (float64 directly, integers through float64): the very numbers the
program's loader stores for a file holding the same values as decimal text, since it reads each
number as a double and rounds it once to float.
"""

from __future__ import annotations

import json
import math
import numbers
import os
import warnings
from typing import NamedTuple, Optional, Tuple, Union

import numpy as np

from . import _brelvan

__all__ = [
    "fit",
    "fit_windows",
    "lag",
    "load",
    "Result",
    "Windows",
    "Lags",
    "Series",
    "Noise",
    "Transition",
    "Rectangle",
    "Residuals",
    "Summary",
    "BootstrapSummary",
    "Intervals",
    "IntervalSet",
    "Posterior",
    "Medians",
    "EdgeMass",
    "BrelvanWarning",
    "ESTIMATES_DTYPE",
]

__version__ = _brelvan.version

#: The fields of :attr:`Result.estimates`, one record per bootstrap resample.
ESTIMATES_DTYPE = np.dtype([(name, np.float32) for name in
                            ("t1", "x1", "t2", "x2", "duration", "midpoint")])

DEFAULT_SEED = int(_brelvan.seed)


class BrelvanWarning(UserWarning):
    """What the loader or the analysis has to tell: pairs left out, a change point on a bound of
    its search range, no persistence in the residuals."""


def _warn(messages, stacklevel=3):
    for message in messages:
        warnings.warn(message, BrelvanWarning, stacklevel=stacklevel)


# ---- Results ----

def _short(v) -> str:
    """A float32 value in its shortest round-trip text (nan for a missing one)."""
    return "nan" if v is None else str(np.float32(v))


def _short64(v) -> str:
    """A 64-bit value, for reading (7 digits)."""
    return "nan" if v is None else f"{v:.7g}"


class _Text(str):
    """The text of a JSON number, given its type where it is converted."""


# The JSON's 64-bit numbers, by their path from the top: the AR(1) coefficient and persistence
# time, the spread test of --sd auto, every bound of the calibrated intervals and every number of the posterior. All other
# reals are float32 values.
_DOUBLE_PATHS = (("residuals", "a"), ("residuals", "tau"), ("noise", "spread_test"),
                 ("intervals",), ("posterior",), ("age_model", "fit"), ("spectrum_slope",))


class _F32(float):
    """A float holding a float32 value exactly, shown in the float32's shortest form
    (-36.50135, not -36.50135040283203); arithmetic gives plain floats."""

    def __repr__(self):
        return str(np.float32(self))

    __str__ = __repr__


def _typed(node, path=()):
    if isinstance(node, dict):
        return {k: _typed(v, path + (k,)) for k, v in node.items()}
    if isinstance(node, list):
        return [_typed(v, path) for v in node]
    if isinstance(node, _Text):
        if any(path[:len(p)] == p for p in _DOUBLE_PATHS):
            d = float(node)  # nlohmann's round-trip text of the double
            if (path[:2] in (("intervals", "noise_model"), ("noise", "spread_test"))
                    or path[:1] == ("spectrum_slope",)):
                return d  # models' parameters, criteria, tests and slopes: never a data time
            # A 64-bit number that is a float32 widened (a data time) is written as the
            # float32's shortest text: its value is that float32's.
            f = np.float32(d)
            if float(f) != d and float(str(f)) == d:
                return _F32(f)
            return _F32(d) if float(f) == d else d
        # The shortest text of a float32 value: read back as float32 it is the engine's bits,
        # which a Python float holds exactly.
        return _F32(np.float32(float(node)))
    return node


def _parse(text: str) -> dict:
    return _typed(json.loads(text, parse_float=_Text))


def _typed_lag(node):
    """A lag object's numbers: float32 but the share p_negative, a double."""
    if isinstance(node, dict):
        return {k: (float(v) if k == "p_negative" and isinstance(v, _Text) else _typed_lag(v))
                for k, v in node.items()}
    return _typed(node)


def _parse_lag(text: str) -> dict:
    """A line of brelvan lag: the sides typed as fit's objects, the lags as _typed_lag."""
    d = json.loads(text, parse_float=_Text)
    out = {}
    for k, v in d.items():
        out[k] = _typed(v) if k in ("a", "b") else _typed_lag(v)
    return out


def _float(v) -> float:
    """A JSON number of the result as a Python float (nan for null), float32 values kept as
    _F32 so that they print in their shortest form."""
    if v is None:
        return math.nan
    return v if isinstance(v, _F32) else float(v)


class Series(NamedTuple):
    """A series as the loader reads it: float32 times and values, and its notes."""
    t: np.ndarray
    x: np.ndarray
    notes: list


class Transition(NamedTuple):
    """One end of the ramp's transition: the parameter ("t1" or "t2"), its time and the level
    there."""
    parameter: str
    time: float
    level: float


class Noise(NamedTuple):
    """The noise prescription as used: kind "auto", "constant" or "ramp" (as asked), and the
    standard deviation ramp (s1 up to t1s, s2 from t2s on). model: "constant" or "ramp", the
    prescription the fit was made with; with "auto" the constant found, or, where the
    residuals' spread after t2 differed from that before t1 at 1 %, the ramp from the two
    sides, and spread_test that test (before, after: the points of each side; ratio: the
    spread after over before; z; level 0.01), None elsewhere."""
    kind: str
    t1s: float
    s1: float
    t2s: float
    s2: float
    model: str = "constant"
    spread_test: Optional[dict] = None

    def __repr__(self):
        return (f"Noise(kind={self.kind!r}, model={self.model!r}, t1s={_short(self.t1s)}, "
                f"s1={_short(self.s1)}, t2s={_short(self.t2s)}, s2={_short(self.s2)})")


class Rectangle(NamedTuple):
    """The search rectangle as used (clamped to the interval's data times): the ranges of t1 and
    t2 and their 1-based positions among the interval's points."""
    t1: Tuple[float, float]
    t2: Tuple[float, float]
    i1: Tuple[int, int]
    i2: Tuple[int, int]

    def __repr__(self):
        return (f"Rectangle(t1=({_short(self.t1[0])}, {_short(self.t1[1])}), "
                f"t2=({_short(self.t2[0])}, {_short(self.t2[1])}), i1={self.i1}, i2={self.i2})")


class Residuals(NamedTuple):
    """The weighted residuals: mean, standard deviation (divisor nreg - 5), its standard error,
    and the AR(1) coefficient a and persistence time tau (nan where no persistence is found:
    the JSON's tau is null, with its tau_note)."""
    mean: float
    std: float
    standard_error: float
    a: float
    tau: float

    def __repr__(self):
        return (f"Residuals(mean={_short(self.mean)}, std={_short(self.std)}, "
                f"standard_error={_short(self.standard_error)}, a={_short64(self.a)}, "
                f"tau={_short64(self.tau)})")


class Summary(NamedTuple):
    """The bootstrap distribution of one parameter: mean, standard error, median, MAD
    (unscaled), minimum, maximum and the 2.5, 5, 95 and 97.5 % percentiles (nan for one the
    data do not determine, which a warning then names)."""
    mean: float
    se: float
    median: float
    mad: float
    min: float
    max: float
    p2_5: float
    p5: float
    p95: float
    p97_5: float

    def __repr__(self):
        return ("Summary(" + ", ".join(f"{k}={_short(v)}" for k, v in zip(self._fields, self))
                + ")")


class BootstrapSummary(NamedTuple):
    """The block bootstrap: B resamples of block length l (suggested from tau or given), the
    generator's seed, and the distribution of each parameter."""
    B: int
    l: int
    l_suggested: bool
    seed: int
    t1: Summary
    x1: Summary
    t2: Summary
    x2: Summary
    duration: Summary
    midpoint: Summary


_PARAMETERS = ("t1", "x1", "t2", "x2", "duration", "midpoint")
_SUMMARY_KEYS = ("mean", "se", "median", "mad", "min", "max", "p2.5", "p5", "p95", "p97.5")


def _pair(v) -> tuple:
    return (_float(v[0]), _float(v[1]))


def _bootstrap_summary(b) -> Optional[BootstrapSummary]:
    if b is None:
        return None
    summaries = {p: Summary(*(_float(b[p][k]) for k in _SUMMARY_KEYS)) for p in _PARAMETERS}
    return BootstrapSummary(b["B"], b["l"], b["l_suggested"], b["seed"], **summaries)


class IntervalSet(NamedTuple):
    """(lower, upper) of each parameter at one level."""
    t1: Tuple[float, float]
    x1: Tuple[float, float]
    t2: Tuple[float, float]
    x2: Tuple[float, float]
    duration: Tuple[float, float]
    midpoint: Tuple[float, float]


class Intervals(NamedTuple):
    """The calibrated intervals (64-bit bounds, nan where none could be found or where the data
    do not determine the bound, which a warning then names): the method and the 95 % and 90 %
    intervals of every parameter."""
    method: str
    level95: IntervalSet
    level90: IntervalSet


def _intervals(d: dict) -> Optional[Intervals]:
    """The calibrated intervals of the result's JSON (key "intervals"), None when the engine
    made none."""
    i = d.get("intervals")
    if i is None:
        return None
    levels = [IntervalSet(**{p: _pair(i[level][p]) for p in _PARAMETERS}) for level in ("95", "90")]
    return Intervals(i["method"], *levels)


class Medians(NamedTuple):
    """The posterior median of each parameter."""
    t1: float
    x1: float
    t2: float
    x2: float
    duration: float
    midpoint: float


class EdgeMass(NamedTuple):
    """The posterior probability that t1 (t2) lies within one mean spacing of an end of its
    search range, that either does, and the prior's probability of the same event."""
    t1: float
    t2: float
    either: float
    prior: float


class Posterior(NamedTuple):
    """The exact posterior of the ramp on the search grid (64-bit numbers, nan where the
    posterior has no weight): the method, the persistence time's treatment in words, the
    medians, the equal-tailed 95 % and 90 % credible limits of every parameter and the edge
    mass."""
    method: str
    tau: str
    median: Medians
    level95: IntervalSet
    level90: IntervalSet
    edge_mass: EdgeMass


def _spectrum(d: dict, arrays) -> Optional[dict]:
    """The residuals' spectrum: the JSON's "spectrum_slope" and the arrays of the periodograms,
    None when it was not asked for."""
    slope = d.get("spectrum_slope")
    if slope is None or arrays is None:
        return None
    out = {k: (_nan_of(v) if k not in ("model", "simulations", "reproduced", "frequencies",
                                       "interval", "model_interval") else v)
           for k, v in slope.items()}
    out["interval"] = tuple(_nan_of(v) for v in slope["interval"])
    out["model_interval"] = tuple(_nan_of(v) for v in slope["model_interval"])
    for name, values in zip(("frequency", "power", "model_power", "model_lower", "model_upper"),
                            arrays):
        out[name] = np.asarray(values)
    return out


def _posterior(d: dict) -> Optional[Posterior]:
    """The posterior of the result's JSON (key "posterior"), None when it was not asked for."""
    p = d.get("posterior")
    if p is None:
        return None
    levels = [IntervalSet(**{k: _pair(p[level][k]) for k in _PARAMETERS}) for level in ("95", "90")]
    return Posterior(p["method"], p["tau"], Medians(*(_float(p["median"][k]) for k in _PARAMETERS)),
                     *levels, EdgeMass(*(_float(p["edge_mass"][k]) for k in EdgeMass._fields)))


class Result:
    """One analysis: the fit, the residual diagnostics and the bootstrap.

    Every number of ``brelvan fit --json`` is an attribute, a Python float holding the float32
    value exactly (the 64-bit a, tau and interval bounds as they are; nan where the JSON holds
    null), or an int:

    ``n`` (points of the series), ``nreg`` (points in the interval), ``interval`` (the fit
    interval as used), ``noise`` (:class:`Noise`), ``rectangle`` (:class:`Rectangle`), the fit
    ``t1``, ``x1``, ``t2``, ``x2``, ``duration`` (t2 - t1), ``midpoint`` ((t1 + t2) / 2),
    ``ssqwn`` (weighted sum of squares / (nreg - 4)), ``ssqwns`` (the same / mean weight),
    ``start`` and ``end`` (:class:`Transition`: the ends of the transition in the order it ran,
    t1 then t2, or with ``age`` True, times being ages, the older end t2 first),
    ``residuals`` (:class:`Residuals`), ``bootstrap`` (:class:`BootstrapSummary`, None without
    a bootstrap), ``intervals`` (the calibrated intervals, None when there are none),
    ``noise_model`` (the JSON's ``intervals.noise_model`` as a dict: "requested", "chosen",
    "criterion" and every "candidates" model with its parameters, deviance and BIC; None
    without calibrated intervals),
    ``posterior`` (:class:`Posterior`, None unless ``estimator="posterior"``), ``spectrum``
    (a dict, None unless ``spectrum=True``: the arrays "frequency", "power", "model_power",
    "model_lower" and "model_upper" of ``brelvan fit --spectrum`` and the numbers of the JSON's
    "spectrum_slope"; see :meth:`plot_spectrum`), ``warnings`` (sentences) and ``version``.
    With an age model (``ages=``, ``age_error=``) the attributes are those of the median age
    scale's analysis and ``age_model`` is the dict of the JSON's "age_model" (members used and
    left out, and the fit, ages and total 95 % intervals of t1, t2, duration and midpoint);
    None without one.

    ``estimates`` holds the B bootstrap fits in resample order as a structured array
    (:data:`ESTIMATES_DTYPE`: t1, x1, t2, x2, duration, midpoint, float32), None without a
    bootstrap.
    """

    def __init__(self, analysis: "_brelvan.Analysis", ages: bool = False, age_model: str = ""):
        self._analysis = analysis
        self._json = analysis.json(ages, age_model)
        d = _parse(self._json)
        self.age_model: Optional[dict] = d.get("age_model")
        self.age: bool = ages
        self.version: str = d["version"]
        self.n: int = d["n"]
        self.nreg: int = d["nreg"]
        self.interval: Tuple[float, float] = _pair(d["interval"])
        nz = d["noise"]
        model = "ramp" if nz["kind"] == "ramp" else nz.get("model", "constant")
        self.noise = Noise(nz["kind"], _float(nz["t1s"]), _float(nz["s1"]), _float(nz["t2s"]),
                           _float(nz["s2"]), model, nz.get("spread_test"))
        rc = d["rectangle"]
        self.rectangle = Rectangle(_pair(rc["t1"]), _pair(rc["t2"]), tuple(rc["i1"]),
                                   tuple(rc["i2"]))
        f = d["fit"]
        self.t1: float = _float(f["t1"])
        self.x1: float = _float(f["x1"])
        self.t2: float = _float(f["t2"])
        self.x2: float = _float(f["x2"])
        self.ssqwn: float = _float(f["ssqwn"])
        self.ssqwns: float = _float(f["ssqwns"])
        self.duration: float = _float(f["duration"])
        self.midpoint: float = _float(f["midpoint"])
        # The ends of the transition in the order it ran: with ages the older end, t2, first.
        ends = (Transition("t1", self.t1, self.x1), Transition("t2", self.t2, self.x2))
        self.start, self.end = ends[::-1] if ages else ends
        rs = d["residuals"]
        self.residuals = Residuals(*(_float(rs[k]) for k in Residuals._fields))
        self.bootstrap: Optional[BootstrapSummary] = _bootstrap_summary(d["bootstrap"])
        self.intervals: Optional[Intervals] = _intervals(d)
        self.noise_model: Optional[dict] = (d["intervals"].get("noise_model")
                                            if d.get("intervals") else None)
        self.posterior: Optional[Posterior] = _posterior(d)
        self.spectrum: Optional[dict] = _spectrum(d, analysis.spectrum())
        self.warnings: list = list(d["warnings"])
        columns = analysis.estimates()
        if columns is None:
            self.estimates: Optional[np.ndarray] = None
        else:
            self.estimates = np.empty(len(columns[0]), dtype=ESTIMATES_DTYPE)
            for name, column in zip(ESTIMATES_DTYPE.names, columns):
                self.estimates[name] = column

    def ramp(self, times) -> np.ndarray:
        """The fitted ramp at ``times`` (any 1-D array-like, rounded to float32 as fit() rounds
        t), in float32: x1 up to t1, linear to x2 at t2, x2 after."""
        return self._analysis.ramp(_float32_array("times", times))

    def to_dict(self) -> dict:
        """The result with the keys of ``brelvan fit --json`` ("file" is None: the series came
        from arrays); numbers as the attributes hold them (float32 values exactly, the 64-bit
        ones as they are), None where the JSON holds null."""
        return _parse(self._json)

    def to_json(self) -> str:
        """The JSON line ``brelvan fit --json`` writes for the same series and choices, with
        "file" null (and the series' notes among the warnings only where fit() found them)."""
        return self._json

    @property
    def data(self) -> Tuple[np.ndarray, np.ndarray]:
        """The points of the fit interval (float32 times and values)."""
        return self._analysis.treg, self._analysis.xreg

    def plot(self, ax=None, *, legend=True, xlabel=None, ylabel=None, title=None,
             size="column", bands="calibrated", reverse_x=False):
        """Draws the command's summary figure with matplotlib: the data of the fit interval,
        the fitted ramp and its t1 and t2 with their calibrated 95 % intervals shaded
        (bands="bootstrap" or "both": the bootstrap's percentiles, hatched beside the calibrated
        ones with "both", and the envelope of the bootstrap ramps); without a bootstrap the data
        and the ramp.

        ax=None: a new figure of the command's --size ("column", 8.5 cm wide, "page", 17.8 cm,
        or (W, H) in cm), every text 8 pt, the histograms of the bootstrap t1 and t2 below and
        the legend above the data. Into a given Axes the data panel alone, its legend inside it
        where it covers least (legend=False: none). xlabel, ylabel and title as the command's
        (default "time", "value" and no title: arrays have no file name). reverse_x=True, as
        ``--reverse-x``: the time axis from large to small (ages with the younger end on the
        right), with or without ``age``. Returns the Axes of the data panel. ImportError when
        matplotlib is missing."""
        from ._plot import plot_result
        return plot_result(self, ax, legend=legend, xlabel=xlabel, ylabel=ylabel, title=title,
                           size=size, bands=bands, reverse_x=reverse_x)

    def plot_spectrum(self, ax=None, *, legend=True, title=None, size="column"):
        """Draws the residuals' spectrum (``fit(..., spectrum=True)``) with matplotlib on log-log
        axes, as ``brelvan fit --spectrum-plot``: the weighted residuals' periodogram, the mean
        periodogram of the series drawn from the intervals' noise model and their central 95 %
        shaded, both slopes in the legend.

        ax=None: a new figure of the command's --size, every text 8 pt, the legend above the
        panel; into a given Axes the legend inside it (legend=False: none). Returns the Axes.
        ValueError when the result has no spectrum; ImportError when matplotlib is missing."""
        from ._plot import plot_spectrum
        return plot_spectrum(self, ax, legend=legend, title=title, size=size)

    def table(self):
        """The fit as a pandas DataFrame of one row, the columns of ``brelvan fit --table``: nreg,
        each parameter with its 95 % interval (<p>, <p>_95_low, <p>_95_high: the calibrated
        interval where there is one, else the bootstrap's 2.5 and 97.5 % percentiles, nan
        where the data do not set a bound) and "intervals" naming which. ImportError when pandas
        is missing."""
        return _pandas().DataFrame([_table_row(self.to_dict())])

    def __repr__(self):
        lines = [f"<brelvan.Result n={self.n} nreg={self.nreg} "
                 f"interval=[{_short(self.interval[0])}, {_short(self.interval[1])}] "
                 f"noise={self.noise.kind} s1={_short(self.noise.s1)}>"]
        b, ci, post = self.bootstrap, self.intervals, self.posterior
        head = f"  {'':8} {'fit':>12}"
        if b is not None:
            head += f" {'bootstrap se':>13} {'2.5 %':>11} {'97.5 %':>11}"
        if ci is not None:
            head += f"   calibrated 95 % ({ci.method})"
        if post is not None:
            head += "   posterior median [95 %]"
        lines.append(head)
        for p in _PARAMETERS:
            row = f"  {p:8} {_short(getattr(self, p)):>12}"
            if b is not None:
                s = getattr(b, p)
                row += f" {_short(s.se):>13} {_short(s.p2_5):>11} {_short(s.p97_5):>11}"
            if ci is not None:
                lo, hi = getattr(ci.level95, p)
                row += f"   [{_short64(lo)}, {_short64(hi)}]"
            if post is not None:
                lo, hi = getattr(post.level95, p)
                row += (f"   {_short64(getattr(post.median, p))} "
                        f"[{_short64(lo)}, {_short64(hi)}]")
            lines.append(row)
        lines.append(f"  residuals std {_short(self.residuals.std)}, "
                     f"tau {_short64(self.residuals.tau)}")
        if b is not None:
            lines.append(f"  bootstrap B={b.B} l={b.l}{' (suggested)' if b.l_suggested else ''}"
                         f" seed={b.seed}")
        if post is not None:
            lines.append(f"  posterior edge mass {_short64(post.edge_mass.either)} "
                         f"(prior {_short64(post.edge_mass.prior)}), tau {post.tau}")
        if self.warnings:
            # Their texts were given once, as BrelvanWarning, when the fit was made.
            lines.append(f"  warnings: {len(self.warnings)} (their texts in .warnings)")
        return "\n".join(lines)


def _pandas():
    try:
        import pandas
    except ImportError as e:
        raise ImportError("table() needs pandas, which is not installed (Debian: apt-get install "
                          "python3-pandas, then a venv made with --system-site-packages sees "
                          "it)") from e
    return pandas


def _nan_of(v) -> float:
    return math.nan if v is None else float(v)


def _table_row(d: dict) -> dict:
    """One row of a fit's table from its dict (the JSON object of the command)."""
    row = {"name": d["name"]} if "name" in d else {}
    if "error" in d:
        row["error"] = d["error"]
        return row
    row["nreg"] = d["nreg"]
    i, b = d.get("intervals"), d.get("bootstrap")
    for p in _PARAMETERS:
        row[p] = _nan_of(d["fit"][p])
        if i is not None:
            lower, upper = i["95"][p]
        elif b is not None:
            lower, upper = b[p]["p2.5"], b[p]["p97.5"]
        else:
            lower = upper = None
        row[f"{p}_95_low"], row[f"{p}_95_high"] = _nan_of(lower), _nan_of(upper)
    row["intervals"] = (i["method"] if i is not None
                        else "bootstrap-percentile" if b is not None else "")
    return row


class Windows(list):
    """The windows of one record as :func:`fit_windows` gives them: a list of one dict per
    window with the keys of ``brelvan fit --windows --json`` (so ``w[0]["fit"]["t1"]`` reads as
    before), with the record it was cut from (``data``), the overview figure and a table."""

    def __init__(self, lines, t, x):
        super().__init__(lines)
        self.data = (t, x)

    @property
    def names(self) -> list:
        return [d["name"] for d in self]

    def to_dict(self) -> dict:
        """{"windows": [one dict per window]}, the numbers as the dicts hold them."""
        return {"windows": [dict(d) for d in self]}

    def table(self):
        """One row per window as a pandas DataFrame, the columns of ``brelvan fit --table``
        (name, nreg, each parameter with <p>_95_low and <p>_95_high, intervals; a window that
        failed has its "error" and nan elsewhere). ImportError when pandas is missing."""
        return _pandas().DataFrame([_table_row(d) for d in self])

    def plot(self, ax=None, *, legend=True, xlabel=None, ylabel=None, title=None,
             size="column", bands="calibrated", reverse_x=False):
        """The overview figure of ``brelvan fit --windows --plot``: the record, each window's
        ramp over the times it covers, its t1 and t2 95 % intervals shaded (calibrated, or
        bands="bootstrap"), its name above; the arguments as :meth:`Result.plot`'s. Returns the
        Axes."""
        from ._plot import plot_windows
        return plot_windows(self, ax, legend=legend, xlabel=xlabel, ylabel=ylabel, title=title,
                            size=size, bands=bands, reverse_x=reverse_x)

    def __repr__(self):
        return f"<brelvan.Windows {len(self)}: {', '.join(self.names)}>"


_LAG_PARTS = ("t1", "t2", "midpoint")


def _lag_columns(name, lag: dict) -> dict:
    row = {}
    for q in _LAG_PARTS:
        l = lag[q]
        row[q] = _nan_of(l["estimate"])
        row[f"{q}_median"] = _nan_of(l["median"])
        for level in ("90", "95"):
            row[f"{q}_{level}_low"], row[f"{q}_{level}_high"] = (_nan_of(v) for v in l[level])
        row[f"{q}_p_negative"] = _nan_of(l["p_negative"])
    return {"name": name, **row}


class Lags(list):
    """The lags as :func:`lag` gives them: a list of the command's JSON Lines as dicts, one per
    event and, with several, the closing {"combined": ...} (so ``lags[0]["lag"]["t1"]`` reads as
    before), with the events and the combined lag apart, the lag figure and a table."""

    @property
    def events(self) -> list:
        return [d for d in self if "combined" not in d]

    @property
    def combined(self) -> Optional[dict]:
        """The combined lags ({"rule", "events", RULE: {...}, ...}), None with one event."""
        return next((d["combined"] for d in self if "combined" in d), None)

    def to_dict(self) -> dict:
        """{"events": [one dict per event], "combined": {...} or None}."""
        return {"events": [dict(d) for d in self.events], "combined": self.combined}

    def table(self):
        """One row per event, and the combined lag last, as a pandas DataFrame: name,
        resampling, and for t1, t2 and the midpoint the estimate, the median, the 90 and 95 %
        intervals (<q>_90_low, ...) and the probability of a negative lag (<q>_p_negative); an
        event that failed has its "error". ImportError when pandas is missing."""
        rows = []
        for e in self.events:
            if "error" in e:
                rows.append({"name": e["name"], "error": e["error"]})
            else:
                rows.append({**_lag_columns(e["name"], e["lag"]), "resampling": e["resampling"]})
        c = self.combined
        if c is not None:
            rows.append({**_lag_columns(f"{c['rule']} of {c['events']}", c[c["rule"]]),
                         "resampling": "combined"})
        return _pandas().DataFrame(rows)

    def plot(self, ax=None, *, legend=True, xlabel=None, title=None, size="column",
             names=("A", "B"), unit=None, parameter="t1"):
        """The lag figure of ``brelvan lag --plot``: each event's lag of parameter ("t1", "t2"
        or "midpoint") B minus A as a point with its 90 % interval, the combined lag below, a
        line at zero; names=(A, B) name the proxies and unit the times' unit on the axis. The
        other arguments as :meth:`Result.plot`'s. Returns the Axes."""
        if parameter not in _LAG_PARTS:
            raise ValueError(f"parameter = {parameter!r} is none of 't1', 't2' and 'midpoint'")
        from ._plot import plot_lags
        return plot_lags(self, ax, legend=legend, xlabel=xlabel, title=title, size=size,
                         names=tuple(names), unit=unit, parameter=parameter)

    def __repr__(self):
        c = self.combined
        return (f"<brelvan.Lags {len(self.events)} events"
                + (f", combined by {c['rule']} over {c['events']}" if c else "") + ">")


# ---- Arguments ----

def _float32_array(name: str, values) -> np.ndarray:
    """values as a 1-D float32 array: float32 as it is, float64 rounded once to nearest,
    integers through float64 (as the loader reads a decimal), values beyond float32's range
    becoming infinite (and so left out)."""
    try:
        a = np.asarray(values)
    except (TypeError, ValueError) as e:
        raise ValueError(f"{name} cannot be read as an array of numbers: {e}") from None
    if a.ndim != 1:
        raise ValueError(f"{name} must be one-dimensional, not of shape {a.shape}")
    if a.dtype == np.float32:
        return np.ascontiguousarray(a)
    if a.dtype.kind in "Mm":
        raise ValueError(f"{name} holds dates or durations ({a.dtype}): give them as numbers, "
                         f"such as years")
    if a.dtype.kind in "bc":
        raise ValueError(f"{name} must hold real numbers, not {a.dtype}")
    if a.dtype != np.float64:
        try:
            a = a.astype(np.float64)
        except (TypeError, ValueError):
            raise ValueError(f"{name} must hold real numbers, not {a.dtype} values") from None
    with np.errstate(over="ignore"):
        return a.astype(np.float32)


def _real(name: str, v) -> float:
    if isinstance(v, bool) or not isinstance(v, numbers.Real):
        raise TypeError(f"{name} must be a real number, not {type(v).__name__}")
    return float(v)


def _bounds(name: str, v) -> Optional[Tuple[float, float]]:
    """A pair (lower, upper) of real numbers, lower <= upper as float32, neither nan."""
    if v is None:
        return None
    try:
        lower, upper = v
    except (TypeError, ValueError):
        raise ValueError(f"{name} must be a pair (lower, upper), not {v!r}") from None
    lower, upper = _real(name, lower), _real(name, upper)
    if math.isnan(lower) or math.isnan(upper):
        raise ValueError(f"{name}: a bound of ({lower}, {upper}) is not a number")
    if np.float32(lower) > np.float32(upper):
        raise ValueError(f"{name}: the lower bound {lower} exceeds the upper bound {upper}")
    return lower, upper


def _whole(name: str, v, lowest: int, allow_none=True) -> Optional[int]:
    if v is None and allow_none:
        return None
    if isinstance(v, bool) or not isinstance(v, numbers.Integral):
        raise TypeError(f"{name} must be a whole number, not {type(v).__name__}")
    v = int(v)
    if v < lowest or v > 2**31 - 1:
        raise ValueError(f"{name} = {v} is not a whole number from {lowest} to {2**31 - 1}")
    return v


def fit(t, x, *, interval: Optional[Tuple[float, float]] = None,
        sd: Union[str, float, Tuple[float, float, float, float]] = "auto",
        t1: Optional[Tuple[float, float]] = None, t2: Optional[Tuple[float, float]] = None,
        bootstrap: int = 1000, block: Optional[int] = None, seed: Optional[int] = None,
        threads: Optional[int] = None, intervals=True, noise_model: str = "auto",
        estimator: str = "lsq", missing=None, age: bool = False, ages=None, age_error=None,
        age_error_mce=None, members: Optional[int] = None, spectrum: bool = False) -> Result:
    """Fits the ramp to the series (t, x), examines the residuals and runs the block bootstrap.

    The same analysis as ``brelvan fit`` with the same choices, to the bit.

    Parameters
    ----------
    t, x : 1-D array-likes of equal length (numpy arrays, lists, pandas Series)
        Times and values. Rounded once to the nearest float32 unless they are float32 already
        (see the module's help). The times must not decrease, or must not increase from first
        to last (ages, depths): then the series is taken in reverse order with a note. A pair
        whose value is not finite, or whose time is infinite, is left out with a
        :class:`BrelvanWarning`; a time that is nan is refused.
    interval : (tl, tr), optional
        The fit interval; default the whole series. Bounds beyond the series are taken as its
        ends. At least 4 points must lie inside.
    sd : "auto", float or (t1s, s1, t2s, s2)
        The noise standard deviation of every point. "auto" (the default): the constant that
        makes the weighted residuals' standard deviation 1, unless the residuals' spread after
        t2 differs from that before t1 at the 1 % level: then the ramp is fitted again with the
        standard deviation as a ramp from the two sides (``Result.noise.model`` "ramp", its s1
        and s2, ``Result.noise.spread_test`` and a warning say so). A float: that constant. A
        4-tuple: a ramp, s1 up to t1s, s2 from t2s on, linear between (t1s <= t2s, s1, s2 > 0).
    t1, t2 : (lower, upper), optional
        The search ranges of the change points; default the whole interval. Clamped to the
        interval; (v, v) fixes the change point at the data time v.
    bootstrap : int
        Resamples of the block bootstrap (default 1000); 0: none; 1 is refused.
    block : int, optional
        The block length, 0 < block < nreg; default suggested from the residuals' persistence
        time tau.
    seed : int, optional
        Start of the random generator, 1 to 2147483646; default the program's, 286761062.
    threads : int, optional
        Threads of the bootstrap; the numbers do not depend on it. Default BRELVAN_THREADS or
        all hardware threads. The bootstrap runs without the GIL, so other Python threads go on;
        Ctrl-C stops it, and the calibrated intervals, with KeyboardInterrupt.
    intervals : bool or str
        Calibrated 95 % and 90 % intervals beside the bootstrap, made only with a bootstrap, as
        ``brelvan fit --intervals``: True or "auto" (the default), "fixed" (one critical value
        per parameter, three to four times cheaper, for very long series), False or "none".
    noise_model : str
        The noise of the calibrated intervals' simulated world, as ``brelvan fit
        --noise-model``: "auto" (the default: chosen by BIC among AR(1), a power law and a
        damped oscillator), "ar1", "power-law" or "oscillator" (:attr:`Result.noise_model`;
        docs/intervals.md).
    estimator : str
        "lsq" (the default): the least-squares fit alone; "posterior": also the exact posterior
        of the ramp on the search grid, as ``brelvan fit --estimator posterior``
        (:attr:`Result.posterior`; docs/posterior.md). Its cost grows with the pairs of the
        search rectangle.
    missing : float or list of floats, optional
        Values that mark a missing measurement (such as -999), compared as float32: pairs whose
        value equals one are left out with a note, as ``brelvan fit --missing``.
    age : bool
        The times are ages (larger is older), as ``brelvan fit --age``: :attr:`Result.start` is
        then the older end of the ramp, t2, and the JSON has "age" and "start"/"end".
    ages : path, (depth, ages) or 2-D array, optional
        An age model, as ``brelvan fit --ages``: t holds depths and every member of the
        ensemble is fitted with its share of the resamples (docs/ages.md). A path of an ensemble
        CSV; a pair (depth, ages) with ages of shape (len(depth), members); or a 2-D array (or
        pandas DataFrame) laid out as the file, the depth first and one member per column.
        Members whose ages turn back or are not finite are left out and counted.
    age_error, age_error_mce : 1-D array-like, optional
        A counting error instead (``--age-error``, ``--age-error-mce``): t holds the counted
        ages and this the 1-sigma error (or the maximum counting error, read as 2 sigma) of
        each; ``members`` scales are drawn from it as the command draws them.
    members : int, optional
        With age_error or age_error_mce: the age scales drawn (default 1000), as
        ``--members``; refused without a counting error.
    spectrum : bool
        Also the residuals' spectrum beside the spectra of 200 series drawn from the calibrated
        intervals' noise model, as ``brelvan fit --spectrum``: :attr:`Result.spectrum`,
        :meth:`Result.plot_spectrum`, "spectrum_slope" in the JSON and a warning when the model
        does not reproduce the residuals' slope. Needs a bootstrap and the calibrated intervals.

    Returns
    -------
    Result

    Raises
    ------
    ValueError
        Unequal lengths, fewer than 4 usable points, times that decrease, a time that is nan,
        an interval with fewer than 4 points, a search rectangle without a pair t1 < t2, an
        unusable standard deviation, a block length, seed or resample count out of range, an
        estimator other than "lsq" and "posterior", the posterior of an interval with tied
        times; the standard deviation "auto" on 4 or 5 points, which leave no spread to take it
        from.
    MemoryError
        Before anything is allocated, an analysis (mostly its resamples) estimated to need more
        memory than the machine has or the process's limits allow; the message names
        ``bootstrap=`` and both amounts.
    TypeError
        An argument of the wrong type.
    """
    t = _float32_array("t", t)
    x = _float32_array("x", x)
    choices = _choices(interval, sd, t1, t2, bootstrap, block, seed, threads, intervals,
                       noise_model)
    if not isinstance(age, (bool, np.bool_)):
        raise TypeError(f"age must be True or False, not {type(age).__name__}")
    if not isinstance(spectrum, (bool, np.bool_)):
        raise TypeError(f"spectrum must be True or False, not {type(spectrum).__name__}")
    model = _age_model(ages, age_error, age_error_mce, members, [len(t)])
    if model is not None and spectrum:
        raise ValueError("spectrum=True with an age model: every age scale has residuals of its "
                         "own; fit the spectrum on one scale (without ages=/age_error=)")
    if spectrum and (choices[6] == 0 or choices[10] == "none"):
        raise ValueError("spectrum=True: the residuals' spectrum is held against the calibrated "
                         "intervals' noise model: it needs a bootstrap and intervals")
    if model is None:
        analysis = _brelvan.analyse(t, x, *choices, _estimator(estimator), _missing(missing),
                                    spectrum=bool(spectrum))
        result = Result(analysis, ages=bool(age))
    else:
        analysis, age_json = _brelvan.analyse_ages(t, x, *choices, _estimator(estimator),
                                                   _missing(missing), *model)
        result = Result(analysis, ages=bool(age), age_model=age_json)
    _warn(result.warnings)
    return result


def _age_model(ages, age_error, age_error_mce, members, lengths):
    """The age model of fit(), fit_windows() and lag() checked and as the compiled half takes
    it: (ensemble or None, errors per series or None, read as a maximum counting error,
    members); None without one. lengths: of each series' times, which the errors match."""
    errors, mce = age_error, False
    if age_error_mce is not None:
        if age_error is not None:
            raise ValueError("age_error and age_error_mce exclude each other: give the errors once")
        errors, mce = age_error_mce, True
    if members is not None and errors is None:
        raise ValueError("members: the members are drawn from a counting error; it needs "
                         "age_error or age_error_mce (an ensemble gives its own)")
    if ages is not None and errors is not None:
        raise ValueError("ages and age_error exclude each other: an ensemble or a counting error")
    if ages is None and errors is None:
        return None
    count = _whole("members", members, 1)
    count = 1000 if count is None else count
    if count > 1000000:
        raise ValueError(f"members = {count} is more than 1000000")
    if errors is not None:
        name = "age_error_mce" if mce else "age_error"
        per_series = [errors] if len(lengths) == 1 else list(errors)
        if len(per_series) != len(lengths):
            raise ValueError(f"{name}: one array of errors per series, (errors of A, errors of B)")
        arrays = []
        for e, n in zip(per_series, lengths):
            a = _float32_array(name, e)
            if len(a) != n:
                raise ValueError(f"{name} has {len(a)} errors for {n} times: one per time")
            arrays.append(a * np.float32(0.5) if mce else a)
        return None, arrays, mce, count
    if isinstance(ages, (str, bytes, os.PathLike)):
        path = os.fspath(ages)
        if isinstance(path, bytes):
            path = os.fsdecode(path)
        if not os.path.exists(path):
            raise FileNotFoundError(2, "No such file or directory", path)
        ensemble = _brelvan.age_model_file(path)
    else:
        if isinstance(ages, tuple) and len(ages) == 2:
            depth, table = ages
            depth = np.asarray(depth, dtype=np.float64)
            table = np.asarray(table, dtype=np.float64)
        else:
            table = np.asarray(ages.to_numpy() if hasattr(ages, "to_numpy") else ages,
                               dtype=np.float64)
            if table.ndim != 2 or table.shape[1] < 2:
                raise ValueError("ages as an array is laid out as the file: the depth, then one "
                                 "column per member (2-D, at least 2 columns)")
            depth, table = table[:, 0], table[:, 1:]
        ensemble = _brelvan.age_model_arrays(np.ascontiguousarray(depth),
                                             np.ascontiguousarray(table))
    if ensemble.not_monotonic + ensemble.incomplete > 0:
        _warn([f"the age model: {ensemble.not_monotonic} members left out as not monotonic in "
               f"depth, {ensemble.incomplete} with missing ages; {ensemble.members} used"],
              stacklevel=4)
    return ensemble, None, False, count


_NOISE_MODELS = ("auto", "ar1", "power-law", "oscillator")


def _choices(interval, sd, t1, t2, bootstrap, block, seed, threads, intervals,
             noise_model="auto"):
    """The choices of fit() checked and in the order the compiled half takes them."""
    if not isinstance(noise_model, str):
        raise TypeError(f"noise_model must be one of {', '.join(map(repr, _NOISE_MODELS))}, "
                        f"not {type(noise_model).__name__}")
    if noise_model not in _NOISE_MODELS:
        raise ValueError(f"noise_model = {noise_model!r} is none of "
                         f"{', '.join(map(repr, _NOISE_MODELS))}")
    interval = _bounds("interval", interval)
    t1 = _bounds("t1", t1)
    t2 = _bounds("t2", t2)
    noise, sd_value, sd_ramp = "auto", 0.0, None
    if isinstance(sd, str):
        if sd != "auto":
            raise ValueError(f"sd must be 'auto', a number or (t1s, s1, t2s, s2), not {sd!r}")
    elif isinstance(sd, numbers.Real) and not isinstance(sd, bool):
        noise, sd_value = "constant", float(sd)
    else:
        try:
            items = tuple(sd)
        except TypeError:
            raise TypeError(f"sd must be 'auto', a number or (t1s, s1, t2s, s2), "
                            f"not {type(sd).__name__}") from None
        if len(items) != 4:
            raise ValueError(f"sd as a ramp is (t1s, s1, t2s, s2): 4 numbers, not {len(items)}")
        noise, sd_ramp = "ramp", tuple(_real("sd", v) for v in items)
    bootstrap = _whole("bootstrap", bootstrap, 0, allow_none=False)
    if bootstrap == 1:
        raise ValueError("bootstrap = 1: one resample gives no standard error (0: none, or 2 on)")
    block = _whole("block", block, 1)
    seed = _whole("seed", seed, 1)
    if seed is not None and seed > 2147483646:
        raise ValueError(f"seed = {seed} is not a whole number from 1 to 2147483646")
    threads = _whole("threads", threads, 1)
    if isinstance(intervals, (bool, np.bool_)):
        intervals = "auto" if intervals else "none"
    elif not isinstance(intervals, str):
        raise TypeError(f"intervals must be True, False, 'auto', 'fixed' or 'none', not "
                        f"{type(intervals).__name__}")
    elif intervals not in ("auto", "fixed", "none"):
        raise ValueError(f"intervals = {intervals!r} is none of 'auto', 'fixed' and 'none'")
    if threads is None:
        threads, warning = _brelvan.default_threads()
        if warning:
            _warn([warning], stacklevel=4)
    return (interval, noise, sd_value, sd_ramp, t1, t2, bootstrap, block,
            float(DEFAULT_SEED if seed is None else seed), threads, intervals, noise_model)


def _estimator(estimator) -> str:
    """The estimator of fit(), fit_windows() and lag() checked: "lsq" or "posterior"."""
    if not isinstance(estimator, str):
        raise TypeError(f"estimator must be 'lsq' or 'posterior', not {type(estimator).__name__}")
    if estimator not in ("lsq", "posterior"):
        raise ValueError(f"estimator = {estimator!r} is neither 'lsq' nor 'posterior'")
    return estimator


def _utf8(what: str, text: str) -> None:
    """Refuses a str that has no UTF-8 form: a lone surrogate (half of a UTF-16 pair, or a byte
    that os.fsdecode could not decode) cannot go into the JSON or to the engine."""
    try:
        text.encode("utf-8")
    except UnicodeEncodeError as e:
        bad = text[e.start]
        raise ValueError(f"{what} {text!r} holds a lone surrogate U+{ord(bad):04X} at position "
                         f"{e.start}, which is not text: give the name as valid Unicode") from None


def _same_length(tn: str, t: np.ndarray, xn: str, x: np.ndarray) -> None:
    if len(t) != len(x):
        raise ValueError(f"{tn} and {xn} differ in length: {len(t)} times, {len(x)} values")


def _absent(v) -> bool:
    return v is None or (isinstance(v, numbers.Real) and not isinstance(v, bool) and math.isnan(v))


def _windows(windows) -> list:
    """Windows as mappings (or a pandas DataFrame) with the columns of a windows table: name,
    from, to and optionally t1_from, t1_to, t2_from, t2_to (or t1, t2 as pairs) and sd (a
    number or "auto"); None or nan is an empty cell."""
    if hasattr(windows, "to_dict"):
        windows = windows.to_dict("records")
    out, names = [], set()
    for i, w in enumerate(windows):
        try:
            raw = w["name"]
            span = _bounds(f"windows[{i}] from, to", (w["from"], w["to"]))
        except KeyError as e:
            raise ValueError(f"windows[{i}] has no {e.args[0]!r}: name, from and to are needed") from None
        # None and nan are empty cells here as everywhere else, not the names "None" and "nan".
        if _absent(raw):
            raise ValueError(f"windows[{i}]: the name is empty ({raw!r}); every window needs one")
        name = str(raw)
        if not name:
            raise ValueError(f"windows[{i}]: the name is empty")
        _utf8(f"windows[{i}] name", name)
        if name in names:
            raise ValueError(f"windows[{i}]: the name {name!r} is used twice")
        names.add(name)
        ranges = []
        for p in ("t1", "t2"):
            pair = w.get(p)
            if pair is None and (not _absent(w.get(p + "_from")) or not _absent(w.get(p + "_to"))):
                pair = (w.get(p + "_from"), w.get(p + "_to"))
                if _absent(pair[0]) or _absent(pair[1]):
                    raise ValueError(f"windows[{i}] {name!r}: {p}_from and {p}_to go together")
            ranges.append(_bounds(f"windows[{i}] {p}", pair))
        sd = w.get("sd")
        noise, sd_value = "", 0.0
        if isinstance(sd, str):
            if sd != "auto":
                raise ValueError(f"windows[{i}] {name!r}: sd must be a number or 'auto', not {sd!r}")
            noise = "auto"
        elif not _absent(sd):
            noise, sd_value = "constant", _real(f"windows[{i}] sd", sd)
            if not (0.0 < sd_value < math.inf):
                raise ValueError(f"windows[{i}] {name!r}: sd = {sd!r} is not a usable standard deviation")
        out.append((name, span, ranges[0], ranges[1], noise, sd_value))
    if not out:
        raise ValueError("there are no windows")
    return out


def fit_windows(t, x, windows, *, sd="auto", t1=None, t2=None, bootstrap: int = 1000,
                block=None, seed=None, threads=None, intervals=True,
                noise_model: str = "auto", estimator: str = "lsq",
                missing=None, ages=None, age_error=None, age_error_mce=None,
                members=None) -> "Windows":
    """Fits every window of one record, as ``brelvan fit SERIES --windows FILE`` does.

    windows: mappings (or a pandas DataFrame) with name, from, to and optionally t1_from, t1_to,
    t2_from, t2_to (or t1 and t2 as pairs) and sd; None or nan leaves the choice given here.
    Each window is the series cut to from <= t <= to, analysed to the bit as fit() analyses
    those points. Returns :class:`Windows`, a list of one dict per window with the keys of the
    command's JSON object and "name" first ("file" None), with .plot(), .table() and
    .to_dict(); a window that cannot be analysed has an "error" (also given as
    a BrelvanWarning) and the others go on. The other arguments are fit()'s; with
    estimator="posterior" every window's dict has the "posterior" of the command's JSON.
    With ages= or age_error= (as fit() takes them) the windows are in age: every member fits
    the whole record within each window, and each window's dict has the "age_model".
    """
    t = _float32_array("t", t)
    x = _float32_array("x", x)
    window_rows = _windows(windows)
    choices = _choices(None, sd, t1, t2, bootstrap, block, seed, threads, intervals,
                       noise_model)
    model = _age_model(ages, age_error, age_error_mce, members, [len(t)])
    lines = [_parse(line) for line in
             _brelvan.fit_windows(t, x, window_rows, *choices, _estimator(estimator),
                                  _missing(missing), *(model or (None, None, False, 1000)))]
    for d in lines:
        _warn([f"window {d['name']}: {w}" for w in d.get("warnings", [])] +
              ([d["error"]] if "error" in d else []))
    return Windows(lines, t, x)


def lag(ta, xa, tb, xb, windows=None, *, age: bool = False, combine: str = "mean",
        interval=None, sd="auto", t1=None,
        t2=None, bootstrap: int = 1000, block=None, seed=None, threads=None,
        intervals=True, noise_model: str = "auto", estimator: str = "lsq",
        missing=None, ages=None, age_error=None, age_error_mce=None,
        members=None) -> "Lags":
    """The lags B minus A of t1, t2 and the midpoint, as ``brelvan lag`` gives them.

    Both series are fitted once, or in every window (as fit_windows takes them), with fit()'s
    choices, and bootstrapped: jointly (the same blocks) when the two fits cover exactly the
    same times, else independently. Returns :class:`Lags` (with .plot(), .table(), .to_dict(),
    .events and .combined), a list of the command's JSON Lines as dicts: one per event
    {"name", "a", "b", "resampling", "lag": {"t1", "t2", "midpoint"}}, each lag with
    "estimate", "median", "90", "95", "p_negative" and "precedes"; with several windows a last
    {"combined": {"rule", "events", RULE, "median_of_events"}}, the lags under the key of the
    rule (with "assumes" for the product). combine: "mean" (the mean over events, its k-th
    resample the mean of the events' k-th), "product" (the normalised product of the events'
    lag densities, which assumes one common lag) or "median" (the median of the events' median
    lags, its k-th resample the median of the events' k-th); see docs/lags.md. age=True: the
    times are ages (larger is older), which changes the "precedes" fields only.
    estimator="posterior": every lag the exact difference of the two series' posteriors with
    tau fixed at its estimate, narrowed by the share of its variance that the noise the two
    share cancels ("lag_method" and "lag_noise" say how), combined by the same rules over the
    events' distributions, as ``brelvan lag --estimator posterior``; then bootstrap may be 0.
    With "lsq" bootstrap must be 2 or more.
    ages= (as fit() takes it): ta and tb are depths of one core and both go onto every member's
    ages, as ``brelvan lag --ages``; age_error= / age_error_mce= a pair (errors of A, errors of
    B) of a counting error shared by both. Each event then has the "age_model" of its lags (fit,
    ages and total intervals) and each side its own; the lag combined over windows is that of
    the pooled resamples.
    """
    ta, xa = _float32_array("ta", ta), _float32_array("xa", xa)
    tb, xb = _float32_array("tb", tb), _float32_array("xb", xb)
    _same_length("ta", ta, "xa", xa)
    _same_length("tb", tb, "xb", xb)
    window_rows = None if windows is None else _windows(windows)
    if window_rows is not None and interval is not None:
        raise ValueError("the windows give the intervals: interval and windows exclude each other")
    if not isinstance(age, (bool, np.bool_)):
        raise TypeError(f"age must be True or False, not {type(age).__name__}")
    if not isinstance(combine, str):
        raise TypeError(f"combine must be 'mean', 'product' or 'median', not {type(combine).__name__}")
    if combine not in ("mean", "product", "median"):
        raise ValueError(f"combine = {combine!r} is none of 'mean', 'product' and 'median'")
    estimator = _estimator(estimator)
    choices = _choices(interval, sd, t1, t2, bootstrap, block, seed, threads, intervals,
                       noise_model)
    if choices[6] == 0 and estimator != "posterior":
        raise ValueError("bootstrap = 0: the least-squares lags need a bootstrap (2 or more "
                         "resamples); the posterior's need none")
    model = _age_model(ages, age_error, age_error_mce, members, [len(ta), len(tb)])
    lines = [_parse_lag(line) for line in _brelvan.lag(ta, xa, tb, xb, window_rows, bool(age),
                                                       combine, *choices, estimator,
                                                       _missing(missing),
                                                       *(model or (None, None, False, 1000)))]
    for d in lines:
        if "error" in d:
            _warn([f"window {d['name']}: {d['error']}"])
    return Lags(lines)


def _columns(columns) -> Tuple[str, str]:
    """columns as the reader takes them: (time, value), each a header name or a 1-based column
    number, or the command's "T,X"; None for columns 1 and 2."""
    if columns is None:
        return "", ""
    if isinstance(columns, str):
        parts = columns.split(",")
        if len(parts) != 2 or not all(parts):
            raise ValueError(f"columns = {columns!r} is not two columns 'T,X' (header names or "
                             f"1-based numbers); give a pair (time, value) for names with commas")
        return parts[0], parts[1]
    try:
        time, value = columns
    except (TypeError, ValueError):
        raise ValueError(f"columns must be a pair (time, value), not {columns!r}") from None
    out = []
    for role, c in (("time", time), ("value", value)):
        if isinstance(c, bool) or not isinstance(c, (str, numbers.Integral)):
            raise TypeError(f"the {role} column must be a header name or a 1-based number, "
                            f"not {type(c).__name__}")
        if isinstance(c, numbers.Integral):
            if c < 1:
                raise ValueError(f"the {role} column is {c}, but columns are numbered from 1")
            c = str(int(c))
        elif not c:
            raise ValueError(f"the {role} column's name is empty")
        out.append(c)
    return out[0], out[1]


def _missing(missing) -> list:
    """The missing-value markers: None, one real number or a list of them, each finite."""
    if missing is None:
        return []
    items = [missing] if isinstance(missing, numbers.Real) else missing
    try:
        items = list(items)
    except TypeError:
        raise TypeError(f"missing must be a number or a list of numbers, not "
                        f"{type(missing).__name__}") from None
    out = []
    for v in items:
        v = _real("missing", v)
        if not math.isfinite(v):
            raise ValueError(f"missing = {v}: a marker must be a finite number")
        out.append(v)
    return out


def load(path: Union[str, os.PathLike], columns=None, *, missing=None) -> Series:
    """Reads a series table as ``brelvan fit`` does: a time and a value per line, a header line
    and comments skipped, a leading ``/* ... */`` metadata block skipped, fields separated by
    blanks, tabs, commas or semicolons (in a file whose header holds a tab, by tabs alone, so
    that names such as "Age [ka BP]" keep their blanks), a line without a value left out, times
    decreasing throughout read in reverse order.

    columns: (time, value), each a header name or a 1-based column number (or the command's
    "T,X"); default the first two columns. missing: a value, or a list of values, that mark a
    missing measurement (-999): lines whose value equals one are left out.

    Returns (t, x, notes): float32 arrays in increasing time order and the reader's notes, each
    also given as a :class:`BrelvanWarning`. A file that cannot be read or analysed (times out
    of order, fewer than 4 points, a column not in the header, UTF-16 text, ...) raises
    ValueError naming the cause; a missing one FileNotFoundError."""
    path = os.fspath(path)
    if isinstance(path, bytes):
        path = os.fsdecode(path)
    if not os.path.exists(path):
        raise FileNotFoundError(2, "No such file or directory", path)
    time_column, value_column = _columns(columns)
    t, x, notes = _brelvan.load(path, time_column, value_column, _missing(missing))
    _warn(notes)
    return Series(t, x, list(notes))
