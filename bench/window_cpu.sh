#!/bin/sh
# Measures `peldo` in a window under Xvfb: processor time per second of the plasma, the time to
# the first picture, and how evenly the pictures follow their due times.
#
# usage: bench/window_cpu.sh [peldo binary] [Xvfb screen, default 1280x1024x24]
#
# The run is paced (PELDO_SPEED=1) and ends by SIGTERM once the floor has begun. peldo writes
# one line per presented picture to PELDO_PRESENT_LOG: scene, due time, shown time (both
# microseconds of content time), the process's and the main thread's processor time
# (microseconds), the wall clock (nanoseconds) and the number of pixels that are not black.
# Processor time counts peldo only; Xvfb's own work is left out. Extra environment (for instance
# SDL_RENDER_DRIVER=software or PELDO_SCALE=2) passes through to peldo.
set -eu

peldo=${1:-build/release/peldo}
screen=${2:-1280x1024x24}
[ -x "$peldo" ] || { echo "window_cpu: no peldo binary at $peldo" >&2; exit 2; }
command -v Xvfb >/dev/null || { echo "window_cpu: Xvfb is not installed" >&2; exit 2; }

work=$(mktemp -d)
xvfb_pid=
script_pid=
peldo_pid=
cleanup() {
  [ -n "$peldo_pid" ] && kill "$peldo_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

# Xvfb picks a display number nobody uses and writes it once it accepts connections.
Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
tries=0
until [ -s "$work/display" ]; do
  tries=$((tries + 1))
  [ "$tries" -lt 200 ] || { echo "window_cpu: Xvfb did not start" >&2; exit 1; }
  sleep 0.05
done
display=$(cat "$work/display")

log="$work/present.log"
start=$(date +%s%N)
# Under script(1) standard input and output are a terminal, as when a user starts peldo, so the
# text scenes draw on the screen.
DISPLAY=":$display" PELDO_VIDEO=window PELDO_SPEED=1 PELDO_PRESENT_LOG="$log" \
  script -qfc "echo \$\$ >'$work/pid'; exec '$peldo'" /dev/null >"$work/stdout" 2>&1 &
script_pid=$!

# Wait for the floor, which follows the plasma, then end the run as a user's kill would.
tries=0
until grep -q ' floor ' "$log" 2>/dev/null; do
  tries=$((tries + 1))
  [ "$tries" -lt 1200 ] || { echo "window_cpu: the floor never began" >&2; exit 1; }
  [ -n "$peldo_pid" ] || peldo_pid=$(cat "$work/pid" 2>/dev/null || true)
  if ! kill -0 "$script_pid" 2>/dev/null; then
    echo "window_cpu: peldo ended early:" >&2
    cat "$work/stdout" >&2
    exit 1
  fi
  sleep 0.1
done
peldo_pid=${peldo_pid:-$(cat "$work/pid")}
kill -TERM "$peldo_pid"
wait "$script_pid" 2>/dev/null || true
peldo_pid=

awk -v start="$start" -v lateFile="$work/late" '
  $1 != "present" { next }
  {
    scene = $2; due = $3; shown = $4; cpu = $5; thread = $6; wall = $7; lit = $8
    if (!seenFirst) { firstWall = wall; seenFirst = 1 }
    if (lit > 0 && !seenLit) { litWall = wall; seenLit = 1 }
    if (scene == "plasma") {
      if (!plasma) { p0due = due; p0shown = shown; p0cpu = cpu; p0thread = thread }
      plasma++
      pdue = due; pshown = shown; pcpu = cpu; pthread = thread
      late = (shown - due) / 1000.0
      sum += late; sumsq += late * late
      if (plasma == 1 || late < lo) lo = late
      if (plasma == 1 || late > hi) hi = late
      print late > lateFile
    }
  }
  END {
    printf "time to first picture:     %.1f ms (first picture with something on it: %.1f ms)\n",
      (firstWall - start) / 1e6, (litWall - start) / 1e6
    if (plasma < 2) { print "no plasma frames presented"; exit 1 }
    real = (pshown - p0shown) / 1e6
    printf "plasma: %d pictures over %.3f s of real time, %.3f s of content time\n",
      plasma, real, (pdue - p0due) / 1e6
    printf "processor time during the plasma: %.2f %% of one core (main thread %.2f %%)\n",
      100 * (pcpu - p0cpu) / 1e6 / real, 100 * (pthread - p0thread) / 1e6 / real
    mean = sum / plasma
    sd = sqrt(sumsq / plasma - mean * mean)
    printf "shown after due (plasma):  mean %.3f ms, sd %.3f ms, min %.3f ms, max %.3f ms\n",
      mean, sd, lo, hi
  }' "$log"
sort -n "$work/late" | awk '{ v[NR] = $1 } END {
  printf "                           median %.3f ms, p99 %.3f ms\n", v[int(NR / 2) + 1], v[int(NR * 0.99)]
}'
