#!/usr/bin/env bash
# The signal soak: the ways out of a real `peldo` run, in a terminal (a tmux pane) or in a window
# (Xvfb, with or without openbox), each tried at a random moment, with what the README promises
# checked after every trial.
#
# usage: bench/soak.sh [-j JOBS] [-p PELDO] [-k] terminal|window N [SEED]
#
# Runs N trials, JOBS at a time (default 4), of build/release/peldo (or PELDO). Trial i has the
# seed SEED + i (SEED defaults to the time), which alone decides what the trial does, so that
# `bench/soak.sh HOST 1 S` runs the trial of seed S again. -k keeps every trial's directory
# (a failed trial's is always kept). Prints one line per trial as it ends, then the counts per
# kind of trial and per outcome, per moment and per setup, and the failed trials with their seeds
# and what they showed. Exits 1 when a trial failed.
#
# A trial starts peldo at its normal pace (PELDO_SPEED=1) as the foreground job of a small
# job-control shell in its own tmux pane, waits for the moment (the title card, the rain, the
# line, the plasma, the floor, the greetings or a pause between them, found from the present
# log's times), and then ends the run in its way: a signal, two signals at once, the pane killed
# (its terminal hung up), a stop from outside and a continuation followed by a key or a signal,
# a key, the window closed or destroyed, the X server killed, or a reader of standard output that
# goes. It then checks the exit code, the terminal (the normal screen, the cursor shown, the
# modes as before, nothing written on it, no key left unread), that no process is left behind and
# no core was dumped, and that standard error says what the README says and nothing else.
set -euo pipefail

jobs=4
peldo=build/release/peldo
keep=0
while getopts 'j:p:k' option; do
  case "$option" in
    j) jobs=$OPTARG ;;
    p) peldo=$OPTARG ;;
    k) keep=1 ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
usage() {
  echo "usage: bench/soak.sh [-j JOBS] [-p PELDO] [-k] terminal|window N [SEED]" >&2
  exit 2
}
[ $# -ge 2 ] && [ $# -le 3 ] || usage
host=$1
count=$2
seed=${3:-$(date +%s)}
case "$host" in terminal | window) ;; *) usage ;; esac
[[ "$count" =~ ^[0-9]+$ && "$seed" =~ ^[0-9]+$ && "$jobs" =~ ^[1-9][0-9]*$ ]] || usage
[ -x "$peldo" ] || { echo "soak: no peldo binary at $peldo" >&2; exit 2; }
peldo=$(realpath "$peldo")
tools=(tmux perl pgrep stty)
[ "$host" = window ] && tools+=(Xvfb openbox xdotool)
for tool in "${tools[@]}"; do
  command -v "$tool" >/dev/null || { echo "soak: $tool is not installed" >&2; exit 2; }
done

work=$(mktemp -d /tmp/peldo-soak-XXXXXX)
mkdir "$work/results"

# ---------------------------------------------------------------------------------------------
# The pane's process: a small job-control shell that makes peldo the terminal's foreground job,
# with the trial's standard input and output, and records how it ended. It outlives a hang-up of
# the pane (passing it on to the job or not, as the trial says), so that the exit code is known
# whatever happened to the terminal.
cat >"$work/supervise.pl" <<'PERL'
# usage: supervise.pl DIR STDIN STDOUT FORWARD PROGRAM [ARGUMENT...]
#   STDIN   tty (the pane), pipe (a pipe kept open that nobody writes to) or null (/dev/null)
#   STDOUT  tty, full (/dev/full), file (DIR/stdout), slow:S (a reader that starts reading after
#           S seconds) or head:S (a reader that takes one byte after S seconds and goes)
#   FORWARD 1: a hang-up is passed on to the job, as a shell passes it to its jobs; 0: it is not
# Writes DIR/pid (peldo's process id, also its job's process group) once peldo runs,
# DIR/stty-before and DIR/stty-after, DIR/unread (the bytes typed and never read), and last
# DIR/status: "exit CODE" or "signal NUMBER core 0|1". peldo runs in DIR/cwd, where its core
# dump would land.
use strict;
use warnings;
use POSIX qw(setpgid tcsetpgrp dup2 _exit WIFEXITED WEXITSTATUS WTERMSIG);

my ($dir, $stdinMode, $stdoutMode, $forward, @command) = @ARGV;
my $job = 0;
$SIG{HUP} = sub { kill('HUP', -$job) if $forward && $job; };

