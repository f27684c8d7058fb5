#!/usr/bin/env bash
# Machine-independent code reaches the port only through its contracts:
# the sys/ headers and the port's own headers as "machine/...". Only the
# port (arch/), the machine (sim/), the test environments (tests/, bench/)
# and machine-world folders (host/) may name a file under arch/ or include
# the machine boundary, sys/hw.h; outside them no code calls the
# boundary's hw_ routines.
#
# Usage: check-port.sh [tree]. In a git work tree the tracked files are
# checked, elsewhere every file.
set -euo pipefail
root=${1:-$(dirname "$0")/..}
cd "$root"

allowed='^(arch|sim|tests|bench|tools|userland)/|/host/'

list_files() {
	if [ "$(git rev-parse --show-toplevel 2>/dev/null)" = "$(pwd -P)" ]; then
		git ls-files '*.cc' '*.h' '*.c' '*.cpp'
	else
		find . -type f \( -name '*.cc' -o -name '*.h' -o -name '*.c' -o -name '*.cpp' \) |
			sed 's|^\./||' | sort
	fi
}

files=$(list_files | grep -vE "$allowed" | grep -v '^sys/hw\.h$' || true)
status=0
if [ -n "$files" ]; then
	inc=$(echo "$files" | xargs grep -nE \
		'^\s*#\s*include\s*["<](\.\./)*(arch/|sys/hw\.h)' 2>/dev/null || true)
	if [ -n "$inc" ]; then
		echo "machine-independent files naming the port by path (use sys/ or \"machine/...\"):"
		echo "$inc"
		status=1
	fi
	calls=$(echo "$files" | xargs grep -nE '(^|[^A-Za-z0-9_])hw_[A-Za-z0-9_]*\s*\(' 2>/dev/null |
		grep -vE '^[^:]*:[0-9]+:\s*//' || true)
	if [ -n "$calls" ]; then
		echo "machine-independent files calling the machine boundary:"
		echo "$calls"
		status=1
	fi
fi
exit $status
