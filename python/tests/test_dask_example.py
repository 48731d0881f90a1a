"""examples/dask_events.py: the NEEM campaign on a dask LocalCluster gives the bytes of one
process, and its synthetic members follow the counting-error model it states."""

import json
import os
import runpy
import subprocess
import sys

import numpy as np
import pytest

if os.environ.get("CI"):
    # CI installs dask (.ci/run): there the example must run, not be skipped.
    import distributed  # noqa: F401
else:
    pytest.importorskip("distributed")


@pytest.fixture(scope="module")
def example(top):
    return top / "examples" / "dask_events.py"


def run_example(example, cwd, env, *args):
    return subprocess.run([sys.executable, str(example), *args], cwd=cwd, env=env,
                          capture_output=True, text=True, timeout=600)


@pytest.mark.parametrize("args, events, members, method", [
    # The default campaign, as CI runs it: every event, 100 members, the bootstrap's percentiles.
    ((), 16, 100, "bootstrap-percentile"),
    # The calibrated intervals (their simulations threaded) on one event.
    (("--events", "GI-1e", "--members", "10", "--intervals", "auto", "--threads", "2"), 1, 10,
     "profile-inversion"),
])
def test_the_cluster_gives_the_json_of_one_process(example, program, tmp_path, args, events, members, method):
    env = dict(os.environ, BRELVAN=str(program))
    done = run_example(example, tmp_path, env, "--workers", "2", "--out", "out.jsonl", *args)
    assert done.returncode == 0, done.stderr
    assert "JSON lines equal those of one process, byte for byte" in done.stdout
    records = [json.loads(line) for line in (tmp_path / "out.jsonl").read_text().splitlines()]
    assert len(records) == 2 * events
    for na, ca in zip(records[0::2], records[1::2]):
        assert na["file"].endswith("_Na.csv") and ca["file"].endswith("_Ca.csv")
        # Both proxies of an event are dated by the same members.
        assert na["age_model"]["file"] == ca["age_model"]["file"]
        for r in (na, ca):
            assert "error" not in r
            model = r["age_model"]
            assert model["members_used"] == members and model["resamples"] == 2 * members
            assert model["fit_method"] == method
            # The age model widens the onset's interval: total holds at least the members' spread.
            start = r["fit"]["start"]["parameter"]
            lo, hi = model["total"][start]
            assert lo < r["fit"]["start"]["time"] < hi
            assert hi - lo > model["fit"][start][1] - model["fit"][start][0]


def test_a_run_that_cannot_be_trusted_fails_with_its_cause(example, program, tmp_path):
    # A program that changes one byte of the JSON the second time it sees a series: the loop in
    # one process (which runs after the cluster) then disagrees with the cluster.
    wrapper = tmp_path / "brelvan-flaky"
    wrapper.write_text(f"""#!/bin/bash
mark="$MARKS/$2"
out=$("{program}" "$@"); status=$?
[ -e "$mark" ] && out=${{out/\\"version\\"/\\"versioN\\"}}
touch "$mark"
printf '%s\\n' "$out"
exit $status
""")
    wrapper.chmod(0o755)
    (tmp_path / "marks").mkdir()
    no_program = {k: v for k, v in os.environ.items() if k != "BRELVAN"}
    no_program["PATH"] = "/usr/bin:/bin"
    cases = [
        (dict(os.environ, BRELVAN=str(wrapper), MARKS=str(tmp_path / "marks")), ("--events", "Holocene,GI-3"),
         1, "the cluster and one process differ in 4 of 4 JSON lines"),
        (no_program, (), 2, "brelvan not found: set BRELVAN"),
        (dict(os.environ, BRELVAN=str(program)), ("--events", "GI-3,GI-99"), 2, "no event GI-99"),
    ]
    for env, args, status, message in cases:
        done = run_example(example, tmp_path, env, "--members", "5", *args)
        assert done.returncode == status, (args, done.stdout, done.stderr)
        assert message in done.stderr


def test_the_members_are_an_unbiased_ordered_random_walk_of_the_counting_error(example):
    draw_members = runpy.run_path(str(example))["draw_members"]  # not run as __main__
    times = np.arange(200.0, -150.0, -2.0)  # after the event, the top sample first
    age, mce = 40160.0, 1580.0
    ages = draw_members(times, age, mce, 4000, np.random.default_rng(7))
    counted = age - times
    top = 0.5 * mce * counted[0] / age
    walk = 0.5 * mce * (counted - counted[0]) / age
    assert np.all(np.diff(ages, axis=0) > 0)  # no member turns back
    err = ages - counted[:, None]
    # The mean within 4 standard errors of the counted age; the sd that of the two parts.
    sd = np.sqrt(top ** 2 + walk ** 2)
    assert np.all(np.abs(err.mean(axis=1)) < 4 * sd / np.sqrt(4000))
    assert np.allclose(err.std(axis=1), sd, rtol=0.05)
    # The window's own layers: the error of the whole window's span is the walk's alone, half
    # the MCE's growth across it, and the members differ mostly by a shift of the window.
    spread = err[-1] - err[0]
    assert np.isclose(spread.std(), walk[-1], rtol=0.05)
    assert walk[-1] < 0.02 * top
