#!/usr/bin/env bash
# Builds brelvan and runs the bundled example session; plots go to PNG files.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cmake -S "$top" -B "$top/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$top/build" -j "$(nproc)" --target brelvan >/dev/null
work="$top/out/example"
rm -rf "$work"
mkdir -p "$work"
cp "$top/examples/gisp2-yd-end.txt" "$work/"
cd "$work"
if command -v "${BRELVAN_GNUPLOT:-gnuplot}" >/dev/null 2>&1; then
  export BRELVAN_PLOTS="$work/plots"
else
  echo "gnuplot not found (Debian: apt-get install gnuplot-nox): the plot scripts are written, no PNG" >&2
  export BRELVAN_GNUPLOT=none
fi
"$top/build/driver/brelvan" < "$top/examples/gisp2-yd-end.answers" > session.txt 2> gnuplot.log
echo "Session transcript: $work/session.txt"
echo "Result report:      $work/rampout.dat"
[ -d "$work/plots" ] && echo "Plots:              $work/plots ($(ls "$work/plots" | wc -l) PNG files)"
echo
cat "$work/rampout.dat"