sub writeFile {
  my ($name, $text) = @_;
  open(my $f, '>', "$dir/$name.new") or return;
  print $f $text;
  close($f);
  rename("$dir/$name.new", "$dir/$name");
}

open(my $tty, '+<', '/dev/tty') or die "no terminal: $!";
sub takeTerminal {
  local $SIG{TTOU} = 'IGNORE';
  tcsetpgrp(fileno($tty), getpgrp());
}
writeFile('stty-before', scalar `stty -a 2>/dev/null`);

my ($inRead, $inWrite, $outRead, $outWrite);
pipe($inRead, $inWrite) if $stdinMode eq 'pipe';
my ($readerMode, $readerDelay) = split(/:/, $stdoutMode);
pipe($outRead, $outWrite) if $readerMode eq 'slow' || $readerMode eq 'head';

my $pid = fork() // die "fork: $!";
if ($pid == 0) {
  setpgid(0, 0);
  takeTerminal();
  $SIG{HUP} = 'DEFAULT';
  if ($stdinMode eq 'pipe') { dup2(fileno($inRead), 0); }
  if ($stdinMode eq 'null') { open(STDIN, '<', '/dev/null'); }
  if ($readerMode eq 'full') { open(STDOUT, '>', '/dev/full'); }
  if ($readerMode eq 'file') { open(STDOUT, '>', "$dir/stdout"); }
  dup2(fileno($outWrite), 1) if $outWrite;
  open(STDERR, '>', "$dir/stderr");
  chdir("$dir/cwd");
  exec(@command) or _exit(127);
}
setpgid($pid, $pid);
$job = $pid;
writeFile('pid', "$pid\n");

my $reader = 0;
if ($outRead) {
  $reader = fork() // die "fork: $!";
  if ($reader == 0) {
    setpgid(0, $pid);
    $SIG{HUP} = 'DEFAULT';
    dup2(fileno($outRead), 0);
    open(STDOUT, '>', '/dev/null');
    close($outWrite);
    close($inWrite) if $inWrite;
    chdir("$dir/reader");
    select(undef, undef, undef, $readerDelay);
    exec($readerMode eq 'head' ? ('head', '-c', '1') : ('cat')) or _exit(127);
  }
  setpgid($reader, $pid);
  close($outWrite);
  close($outRead);
}
close($inRead) if $inRead;

my $status;
for (;;) {
  my $done = waitpid($pid, 0);
  if ($done == $pid) { $status = $?; last; }
  die "waitpid: $!" unless $!{EINTR};
}
takeTerminal();
writeFile('stty-after', scalar `stty -a 2>/dev/null`);
my $unread = pack('L', 0);
ioctl($tty, 0x541B, $unread);    # FIONREAD
writeFile('unread', unpack('L', $unread) . "\n");
if ($reader) {
  kill('KILL', $reader);
  waitpid($reader, 0);
}
writeFile('status', WIFEXITED($status) ? 'exit ' . WEXITSTATUS($status) . "\n"
                                       : 'signal ' . WTERMSIG($status) . ' core '
                                         . (($status & 128) ? 1 : 0) . "\n");
# The pane stays, for its screen to be looked at, until the trial ends its tmux server.
$SIG{HUP} = 'DEFAULT';
sleep(600);
PERL

# ---------------------------------------------------------------------------------------------
# A trial's helpers. They run in the trial's subshell, which sets dir, tmux, problems and the
# rest.

