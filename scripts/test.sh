#!/usr/bin/env bash
# Sets up, builds and runs every test (the dev preset: debug with sanitizers), then builds the tests that run
# real threads with ThreadSanitizer (the tsan preset) and runs them, and runs the device host's message fuzzer
# (the fuzz preset, clang and libFuzzer) for a bounded number of inputs from a fixed seed.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset dev
cmake --build --preset dev -j "$(nproc)"
ctest --preset dev -j "$(nproc)"
cmake --preset tsan
cmake --build --preset tsan -j "$(nproc)"
ctest --preset tsan -j "$(nproc)"
cmake --preset fuzz
cmake --build --preset fuzz -j "$(nproc)"
# libFuzzer adds what it finds to its first folder: a copy of the seeds, never the source tree.
rm -rf build/fuzz/devhost-corpus && cp -r platform/devhost/fuzz/corpus build/fuzz/devhost-corpus
build/fuzz/platform/devhost/devhost_fuzz -seed=1 -runs=10000 -max_len=8192 build/fuzz/devhost-corpus
