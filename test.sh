#!/usr/bin/env bash
# Builds everything and runs every test. With --ubsan, builds and runs the
# tests under UndefinedBehaviorSanitizer in a build of its own, all but
# those that must run one at a time. Ends with the ten slowest tests.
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
# The sanitizer build leaves out the tests that must run one at a time (the
# boards against host peers, each taking a TAP or namespace of its own):
# under the sanitizer they run for over an hour one after another, which
# would take CI past its time. The normal build runs every test.
skip=()
if [ "$dir" = build-ubsan ]; then
  serial=$(ctest --show-only=json-v1 | python3 -c '
import json, re, sys
tests = json.load(sys.stdin)["tests"]
names = [t["name"] for t in tests
         if any(p["name"] == "RUN_SERIAL" and p["value"]
                for p in t.get("properties", []))]
print("^(" + "|".join(re.escape(n) for n in names) + ")$" if names else "")
')
  if [ -n "$serial" ]; then
    skip=(-E "$serial")
  fi
fi
status=0
rm -f junit.xml
ctest -j "$jobs" --output-on-failure --timeout 600 --output-junit junit.xml "${skip[@]}" ||
  status=$?
# Where the suite's wall time goes, from ctest's own timings.
python3 ../tools/slowest-tests.py junit.xml 10
if [ -s retried.txt ]; then
  cat retried.txt
  echo "$(wc -l < retried.txt) test(s) retried because a peer did not start"
else
  echo "no test retried"
fi
exit "$status"