now() { date +%s%N; }
# The random choices set the variable named first: RANDOM is never read in a subshell, which
# would seed it afresh, so that the trial's seed alone decides them.
# A random whole number from $2 to $3.
between() { printf -v "$1" '%d' $(($2 + RANDOM % ($3 - $2 + 1))); }
# One of the other arguments, at random.
pick() {
  local name=$1
  shift
  local items=("$@")
  printf -v "$name" '%s' "${items[RANDOM % ${#items[@]}]}"
}
# A random time in seconds from $2 to $3 milliseconds, as sleep takes it.
seconds() {
  local ms
  between ms "$2" "$3"
  printf -v "$1" '%d.%03d' $((ms / 1000)) $((ms % 1000))
}
# Waits up to $1 seconds for the command $2... to succeed.
waitFor() {
  local limit=$(($(now) + $1 * 1000000000))
  shift
  until "$@"; do
    [ "$(now)" -lt "$limit" ] || return 1
    sleep 0.02
  done
}
fail() { problems+=("$*"); }
pane() { $tmux display-message -p -t run:0 "$1" 2>/dev/null; }
alive() { kill -0 "$1" 2>/dev/null; }
processState() { awk '{ sub(/.*\) /, ""); print substr($0, 1, 1) }' "/proc/$1/stat" 2>/dev/null; }
stopped() { [ "$(processState "$1")" = T ]; }
ended() { [ -s "$dir/status" ]; }
# Whether the run may have got to its end by itself by now: the greetings card, the last scene,
# came up more than 6 s ago. It lasts 7 s, longer only where a stop held the run up.
mayHaveEnded() {
  local since
  since=$(awk '$2 == "greetings" { print $7; exit }' "$dir/present.log" 2>/dev/null)
  [ -n "$since" ] && [ "$(now)" -gt $((since + 6000000000)) ]
}
# For an action that comes late in a trial (after a stop): where the run may have got to its end
# first, the action is left out (a key would be the shell's, a signal would find peldo gone or
# on its way out), and the run must end as after the last scene. Gives whether it was left out.
endedByItself() {
  ended || mayHaveEnded || return 1
  moment=missed
  timeout=12 checkEnd 0 ""
}
# The terminal's modes that tmux tracks, and the same in the pane beside it that never ran peldo.
paneModes() {
  $tmux display-message -p -t "$1" "cursor #{cursor_flag} alternate #{alternate_on} wrap \
#{wrap_flag} insert #{insert_flag} keypad #{keypad_flag} cursor-keys #{keypad_cursor_flag} \
origin #{origin_flag} mouse #{mouse_any_flag}" 2>/dev/null
}
showsPicture() { [ "$(pane '#{alternate_on} #{cursor_flag}')" = "1 0" ]; }

# The scene the run was in at the wall time $1 (nanoseconds): the scene of the last picture shown
# before it, or "pause" when the rain's or the line's last picture was shown over 0.3 s before.
sceneAt() {
  awk -v t="$1" '$1 == "present" && $7 <= t { scene = $2; at = $7 }
    END {
      if (scene == "") print "start"
      else if ((scene == "rain" || scene == "line") && t - at > 300000000) print "pause"
      else print scene
    }' "$dir/present.log" 2>/dev/null
}

# Waits for the moment of the run named $1: a random time in that scene's stretch of the run
# (the rain's pause or the line's for "pause"), counted from the first picture. Sets acted to the
# wall time it came.
waitForMoment() {
  local from to
  case "$1" in
    title) from=300 to=4600 ;;
    rain) from=5300 to=12100 ;;
    line) from=13700 to=17000 ;;
    plasma) from=19600 to=30300 ;;
    floor) from=31000 to=37400 ;;
    greetings) from=38200 to=43500 ;;
    pause) if [ $((RANDOM % 2)) = 0 ]; then from=12700 to=13200; else from=17600 to=18900; fi ;;
  esac
  local at
  between at "$from" "$to"
  waitFor 10 test -s "$dir/present.log" || { fail "no picture within 10 s"; return 1; }
  local first
  first=$(awk '{ print $7; exit }' "$dir/present.log")
  local due=$((first + at * 1000000))
  while [ "$(now)" -lt "$due" ]; do
    ended && return 0
    sleep 0.01
  done
  acted=$(now)
}

# Starts the run: peldo with the environment words $@, standard input $stdin and output $stdout,
# in a pane of 120 x 40 of a tmux server of the trial's own, with a second pane beside it that
# never runs peldo. Sets pid to peldo's process id.
startRun() {
  mkdir -p "$dir/cwd" "$dir/reader"
  tmux="tmux -u -f /dev/null -S $dir/socket"
  local command
  command="ulimit -c unlimited; exec perl '$work/supervise.pl' '$dir' $stdin $stdout $forward \
env LC_ALL=C.UTF-8 PELDO_PRESENT_LOG='$dir/present.log' $* '$peldo'"
  $tmux new-session -d -x 120 -y 40 -s run "$command"
  $tmux new-window -d -t run:1 'exec sleep 600'
  supervisor=$(pane '#{pane_pid}')
  echo "$supervisor" >"$dir/supervisor"
  waitFor 10 test -s "$dir/pid" || { fail "peldo did not start"; return 1; }
  pid=$(cat "$dir/pid")
}

