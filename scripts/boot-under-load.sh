#!/usr/bin/env bash
# Boots every board with the main job (release build, real threads) RUNS times in a row on two cores that two
# busy loops share with it, and reports every run that failed.
#   scripts/boot-under-load.sh [RUNS [CORES]]     defaults: 20 runs on cores 0,1
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-20}
cores=${2:-0,1}

scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release --target vemba-card >/dev/null
card=build/release/tools/vemba-card

busy=()
stop_busy() { ((${#busy[@]})) && kill "${busy[@]}" 2>/dev/null; wait 2>/dev/null || true; }
trap stop_busy EXIT
for _ in 1 2; do
  taskset -c "$cores" bash -c 'while :; do :; done' &
  busy+=($!)
done

log=$(mktemp)
failed=0
for ((run = 1; run <= runs; run++)); do
  if taskset -c "$cores" "$card" >"$log" 2>&1; then
    echo "run $run: $(tail -n 1 "$log")"
  else
    failed=$((failed + 1))
    echo "run $run FAILED: $(tail -n 1 "$log")"
    grep -B1 -E 'failed|could not' "$log" | sed 's/^/    /' || true
  fi
done
rm -f "$log"
echo "$((runs - failed)) of $runs runs booted every board on cores $cores beside two busy loops; $failed failed"
((failed == 0))
