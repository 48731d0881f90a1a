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
echo "Session transcript: $work/session.txt"
echo "Result report:      $work/rampout.dat"
[ -d "$work/plots" ] && echo "Plots:              $work/plots ($(ls "$work/plots" | wc -l) PNG files)"
echo
cat "$work/rampout.dat"
