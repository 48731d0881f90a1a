"""The bootstrap runs without the GIL: fits in two Python threads overlap."""
import os
import signal
import sys
import threading
import time

import numpy as np
import pytest

import brelvan

# Resamples that keep one thread busy for a good fraction of a second.
B = 6000


def test_two_threads_fit_at_once_and_give_the_sequential_results(top):
    t, x, _ = brelvan.load(top / "tests/data/nile.txt")
    choices = [dict(bootstrap=B, threads=1, seed=11), dict(bootstrap=B, threads=1, seed=22)]
    sequential = [brelvan.fit(t, x, **c) for c in choices]

    results = [None, None]

    def run(k):
        results[k] = brelvan.fit(t, x, **choices[k])

    threads = [threading.Thread(target=run, args=(k,)) for k in range(2)]
    for th in threads:
        th.start()
    for th in threads:
        th.join()

    for got, want in zip(results, sequential):
        assert got.to_json() == want.to_json()
        assert np.array_equal(got.estimates.view(np.uint8), want.estimates.view(np.uint8))
    assert sequential[0].to_json() != sequential[1].to_json()  # two different analyses


def test_python_runs_while_a_fit_runs_in_another_thread(top):
    # Counted, not timed: a fit that held the interpreter would leave the counting loop no turn
    # from the worker's first count until the fit returns, and then one switch interval (set to
    # 1 ms here: tens of thousands of turns at most) before the worker says it is done.
    t, x, _ = brelvan.load(top / "tests/data/nile.txt")
    count = [0]
    at_start = []
    done = threading.Event()

    def fit():
        at_start.append(count[0])
        brelvan.fit(t, x, bootstrap=B, threads=1, seed=11)
        done.set()

    previous = sys.getswitchinterval()
    sys.setswitchinterval(0.001)
    try:
        worker = threading.Thread(target=fit)
        worker.start()
        while not done.is_set():
            count[0] += 1
        worker.join()
    finally:
        sys.setswitchinterval(previous)
    # A fit of B resamples takes a good fraction of a second: millions of turns while it runs
    # on another core, hundreds of thousands however loaded the machine.
    assert count[0] - at_start[0] > 500_000, (count[0], at_start[0])


def seconds_until_interrupted(run):
    """Runs run() with Ctrl-C 0.3 s after its start; checks that it raised KeyboardInterrupt and
    gives the seconds it took."""
    # A job started in the background of a shell without job control (as CI may run this)
    # inherits SIGINT ignored: give it Python's own handler for the test, as an interactive
    # session has.
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    timer = threading.Timer(0.3, lambda: os.kill(os.getpid(), signal.SIGINT))
    timer.start()
    start = time.perf_counter()
    try:
        with pytest.raises(KeyboardInterrupt):
            run()
    finally:
        timer.cancel()
        signal.signal(signal.SIGINT, previous)
    return time.perf_counter() - start


def test_ctrl_c_stops_a_long_bootstrap_with_keyboard_interrupt(top):
    t, x, _ = brelvan.load(top / "tests/data/nile.txt")
    start = time.perf_counter()
    brelvan.fit(t, x, bootstrap=2000, threads=1, intervals=False)
    per_resample = (time.perf_counter() - start) / 2000
    # A bootstrap that would run for seconds (about 20 s, at most 2 million resamples), so that
    # the interrupt at 0.3 s cannot come after its end however loaded the machine is; stopping
    # "at once" then means long before that end.
    B = int(min(2_000_000, max(200_000, 20.0 / per_resample)))
    expected = B * per_resample
    took = seconds_until_interrupted(
        lambda: brelvan.fit(t, x, bootstrap=B, threads=1, intervals=False))
    assert took < 0.5 * expected


def ramp_series(n):
    t = np.arange(n, dtype=np.float64)
    noise = np.random.default_rng(1).standard_normal(n)
    return t, np.clip((t - 0.4 * n) / (0.2 * n), 0.0, 1.0) + 0.3 * noise


def test_ctrl_c_stops_long_calibrated_intervals_with_keyboard_interrupt():
    # Two resamples: the time is the intervals'. Each of their simulated series costs at least
    # in proportion to the points, so eight times the points take at least eight times as long
    # (in fact several times more, seconds): the interrupt at 0.3 s comes long before the end.
    start = time.perf_counter()
    brelvan.fit(*ramp_series(50), bootstrap=2, threads=1)
    expected = 8 * (time.perf_counter() - start)
    t, x = ramp_series(400)
    took = seconds_until_interrupted(lambda: brelvan.fit(t, x, bootstrap=2, threads=1))
    assert took < 0.5 * expected


def counted_scale(n):
    """A ramp on n counted ages 10 yr apart with a counting error growing from 0.2 yr."""
    t, x = ramp_series(n)
    return 1000.0 + 10.0 * t, x, 0.2 + 0.2 * t


AGE_MODEL_RUNS = {
    "fit": lambda t, x, e, m, threads: brelvan.fit(
        t, x, age_error=e, members=m, bootstrap=m, threads=threads, intervals="none"),
    # Each member fits and resamples both series.
    "lag": lambda t, x, e, m, threads: brelvan.lag(
        t, x, t, -x, age_error=(e, e), members=m, bootstrap=m, threads=threads, intervals="none"),
}


@pytest.mark.filterwarnings("ignore::brelvan.BrelvanWarning")
@pytest.mark.parametrize("run, threads", [("fit", 1), ("fit", 3), ("lag", 3)])
def test_ctrl_c_stops_the_members_of_an_age_model_with_keyboard_interrupt(run, threads):
    # The members' fits and resamples, each a moment, are the time here (intervals="none": the
    # median scale's analysis is one bootstrap); with one thread the members run on the calling
    # thread, with more it waits for the others. Members enough for about 20 s (at most 40 000,
    # some 350 MB for the lag), so that the interrupt at 0.3 s falls among them however loaded
    # the machine is.
    # The cost of a member from a run of 1000, long enough that the start's fixed share is small.
    t, x, e = counted_scale(100)
    analysis = AGE_MODEL_RUNS[run]
    start = time.perf_counter()
    analysis(t, x, e, 1000, threads)
    per_member = (time.perf_counter() - start) / 1000
    members = int(min(40_000, max(20_000, 20.0 / per_member)))
    expected = members * per_member
    took = seconds_until_interrupted(lambda: analysis(t, x, e, members, threads))
    assert took < 0.5 * expected, (took, expected, members)
