#!/usr/bin/env bash
# Sets up, builds and runs every test (the dev preset: debug with sanitizers), then builds the tests that run
# real threads with ThreadSanitizer (the tsan preset) and runs them.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset dev
cmake --build --preset dev -j "$(nproc)"
ctest --preset dev -j "$(nproc)"
cmake --preset tsan
cmake --build --preset tsan -j "$(nproc)"
ctest --preset tsan -j "$(nproc)"
