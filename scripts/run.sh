#!/usr/bin/env bash
# Sets up, builds and runs the main job: boots a simulated card and reports what it found.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset release
cmake --build --preset release -j "$(nproc)" --target vemba-card
build/release/tools/vemba-card "$@"
