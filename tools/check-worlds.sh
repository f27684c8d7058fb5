#!/usr/bin/env bash
# Kernel-world files include the system's own headers (by path from the
# tree root, in quotes; the port's as "machine/...", which the build
# resolves to the port's include directory, see tools/check-port.sh) and at
# most the compiler's freestanding stdint.h, stddef.h and stdarg.h. Machine-world code lives in sim/, tools/ and
# folders named host/; userland/ and tests/userprog/ hold programs of their
# own, built against a C library.
set -euo pipefail
root=${1:-$(dirname "$0")/..}
cd "$root"
bad=$(git ls-files '*.cc' '*.h' '*.cpp' 2>/dev/null |
  grep -vE '^(sim|tools|userland)/|/host/|^tests/userprog/|^opencrypto/zlib/zlib_glue\.cc$' |
  xargs grep -nE '^\s*#\s*include\s*<' 2>/dev/null |
  grep -vE '#\s*include\s*<(stdint|stddef|stdarg)\.h>' || true)
if [ -n "$bad" ]; then
  echo "angle-bracket includes in kernel-world files (only stdint.h, stddef.h, stdarg.h may be):"
  echo "$bad"
  exit 1
fi
