#!/usr/bin/env python3
"""The coverage tables of docs/intervals.md from the output of brelvan_coverage.

    python3 bench/coverage_tables.py [--calibrated METHOD] [--beside METHOD] [--compare M1,M2,...]
                                     RESULTS[:SUFFIX[:METHODS]]...

Reads every cell of the given result files and prints, in Markdown: the block bootstrap's
+- 1.96 se beside the calibrated intervals (METHOD, default profile-null), the range over the six
parameters of every method, coverage among near-abrupt and edge fits, the median widths (beside
those of the --beside METHOD, default profile, and the estimates' own central 95 %), and for
each method the count of cells in which it holds 93-97 % for all six parameters. A method found again in
a later file replaces the earlier rows of that cell. A SUFFIX is appended to the names of the
methods of its file other than the block bootstrap's (mbb-*), whose rows no setting of the
calibrated intervals changes: it tells apart runs of one method under other settings or builds.
METHODS (comma separated) reads only those methods of the file. With --compare, two more tables
put the named methods side by side in every cell they all ran: coverage per parameter (with the
replications of each) and median width per parameter (with the estimates' own central 95 %).
"""
import re
import sys
from collections import OrderedDict

PARAMS = ["t1", "x1", "t2", "x2", "duration", "midpoint"]
ROW = re.compile(r"^(\S+)\s+(t1|x1|t2|x2|duration|midpoint)\s+([\d.]+)\s+\[\s*([\d.]+),\s*([\d.]+)\]"
                 r"\s+(\S+)\s+(\S+)\s+(\S+)\s+(\S+)\s+(\S+)")
HEAD = re.compile(r"^== (.*?): .*?(\d+) replications.*?near-abrupt fits ([\d.]+) %, "
                  r"fits at the rectangle's edge ([\d.]+) %")


def read(path, suffix="", cells=None, only=None, calibrated="profile-null"):
    # A cell's shares of near-abrupt and edge fits come from the file that holds its calibrated
    # method's rows (or, until one does, from the first file that has the cell).
    cells = OrderedDict() if cells is None else cells
    current, shares = None, None
    with open(path) as f:
        for line in f:
            m = HEAD.match(line)
            if m:
                current = cells.setdefault(m.group(1), {"methods": OrderedDict(), "reps": {}})
                shares = float(m.group(3)), float(m.group(4))
                if "abrupt" not in current:
                    current["abrupt"], current["edge"] = shares
                reps = int(m.group(2))
                continue
            m = ROW.match(line)
            if m and current is not None and (not only or m.group(1) in only):
                name = m.group(1) + ("" if m.group(1).startswith("mbb-") else suffix)
                if name == calibrated:
                    current["abrupt"], current["edge"] = shares
                current["reps"][name] = reps
                rows = current["methods"].setdefault(name, {})
                rows[m.group(2)] = {"cover": float(m.group(3)), "width": float(m.group(6)),
                                    "true": float(m.group(7)), "c_abrupt": m.group(8),
                                    "c_edge": m.group(9)}
    return cells


def order(name):
    # The grid first (by n, sd, tau), then the extra truths.
    m = re.match(r"n (\d+), sd ([\d.]+), tau ([\d.]+)", name)
    if m:
        return (0, int(m.group(1)), float(m.group(2)), float(m.group(3)), name)
    return (1, 0, 0.0, 0.0, name)


def num(x):
    return "%.3g" % x


