from os import PathLike
from typing import Any, Literal, NamedTuple, Optional, Sequence, Tuple, Union

import numpy as np
import numpy.typing as npt

__version__: str
ESTIMATES_DTYPE: np.dtype
DEFAULT_SEED: int

ArrayLike = npt.ArrayLike
Pair = Tuple[float, float]
IntervalsChoice = Union[bool, Literal["auto", "fixed", "none"]]
EstimatorChoice = Literal["lsq", "posterior"]
# An age model: an ensemble CSV's path, (depth, ages) with ages depths x members, or a 2-D array
# (or DataFrame) laid out as the file (depth first, a member per column).
AgesChoice = Union[None, str, PathLike[str], Tuple[ArrayLike, ArrayLike], ArrayLike]
SizeChoice = Union[Literal["column", "page"], Tuple[float, float]]
BandsChoice = Literal["calibrated", "bootstrap", "both"]
SdChoice = Union[str, float, Tuple[float, float, float, float]]  # "auto", a constant or a ramp
MissingChoice = Union[None, float, Sequence[float]]  # the markers of missing values
NoiseModelChoice = Literal["auto", "ar1", "power-law", "oscillator"]

class BrelvanWarning(UserWarning): ...

class Series(NamedTuple):
    t: npt.NDArray[np.float32]
    x: npt.NDArray[np.float32]
    notes: list[str]

class Transition(NamedTuple):
    parameter: str
    time: float
    level: float

class Noise(NamedTuple):
    kind: str
    t1s: float
    s1: float
    t2s: float
    s2: float
    model: Literal["constant", "ramp"] = "constant"
    spread_test: Optional[dict[str, Any]] = None

class Rectangle(NamedTuple):
    t1: Pair
    t2: Pair
    i1: Tuple[int, int]
    i2: Tuple[int, int]

class Residuals(NamedTuple):
    mean: float
    std: float
    standard_error: float
    a: float
    tau: float

class Summary(NamedTuple):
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

class BootstrapSummary(NamedTuple):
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

class IntervalSet(NamedTuple):
    t1: Pair
    x1: Pair
    t2: Pair
    x2: Pair
    duration: Pair
    midpoint: Pair

class Intervals(NamedTuple):
    method: str
    level95: IntervalSet
    level90: IntervalSet

class Medians(NamedTuple):
    t1: float
    x1: float
    t2: float
    x2: float
    duration: float
    midpoint: float

class EdgeMass(NamedTuple):
    t1: float
    t2: float
    either: float
    prior: float

class Posterior(NamedTuple):
    method: str
    tau: str
    median: Medians
    level95: IntervalSet
    level90: IntervalSet
    edge_mass: EdgeMass

class Result:
    version: str
    n: int
    nreg: int
    interval: Pair
    noise: Noise
    rectangle: Rectangle
    t1: float
    x1: float
    t2: float
    x2: float
    ssqwn: float
    ssqwns: float
    duration: float
    midpoint: float
    age: bool
    start: Transition
    end: Transition
    residuals: Residuals
    bootstrap: Optional[BootstrapSummary]
    intervals: Optional[Intervals]
    noise_model: Optional[dict[str, Any]]
    posterior: Optional[Posterior]
    age_model: Optional[dict[str, Any]]
    spectrum: Optional[dict[str, Any]]
    warnings: list[str]
    estimates: Optional[np.ndarray]
    @property
    def data(self) -> Tuple[npt.NDArray[np.float32], npt.NDArray[np.float32]]: ...
    def ramp(self, times: ArrayLike) -> npt.NDArray[np.float32]: ...
    def to_dict(self) -> dict[str, Any]: ...
    def to_json(self) -> str: ...
    def plot(
        self,
        ax: Any = None,
        *,
        legend: bool = True,
        xlabel: Optional[str] = None,
        ylabel: Optional[str] = None,
        title: Optional[str] = None,
        size: SizeChoice = "column",
        bands: BandsChoice = "calibrated",
        reverse_x: bool = False,
    ) -> Any: ...
    def plot_spectrum(
        self,
        ax: Any = None,
        *,
        legend: bool = True,
        title: Optional[str] = None,
        size: SizeChoice = "column",
    ) -> Any: ...
    def table(self) -> Any: ...

