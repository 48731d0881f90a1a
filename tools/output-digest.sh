#!/usr/bin/env bash
# Runs a fixed set of analyses through a built program and prints the SHA-256 of every file
# they leave: the dialogue's sessions (transcripts, data files, plot scripts and PNG plots),
# brelvan fit on a series and on windows (summary, JSON, estimates, --out files, --table, SVG
# and PNG figures) and brelvan lag on the NEEM pairs (summary, notes, JSON, figure). A change
# that must keep every output byte compares the listing before and after it:
#
#   bash tools/output-digest.sh build/driver/brelvan > before.txt
#   ... change, rebuild ...
#   bash tools/output-digest.sh build/driver/brelvan | diff before.txt -
#
# Needs gnuplot for the figures (without it they are left out of the listing on both sides).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
program=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export BRELVAN_THREADS=3
# The inputs are copied in and named relative to the folder each run works in, so that the
# outputs that quote them (the report's input file, figure titles) do not depend on where the
# checkout or the temporary folder lie.
in="$work/in"
mkdir -p "$in"
cp "$top/examples/gisp2-yd-end.txt" "$top/examples/gisp2-yd-end.answers" "$top/tests/data/nile.txt" \
   "$top/tests/data/nile.answers" "$top/tests/data/ngrip-gi1e-d18o.txt" \
   "$top/tests/data/ngrip-gi1e-d18o.answers" "$in/"
cp -r "$top/examples/neem" "$in/"

# The dialogue, replayed from its answer files, plots rendered to PNG.
session() {  # NAME SERIES ANSWERS
  mkdir -p "$work/$1"
  cp "$2" "$work/$1/"
  (cd "$work/$1" && BRELVAN_PLOTS="$work/$1/plots" "$program" < "$3" > session.txt 2> stderr.txt) || true
}
session gisp2 "$in/gisp2-yd-end.txt" "$in/gisp2-yd-end.answers"
session nile "$in/nile.txt" "$in/nile.answers"
session ngrip "$in/ngrip-gi1e-d18o.txt" "$in/ngrip-gi1e-d18o.answers"

# brelvan fit on one series, every output.
f="$work/fit"
mkdir -p "$f"
(cd "$f" && "$program" fit ../in/gisp2-yd-end.txt --interval 10500 12700 --sd 0.6 \
   --t1 11000 11800 --t2 11400 12400 --bootstrap 500 --json fit.json --estimates est.csv \
   --out session --plot summary.svg > summary.txt 2> stderr.txt) || true
(cd "$f" && "$program" fit ../in/gisp2-yd-end.txt --bootstrap 300 --intervals fixed \
   --plot summary.png --json - > fixed.json 2> fixed-stderr.txt) || true
(cd "$f" && "$program" fit ../in/nile.txt ../in/ngrip-gi1e-d18o.txt \
   --bootstrap 200 --json several.json --out several --estimates several.csv \
   > several.txt 2> several-stderr.txt) || true
# A refusal, as JSON and on standard error.
(cd "$f" && "$program" fit ../in/nile.txt --t1 3000 3100 --json refused.json \
   > refused.txt 2> refused-stderr.txt) || true

# brelvan fit on windows.
w="$work/windows"
mkdir -p "$w"
cat > "$w/windows.csv" <<'EOF'
name,from,to,t1_from,t1_to,t2_from,t2_to,sd
early end,10500,12700,11000,11800,11400,12400,0.6
wide,10300,12900,,,,,
EOF
(cd "$w" && "$program" fit ../in/gisp2-yd-end.txt --windows windows.csv --bootstrap 300 \
   --json windows.json --table table.csv --out session/ --estimates est.csv --plot plots/ \
   > summary.txt 2> stderr.txt) || true

# brelvan lag on the NEEM pairs and on two series.
l="$work/lag"
mkdir -p "$l"
(cd "$l" && "$program" lag --pairs ../in/neem/pairs.csv --bootstrap 300 --json lags.json \
   --plot lags.svg > summary.txt 2> notes.txt) || true
(cd "$l" && "$program" lag ../in/ngrip-gi1e-d18o.txt ../in/ngrip-gi1e-d18o.txt \
   --bootstrap 200 --age --json - > two.json 2> two-stderr.txt) || true

# The temporary folder's name appears in some outputs (the plots' scripts): masked.
cd "$work"
find . -type f ! -path './in/*' | LC_ALL=C sort | while read -r file; do
  printf '%s  %s\n' "$(sed "s#$work#WORK#g" "$file" | sha256sum | cut -c1-16)" "$file"
done