# Checks the end of the run: the exit code one of $1 (space-separated), standard error $2 exactly,
# and with $3 = restored the terminal as before the run, with nothing on it but the terminal's own
# echo $4 of a key typed (a window leaves the terminal as it was, echoing ^C). Waits up to
# $timeout seconds for it.
checkEnd() {
  local codes=$1 message=$2 terminal=${3:-restored} echoed=${4:-}
  if ! waitFor "${timeout:-5}" ended; then
    fail "still running ${timeout:-5} s later (state $(processState "$pid"), screen \
$(pane '#{alternate_on}#{cursor_flag}'))"
    # Where it waits, for the trial's files.
    if command -v gdb >/dev/null; then
      timeout 20 gdb -p "$pid" -batch -ex 'thread apply all bt' >"$dir/stacks" 2>&1 || true
    fi
    kill -KILL "$pid" 2>/dev/null || true
    waitFor 2 ended || true
    return
  fi
  local status
  status=$(cat "$dir/status")
  outcome=${status// /-}
  case "$status" in
    "exit "*)
      local code=${status#exit }
      [[ " $codes " == *" $code "* ]] || fail "exit code $code, not ${codes// / or }"
      ;;
    *) fail "ended by $status" ;;
  esac
  [ -e "$dir/cwd/core" ] && fail "dumped core"
  local said
  said=$(cat "$dir/stderr" 2>/dev/null || true)
  [ "$said" = "$message" ] || fail "standard error said '${said//$'\n'/ | }'"
  if ! waitFor 2 eval '! pgrep -g "$pid" >/dev/null'; then
    fail "left behind: $(pgrep -g "$pid" | tr '\n' ' ')"
  fi
  [ "$terminal" = restored ] || return 0
  local modes
  modes=$(paneModes run:0)
  [ "$(pane '#{alternate_on} #{cursor_flag}')" = "0 1" ] || fail "terminal: $modes"
  [ "$modes" = "$(paneModes run:1)" ] || fail "modes: $modes"
  [ "$(pane '#{cursor_x} #{cursor_y}')" = "${#echoed} 0" ] ||
    fail "cursor at $(pane '#{cursor_x},#{cursor_y}')"
  cmp -s "$dir/stty-before" "$dir/stty-after" ||
    fail "stty: $(diff "$dir/stty-before" "$dir/stty-after" | grep '^>' | tr '\n' ' ')"
  local written
  written=$($tmux capture-pane -p -S - -t run:0 2>/dev/null | tr -d ' \n')
  [ "$written" = "$echoed" ] || fail "written on the terminal: ${written:0:60}"
  [ "$(cat "$dir/unread" 2>/dev/null)" = 0 ] || fail "$(cat "$dir/unread") bytes left unread"
}

# Ends the trial's processes: the run if it is still there, the pane's shell and the tmux server.
endTrial() {
  if [ -n "${pid:-}" ] && alive "$pid"; then kill -KILL "$pid" 2>/dev/null || true; fi
  [ -n "${tmux:-}" ] && $tmux kill-server 2>/dev/null || true
  [ -n "${supervisor:-}" ] && kill -KILL "$supervisor" 2>/dev/null || true
  [ -n "${wm:-}" ] && kill "$wm" 2>/dev/null || true
  stopX
}

signalNumber() { kill -l "$1"; }
# The exit codes that the signals $@ give, space-separated.
codesOf() {
  local codes=() signal
  for signal in "$@"; do codes+=($((128 + $(signalNumber "$signal")))); done
  echo "${codes[*]}"
}

# ---------------------------------------------------------------------------------------------
# The terminal's trials

TerminalKinds=(sigint sigterm sighup sigquit two-signals hang-up stop key closed-reader
  full-output)
# With standard input the terminal, every key ends the run (Ctrl+C, Ctrl+\ and Ctrl+Z among them).
TerminalKeys=(x q Space Enter Escape F1 Up Tab BSpace C-c 'C-\' C-z)

# What the trials of both hosts do once the run is under way: the moment reached (or missed),
# and the kinds they share. Returns 1 for a kind of the host's own, which the trial acts out;
# HANGUP_DETAIL is added to a hang-up's detail.
actAtTheMoment() {
  if ended; then
    # The run got to its end before the moment came (a slow machine): it must have ended as
    # after the last scene.
    moment=missed
    checkEnd 0 ""
    return 0
  fi
  moment=$(sceneAt "$acted")
  # No picture for a while before the slow reader has begun: the full output holds the run up.
  if [[ "$moment" = pause && "$stdout" = slow:* ]]; then
    local first
    first=$(awk '{ print $7; exit }' "$dir/present.log")
    [ "$acted" -lt $((first + ${delay%.*} * 1000000000 + 1000000000)) ] && moment=held
  fi
  case "$kind" in
    sigint | sigterm | sighup | sigquit)
      local signal=${kind#sig}
      kill -s "${signal^^}" "$pid"
      checkEnd "$(codesOf "${signal^^}")" ""
      ;;
    two-signals)
      local first second pause
      pick first INT TERM HUP QUIT
      pick second INT TERM HUP QUIT
      pick pause 0 0.001 0.005
      detail+=" $first+$second"
      kill -s "$first" "$pid"
      sleep "$pause"
      kill -s "$second" "$pid"
      checkEnd "$(codesOf "$first" "$second")" ""
      ;;
    hang-up)
      local how
      pick how kill-pane kill-session kill-server
      detail+=" $how$1"
      case "$how" in
        kill-pane) $tmux kill-pane -t run:0 ;;
        kill-session) $tmux kill-session -t run ;;
        kill-server) $tmux kill-server ;;
      esac
      checkEnd "$(codesOf HUP)" "" gone
      ;;
    *) return 1 ;;
  esac
  return 0
}

