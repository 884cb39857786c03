#!/usr/bin/env bash
# The display goes away under the running program, in the middle of a save
# (the X server killed, as a log-out may end it before its clients): the
# program ends as at a session end, with 69 and a line that says why, the
# line closed and its status record saying it stopped. The stored job is
# as it was and nothing of the save is left in the job folder.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
skip_without "$exe" "$sim"
command -v Xvfb >/dev/null || { echo "SKIP: no Xvfb"; exit 0; }
logs=(app.log sim.log)

make_cutter_home
job_file "$jobs/007.vxo" "007-STORED" "PD;PA7,7;PU;"
cp "$jobs/007.vxo" "$work/stored.vxo"
job_file "$work/long.vxo" "007-LONG" "$(printf 'PD;PA1,1;PU;%.0s' $(seq 400))"

# At 1200 baud the job takes some 40 s to come in: the display goes long
# before its end.
printf '%s\n' "expect-select 5" noop "save 7 $work/long.vxo" >"$work/script"
"$sim" --pty --link "$home/dosdevices/com1" --parity n --pace 1200 --stamp --timeout 60000 \
  --open-timeout 30000 --script "$work/script" >"$work/sim.log" 2>&1 &
sim_pid=$!
await_pty_link || fail "the simulator made no link"

start_display
export VESSARO_HOME=$home
"$exe" >"$work/app.log" 2>&1 &
app_pid=$!

# Until some of the job's data is in.
for _ in $(seq 400); do
  grep -q -- "-> job data" "$work/sim.log" && break
  kill -0 "$app_pid" 2>/dev/null || fail "the program ended early"
  sleep 0.05
done
sleep 1
kill -0 "$app_pid" 2>/dev/null || fail "the program ended before the display went"
kill -KILL "$xvfb_pid"
wait "$xvfb_pid" 2>/dev/null || true
xvfb_pid=

rc=0
for _ in $(seq 200); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.05; done
kill -0 "$app_pid" 2>/dev/null && fail "the program still runs 10 s after its display went"
wait "$app_pid" || rc=$?
app_pid=
[ "$rc" -eq 69 ] || fail "the program ended with $rc, not 69"
grep -q "^vessaro: error: the display $display went away: ending (Qt: The X11 connection broke" \
  "$work/app.log" || fail "no line says the display went away"
grep -q "COM1: closed" "$work/app.log" || fail "the line was not closed"
python3 - "$home/status.json" <<'PY' || fail "the status record does not say it stopped"
import json, sys
r = json.load(open(sys.argv[1]))
assert r["running"] is False and r["state"] == "Stopped", r
PY
cmp -s "$jobs/007.vxo" "$work/stored.vxo" || fail "the stored job changed"
leftovers=$(find "$jobs" "$home" -maxdepth 1 -name '*.tmp')
[ -z "$leftovers" ] || fail "left behind: $leftovers"
echo "PASS"
