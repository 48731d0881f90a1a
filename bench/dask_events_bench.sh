#!/usr/bin/env bash
# The time of examples/dask_events.py on a LocalCluster of 1, 2 and 4 workers against the same
# tasks in a plain loop in one process, and whether every worker count gives the same bytes.
#
#   [ROUNDS=3] bash bench/dask_events_bench.sh [EXAMPLE-OPTIONS...]   (for example --intervals auto)
#
# Every round runs the example with 1 worker (and its loop in one process, which it checks the
# cluster against), then with 2 and 4 workers without the loop, their JSON lines compared with
# the first run's byte for byte; each figure is the fastest of the rounds (times on a shared
# machine drift from one minute to the next). The program is BRELVAN, else build/driver/brelvan.
# Exit status 1 when the bytes differ. The load average is printed after every round.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
export BRELVAN=${BRELVAN:-$top/build/driver/brelvan}
rounds=${ROUNDS:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
seconds() { sed -n "s/^$1: \([0-9.]*\) s.*/\1/p" "$2"; }
fastest() { sort -g | head -n1; }

echo "examples/dask_events.py $*; $(nproc) cores; $rounds rounds; $(date -u '+%Y-%m-%d %H:%M UTC')"
status=0
for round in $(seq "$rounds"); do
  for workers in 1 2 4; do
    check=(--no-check)
    [ "$workers" = 1 ] && check=()
    out="$work/$round-$workers"
    /usr/bin/python3 "$top/examples/dask_events.py" --workers "$workers" --out "$out.jsonl" \
      "${check[@]}" "$@" > "$out.txt" || { cat "$out.txt"; exit 1; }
    seconds cluster "$out.txt" >> "$work/cluster-$workers"
    [ "$workers" = 1 ] && seconds "one process" "$out.txt" >> "$work/one"
    cmp -s "$work/1-1.jsonl" "$out.jsonl" || { echo "round $round, $workers workers: JSON lines differ"; status=1; }
  done
  echo "round $round: load average $(cut -d' ' -f1-3 /proc/loadavg)"
done
grep -m1 ' tasks on ' "$work/1-1.txt"
one=$(fastest < "$work/one")
echo "one process:         $one s"
for workers in 1 2 4; do
  t=$(fastest < "$work/cluster-$workers")
  printf 'cluster, %d worker%s:  %s s, %.2fx one process\n' "$workers" \
    "$([ "$workers" = 1 ] && echo ' ' || echo s)" "$t" "$(awk -v a="$one" -v b="$t" 'BEGIN { print a / b }')"
done
[ "$status" = 0 ] && echo "every run gave the same JSON lines, byte for byte"
exit "$status"
