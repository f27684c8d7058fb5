#!/usr/bin/env bash
# Builds and runs every benchmark; each prints its figures and the ratio
# against the peer it measures in the same run. With --build-only, builds
# them and runs nothing (CI does, so the optimised build cannot break).
set -euo pipefail
cd "$(dirname "$0")"
./tools/deps.sh
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C build-bench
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
  timeout -k 10 "$limit" "$b" "$@" || rc=$?
  if [ $rc -eq 124 ] || [ $rc -eq 137 ]; then
    echo "== $(basename "$b"): no result within $limit s, stopped"
  fi
  [ $rc -eq 0 ] || status=1
done
exit $status
