"""What fit() and load() accept, and how they refuse the rest."""
import math
import re
import subprocess
import sys

import numpy as np
import pytest

import brelvan

# A ramp from 1 to 3 between t = 4 and t = 7 at uneven times that float32 does not hold exactly,
# with a fixed pattern of persistent noise.
T = [0.1 * k + 0.037 * (k % 3) for k in range(0, 120)]
X = [(1.0 if t <= 4 else 3.0 if t >= 7 else 1.0 + 2.0 * (t - 4) / 3)
     + 0.3 * math.sin(0.4 * k) + 0.1 * math.sin(2.9 * k) for k, t in enumerate(T)]
QUICK = dict(bootstrap=50, threads=2)


def reference():
    return brelvan.fit(np.array(T, dtype=np.float64).astype(np.float32),
                       np.array(X, dtype=np.float64).astype(np.float32), **QUICK)


def pandas_series(values):
    pd = pytest.importorskip("pandas")
    return pd.Series(values, index=range(100, 100 + len(values)))


KINDS = {
    "float32": lambda v: np.array(v, dtype=np.float64).astype(np.float32),
    "float64": lambda v: np.array(v, dtype=np.float64),
    "list": lambda v: list(v),
    "tuple": lambda v: tuple(v),
    "non-contiguous float64": lambda v: np.repeat(np.array(v), 2)[::2],
    "pandas": pandas_series,
}


@pytest.mark.parametrize("kind", KINDS)
def test_every_kind_of_input_gives_the_bits_of_float32_rounded_once(kind):
    r = brelvan.fit(KINDS[kind](T), KINDS[kind](X), **QUICK)
    assert r.to_json() == reference().to_json()
    assert np.array_equal(r.estimates, reference().estimates)


def test_whole_numbers_are_taken_as_the_loader_takes_their_text(top, tmp_path):
    t = list(range(1, 41))
    x = [16777217 + 3 * (k % 5) + (40 if k > 20 else 0) for k in range(40)]  # above 2^24
    path = tmp_path / "whole.txt"
    path.write_text("".join(f"{a} {b}\n" for a, b in zip(t, x)))
    lt, lx, _ = brelvan.load(path)
    assert brelvan.fit(t, x, bootstrap=20).to_json() == brelvan.fit(lt, lx, bootstrap=20).to_json()


def test_pairs_that_are_not_finite_are_left_out_with_a_warning():
    t, x = list(T), list(X)
    x[3], t[10], x[50] = math.nan, math.inf, -math.inf
    x[60] = 1e39  # beyond float32: infinite once rounded
    with pytest.warns(brelvan.BrelvanWarning,
                      match=r"^4 pairs with a time or value that is not a finite number were left "
                            r"out \(the first at position 3\)$"):
        r = brelvan.fit(t, x, **QUICK)
    keep = [k for k in range(len(T)) if k not in (3, 10, 50, 60)]
    clean = brelvan.fit([T[k] for k in keep], [X[k] for k in keep], **QUICK)
    assert r.n == len(keep)
    assert r.warnings[0].startswith("4 pairs")
    assert r.warnings[1:] == clean.warnings
    assert (r.t1, r.x1, r.t2, r.x2) == (clean.t1, clean.x1, clean.t2, clean.x2)
    assert np.array_equal(r.estimates, clean.estimates)


def shifted(k, by):
    t = list(T)
    t[k] = t[k - 1] - by
    return t


