#!/usr/bin/env bash
# Sets up, builds and runs the main job: the device host with simulated boards, each card driven through the
# host's socket door (see README.md). --card-only runs vemba-card, which boots the boards' chips alone.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset release
if [[ "${1:-}" == "--card-only" ]]; then
    shift
    cmake --build --preset release -j "$(nproc)" --target vemba-card
    exec build/release/tools/vemba-card "$@"
fi
cmake --build --preset release -j "$(nproc)" --target vemba-capture
exec build/release/tools/vemba-capture "$@"
