#!/usr/bin/env python3
"""The README's coverage tables from the output of brelvan_coverage.

    python3 bench/coverage_tables.py RESULTS... [--study FILE:LABEL...]

Reads every cell of the given result files (a cell found again in a later file replaces the
earlier one) and prints, in Markdown: the block bootstrap's +- 1.96 se beside the calibrated
intervals, the range over the six parameters of every method, coverage among near-abrupt and
edge fits, and the median widths. Each --study FILE:LABEL adds the `profile` rows of FILE under
LABEL to a table of the calibrated intervals' variants (the constrained null of FILE's
`profile-null` rows appears as LABEL too when present).
"""
import re
import sys
from collections import OrderedDict

PARAMS = ["t1", "x1", "t2", "x2", "duration", "midpoint"]
ROW = re.compile(r"^(\S+)\s+(t1|x1|t2|x2|duration|midpoint)\s+([\d.]+)\s+\[\s*([\d.]+),\s*([\d.]+)\]"
                 r"\s+(\S+)\s+(\S+)\s+(\S+)\s+(\S+)\s+(\S+)")
HEAD = re.compile(r"^== (.*?): .*?(\d+) replications.*?near-abrupt fits ([\d.]+) %, "
                  r"fits at the rectangle's edge ([\d.]+) %")


def read(path):
    cells = OrderedDict()
    current = None
    with open(path) as f:
        for line in f:
            m = HEAD.match(line)
            if m:
                current = {"reps": int(m.group(2)), "abrupt": float(m.group(3)),
                           "edge": float(m.group(4)), "methods": OrderedDict()}
                cells[m.group(1)] = current
                continue
            m = ROW.match(line)
            if m and current is not None:
                rows = current["methods"].setdefault(m.group(1), {})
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
    files, studies = [], []
    args = iter(argv)
    for a in args:
        if a == "--study":
            path, _, label = next(args).partition(":")
            studies.append((path, label or path))
        else:
            files.append(a)
    cells = OrderedDict()
    for path in files:
        cells.update(read(path))
    names = sorted(cells, key=order)

    def ok(rows):
        return all(93.0 <= rows[p]["cover"] <= 97.0 for p in PARAMS)

    print("| truth | R | abrupt / edge fits % | " + " | ".join(PARAMS) + " |")
    print("|---" * (3 + len(PARAMS)) + "|")
    for n in names:
        c = cells[n]
        se, pr = c["methods"].get("mbb-se"), c["methods"].get("profile")
        if not se or not pr:
            continue
        cols = ["%.1f / **%.1f**" % (se[p]["cover"], pr[p]["cover"]) for p in PARAMS]
        print("| %s | %d | %.1f / %.1f | %s |" % (n, c["reps"], c["abrupt"], c["edge"],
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
        pr = c["methods"].get("profile")
        if not pr or (c["abrupt"] < 3.0 and c["edge"] < 3.0):
            continue
        cols = ["%s / %s" % (pr[p]["c_abrupt"], pr[p]["c_edge"]) for p in PARAMS]
        print("| %s | %.1f / %.1f | %s |" % (n, c["abrupt"], c["edge"], " | ".join(cols)))
    print()
    print("| truth | " + " | ".join(PARAMS) + " |")
    print("|---" * (1 + len(PARAMS)) + "|")
    for n in names:
        ms = cells[n]["methods"]
        pr, pp = ms.get("profile"), ms.get("par-percentile")
        if not pr or not pp:
            continue
        cols = ["%s / %s / %s" % (num(pr[p]["width"]), num(pp[p]["width"]), num(pr[p]["true"]))
                for p in PARAMS]
        print("| %s | %s |" % (n, " | ".join(cols)))
    print()
    print("Cells with all six parameters within 93-97 %:")
    for m in methods:
        good = [n for n in names if m in cells[n]["methods"] and ok(cells[n]["methods"][m])]
        total = sum(1 for n in names if m in cells[n]["methods"])
        print("  %-15s %d of %d" % (m, len(good), total))
    if studies:
        variants = [("profile", "fixed critical value", cells)]
        for path, label in studies:
            sc = read(path)
            if any("profile-null" in c["methods"] for c in sc.values()):
                variants.append(("profile-null", label, sc))
            else:
                variants.append(("profile", label, sc))
        print()
        print("| truth | variant | R | " + " | ".join(PARAMS) + " | in 93-97 |")
        print("|---" * (4 + len(PARAMS)) + "|")
        for n in sorted({n for _, _, sc in variants[1:] for n in sc}, key=order):
            for method, label, sc in variants:
                c = sc.get(n)
                if not c or method not in c["methods"]:
                    continue
                rows = c["methods"][method]
                cols = ["%.1f" % rows[p]["cover"] for p in PARAMS]
                print("| %s | %s | %d | %s | %s |" % (n, label, c["reps"], " | ".join(cols),
                                                      "yes" if ok(rows) else "no"))


if __name__ == "__main__":
    main(sys.argv[1:])
