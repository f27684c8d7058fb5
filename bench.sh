#!/usr/bin/env bash
# Builds and runs every benchmark; each prints one line per figure, in the
# convention of bench/benchlib.py (line()): the figure, its peer's in the
# same run, the ratio of our speed to the peer's, and why the peer differs
# in kind where it does. A line on a benchmark's standard output that is
# not in the convention fails the run. With --build-only, builds them and
# runs nothing. (The normal build builds the drivers too, unoptimised, and
# CI takes that as their build check.)
set -euo pipefail
cd "$(dirname "$0")"
./tools/deps.sh
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C build-bench ${ZORVEX_JOBS:+-j "$ZORVEX_JOBS"}
if [ "${1:-}" = "--build-only" ]; then
  exit 0
fi
# Wall seconds each benchmark may take; one that runs out is stopped, with
# every process it started (its process group: the boards too), and counts
# as a failure.
limit=${ZORVEX_BENCH_LIMIT:-600}
status=0
for b in build-bench/bench/*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  rc=0
  timeout -k 10 "$limit" "$b" "$@" > build-bench/bench.out || rc=$?
  cat build-bench/bench.out
  if [ $rc -eq 124 ] || [ $rc -eq 137 ]; then
    echo "== $(basename "$b"): no result within $limit s, stopped"
  elif [ $rc -ne 0 ]; then
    echo "== $(basename "$b"): failed (exit status $rc)"
  elif ! python3 bench/benchlib.py check < build-bench/bench.out; then
    echo "== $(basename "$b"): lines outside the convention"
    rc=1
  fi
  [ $rc -eq 0 ] || status=1
done
rm -f build-bench/bench.out
exit $status
