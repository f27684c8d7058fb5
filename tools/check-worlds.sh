#!/usr/bin/env bash
# Kernel-world files include only the system's own headers and the
# compiler's freestanding ones. Machine-world code lives in sim/, tools/,
# userland/ (programs of their own) and folders named host/ or runner/.
set -euo pipefail
root=${1:-$(dirname "$0")/..}
cd "$root"
bad=$(grep -rnE '^\s*#\s*include\s*<[^>]+>' \
    --include='*.cc' --include='*.h' --include='*.cpp' --include='*.hh' \
    --exclude-dir=sim --exclude-dir=tools --exclude-dir=host --exclude-dir=runner \
    --exclude-dir=userland --exclude-dir=userprog --exclude-dir='build*' --exclude-dir=.git . |
  grep -vE '#\s*include\s*<(stdint|stddef|stdarg)\.h>' |
  grep -vE '#\s*include\s*<(sys|kern|lib|arch|dev|uvm|net|netinet|netinet6|ufs|miscfs|fs|common|tests|conf|secmodel|crypto|opencrypto|compat|ddb|nfs|bench)/' || true)
if [ -n "$bad" ]; then
  echo "host headers in kernel-world files:"
  echo "$bad"
  exit 1
fi