terminalTrial() {
  pick kind "${Kinds[@]}"
  pick stdin tty tty pipe
  pick forward 0 1
  stdout=tty
  local delay
  case "$kind" in
    closed-reader)
      stdin=tty
      seconds delay 0 12000
      stdout=head:$delay
      ;;
    full-output)
      stdin=tty
      stdout=full
      ;;
    *)
      if [ $((RANDOM % 3)) = 0 ]; then
        seconds delay 1000 30000
        stdout=slow:$delay
      fi
      ;;
  esac
  # With standard input not the terminal the run waits at its first abort test for a byte that
  # never comes: there is only that moment.
  if [ "$stdin" = pipe ]; then
    moment=title
  else
    pick moment title rain line plasma floor greetings pause
  fi
  setup="stdin=$stdin stdout=${stdout%%:*}"
  case "$kind" in
    full-output)
      moment=start
      startRun PELDO_VIDEO=terminal || return
      checkEnd 1 "peldo: cannot write to standard output: No space left on device"
      return
      ;;
    closed-reader)
      # The reader goes after its delay, and the next write ends the run.
      moment=start
      startRun PELDO_VIDEO=terminal || return
      timeout=$((${delay%.*} + 15)) checkEnd "$(codesOf PIPE)" ""
      return
      ;;
  esac
  startRun PELDO_VIDEO=terminal || return
  waitForMoment "$moment" || return
  actAtTheMoment " forward=$forward" && return
  case "$kind" in
    stop) stopTrial ;;
    key)
      local key
      if [ "$stdin" = tty ]; then
        pick key "${TerminalKeys[@]}"
        detail+=" $key"
        $tmux send-keys -t run:0 "$key"
        checkEnd 0 ""
      else
        # The terminal's Ctrl+C and Ctrl+\ stay signals, for the whole job: a reader of a pipe
        # that goes with it does not turn the signal's code into a closed reader's.
        pick key C-c 'C-\'
        detail+=" $key"
        $tmux send-keys -t run:0 "$key"
        checkEnd "$(codesOf "$([ "$key" = C-c ] && echo INT || echo QUIT)")" ""
      fi
      ;;
  esac
}

# The last action of a stop trial, once the run goes on again: one of the KEYs, sent by SENDER
# (a function taking the key), or a signal; left out where the run may have ended by itself.
thenKey() {
  local sender=$1 key
  shift
  pick key "$@"
  detail+=" then $key"
  endedByItself && return
  "$sender" "$key"
  checkEnd 0 ""
}
thenSignal() {
  local signal
  pick signal INT TERM HUP QUIT
  detail+=" then $signal"
  endedByItself && return
  kill -s "$signal" "$pid"
  checkEnd "$(codesOf "$signal")" ""
}
paneKey() { $tmux send-keys -t run:0 "$1"; }

# A stop from outside, and later a continuation; then a key or a signal ends the run.
stopTrial() {
  local how hold settle
  if [ "$stdin" = tty ]; then pick how TSTP STOP; else pick how TSTP STOP C-z; fi
  detail+=" $how"
  if [ "$how" = C-z ]; then
    $tmux send-keys -t run:0 C-z
  else
    kill -s "$how" "$pid"
  fi
  if ! waitFor 3 stopped "$pid"; then
    fail "not stopped 3 s after $how (state $(processState "$pid"))"
    return
  fi
  # SIGSTOP gives no warning; the others give the terminal back before the stop.
  if [ "$how" != STOP ]; then
    waitFor 1 eval '[ "$(pane "#{alternate_on} #{cursor_flag}")" = "0 1" ]' ||
      fail "while stopped: $(paneModes run:0)"
    [ "$(stty -a <"$(pane '#{pane_tty}')")" = "$(cat "$dir/stty-before")" ] ||
      fail "while stopped: the terminal's modes are not given back"
  fi
  seconds hold 200 3000
  sleep "$hold"
  # As fg does: the whole job goes on.
  kill -s CONT -- "-$pid"
  waitFor 3 showsPicture || fail "not taken again after SIGCONT: $(paneModes run:0)"
  seconds settle 100 1500
  sleep "$settle"
  if [ "$stdin" = tty ] && [ $((RANDOM % 2)) = 0 ]; then
    thenKey paneKey "${TerminalKeys[@]}"
  else
    thenSignal
  fi
}

