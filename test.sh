#!/usr/bin/env bash
# Builds everything and runs every test. With --ubsan, builds and runs the
# tests under UndefinedBehaviorSanitizer in a build of its own.
set -euo pipefail
cd "$(dirname "$0")"
./tools/deps.sh
dir=build
flags=()
if [ "${1:-}" = "--ubsan" ]; then
  dir=build-ubsan
  flags=(-DZORVEX_UBSAN=ON)
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
fi
jobs=$(nproc)
cmake -S . -B "$dir" -G Ninja "${flags[@]}" >/dev/null
ninja -C "$dir" -j "$jobs"
cd "$dir"
ctest -j "$jobs" --output-on-failure --timeout 600