def main(argv):
    calibrated, beside, compare = "profile-null", "profile", []
    cells = OrderedDict()
    args = iter(argv)
    for a in args:
        if a == "--calibrated":
            calibrated = next(args)
        elif a == "--beside":
            beside = next(args)
        elif a == "--compare":
            compare = next(args).split(",")
        else:
            path, _, rest = a.partition(":")
            suffix, _, only = rest.partition(":")
            read(path, "-" + suffix if suffix else "", cells, only.split(",") if only else None,
                 calibrated)
    names = sorted(cells, key=order)

    def ok(rows):
        return all(93.0 <= rows[p]["cover"] <= 97.0 for p in PARAMS)

    print("| truth | R | abrupt / edge fits % | " + " | ".join(PARAMS) + " |")
    print("|---" * (3 + len(PARAMS)) + "|")
    for n in names:
        c = cells[n]
        se, pr = c["methods"].get("mbb-se"), c["methods"].get(calibrated)
        if not se or not pr:
            continue
        cols = ["%.1f / **%.1f**" % (se[p]["cover"], pr[p]["cover"]) for p in PARAMS]
        reps = "%d / %d" % (c["reps"]["mbb-se"], c["reps"][calibrated])
        print("| %s | %s | %.1f / %.1f | %s |" % (n, reps, c["abrupt"], c["edge"],
                                                   " | ".join(cols)))
    methods = []
    for n in names:
        for m in cells[n]["methods"]:
            if m not in methods:
                methods.append(m)
    print()
    print("| truth | " + " | ".join(methods) + " |")
    print("|---" * (1 + len(methods)) + "|")
    for n in names:
        cols = []
        for m in methods:
            rows = cells[n]["methods"].get(m)
            if not rows:
                cols.append("-")
                continue
            v = [rows[p]["cover"] for p in PARAMS]
            cols.append("%.1f-%.1f" % (min(v), max(v)))
        print("| %s | %s |" % (n, " | ".join(cols)))
    print()
    print("| truth | abrupt / edge fits % | " + " | ".join(PARAMS) + " |")
    print("|---" * (2 + len(PARAMS)) + "|")
    for n in names:
        c = cells[n]
        pr = c["methods"].get(calibrated)
        if not pr or (c["abrupt"] < 3.0 and c["edge"] < 3.0):
            continue
        cols = ["%s / %s" % (pr[p]["c_abrupt"], pr[p]["c_edge"]) for p in PARAMS]
        print("| %s | %.1f / %.1f | %s |" % (n, c["abrupt"], c["edge"], " | ".join(cols)))
    print()
    print("| truth | " + " | ".join(PARAMS) + " |")
    print("|---" * (1 + len(PARAMS)) + "|")
    for n in names:
        ms = cells[n]["methods"]
        pr, pp = ms.get(calibrated), ms.get(beside)
        if not pr or not pp:
            continue
        cols = ["%s / %s / %s" % (num(pr[p]["width"]), num(pp[p]["width"]), num(pr[p]["true"]))
                for p in PARAMS]
        print("| %s | %s |" % (n, " | ".join(cols)))
    print()
    print("| method | cells | all six in 93-97 % | parameters below 93 % | above 97 % "
          "| lowest | highest |")
    print("|---" * 7 + "|")
    for m in methods:
        ran = [n for n in names if m in cells[n]["methods"]]
        covers = [cells[n]["methods"][m][p]["cover"] for n in ran for p in PARAMS]
        good = sum(1 for n in ran if ok(cells[n]["methods"][m]))
        print("| %s | %d | %d | %d | %d | %.1f | %.1f |" % (
            m, len(ran), good, sum(c < 93.0 for c in covers), sum(c > 97.0 for c in covers),
            min(covers), max(covers)))
    if compare:
        ran = [n for n in names if all(m in cells[n]["methods"] for m in compare)]
        print()
        print("| truth | R | " + " | ".join(PARAMS) + " |")
        print("|---" * (2 + len(PARAMS)) + "|")
        for n in ran:
            ms = cells[n]["methods"]
            reps = " / ".join(str(cells[n]["reps"][m]) for m in compare)
            cols = [" / ".join("%.1f" % ms[m][p]["cover"] for m in compare) for p in PARAMS]
            print("| %s | %s | %s |" % (n, reps, " | ".join(cols)))
        print()
        print("| truth | " + " | ".join(PARAMS) + " |")
        print("|---" * (1 + len(PARAMS)) + "|")
        for n in ran:
            ms = cells[n]["methods"]
            cols = [" / ".join([num(ms[m][p]["width"]) for m in compare] +
                               [num(ms[compare[0]][p]["true"])]) for p in PARAMS]
            print("| %s | %s |" % (n, " | ".join(cols)))

if __name__ == "__main__":
    main(sys.argv[1:])
