#!/usr/bin/env bash
# Builds brelvan and runs the bundled example session; plots go to PNG files. Installs what the
# build and the plots need first when it runs as root on Debian, otherwise names the command.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
plotter=${BRELVAN_GNUPLOT:-gnuplot}
needs=(build)
[ "$plotter" = gnuplot ] && needs+=(plots)
bash "$top/tools/setup.sh" "${needs[@]}"
# A build of its own without the tests, which need GoogleTest, and without the benchmark.
build="$top/out/build"
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBRELVAN_TESTS=OFF -DBRELVAN_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target brelvan >/dev/null
work="$top/out/example"
rm -rf "$work"
mkdir -p "$work"
cp "$top/examples/gisp2-yd-end.txt" "$work/"
cd "$work"
if [ "$plotter" != none ] && command -v "$plotter" >/dev/null 2>&1; then
  export BRELVAN_PLOTS="$work/plots"
else
  # BRELVAN_GNUPLOT=none, or another plotting program that is not there.
  [ "$plotter" = none ] || echo "$plotter not found: the plot scripts are written, no PNG" >&2
  export BRELVAN_GNUPLOT=none
fi
"$build/driver/brelvan" < "$top/examples/gisp2-yd-end.answers" > session.txt 2> gnuplot.log
# The same analysis without the dialogue, with 2000 resamples: summary, JSON and estimates (and
# the summary figure beside the plots where the command can draw it).
fit=(gisp2-yd-end.txt --interval 10500 12700 --sd 0.6 --t1 11000 11800 --t2 11400 12400
     --bootstrap 2000 --json fit.json --estimates fit-estimates.csv)
if "$build/driver/brelvan" fit --help | grep -q '^ *--plot' && [ -d "$work/plots" ]; then
  fit+=(--plot "$work/plots/summary.png")
fi
"$build/driver/brelvan" fit "${fit[@]}" > fit-summary.txt
# The lags of calcium against sodium over the sixteen NEEM events, with their figure.
lag=(--pairs "$top/examples/neem/pairs.csv" --bootstrap 2000 --json lags.json)
[ -d "$work/plots" ] && lag+=(--plot "$work/plots/lags.png")
"$build/driver/brelvan" lag "${lag[@]}" > lag-summary.txt 2> lag-notes.txt
echo "Session transcript: $work/session.txt"
echo "Result report:      $work/rampout.dat"
[ -d "$work/plots" ] && echo "Plots:              $work/plots ($(ls "$work/plots" | wc -l) PNG files)"
echo "brelvan fit:        $work/fit-summary.txt, fit.json, fit-estimates.csv"
echo "brelvan lag:        $work/lag-summary.txt, lags.json (notes on the files: lag-notes.txt)"
echo
cat "$work/rampout.dat"
