#!/usr/bin/env bash
# Builds the release preset and runs every benchmark program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset release
cmake --build --preset release -j "$(nproc)"
find build/release -type f -name '*-bench' -perm -u+x | sort | while read -r b; do
  echo "== $b"
  "$b" "$@"
done
