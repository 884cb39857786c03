#!/usr/bin/env bash
# The demo as `tools/dev.sh run` starts it with no Vessaro home: a demo home
# is made, the program starts on it, its link opens the demo's COM1: (a
# pseudo-terminal held open by the script), and SIGTERM ends it all with 0.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
src=$2

export HOME=$work QT_QPA_PLATFORM=offscreen
unset VESSARO_HOME
bash "$src/tools/demo.sh" "$build" >"$work/demo.log" 2>&1 &
demo_pid=$!

home=$work/.vessaro
app=
for _ in $(seq 100); do
  app=$(ps -o pid= --ppid "$demo_pid" -o comm= | awk '$2 == "vessaro" {print $1}' || true)
  [ -n "$app" ] && break
  sleep 0.1
done
[ -n "$app" ] || fail "the program did not start: $(cat "$work/demo.log")"

grep -q '^Demo Plotter=9999,0,0,0,0,0,COM1:' "$home/windows/tov.ini" || fail "tov.ini"
jobs=$(ls "$home/drive_c/VESSAROS" | grep -c '\.vxo$')
[ "$jobs" -ge 3 ] || fail "only $jobs sample jobs"
[ -d "$home/drive_c/VESSAROS/ARCHIVE" ] || fail "no sub-folder"
tty=$(readlink "$home/dosdevices/com1")
[ -c "$tty" ] || fail "COM1: is not a terminal: $tty"

# One offered plotter: the link opens COM1: two seconds after start.
opened=
for _ in $(seq 100); do
  if ls -l "/proc/$app/fd" 2>/dev/null | grep -qF -- "-> $tty"; then opened=1; break; fi
  sleep 0.1
done
[ -n "$opened" ] || fail "the link did not open $tty"

wait_catches_term "$app"
kill -TERM "$app"
status=0
wait "$demo_pid" || status=$?
demo_pid=
[ "$status" -eq 0 ] || fail "exit status $status: $(cat "$work/demo.log")"

# A second run finds the home and does not make it again.
bash "$src/tools/demo.sh" "$build" >"$work/demo2.log" 2>&1 &
demo_pid=$!
for _ in $(seq 100); do
  app=$(ps -o pid= --ppid "$demo_pid" -o comm= | awk '$2 == "vessaro" {print $1}' || true)
  [ -n "$app" ] && break
  sleep 0.1
done
[ -n "$app" ] || fail "the second run did not start"
wait_catches_term "$app"
kill -TERM "$app"
wait "$demo_pid" || fail "second run: exit status $?"
demo_pid=
grep -q "Made a demo home" "$work/demo2.log" && fail "the demo home was made again"
echo "ok: demo home, start, COM1: opened, SIGTERM"
