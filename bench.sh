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
status=0
for b in build-bench/bench/*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" "$@" || status=1
done
exit $status
