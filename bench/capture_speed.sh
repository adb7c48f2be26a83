#!/bin/sh
# The whole intro captured in each format, as users run it: wall time, times faster than the
# content plays, the cores in use on average (processor time over wall time) out of those the
# process may use, and the peak resident memory.
#
# usage: bench/capture_speed.sh [peldo-render binary] [format...]
#
# Formats: mp4 (the default quality at the default 1280 x 960), mp4-standard, mp4-lossless,
# mp4-2560 (2560 x 1920), mkv, mkv-2560, gif (640 x 480). Without any, all of them. Take the
# figures on a quiet machine (see uptime).
set -eu

render=${1:-build/release/peldo-render}
[ $# -gt 0 ] && shift
[ -x "$render" ] || { echo "capture_speed: no peldo-render binary at $render" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "capture_speed: GNU time is not installed (apt-get install time)" >&2; exit 2; }
command -v ffprobe >/dev/null || { echo "capture_speed: ffprobe is not installed" >&2; exit 2; }
formats=${*:-mp4 mp4-standard mp4-lossless mp4-2560 mkv mkv-2560 gif}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg); cores: $(nproc)"
printf '%-14s %10s %9s %9s %8s %10s %10s\n' format content_s wall_s x_real cores peak_MiB file_MB
for format in $formats; do
  case $format in
    mp4) file=intro.mp4; options="" ;;
    mp4-standard) file=intro.mp4; options="--quality standard" ;;
    mp4-lossless) file=intro.mp4; options="--quality lossless" ;;
    mp4-2560) file=intro.mp4; options="--size 2560x1920" ;;
    mkv) file=intro.mkv; options="" ;;
    mkv-2560) file=intro.mkv; options="--size 2560x1920" ;;
    gif) file=intro.gif; options="--size 640x480" ;;
    *) echo "capture_speed: unknown format $format" >&2; exit 2 ;;
  esac
  rm -f "$work/$file"
  # shellcheck disable=SC2086 # the options are words
  /usr/bin/time -f '%e %P %M' -o "$work/time" "$render" video "$work/$file" $options 2>"$work/err" ||
    { echo "capture_speed: $format failed: $(cat "$work/err")" >&2; exit 1; }
  read -r wall cpu peak <"$work/time"
  bytes=$(stat -c %s "$work/$file")
  # The content the file holds: its own duration.
  content=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$work/$file")
  awk -v f="$format" -v w="$wall" -v c="${cpu%\%}" -v m="$peak" -v b="$bytes" -v t="$content" \
    'BEGIN { printf "%-14s %10.3f %9.2f %9.1f %8.1f %10.0f %10.1f\n", f, t, w, t / w, c / 100, m / 1024, b / 1e6 }'
done
