#!/usr/bin/env python3
"""The NEEM warming events x proxies x synthetic age-model members, through dask.distributed.

Every event of examples/neem/pairs.csv and both its proxies (sodium, calcium) is one task:
`brelvan fit SERIES --ages ENSEMBLE --age --json -`, the series on its own depth scale (the
files' time after the event, which orders the samples by depth) and ENSEMBLE the event's
synthetic members, M age scales in years b2k drawn from the layer-counting error of the
published event table (events.tsv). Both proxies of an event share one ensemble, as two
proxies of one core share its depth scale. The tasks run on a dask cluster (a LocalCluster of
--workers processes, or a running scheduler with --scheduler or --scheduler-file), and then once more in a plain
loop in this process; the two lists of JSON lines must be equal byte for byte, else the
script exits with status 1.

The members: the counted age of a sample is the event's age minus its time after the event,
and the maximum counting error (MCE) grows in proportion to the counted age, from the event's
MCE at the event's age; an MCE is read as 2 sigma. A member's error is the sum of two parts:
- the error accumulated above the window, a normal error of sd MCE / 2 at the top (youngest)
  sample, shared by the whole window;
- the window's own layers, a random walk in depth whose sd at a sample is half the growth of
  the MCE from the top sample to it: each span between neighbouring samples, of counted length
  d, is drawn from a gamma distribution of mean d and variance the growth of the walk's
  variance over it, so that the ages stay in order and the counted ages are their mean.
This is the model of `brelvan fit --age-error` (docs/ages.md) with the sd sqrt(top^2 + walk^2)
as its column, drawn here so that the two proxies of an event can share it.
The draws of an event start from numpy's PCG64 seeded with --seed and the event's name, so
equal seeds give equal members with one numpy; they are drawn once, here, and the tasks
receive them as text, so the cluster and the loop fit the very same files.

The program is BRELVAN (a path) or `brelvan` on the PATH, looked up where each task runs.

    python3 examples/dask_events.py [--workers N] [--members M] [--out results.jsonl]

Exit status: 0 when the cluster and the loop agree and every analysis succeeded, 1 when they
differ, 2 when an analysis failed (its JSON has `error`) or the input is unusable.
"""

import argparse
import csv
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import zlib
from pathlib import Path

import numpy as np

NEEM = Path(__file__).resolve().parent / "neem"
PROXIES = ("Na", "Ca")


def program():
    """The brelvan program of this machine: BRELVAN, else `brelvan` on the PATH."""
    path = os.environ.get("BRELVAN") or shutil.which("brelvan")
    if not path:
        raise RuntimeError("brelvan not found: set BRELVAN to the program's path or put brelvan on the PATH")
    return path


def read_events(folder):
    """The events of pairs.csv in its order, each with its age (yr b2k) and MCE from events.tsv."""
    table = {}
    with open(folder / "events.tsv", newline="") as f:
        rows = [r for r in csv.reader(f, delimiter="\t") if r and not r[0].startswith("#")]
    header = rows[0]
    age, mce = header.index("Age"), header.index("MCE")
    for r in rows[1:]:
        table[r[0]] = (float(r[age]), float(r[mce]))
    with open(folder / "pairs.csv", newline="") as f:
        names = [r["name"] for r in csv.DictReader(f)]
    missing = [n for n in names if n not in table]
    if missing:
        raise ValueError(f"{folder / 'events.tsv'} has no age for {', '.join(missing)}")
    return [(n, *table[n]) for n in names]


def depth_column(text):
    """The first field of every line, as written (the ensemble repeats it, so that the
    program reads the very same depths from both files)."""
    return [line.split(",", 1)[0] for line in text.splitlines() if line.strip()]


def draw_members(times, age, mce, members, rng):
    """Member ages (len(times) x members, float64) of samples at `times` years after an
    event of counted age `age` b2k and maximum counting error `mce` at it. `times` decrease
    down the core (the top sample first); see the module's text for the model."""
    counted = age - np.asarray(times, dtype=np.float64)
    if np.any(np.diff(counted) <= 0):
        raise ValueError("the times after the event must decrease strictly down the file")
    top_sd = 0.5 * mce * counted[0] / age
    walk_sd = 0.5 * mce * (counted - counted[0]) / age
    d = np.diff(counted)
    w = np.diff(walk_sd * walk_sd)  # > 0: the walk's sd grows with every sample
    out = np.empty((counted.size, members))
    for k in range(members):
        top = counted[0] + rng.normal(0.0, top_sd)
        out[0, k] = top
        out[1:, k] = top + np.cumsum(rng.gamma(d * d / w, w / d))
    return out