# (t, x, keywords, exception, message pattern)
BAD = {
    "unequal lengths": (T, X[:-1], {}, ValueError, r"t and x differ in length: 120 times, 119 values"),
    "three points": (T[:3], X[:3], {}, ValueError, r"holds 3 usable points, at least 4 are needed"),
    "three finite points": (T[:5], [1, 2, math.nan, 3, math.nan], {}, ValueError,
                            r"holds 3 usable points"),
    "times decrease": (shifted(5, 0.01), X, {}, ValueError,
                       r"the times decrease at t\[5\] = 0\.427, below the time before it, 0\.437"),
    "nan time": (T[:4] + [math.nan] + T[5:], X, {}, ValueError, r"t\[4\] is not a number"),
    "all times equal": ([2.0] * 6, X[:6], {}, ValueError, r"all 6 times are equal \(2\)"),
    "empty rectangle": (T, X, dict(t1=(5, 5), t2=(4, 4.5)), ValueError,
                        r"the search rectangle t1 in \[5, 5\], t2 in \[4, 4\.5\] holds no pair"),
    "interval of 2 points": (T, X, dict(interval=(3.0, 3.15)), ValueError,
                             r"the interval \[3, 3\.15\] holds 2 points, at least 4 are needed"),
    "2-D times": (np.ones((4, 30)), X, {}, ValueError, r"t must be one-dimensional, not of shape \(4, 30\)"),
    "text values": (T, ["a"] * len(T), {}, ValueError, r"x must hold real numbers"),
    "dates": (np.arange("2000-01", "2010-01", dtype="datetime64[M]"), X, {}, ValueError,
              r"t holds dates or durations \(datetime64\[M\]\): give them as numbers"),
    "complex values": (T, np.ones(len(T), dtype=complex), {}, ValueError, r"x must hold real numbers"),
    "zero sd": (T, X, dict(sd=0), ValueError, r"the standard deviation 0 cannot be used"),
    "sd word": (T, X, dict(sd="fixed"), ValueError, r"sd must be 'auto', a number or"),
    "sd ramp of 3": (T, X, dict(sd=(1, 2, 3)), ValueError, r"4 numbers, not 3"),
    "sd ramp backwards": (T, X, dict(sd=(8, 1, 2, 1)), ValueError, r"t1s <= t2s"),
    "bounds reversed": (T, X, dict(t1=(5, 3)), ValueError,
                        r"t1: the lower bound 5\.0 exceeds the upper bound 3\.0"),
    "nan bound": (T, X, dict(interval=(math.nan, 3)), ValueError, r"interval: a bound .* is not a number"),
    "bound not a pair": (T, X, dict(t2=5), ValueError, r"t2 must be a pair \(lower, upper\), not 5"),
    "one resample": (T, X, dict(bootstrap=1), ValueError, r"one resample gives no standard error"),
    "negative resamples": (T, X, dict(bootstrap=-5), ValueError, r"bootstrap = -5 is not a whole number from 0"),
    "block too long": (T, X, dict(block=120), ValueError, r"the block length 120 must lie in 1\.\.119"),
    "seed zero": (T, X, dict(seed=0), ValueError, r"seed = 0 is not a whole number from 1"),
    "seed too large": (T, X, dict(seed=2147483647), ValueError, r"from 1 to 2147483646"),
    "no threads": (T, X, dict(threads=0), ValueError, r"threads = 0 is not a whole number from 1"),
    "resamples as text": (T, X, dict(bootstrap="many"), TypeError, r"bootstrap must be a whole number, not str"),
    "fractional threads": (T, X, dict(threads=1.5), TypeError, r"threads must be a whole number, not float"),
    "bound as text": (T, X, dict(t1=("a", 3)), TypeError, r"t1 must be a real number, not str"),
    "unknown intervals": (T, X, dict(intervals="exact"), ValueError, r"intervals = 'exact' is none of"),
    "intervals as a number": (T, X, dict(intervals=1), TypeError, r"intervals must be True, False"),
    "unknown estimator": (T, X, dict(estimator="mcmc"), ValueError,
                          r"estimator = 'mcmc' is neither 'lsq' nor 'posterior'"),
    "estimator as a bool": (T, X, dict(estimator=True), TypeError, r"estimator must be 'lsq'"),
    "unknown noise model": (T, X, dict(noise_model="white"), ValueError,
                            r"noise_model = 'white' is none of 'auto', 'ar1', 'power-law', "
                            r"'oscillator'"),
    "noise model as a number": (T, X, dict(noise_model=1), TypeError, r"noise_model must be one of"),
    "resamples beyond memory": (T, X, dict(bootstrap=2**31 - 1), MemoryError,
                                r"bootstrap=2147483647 needs about [0-9.]+ GB of memory, more than "
                                r"the [0-9.]+ [GMT]B this process can have"),
    "sd auto on 4 points": (T[:4], X[:4], {}, ValueError,
                            r"4 points in the interval leave none beyond the ramp's four parameters"),
    "sd auto on 5 points": (T[:5], X[:5], {}, ValueError, r"5 points in the interval leave one"),
}


