#!/usr/bin/env bash
# The demo as `tools/dev.sh run` starts it. With no Vessaro home a demo home
# of its own is made, the program starts on it, its link opens the demo's
# COM1: (a pseudo-terminal held by the simulator), and SIGTERM ends it all
# with 0 and no failure reported. A real home is only ever started, never
# changed; without a display nothing starts.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
src=$2

export HOME=$work QT_QPA_PLATFORM=offscreen
unset VESSARO_HOME DISPLAY WAYLAND_DISPLAY
demo=$work/.vessaro-demo
real=$work/.vessaro

# start_demo LOG [VAR=VALUE...]: tools/demo.sh in the background in
# $demo_pid, the program's id (the script itself once it has become the
# program, or its child) in $app.
start_demo() {
  local log=$1
  shift
  env "$@" bash "$src/tools/demo.sh" "$build" >"$work/$log" 2>&1 &
  demo_pid=$!
  app=
  for _ in $(seq 100); do
    app=$({ ps -o pid=,comm= -p "$demo_pid"; ps -o pid=,comm= --ppid "$demo_pid"; } |
      awk '$2 == "vessaro" {print $1}' || true)
    [ -n "$app" ] && return 0
    kill -0 "$demo_pid" 2>/dev/null || break
    sleep 0.1
  done
  fail "the program did not start: $(cat "$work/$log")"
}

# stop_demo LOG: SIGTERM to the program; the script must end with 0.
stop_demo() {
  wait_catches_term "$app"
  kill -TERM "$app"
  local status=0
  wait "$demo_pid" || status=$?
  demo_pid=
  [ "$status" -eq 0 ] || fail "exit status $status: $(cat "$work/$1")"
}

# Without a display: a hint and a non-zero status instead of the window
# system's abort, and no home made.
status=0
env -u QT_QPA_PLATFORM bash "$src/tools/demo.sh" "$build" >"$work/nodisplay.log" 2>&1 || status=$?
[ "$status" -eq 1 ] || fail "without a display: status $status: $(cat "$work/nodisplay.log")"
grep -q "No display" "$work/nodisplay.log" || fail "no hint: $(cat "$work/nodisplay.log")"
[ ! -e "$demo" ] && [ ! -e "$real" ] || fail "a home was made without a display"

start_demo demo.log
grep -q '^Demo Plotter=9999,0,0,0,0,0,COM1:' "$demo/windows/tov.ini" || fail "tov.ini"
[ -e "$demo/.vessaro-demo" ] || fail "the demo home has no marker"
grep -qxF 'Device=Job list,PDF,C:\PRINTS\JOBS.PDF' "$demo/windows/win.ini" || fail "no PDF printer"
[ -d "$demo/drive_c/PRINTS" ] || fail "no folder for the PDF printer"
jobs=$(ls "$demo/drive_c/VESSAROS" | grep -c '\.vxo$')
[ "$jobs" -ge 3 ] || fail "only $jobs sample jobs"
[ -d "$demo/drive_c/VESSAROS/ARCHIVE" ] || fail "no sub-folder"
[ ! -e "$real" ] || fail "the demo made $real"
tty=$(readlink "$demo/dosdevices/com1")
[ -c "$tty" ] || fail "COM1: is not a terminal: $tty"

# One offered plotter: the link opens COM1: two seconds after start.
opened=
for _ in $(seq 100); do
  if ls -l "/proc/$app/fd" 2>/dev/null | grep -qF -- "-> $tty"; then opened=1; break; fi
  sleep 0.1
done
[ -n "$opened" ] || fail "the link did not open $tty"

# Closed while the session waits: the simulator's normal end, no failure.
stop_demo demo.log
# (the simulator's last words, closed or stopped, may come after the script's end)
ended='\] (the other side closed the line|stopped)'
for _ in $(seq 50); do grep -qE "$ended" "$work/demo.log" && break; sleep 0.1; done
grep -qE "$ended" "$work/demo.log" || fail "no end of the session: $(cat "$work/demo.log")"
! grep -q FAILED "$work/demo.log" || fail "closing the demo reported a failure: $(cat "$work/demo.log")"

# A second run finds the demo home and does not make it again, also when
# VESSARO_HOME names a folder that is no home (which stays untouched).
mkdir "$work/not-a-home"
start_demo demo2.log VESSARO_HOME="$work/not-a-home"
stop_demo demo2.log
grep -q "Made a demo home" "$work/demo2.log" && fail "the demo home was made again"
[ -z "$(ls -A "$work/not-a-home")" ] || fail "the demo wrote into $work/not-a-home"

# A real home: the program starts on it and nothing of it changes. Two
# offered plotters, so that no port is opened.
mkdir -p "$real/windows" "$real/dosdevices" "$real/drive_c/VESSAROS"
printf '[plotters]\nCutter=9999,0,0,0,0,0,COM1:\nSpare=9999,0,0,0,0,0,COM2:\n' >"$real/windows/tov.ini"
ln -s /dev/ttyUSB-mine "$real/dosdevices/com1"
job_file "$real/drive_c/VESSAROS/004.vxo" "004 MINE" "IN;PD;"
cp "$real/drive_c/VESSAROS/004.vxo" "$work/mine.vxo"
start_demo real.log
held=
for _ in $(seq 100); do
  if ls -l "/proc/$app/fd" 2>/dev/null | grep -qF -- "-> $real/instance.lock"; then held=1; break; fi
  sleep 0.1
done
[ -n "$held" ] || fail "the program does not run on $real: $(cat "$work/real.log")"
ps -o comm= --ppid "$app" | grep -q vxplotter && fail "a simulator started on the real home"
stop_demo real.log
[ "$(readlink "$real/dosdevices/com1")" = /dev/ttyUSB-mine ] || fail "the port link was changed"
cmp -s "$real/drive_c/VESSAROS/004.vxo" "$work/mine.vxo" || fail "job 004 was changed"
[ ! -e "$real/.vessaro-demo" ] && [ ! -e "$real/windows/win.ini" ] || fail "demo files in $real"

# A folder in the demo's place that the demo did not make is left alone.
mkdir -p "$work/other/.vessaro-demo"
touch "$work/other/.vessaro-demo/notes"
status=0
HOME=$work/other bash "$src/tools/demo.sh" "$build" >"$work/taken.log" 2>&1 || status=$?
[ "$status" -ne 0 ] || fail "the demo ran in a folder it did not make"
[ "$(ls -A "$work/other/.vessaro-demo")" = notes ] || fail "the demo wrote into a folder it did not make"
echo "ok: no display, demo home, start, COM1: opened, SIGTERM, real home untouched"
