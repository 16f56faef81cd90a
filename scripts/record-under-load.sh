#!/usr/bin/env bash
# Records the dual-CX2584x board's encoder for a minute on real threads while two busy loops share the
# recording's two cores, then checks the file with FFmpeg's own tools: ffprobe must read at least 59.5 s and
# the decoder must report no error, and the program's exit status must agree with what the file holds.
#
#   scripts/record-under-load.sh [FILE]        (CORES=2,3 SECONDS_ASKED=60 BOARD=6 JOBS=4 to change the set-up)
set -euo pipefail
cd "$(dirname "$0")/.."

out=${1:-build/record-under-load.mpg}
cores=${CORES:-0,1}
seconds=${SECONDS_ASKED:-60}
board=${BOARD:-6}
least=$(awk -v s="$seconds" 'BEGIN { printf "%.1f", s - 0.5 }')

scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "${JOBS:-4}" --target vemba-card

busy=()
stop_busy() {
  for pid in "${busy[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
}
trap stop_busy EXIT
for _ in 1 2; do
  taskset -c "$cores" bash -c 'while :; do :; done' &
  busy+=("$!")
done

echo "recording $seconds s of board $board into $out on cores $cores, two busy loops beside it"
start=$(date +%s.%N)
set +e
taskset -c "$cores" build/release/tools/vemba-card --record "$out" "$seconds" "$board"
status=$?
set -e
took=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')
stop_busy
trap - EXIT

duration=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$out" 2>&1 || true)
decoder=$(ffmpeg -nostdin -v error -i "$out" -f null - 2>&1 || echo "ffmpeg could not read the file")

echo "vemba-card exit status: $status (took $took s)"
echo "ffprobe duration:       ${duration:-none} s (at least $least wanted)"
if [[ -z $decoder ]]; then
  echo "decoder:                no error"
else
  echo "decoder:                $(wc -l <<<"$decoder") line(s) of errors:"
  head -5 <<<"$decoder"
fi

long_enough=$(awk -v d="${duration:-0}" -v l="$least" 'BEGIN { print (d + 0 >= l) ? 1 : 0 }')
failed=0
if [[ $long_enough -ne 1 || -n $decoder ]]; then
  echo "FAIL: the file is short or does not decode cleanly"
  failed=1
fi
# A short recording must never be reported as a good one, and a good one never as short.
exited_ok=$((status == 0 ? 1 : 0))
if [[ $exited_ok -ne $long_enough ]]; then
  echo "FAIL: the exit status ($status) does not agree with the file's duration"
  failed=1
fi
[[ $failed -eq 0 ]] && echo "PASS"
exit "$failed"