def ensemble_csv(depths, ages):
    """The ensemble as `brelvan fit --ages` reads it: depth, then one member per column, every
    age in its shortest round-trip decimal form."""
    lines = ["depth," + ",".join(f"m{k + 1}" for k in range(ages.shape[1]))]
    for depth, row in zip(depths, ages):
        lines.append(depth + "," + ",".join(repr(float(a)) for a in row))
    return "\n".join(lines) + "\n"


def make_tasks(folder, events, members, seed, options):
    """One task per event and proxy: the file names and texts it needs and the options."""
    tasks = []
    for name, age, mce in events:
        series = {p: (folder / f"NEEM_{name}_{p}.csv").read_text() for p in PROXIES}
        depths = depth_column(series[PROXIES[0]])
        for p in PROXIES[1:]:
            if depth_column(series[p]) != depths:
                raise ValueError(f"{name}: the proxies' files do not share one depth scale")
        rng = np.random.Generator(np.random.PCG64(np.random.SeedSequence([seed, zlib.crc32(name.encode())])))
        ages = draw_members([float(t) for t in depths], age, mce, members, rng)
        ensemble = (f"ensemble_{name}.csv", ensemble_csv(depths, ages))
        for p in PROXIES:
            tasks.append({"event": name, "proxy": p, "series": (f"NEEM_{name}_{p}.csv", series[p]),
                          "ensemble": ensemble, "options": options})
    return tasks


def analyse(task):
    """Runs one task in a folder of its own and returns (JSON line, standard error, status).
    The files go by their bare names, so that the JSON's `file` is the same on every machine."""
    with tempfile.TemporaryDirectory(prefix="brelvan-task-") as work:
        for name, text in (task["series"], task["ensemble"]):
            Path(work, name).write_text(text)
        cmd = [program(), "fit", task["series"][0], "--ages", task["ensemble"][0], "--age",
               "--json", "-", *task["options"]]
        run = subprocess.run(cmd, cwd=work, capture_output=True, text=True)
    return run.stdout, run.stderr, run.returncode


def on_cluster(tasks, workers, scheduler, scheduler_file):
    """The tasks' results from a dask cluster, in the tasks' order, and the seconds they took
    (from the first submission to the last result, the cluster's start not counted)."""
    from dask.distributed import Client, LocalCluster

    cluster = None
    if scheduler:
        client = Client(scheduler)
    elif scheduler_file:
        client = Client(scheduler_file=str(scheduler_file))
    else:
        # One thread per worker process: each task is a program of its own, and --threads
        # gives it its threads.
        cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                               host="127.0.0.1", dashboard_address=None)
        client = Client(cluster)
    try:
        start = time.perf_counter()
        futures = client.map(analyse, tasks, pure=False)
        results = client.gather(futures)
        return results, time.perf_counter() - start
    finally:
        client.close()
        if cluster is not None:
            cluster.close()


def in_one_process(tasks):
    start = time.perf_counter()
    results = [analyse(t) for t in tasks]
    return results, time.perf_counter() - start


def interval(bounds):
    return "[" + ", ".join("-" if b is None else f"{b:.0f}" for b in bounds) + "]"


