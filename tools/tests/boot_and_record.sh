#!/usr/bin/env bash
# Runs the main job on real threads: boots every board and records one second from the first; the clip must
# be a program stream that ffprobe reads with an MPEG-2 video stream.
#   boot_and_record.sh <vemba-card> <work-folder>
set -euo pipefail
card=$1
work=$2
mkdir -p "$work"
clip="$work/clip-$$.mpg"
trap 'rm -f "$clip"' EXIT
log=$("$card" --record "$clip" 1) || { echo "$log"; echo "vemba-card failed"; exit 1; }
echo "$log"
grep -Eq '^[0-9]+ card\(s\) booted, 0 failed$' <<<"$log" || { echo "not every board booted"; exit 1; }
format=$(ffprobe -v error -show_entries format=format_name -of csv=p=0 "$clip")
[[ $format == mpeg ]] || { echo "ffprobe: format '$format', expected mpeg"; exit 1; }
ffprobe -v error -select_streams v -show_entries stream=codec_name -of csv=p=0 "$clip" | grep -qx mpeg2video ||
  { echo "ffprobe: no MPEG-2 video stream"; exit 1; }
