#!/usr/bin/env bash
# Draws every figure kept in docs/ again, one journal column wide (8.5 cm, its text 8 pt), with
# units in its labels: the fit's summary (calibrated bands, --bands both, --bootstrap 0), the
# posterior's density panel, an age ensemble with the time axis reversed, the lag of one core on
# its age ensemble, a window's figure and the windows' overview, the NEEM lags, and the module's
# figures (its own, and two Axes given).
#
#   bash tools/docs-figures.sh [PROGRAM] [PYTHON]
#
# PROGRAM defaults to build/driver/brelvan, PYTHON to the python of build/python-venv (made by
# tests/python.sh); without that python the module's figures are left as they are. Needs
# gnuplot. The figures change only where the program or the module draws differently.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
program=${1:-$top/build/driver/brelvan}
python=${2:-$top/build/python-venv/bin/python}
docs=$top/docs
ex=$top/examples
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"  # the titles are the files' base names, never their folders
export BRELVAN_THREADS=${BRELVAN_THREADS:-4}

gisp2=("$ex/gisp2-yd-end.txt" --interval 10500 12700 --sd 0.6 --t1 11000 11800 --t2 11400 12400)
d18o=(--xlabel "age (yr BP)" --ylabel "δ18O (‰)")
run() { "$program" "$@" > /dev/null 2>> "$work/notes.txt"; }

run fit "${gisp2[@]}" --bootstrap 2000 "${d18o[@]}" --plot "$docs/gisp2-yd-end-summary.png"
run fit "${gisp2[@]}" --bootstrap 2000 "${d18o[@]}" --bands both \
  --plot "$docs/gisp2-yd-end-both.png"
run fit "${gisp2[@]}" --bootstrap 0 "${d18o[@]}" --plot "$docs/gisp2-yd-end-no-bootstrap.png"
run fit "${gisp2[@]}" --bootstrap 2000 "${d18o[@]}" --spectrum-plot "$docs/gisp2-yd-end-spectrum.png"
run fit "$ex/neem/NEEM_GI-8c_Ca.csv" --bootstrap 1000 --estimator posterior \
  --xlabel "time after the event (yr)" --ylabel "ln(Ca / ng g⁻¹)" \
  --plot "$docs/neem-gi8c-ca-posterior.png"
run fit "$ex/kurupa/kurupa-rabd.csv" --ages "$ex/kurupa/KurupaChronEnsemble.csv" \
  --interval 1000 3000 --bootstrap 1000 --noise-model ar1 --age --reverse-x \
  --xlabel "age (yr BP)" --ylabel "RABD" --plot "$docs/kurupa-ages.png"
core=$top/tests/data/synthetic-core
run lag "$core/a.csv" "$core/b.csv" --ages "$core/ensemble.csv" --bootstrap 400 --unit yr \
  --plot "$docs/synthetic-core-lag-ages.png"
run fit "$ex/gisp2-yd-end.txt" --windows "$docs/gisp2-windows.csv" --bootstrap 2000 "${d18o[@]}" \
  --plot windows/
mv windows/overview.png "$docs/gisp2-windows-overview.png"
mv windows/late.png "$docs/gisp2-window-late.png"
(cd "$ex/neem" && "$program" lag --pairs pairs.csv --bootstrap 2000 --unit yr \
  --plot "$docs/neem-lags.png" > /dev/null 2>> "$work/notes.txt")

if [ -x "$python" ]; then
  "$python" - "$top" <<'EOF'
import pathlib, sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

import brelvan  # noqa: E402

top = pathlib.Path(sys.argv[1])
t, x, _ = brelvan.load(top / "examples/gisp2-yd-end.txt")
r = brelvan.fit(t, x, interval=(10500, 12700), sd=0.6, t1=(11000, 11800), t2=(11400, 12400),
                bootstrap=2000)
labels = dict(xlabel="age (yr BP)", ylabel="δ18O (‰)")
ax = r.plot(title="GISP2, end of the Younger Dryas", **labels)
ax.figure.savefig(top / "docs/gisp2-yd-end-python.png", dpi=300)
plt.close(ax.figure)

# Two panels of one's own, one column wide: the fit into each, the second reversed.
with plt.rc_context({"font.size": 8}):
    figure, (a, b) = plt.subplots(2, 1, figsize=(8.5 / 2.54, 11 / 2.54), layout="constrained")
    r.plot(ax=a, title="(a) calibrated 95 % intervals", **labels)
    r.plot(ax=b, bands="both", reverse_x=True, legend=False,
           title="(b) both bands, the axis reversed", **labels)
    figure.savefig(top / "docs/gisp2-yd-end-python-axes.png", dpi=300)
EOF
else
  echo "docs-figures: no $python: the module's figures are left as they are" >&2
fi