def report(tasks, results):
    """A line per task: the onset (the older end) on the median age scale and its three 95 %
    intervals. Returns whether every analysis succeeded."""
    ok = True
    print(f"{'event':9} {'proxy':5} {'onset':>7}  {'fit 95 %':16} {'ages 95 %':16} {'total 95 %':16}")
    for task, (line, err, status) in zip(tasks, results):
        try:
            r = json.loads(line)
        except json.JSONDecodeError:
            r = {"error": (err.strip() or f"no JSON (status {status})")}
        if "error" in r:
            ok = False
            print(f"{task['event']:9} {task['proxy']:5} failed: {r['error']}")
            continue
        start = r["fit"]["start"]
        p, a = start["parameter"], r["age_model"]
        print(f"{task['event']:9} {task['proxy']:5} {start['time']:7.0f}  {interval(a['fit'][p]):16} "
              f"{interval(a['ages'][p]):16} {interval(a['total'][p]):16}")
    return ok


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--workers", type=int, default=2, help="worker processes of the LocalCluster (2)")
    ap.add_argument("--scheduler", help="address of a running dask scheduler (tcp://HOST:8786) in place of a LocalCluster")
    ap.add_argument("--scheduler-file", type=Path,
                    help="the file a running scheduler wrote (dask scheduler --scheduler-file FILE), in place of a LocalCluster")
    ap.add_argument("--members", type=int, default=100, help="synthetic age-model members per event (100)")
    ap.add_argument("--bootstrap", type=int, help="resamples per series, shared out over the members (2 per member)")
    ap.add_argument("--intervals", choices=("none", "fixed", "auto"), default="none",
                    help="the median age scale's calibrated intervals, as brelvan fit --intervals (none: the "
                         "bootstrap's percentiles; auto costs 20 to 60 times as much)")
    ap.add_argument("--threads", type=int, default=1, help="threads of each brelvan run (1)")
    ap.add_argument("--seed", type=int, default=286761062, help="seed of the members and of the bootstrap")
    ap.add_argument("--events", help="a comma-separated subset of the events (all of pairs.csv)")
    ap.add_argument("--data", type=Path, default=NEEM, help="the folder of the NEEM files (examples/neem)")
    ap.add_argument("--out", type=Path, help="write the JSON lines, one per event and proxy, to this file")
    ap.add_argument("--no-check", action="store_true", help="skip the loop in one process that checks the cluster")
    args = ap.parse_args(argv)
    if args.workers < 1 or args.members < 1 or args.threads < 1:
        ap.error("--workers, --members and --threads must be at least 1")
    if args.scheduler and args.scheduler_file:
        ap.error("give --scheduler or --scheduler-file, not both")
    bootstrap = 2 * args.members if args.bootstrap is None else args.bootstrap
    if bootstrap < args.members:
        ap.error("--bootstrap must be at least --members (one resample per member)")

    try:
        print(f"brelvan: {program()}")
        events = read_events(args.data)
        if args.events:
            wanted = args.events.split(",")
            unknown = [e for e in wanted if e not in {n for n, _, _ in events}]
            if unknown:
                raise ValueError(f"no event {', '.join(unknown)} in {args.data / 'pairs.csv'}")
            events = [e for e in events if e[0] in wanted]
        options = ["--bootstrap", str(bootstrap), "--intervals", args.intervals,
                   "--threads", str(args.threads), "--seed", str(args.seed)]
        tasks = make_tasks(args.data, events, args.members, args.seed, options)
    except (OSError, ValueError, RuntimeError) as e:
        print(f"dask_events: {e}", file=sys.stderr)
        return 2
    plural = "s" if args.workers > 1 else ""
    where = args.scheduler or args.scheduler_file or f"a LocalCluster of {args.workers} worker{plural}"
    print(f"{len(events)} events x {len(PROXIES)} proxies, {args.members} members, B = {bootstrap}, "
          f"--intervals {args.intervals}: {len(tasks)} tasks on {where}")

    results, cluster_s = on_cluster(tasks, args.workers, args.scheduler, args.scheduler_file)
    load = os.getloadavg()[0]
    print(f"cluster: {cluster_s:.1f} s (load average {load:.1f})")
    ok = report(tasks, results)
    if args.out:
        args.out.write_text("".join(line for line, _, _ in results))
        print(f"JSON lines: {args.out}")

    status = 0 if ok else 2
    if not args.no_check:
        loop, loop_s = in_one_process(tasks)
        print(f"one process: {loop_s:.1f} s (load average {os.getloadavg()[0]:.1f})")
        differ = [t for t, a, b in zip(tasks, results, loop) if a[0] != b[0]]
        if differ:
            for t in differ:
                print(f"differs: {t['event']} {t['proxy']}", file=sys.stderr)
            print(f"the cluster and one process differ in {len(differ)} of {len(tasks)} JSON lines", file=sys.stderr)
            return 1
        print(f"the cluster's {len(tasks)} JSON lines equal those of one process, byte for byte")
    return status


if __name__ == "__main__":
    sys.exit(main())