# ---------------------------------------------------------------------------------------------
# The window's trials

WindowKinds=(sigint sigterm sighup sigquit two-signals hang-up stop key window-close window-kill
  x-killed closed-reader full-output)
# Keys typed into the window (xdotool's names).
WindowKeys=(x q space Return Escape F1 Up Tab BackSpace ctrl+c)

# Starts an X server of the trial's own, of the size $1, and with $2 = openbox that window manager
# on it. Sets display. A server that another trial's took the display number from under, or a
# window manager that did not get to it, is started again.
startX() {
  local attempt
  for attempt in 1 2 3; do
    rm -f "$dir/display"
    Xvfb -displayfd 3 -screen 0 "$1x24" -nolisten tcp 3>"$dir/display" >"$dir/xvfb.log" 2>&1 &
    xserver=$!
    echo "$xserver" >"$dir/xserver"
    if waitFor 10 test -s "$dir/display"; then
      display=:$(cat "$dir/display")
      [ "$2" = openbox ] || return 0
      DISPLAY=$display openbox >"$dir/openbox.log" 2>&1 &
      wm=$!
      echo "$wm" >"$dir/wm"
      waitFor 10 eval 'xprop -display "$display" -root _NET_SUPPORTING_WM_CHECK 2>/dev/null |
        grep -q "window id"' && return 0
      kill "$wm" 2>/dev/null || true
      wm=
    fi
    stopX
  done
  fail "no X server with $2 after 3 attempts: $(tail -n 1 "$dir/openbox.log" "$dir/xvfb.log")"
  return 1
}

