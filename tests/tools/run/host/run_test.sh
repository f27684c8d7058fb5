#!/usr/bin/env bash
# run.sh knows the images the configurations declare: --help lists every
# one of the build's list, and --kernel refuses a name that is none.
#
#   run_test.sh RUN.SH IMAGES.TXT
set -euo pipefail
run=$1 list=$2
# The build the list belongs to, whichever build this is.
build=$(dirname "$list")
failures=0
help=$("$run" --build-dir "$build" --help)
while IFS=$'\t' read -r image what _; do
	if ! grep -F -- " $what" <<<"$help" | grep -qE "^[ *] $image +"; then
		echo "FAIL: --help does not list $image ($what)"; failures=$((failures + 1))
	fi
done <"$list"
[ -s "$list" ] || { echo "FAIL: no image declared in $list"; failures=$((failures + 1)); }
# One image is the default, marked.
if [ "$(grep -cE '^\* zorvex-' <<<"$help")" != 1 ]; then
	echo "FAIL: --help marks $(grep -cE '^\* zorvex-' <<<"$help") images the default, not one"
	failures=$((failures + 1))
fi
rc=0
out=$("$run" --build-dir "$build" --kernel zorvex-NOSUCH 2>&1) || rc=$?
if [ $rc -ne 2 ] || [ "$out" != "run.sh: no kernel image named zorvex-NOSUCH" ]; then
	echo "FAIL: --kernel zorvex-NOSUCH gave rc $rc: $out"; failures=$((failures + 1))
fi
[ $failures -eq 0 ] || exit 1
echo "run.sh lists $(wc -l <"$list") images"
