#!/usr/bin/env bash
# The fleet view of a shared job folder, as an office PC sees another PC's
# plotter: the built program, run as a service is (its own user, umask 027)
# on a host of another name whose clock runs 15 minutes behind (a UTS
# namespace and libfaketime), writes its instance record into the folder.
# vxjobs status on this host calls it running, judged by when the file was
# written and not by the writer's clock; a user outside the service's group,
# who may not read its records, is told that they are there.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
skip_without "$exe" "$sim" "$build/tools/vxjobs"
[ "$(id -u)" -eq 0 ] || { echo "SKIP: needs root (a UTS namespace, other users)"; exit 0; }
command -v faketime >/dev/null || { echo "SKIP: no faketime (Debian package faketime)"; exit 0; }
unshare --uts true 2>/dev/null || { echo "SKIP: no UTS namespace here"; exit 0; }
logs=(app.log sim1.log)
owner=4711

make_home
printf '[plotters]\nCutter=5,0,0,0,0,0,COM1:\n' >"$home/windows/tov.ini"
shared=$work/shared
mkdir -p "$shared/VESSAROS"
ln -s "$shared" "$home/dosdevices/c:"
chmod 755 "$work"
chown -R "$owner:$owner" "$home" "$shared"
simulate 1 "wait 8000"
chmod 666 "$(readlink "$home/dosdevices/com1")"
# libfaketime is preloaded in front of the program.
(umask 027 && VESSARO_HOME=$home ASAN_OPTIONS=$(asan_preload_options) exec unshare --uts sh -c \
  "hostname slow-pc && exec setpriv --reuid=$owner --regid=$owner --clear-groups faketime -f -15m '$exe' --service") \
  >"$work/app.log" 2>&1 &
app_pid=$!
record=
for _ in $(seq 100); do
  record=$(ls "$shared/VESSAROS/.instances/"slow-pc-*.json 2>/dev/null || true)
  [ -n "$record" ] && break
  sleep 0.05
done
[ -n "$record" ] || fail "the program wrote no instance record into the shared folder"
[ "$(stat -c %a "$record")" = 640 ] || fail "the record is not for its user and group alone"

# An office home on the same folder.
office=$work/office
mkdir -p "$office/windows" "$office/dosdevices"
printf '[plotters]\nCutter=5,0,0,0,0,0,COM2:\n' >"$office/windows/tov.ini"
ln -s "$shared" "$office/dosdevices/c:"
seen=$(VESSARO_HOME=$office VESSARO_MACHINE_ROOT=$work/no-machine "$build/tools/vxjobs" status --json)
condition=$(python3 -c 'import json, sys
print(" ".join(r["condition"] for r in json.load(sys.stdin) if r.get("host") == "slow-pc"))' <<<"$seen")
[ "$condition" = running ] || fail "the plotter on the PC whose clock runs behind is \"$condition\": $seen"
chmod 755 "$office" "$office/windows"
outsider=$(VESSARO_HOME=$office VESSARO_MACHINE_ROOT=$work/no-machine \
  setpriv --reuid=4712 --regid=4712 --clear-groups "$build/tools/vxjobs" status)
# The service keeps its records for itself and its group, their folder too.
grep -q "record unreadable: $shared/VESSAROS/.instances: Permission denied, readable by the group $owner only" \
  <<<"$outsider" || fail "a user outside the service's group is not told of its records: $outsider"
kill -TERM "$app_pid"
wait "$app_pid" || true
app_pid=
echo "fleet view: a PC whose clock runs behind is running; an unreadable record is still a row"
