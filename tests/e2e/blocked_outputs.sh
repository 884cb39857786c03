#!/usr/bin/env bash
# The built program in service mode with its diagnostic outputs where
# nothing takes them: stderr a pipe whose reader has gone or one that is
# full and never read, VESSARO_TRACE naming a FIFO without a reader (or a
# link to one). In each case a save gets its status on time, and SIGTERM
# still ends the program with 0.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
skip_without "$exe" "$sim"
logs=(app.log sim.log)

make_cutter_home
mkfifo "$work/fifo"
ln -s "$work/fifo" "$work/to-fifo"
export VESSARO_HOME=$home
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM

# with_stderr KIND PIDFILE COMMAND...: runs COMMAND with stderr a pipe whose
# reader has gone (gone), a full pipe whose reader never reads (full), or
# $work/app.log (file); its process id in PIDFILE; ends with its status.
cat >"$work/with_stderr.py" <<'PY'
import fcntl, os, subprocess, sys
kind, pidfile, command = sys.argv[1], sys.argv[2], sys.argv[3:]
reader = None
if kind == "file":
    err = open(os.environ["APP_LOG"], "wb")
else:
    reader, err = os.pipe()
    if kind == "gone":
        os.close(reader)
        reader = None
    else:
        fcntl.fcntl(err, 1031, 4096)  # F_SETPIPE_SZ: one page
        filler = os.open("/proc/self/fd/%d" % err, os.O_WRONLY | os.O_NONBLOCK)
        try:
            while True:
                os.write(filler, b"x" * 512)
        except BlockingIOError:
            pass
        os.close(filler)
child = subprocess.Popen(command, stderr=err, stdout=subprocess.DEVNULL)
open(pidfile, "w").write(str(child.pid))
rc = child.wait()
sys.exit(rc if rc >= 0 else 128 - rc)
PY

# run_case STDERR TRACE [LINE]: a save and SIGTERM, with stderr and
# VESSARO_TRACE so; LINE, when given, is what the log must hold.
run_case() {
  local kind=$1 trace=$2 line=${3:-} rc=0 runner pid
  rm -f "$jobs/003.vxo" "$work/pid" "$work/app.log"
  printf '%s\n' "expect-select 5" "save 3 $work/job.vxo" "noop" >"$work/script"
  "$sim" --pty --link "$home/dosdevices/com1" --parity n --timeout 3000 --open-timeout 20000 \
    --script "$work/script" >"$work/sim.log" 2>&1 &
  sim_pid=$!
  await_pty_link || fail "the simulator made no link"
  APP_LOG=$work/app.log VESSARO_TRACE=$trace python3 "$work/with_stderr.py" "$kind" "$work/pid" \
    "$exe" --service &
  runner=$!
  for _ in $(seq 100); do [ -s "$work/pid" ] && break; sleep 0.05; done
  pid=$(cat "$work/pid")
  app_pid=$pid # so that it goes at exit whatever happens
  wait "$sim_pid" || rc=$?
  sim_pid=
  [ "$rc" -eq 0 ] || fail "the simulator ended with $rc"
  cmp -s "$jobs/003.vxo" "$work/job.vxo" || fail "job 3 was not stored"
  if [ -n "$line" ]; then
    grep -qxF "$line" "$work/app.log" || fail "no line: $line"
  fi
  wait_catches_term "$pid"
  kill -TERM "$pid"
  rc=0
  timeout 10 tail --pid="$pid" -f /dev/null || fail "SIGTERM did not end the program"
  wait "$runner" || rc=$?
  app_pid=
  [ "$rc" -eq 0 ] || fail "the program ended with $rc after SIGTERM"
}

cases=(
  "stderr a pipe whose reader has gone|gone|"
  "stderr a full pipe nobody reads|full|"
  "the trace a FIFO without a reader|file|$work/fifo|vessaro: warn: VESSARO_TRACE=$work/fifo: not a regular file: no line trace"
  "the trace a link to a FIFO|file|$work/to-fifo|vessaro: warn: VESSARO_TRACE=$work/to-fifo: not a regular file: no line trace"
)
for c in "${cases[@]}"; do
  IFS='|' read -r name kind trace line <<<"$c"
  echo "case: $name"
  run_case "$kind" "$trace" "$line"
done

# What --help and --version print, lost to a full disk: a failure, said so.
if [ -c /dev/full ]; then
  for option in --help --version; do
    echo "case: $option into a full disk"
    rc=0
    "$exe" "$option" >/dev/full 2>"$work/full.err" || rc=$?
    [ "$rc" -eq 1 ] || fail "$option into /dev/full ended with $rc, not 1"
    grep -qx "vessaro: standard output: No space left on device" "$work/full.err" ||
      fail "$option: $(cat "$work/full.err")"
  done
fi
echo "PASS"