def test_a_bootstrap_beyond_the_address_space_limit_is_refused_before_allocating(tmp_path):
    # A child under an address-space limit 300 MB above its present size: the 5 000 000
    # resamples (about 530 MB) are refused by name and amount, 50 resamples still go through.
    child = f"""
import resource, sys
sys.path[:0] = {sys.path!r}
import brelvan
T, X = {T!r}, {X!r}
with open("/proc/self/statm") as f:
    size = int(f.read().split()[0]) * resource.getpagesize()
resource.setrlimit(resource.RLIMIT_AS, (size + 300 * 2**20, resource.RLIM_INFINITY))
try:
    brelvan.fit(T, X, bootstrap=5_000_000, threads=1, intervals=False)
    print("not refused")
except MemoryError as e:
    print("MemoryError:", e)
print("small:", brelvan.fit(T, X, bootstrap=50, threads=1, intervals=False).bootstrap.B)
"""
    got = subprocess.run([sys.executable, "-c", child], capture_output=True, text=True, timeout=120)
    assert got.returncode == 0, got.stderr
    lines = got.stdout.splitlines()
    assert re.match(r"MemoryError: bootstrap=5000000 needs about 5[0-9]{2} MB of memory, more than "
                    r"the [0-9]+ MB this process can have", lines[0]), lines
    assert lines[1] == "small: 50"


@pytest.mark.parametrize("case", BAD)
def test_bad_input_is_refused_with_its_reason(case):
    t, x, kwargs, error, message = BAD[case]
    with pytest.raises(error, match=message):
        brelvan.fit(t, x, **kwargs)


def test_equal_neighbouring_times_are_kept_as_the_loader_keeps_them():
    t = list(T)
    t[6] = t[5]
    r = brelvan.fit(t, X, **QUICK)
    assert r.n == len(T)


LOAD_BAD = {
    "times decrease": ("1 1\n2 1\n1.5 2\n3 2\n4 2\n", ValueError, r"decrease at line 3"),
    "three points": ("1 1\n2 1\n3 2\n", ValueError, r"holds 3 usable points"),
}


@pytest.mark.parametrize("case", LOAD_BAD)
def test_load_refuses_what_the_program_refuses(tmp_path, case):
    text, error, message = LOAD_BAD[case]
    path = tmp_path / "series.txt"
    path.write_text(text)
    with pytest.raises(error, match=message):
        brelvan.load(path)


def test_load_tells_the_readers_notes_and_misses_no_file(tmp_path):
    path = tmp_path / "gap.txt"
    path.write_text("1 1\n2 nan\n3 1\n4 2\n5 2\n6 2\n")
    with pytest.warns(brelvan.BrelvanWarning, match=r"1 line of .*gap\.txt without a value"):
        t, x, notes = brelvan.load(path)
    assert list(t) == [1, 3, 4, 5, 6] and len(notes) == 1
    with pytest.raises(FileNotFoundError):
        brelvan.load(tmp_path / "missing.txt")


def test_the_ramp_is_x1_before_t1_x2_after_t2_and_straight_between():
    r = reference()
    v = r.ramp([r.t1 - 1, r.t1, (r.t1 + r.t2) / 2, r.t2, r.t2 + 1])
    assert v.dtype == np.float32
    assert (v[0], v[1], v[3], v[4]) == (np.float32(r.x1),) * 2 + (np.float32(r.x2),) * 2
    assert v[2] == pytest.approx((r.x1 + r.x2) / 2, rel=1e-6)


def test_without_a_bootstrap_there_are_no_estimates():
    r = brelvan.fit(T, X, bootstrap=0)
    assert r.bootstrap is None and r.estimates is None
    assert r.to_dict()["bootstrap"] is None
    assert "bootstrap" not in repr(r)