class Windows(list[dict[str, Any]]):
    data: Tuple[npt.NDArray[np.float32], npt.NDArray[np.float32]]
    @property
    def names(self) -> list[str]: ...
    def to_dict(self) -> dict[str, Any]: ...
    def table(self) -> Any: ...
    def plot(
        self,
        ax: Any = None,
        *,
        legend: bool = True,
        xlabel: Optional[str] = None,
        ylabel: Optional[str] = None,
        title: Optional[str] = None,
        size: SizeChoice = "column",
        bands: BandsChoice = "calibrated",
        reverse_x: bool = False,
    ) -> Any: ...

class Lags(list[dict[str, Any]]):
    @property
    def events(self) -> list[dict[str, Any]]: ...
    @property
    def combined(self) -> Optional[dict[str, Any]]: ...
    def to_dict(self) -> dict[str, Any]: ...
    def table(self) -> Any: ...
    def plot(
        self,
        ax: Any = None,
        *,
        legend: bool = True,
        xlabel: Optional[str] = None,
        title: Optional[str] = None,
        size: SizeChoice = "column",
        names: Tuple[str, str] = ("A", "B"),
        unit: Optional[str] = None,
        parameter: Literal["t1", "t2", "midpoint"] = "t1",
    ) -> Any: ...

def fit(
    t: ArrayLike,
    x: ArrayLike,
    *,
    interval: Optional[Pair] = None,
    sd: SdChoice = "auto",
    t1: Optional[Pair] = None,
    t2: Optional[Pair] = None,
    bootstrap: int = 1000,
    block: Optional[int] = None,
    seed: Optional[int] = None,
    threads: Optional[int] = None,
    intervals: IntervalsChoice = True,
    noise_model: NoiseModelChoice = "auto",
    estimator: EstimatorChoice = "lsq",
    missing: MissingChoice = None,
    age: bool = False,
    ages: AgesChoice = None,
    age_error: Optional[ArrayLike] = None,
    age_error_mce: Optional[ArrayLike] = None,
    members: Optional[int] = None,
    spectrum: bool = False,
) -> Result: ...
def load(
    path: Union[str, PathLike[str]],
    columns: Union[None, str, Tuple[Union[str, int], Union[str, int]]] = None,
    *,
    missing: MissingChoice = None,
) -> Series: ...
def fit_windows(
    t: ArrayLike,
    x: ArrayLike,
    windows: Any,
    *,
    sd: SdChoice = "auto",
    t1: Optional[Pair] = None,
    t2: Optional[Pair] = None,
    bootstrap: int = 1000,
    block: Optional[int] = None,
    seed: Optional[int] = None,
    threads: Optional[int] = None,
    intervals: IntervalsChoice = True,
    noise_model: NoiseModelChoice = "auto",
    estimator: EstimatorChoice = "lsq",
    missing: MissingChoice = None,
    ages: AgesChoice = None,
    age_error: Optional[ArrayLike] = None,
    age_error_mce: Optional[ArrayLike] = None,
    members: Optional[int] = None,
) -> Windows: ...
def lag(
    ta: ArrayLike,
    xa: ArrayLike,
    tb: ArrayLike,
    xb: ArrayLike,
    windows: Any = None,
    *,
    age: bool = False,
    combine: Literal["mean", "product", "median"] = "mean",
    interval: Optional[Pair] = None,
    sd: SdChoice = "auto",
    t1: Optional[Pair] = None,
    t2: Optional[Pair] = None,
    bootstrap: int = 1000,
    block: Optional[int] = None,
    seed: Optional[int] = None,
    threads: Optional[int] = None,
    intervals: IntervalsChoice = True,
    noise_model: NoiseModelChoice = "auto",
    estimator: EstimatorChoice = "lsq",
    missing: MissingChoice = None,
    ages: AgesChoice = None,
    age_error: Optional[Tuple[ArrayLike, ArrayLike]] = None,
    age_error_mce: Optional[Tuple[ArrayLike, ArrayLike]] = None,
    members: Optional[int] = None,
) -> Lags: ...