# Ends the trial's X server, and removes what a killed one leaves: its lock file and its socket.
stopX() {
  [ -n "${xserver:-}" ] || return 0
  kill "$xserver" 2>/dev/null || true
  wait "$xserver" 2>/dev/null || true
  local number=${display#:}
  if [ -n "$number" ] && [ "$(tr -d ' ' 2>/dev/null <"/tmp/.X$number-lock")" = "$xserver" ]; then
    rm -f "/tmp/.X$number-lock" "/tmp/.X11-unix/X$number"
  fi
  xserver=
}

# peldo's window, once it is there. Sets window.
findWindow() {
  waitFor 10 eval 'window=$(DISPLAY=$display xdotool search --all --pid "$pid" --name "^peldo\$" \
    2>/dev/null | head -n 1); [ -n "$window" ]' || { fail "no window within 10 s"; return 1; }
}

# Types the xdotool key $1 into the window, focused first.
typeKey() {
  DISPLAY=$display xdotool windowfocus --sync "$window" 2>/dev/null || true
  DISPLAY=$display xdotool key "$1"
}

windowTrial() {
  pick kind "${Kinds[@]}"
  local wmName screen launch
  pick wmName openbox none
  pick screen 1280x1024 1920x1080 1024x768
  # Started from a terminal (standard input and output the pane's, or output to a reader), or as
  # a desktop's menu starts it: standard input /dev/null and the window the console.
  pick launch terminal terminal desktop
  stdin=tty stdout=tty forward=1
  local delay
  case "$kind" in
    hang-up) launch=terminal ;;
    closed-reader)
      launch=terminal
      seconds delay 0 12000
      stdout=head:$delay
      ;;
    full-output)
      launch=terminal
      stdout=full
      ;;
    *)
      if [ "$launch" = terminal ] && [ $((RANDOM % 3)) = 0 ]; then
        seconds delay 1000 30000
        stdout=slow:$delay
      fi
      ;;
  esac
  local environment="DISPLAY=\$display XDG_RUNTIME_DIR='$dir/runtime' PELDO_VIDEO=window"
  if [ "$launch" = desktop ]; then
    stdin=null stdout=file
    environment+=" PELDO_CONSOLE=window"
  fi
  pick moment title rain line plasma floor greetings pause
  setup="wm=$wmName launch=$launch stdout=${stdout%%:*}"
  detail=" $screen"
  mkdir -m 700 "$dir/runtime"
  startX "$screen" "$wmName" || return
  environment=${environment//\$display/$display}
  case "$kind" in
    full-output)
      moment=start
      startRun "$environment" || return
      checkEnd 1 "peldo: cannot write to standard output: No space left on device"
      return
      ;;
    closed-reader)
      moment=start
      startRun "$environment" || return
      timeout=$((${delay%.*} + 15)) checkEnd "$(codesOf PIPE)" ""
      return
      ;;
  esac
  startRun "$environment" || return
  findWindow || return
  waitForMoment "$moment" || return
  # The pane's shell passes a hang-up on to its job, as a shell does.
  actAtTheMoment "" && return
  case "$kind" in
    stop) windowStopTrial ;;
    key)
      local key
      if [ "$launch" = terminal ] && [ "$stdin" = tty ] && [ $((RANDOM % 4)) = 0 ]; then
        # The window leaves the terminal's Ctrl+C and Ctrl+\ signals, for the whole job.
        pick key C-c 'C-\'
        detail+=" terminal $key"
        $tmux send-keys -t run:0 "$key"
        # The reader of a pipe is in the job too and goes with it; the code stays the signal's.
        if [ "$key" = C-c ]; then
          checkEnd "$(codesOf INT)" "" restored '^C'
        else
          checkEnd "$(codesOf QUIT)" "" restored '^\'
        fi
      else
        pick key "${WindowKeys[@]}"
        detail+=" $key"
        typeKey "$key"
        checkEnd 0 ""
      fi
      ;;
    window-close)
      local how=windowclose
      [ "$wmName" = openbox ] && pick how windowclose alt+F4
      detail+=" $how"
      if [ "$how" = alt+F4 ]; then
        # openbox's own binding: it asks the window to close (WM_DELETE_WINDOW).
        typeKey alt+F4
      else
        DISPLAY=$display xdotool windowclose "$window"
      fi
      checkEnd 0 ""
      ;;
    window-kill)
      DISPLAY=$display xdotool windowkill "$window"
      checkEnd 0 ""
      ;;
    x-killed)
      local signal
      pick signal TERM KILL
      detail+=" $signal"
      kill -s "$signal" "$xserver"
      checkEnd 3 "peldo: the display $display has gone (its X server no longer answers)"
      ;;
  esac
}

# A stop from outside, and later a continuation; then a key or a signal ends the run.
windowStopTrial() {
  local how hold settle
  pick how TSTP STOP
  detail+=" $how"
  kill -s "$how" "$pid"
  if ! waitFor 3 stopped "$pid"; then
    fail "not stopped 3 s after $how (state $(processState "$pid"))"
    return
  fi
  seconds hold 200 3000
  sleep "$hold"
  kill -s CONT -- "-$pid"
  waitFor 3 eval '! stopped "$pid"' || fail "still stopped after SIGCONT"
  seconds settle 100 1500
  sleep "$settle"
  if [ $((RANDOM % 2)) = 0 ]; then
    thenKey typeKey "${WindowKeys[@]}"
  else
    thenSignal
  fi
}

# ---------------------------------------------------------------------------------------------
# One trial, and the whole soak

# Runs the trial of seed $1 and writes its line to results/SEED: the seed, the kind, the moment,
# the setup, the outcome, the seconds it took and what failed.
runTrial() {
  local trialSeed=$1
  RANDOM=$trialSeed
  dir=$work/$trialSeed
  mkdir -p "$dir"
  problems=()
  kind=? moment=? setup=? detail= outcome=none acted=0 timeout=5 pid= tmux= supervisor= wm= xserver=
  display=
  local started
  started=$(now)
  "${host}Trial" >"$dir/trial.log" 2>&1 || true
  endTrial
  local verdict=ok
  [ "${#problems[@]}" -eq 0 ] || verdict=FAIL
  [ "$moment" = missed ] && [ "$verdict" = ok ] && verdict=missed
  local took=$((($(now) - started) / 1000000))
  local what
  what=$(printf '%s; ' "${problems[@]}")
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%d.%01d\t%s\n' "$trialSeed" "$verdict" "$kind" "$moment" \
    "$setup${detail:+ |$detail}" "$outcome" $((took / 1000)) $((took % 1000 / 100)) "${what%; }" \
    >"$work/results/$trialSeed"
  if [ "$verdict" != FAIL ] && [ "$keep" = 0 ]; then rm -rf "$dir"; fi
}

