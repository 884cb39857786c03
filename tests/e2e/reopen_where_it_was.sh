#!/usr/bin/env bash
# The built program in service mode loses its device, and the home's COM1:
# entry is gone for a moment (the simulator takes its link along, as a udev
# link flaps): the device is awaited at that entry, never at /dev/ttyS0, and
# once the entry leads to a device again it is served there, the
# device-select block sent anew.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
skip_without "$exe" "$sim"
logs=(app.log sim1.log sim2.log)

make_home
export VESSARO_HOME=$home VESSARO_LOG=debug
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
cat > "$home/windows/tov.ini" <<'INI'
[plotters]
Cutter=5,0,0,0,0,0,COM1:
INI
job_file "$work/job.vxo" "003-BANNER" "IN;PD;PU;"

simulate 1 "save 3 $work/job.vxo"
"$exe" --service >"$work/app.log" 2>&1 &
app_pid=$!
wait_simulator 1
[ ! -e "$home/dosdevices/com1" ] && [ ! -L "$home/dosdevices/com1" ] ||
  fail "the simulator left its link"
for _ in $(seq 100); do grep -q "COM1: device lost" "$work/app.log" && break; sleep 0.05; done
grep -q "COM1: device lost" "$work/app.log" || fail "the loss was not seen"
# Tries after 1 and 2 s, each against the missing entry.
sleep 3.5
grep -q "COM1: cannot open $home/dosdevices/com1: no such entry; the lost device is awaited there" \
  "$work/app.log" || fail "the tries did not name the entry"
! grep -q "/dev/ttyS0" "$work/app.log" || fail "the reopening went to /dev/ttyS0"

simulate 2 "recall 3 $work/job.back"
wait_simulator 2
grep -q "COM1: reopened $home/dosdevices/com1 -> /dev/pts/[0-9]*, device-select block sent" \
  "$work/app.log" || fail "the device back at its entry was not reopened"
cmp -s "$work/job.back" "$work/job.vxo" || fail "the recall after the reopening did not send job 3"
! grep -q "/dev/ttyS0" "$work/app.log" || fail "/dev/ttyS0 was opened"
stop_program
echo "PASS"
