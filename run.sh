#!/usr/bin/env bash
# Builds the default kernel (zorvex-DE2120) and boots it on its simulated
# board with the default root image. Extra arguments go to the machine
# (see --help).
set -euo pipefail
cd "$(dirname "$0")"
./tools/deps.sh
cmake -S . -B build -G Ninja >/dev/null
ninja -C build zorvex-DE2120
exec ./build/zorvex-DE2120 "$@"