cleanup() {
  local socket file
  for socket in "$work"/*/socket; do
    if [ -S "$socket" ]; then tmux -S "$socket" kill-server 2>/dev/null || true; fi
  done
  for file in "$work"/*/supervisor "$work"/*/pid "$work"/*/xserver "$work"/*/wm; do
    if [ -s "$file" ]; then kill -KILL "$(cat "$file")" 2>/dev/null || true; fi
  done
}
trap 'cleanup; exit 130' INT
trap 'cleanup; exit 143' TERM

if [ "$host" = terminal ]; then Kinds=("${TerminalKinds[@]}"); else Kinds=("${WindowKinds[@]}"); fi
echo "soak: $count $host trials from seed $seed, $jobs at a time, in $work"
start=$(now)
running=0
for ((i = 0; i < count; i++)); do
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  (
    trap - INT TERM
    runTrial $((seed + i))
    cut -f1-7 "$work/results/$((seed + i))" | tr '\t' ' '
  ) &
  running=$((running + 1))
done
wait
cleanup
elapsed=$((($(now) - start) / 1000000000))

# The counts: per kind of trial, per moment (in the run's order) and per setup, with how the runs
# of each kind ended.
cat "$work"/results/* | awk -F '\t' -v host="$host" -v elapsed="$elapsed" -v work="$work" \
  -v kinds="${Kinds[*]}" -v moments="start title rain pause held line plasma floor greetings missed" '
  {
    trials++; verdicts[$2]++
    kind[$3]++; kindVerdict[$3, $2]++
    moment[$4]++; momentVerdict[$4, $2]++
    setupKey = $5; sub(/ \|.*/, "", setupKey)
    setup[setupKey]++; setupVerdict[setupKey, $2]++
    outcome[$3, $6]++; outcomes[$6] = 1
    if ($2 == "FAIL") failed[++failures] = $1 "  " $3 " at " $4 " (" $5 "): " $8
    seconds += $7
  }
  # The keys of `keys` into `sorted` (1 to the count it gives): those named in `order` first, in
  # its order, then the rest alphabetically.
  function sortKeys(keys, order, sorted,    n, k, i, j, named, seen, t) {
    n = split(order, named, " ")
    for (i = 1; i <= n; i++) seen[named[i]] = 1
    count = 0
    for (i = 1; i <= n; i++) if (named[i] in keys) sorted[++count] = named[i]
    first = count
    for (k in keys) if (!(k in seen)) sorted[++count] = k
    for (i = first + 2; i <= count; i++)
      for (j = i; j > first + 1 && sorted[j - 1] > sorted[j]; j--) {
        t = sorted[j]; sorted[j] = sorted[j - 1]; sorted[j - 1] = t
      }
    return count
  }
  function table(title, keys, verdictOf, order,    sorted, n, i, k) {
    printf "\n%-32s %6s %6s %6s %6s\n", title, "trials", "ok", "FAIL", "missed"
    n = sortKeys(keys, order, sorted)
    for (i = 1; i <= n; i++) {
      k = sorted[i]
      printf "%-32s %6d %6d %6d %6d\n", k, keys[k], verdictOf[k, "ok"], verdictOf[k, "FAIL"], \
        verdictOf[k, "missed"]
    }
  }
  END {
    printf "\n%d %s trials in %d s (%.1f s of trials): %d ok, %d failed, %d missed (the run \
ended before the moment)\n", trials, host, elapsed, seconds, verdicts["ok"], verdicts["FAIL"], \
      verdicts["missed"]
    table("kind", kind, kindVerdict, kinds)
    table("moment", moment, momentVerdict, moments)
    table("setup", setup, setupVerdict, "")
    printf "\n%-32s %s\n", "kind", "how the runs ended (count)"
    n = sortKeys(kind, kinds, sorted)
    for (i = 1; i <= n; i++) {
      line = ""
      for (o in outcomes) if (outcome[sorted[i], o]) line = line " " o " (" outcome[sorted[i], o] ")"
      printf "%-32s%s\n", sorted[i], line
    }
    if (failures) {
      printf "\nfailed (run one again with bench/soak.sh %s 1 SEED; its files are in %s/SEED):\n", \
        host, work
      for (i = 1; i <= failures; i++) print "  " failed[i]
    }
  }'
if grep -q "	FAIL	" "$work"/results/* 2>/dev/null; then exit 1; fi
[ "$keep" = 1 ] || rm -rf "$work"
