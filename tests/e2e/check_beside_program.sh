#!/usr/bin/env bash
# vxsetup check on a home that the built program serves: its port is held
# by the home's own Vessaro, which is no intruder (the table names it and
# fails nothing for it), and an edit to tov.ini made after the program
# started is warned of, since the program serves what it read at its start.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
skip_without "$exe" "$sim" "$build/tools/vxsetup"
logs=(app.log sim1.log check1.log check2.log)

make_home
printf '[plotters]\nCutter=5,0,0,0,0,0,COM1:\n' >"$home/windows/tov.ini"
touch -d '-1 hour' "$home/windows/tov.ini"
simulate 1 "wait 8000"
export VESSARO_HOME=$home
"$exe" --service >"$work/app.log" 2>&1 &
app_pid=$!
for _ in $(seq 100); do grep -q "COM1: opened" "$work/app.log" && break; sleep 0.05; done
grep -q "COM1: opened" "$work/app.log" || fail "the program did not open its port"

"$build/tools/vxsetup" check >"$work/check1.log" 2>&1 || true
grep -q "^OK    open .*Vessaro (pid $app_pid, .*) serves this home and holds the port" "$work/check1.log" ||
  fail "the check does not name the program serving the home"
! grep -q "held by .*pid $app_pid" "$work/check1.log" || fail "the home's own Vessaro is failed as an intruder"
! grep -q "^WARN  running" "$work/check1.log" || fail "an old tov.ini is warned of"

sleep 1.1
printf '[plotters]\nCutter=9999,0,0,0,0,0,COM1:\n' >"$home/windows/tov.ini"
"$build/tools/vxsetup" check >"$work/check2.log" 2>&1 || true
grep -q "^WARN  running .*/windows/tov.ini changed at .*, after the Vessaro serving this home started" \
  "$work/check2.log" || fail "the edit the program has not read is not warned of"
stop_program
echo "vxsetup check beside the program: its port its own, an unread edit warned of"
