#!/usr/bin/env bash
# Builds everything and runs every test. With --ubsan, builds and runs
# every test under UndefinedBehaviorSanitizer in a build of its own. Ends
# with the ten slowest tests.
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
# Tests against host peers run once more only when a peer of their own did
# not start; each such retry is a line here, printed and counted after the
# suite.
rm -f retried.txt
status=0
rm -f junit.xml
ctest -j "$jobs" --output-on-failure --timeout 600 --output-junit junit.xml || status=$?
# Where the suite's wall time goes, from ctest's own timings.
python3 ../tools/slowest-tests.py junit.xml 10
if [ -s retried.txt ]; then
  cat retried.txt
  echo "$(wc -l < retried.txt) test(s) retried because a peer did not start"
else
  echo "no test retried"
fi
exit "$status"
