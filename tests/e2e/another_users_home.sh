#!/usr/bin/env bash
# Second starts on a plotter's home by other users while the home's own user
# serves it as the service does (umask 027: its files for it and its group).
# One outside the home's group may not even read the instance lock: it ends
# with 78 and a line that says why, instead of running beside the service
# and waiting for its port. One in the group sees the instance and ends as
# any second start. The service serves on: the plotter's save is stored.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
skip_without "$exe" "$sim"
[ "$(id -u)" -eq 0 ] || { echo "SKIP: needs root (the home's user and two others)"; exit 0; }
logs=(service.log outsider.log member.log sim1.log)
owner=4711
as() { setpriv --reuid="$1" --regid="$2" --clear-groups "${@:3}"; }

make_home
printf '[plotters]\nCutter=5,0,0,0,0,0,COM1:\n' >"$home/windows/tov.ini"
job_file "$work/job.vxo" "003-BANNER" "IN;PD;PU;"
chmod 755 "$work"
chown -R "$owner:$owner" "$home"
simulate 1 "wait 2500" "save 3 $work/job.vxo"
chmod 666 "$(readlink "$home/dosdevices/com1")"
export VESSARO_HOME=$home
(umask 027 && exec setpriv --reuid=$owner --regid=$owner --clear-groups "$exe" --service) \
  >"$work/service.log" 2>&1 &
app_pid=$!
for _ in $(seq 100); do grep -q "COM1: opened" "$work/service.log" && break; sleep 0.05; done
grep -q "COM1: opened" "$work/service.log" || fail "the service did not open its port"
[ "$(stat -c %a "$home/instance.lock")" = 640 ] || fail "the lock is not the service's alone"

rc=0
# Before, it ran on beside the service, waiting for the port: given 10 s.
as 4712 4712 timeout 10 "$exe" --service >"$work/outsider.log" 2>&1 || rc=$?
[ "$rc" -eq 78 ] || fail "a start outside the home's group ended with $rc, not 78"
grep -q "vessaro: error: the home $home is another user's, whose Vessaro may be serving it ($home/instance.lock: Permission denied): ending" \
  "$work/outsider.log" || fail "the outsider's start does not say why it ends"
! grep -q "COM1" "$work/outsider.log" || fail "the outsider's start went for the port"

check=$(as 4712 4712 "$build/tools/vxsetup" check "$home" 2>&1 || true)
grep -q "^WARN  open .*whether Vessaro serves this home cannot be told ($home/instance.lock: Permission denied)" \
  <<<"$check" || fail "vxsetup check, as the outsider, does not say what it cannot tell: $check"

rc=0
as 4712 "$owner" timeout 10 "$exe" --service >"$work/member.log" 2>&1 || rc=$?
[ "$rc" -eq 0 ] || fail "a start in the home's group ended with $rc, not 0"
grep -q "another Vessaro serves the home $home" "$work/member.log" ||
  fail "the group member's start did not see the instance"

wait_simulator 1
cmp -s "$home/drive_c/VESSAROS/003.vxo" "$work/job.vxo" || fail "the service did not store the save"
stop_program
echo "second starts by other users: refused with the reason, or seen as second starts"
