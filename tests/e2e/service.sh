#!/usr/bin/env bash
# The built program in service mode, as the unit starts it: with no offered
# plotter it ends with 78 and one line; a device that appears only later is
# served once it is there; a pseudo-terminal that goes and is made again at
# the same path, and an RFC 2217 server that restarts, are served again, the
# device-select block sent anew, without a busy loop while they are away.
# Started with its standard output and error closed, it serves as ever.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
skip_without "$exe" "$sim"
logs=(app.log sim1.log sim2.log sim5.log)

make_home
export VESSARO_HOME=$home VESSARO_LOG=debug
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM

# --- No offered plotter: status 78, one line, at once.
cat > "$home/windows/tov.ini" <<'INI'
[plotters]
Hidden=5,0,0,0,0,1,COM1:
INI
rc=0
VESSARO_LOG=info timeout 20 "$exe" --service >"$work/app.log" 2>&1 || rc=$?
[ "$rc" -eq 78 ] || fail "no offered plotter ended with $rc, not 78"
[ "$(wc -l <"$work/app.log")" -eq 1 ] || fail "not one line: $(cat "$work/app.log")"
grep -qx "vessaro: error: no plotter offered: $home/windows/tov.ini:1: no entry of \[plotters\] is usable with 0 as its sixth field" \
  "$work/app.log" || fail "the line: $(cat "$work/app.log")"

# One plotter with device number 5 on COM1:, no parity.
cat > "$home/windows/tov.ini" <<'INI'
[plotters]
Cutter=5,0,0,0,0,0,COM1:
INI
job_file "$work/job.vxo" "003-BANNER" "IN;PD;PU;"

# cpu_ticks: user and system time of $app_pid, in clock ticks.
cpu_ticks() { awk '{print $14 + $15}' "/proc/$app_pid/stat"; }

# opening_failures: the lines of failed openings of COM1 so far.
opening_failures() { grep -c "COM1: cannot open" "$work/app.log" || true; }

# away_for SECONDS: the device stays away; no more than one try a second
# and nothing near a busy loop meanwhile.
away_for() {
  local before_cpu before_tries cpu tries
  before_cpu=$(cpu_ticks)
  before_tries=$(opening_failures)
  sleep "$1"
  cpu=$(( $(cpu_ticks) - before_cpu ))
  tries=$(( $(opening_failures) - before_tries ))
  [ "$tries" -le $(( $1 + 1 )) ] || fail "$tries tries in $1 s"
  # A loop polling for the device would take all of the $1 s.
  [ "$cpu" -lt $(( $1 * $(getconf CLK_TCK) / 4 )) ] || fail "$cpu ticks of CPU in $1 s away"
}

# served_within SECONDS FROM: the port was opened within SECONDS of FROM.
served_within() {
  local since
  for _ in $(seq 200); do
    [ "$(grep -c "COM1: \(re\)\?opened" "$work/app.log")" -ge "$3" ] && break
    sleep 0.05
  done
  since=$(python3 -c "import sys; print(round($(now) - $2, 2))")
  python3 -c "import sys; sys.exit(0 if $since <= $1 else 1)" ||
    fail "opened $since s after the device was there, more than $1 s"
}

# --- The device appears about 5 s after the start. Till then COM1: is a
# link to nothing, as /dev/serial/by-id/... is while its adapter is out.
ln -s "$work/no-device" "$home/dosdevices/com1"
"$exe" --service >"$work/app.log" 2>&1 &
app_pid=$!
sleep 2.5
grep -q "vessaro: info: started in service mode: home $home" "$work/app.log" ||
  fail "no start line"
grep -q "vessaro: warn: COM1: cannot open $home/dosdevices/com1 -> $work/no-device: No such file or directory" \
  "$work/app.log" || fail "the missing device was not named"
grep -q "COM1: waiting for the device, trying every 1 to 30 s" "$work/app.log" ||
  fail "the wait was not said"
away_for 3
appeared=$(now)
simulate 1 "save 3 $work/job.vxo"
# Opened 2 s after the start, then tried 1, 3 and 7 s later: 4 s apart by then.
served_within 5 "$appeared" 1
wait_simulator 1
# The simulator takes its link along; the home's link stays, to nothing,
# as /dev/serial/by-id/... is once its adapter is out.
ln -sfn "$work/no-device" "$home/dosdevices/com1"
cmp -s "$jobs/003.vxo" "$work/job.vxo" || fail "job 3 was not stored"
grep -q "vessaro: info: job 3 saved, 21 bytes" "$work/app.log" || fail "the save was not logged"

# --- The pty goes with the simulator and is made again at the same path.
for _ in $(seq 100); do grep -q "COM1: device lost" "$work/app.log" && break; sleep 0.05; done
grep -q "vessaro: warn: COM1: device lost; waiting for it to come back" "$work/app.log" ||
  fail "the loss was not logged"
away_for 3
back=$(now)
simulate 2 "recall 3 $work/job.back"
served_within 5 "$back" 2
wait_simulator 2
grep -q "vessaro: info: COM1: reopened $home/dosdevices/com1 -> /dev/pts/[0-9]*, device-select block sent" \
  "$work/app.log" || fail "the reopening was not logged"
cmp -s "$work/job.back" "$work/job.vxo" || fail "the recall after the reopening did not send job 3"
stop_program

# --- An RFC 2217 server on COM2: that restarts.
cat > "$home/windows/tov.ini" <<'INI'
[plotters]
Net=5,0,0,0,0,0,COM2:
INI
printf 'expect-select 5\nsave 4 %s\n' "$work/job.vxo" >"$work/script3"
"$sim" --rfc2217-listen 0 --timeout 10000 --open-timeout 30000 --script "$work/script3" \
  >"$work/sim1.log" 2>&1 &
sim_pid=$!
address=
for _ in $(seq 100); do
  address=$(sed -n 's/^rfc2217: //p' "$work/sim1.log" | head -n1)
  [ -n "$address" ] && break
  sleep 0.05
done
[ -n "$address" ] || fail "the simulator did not listen"
echo "rfc2217://$address" >"$home/dosdevices/com2"
"$exe" --service >"$work/app.log" 2>&1 &
app_pid=$!
wait_simulator 1
for _ in $(seq 100); do grep -q "COM2: device lost" "$work/app.log" && break; sleep 0.05; done
grep -q "COM2: device lost" "$work/app.log" || fail "the server's end was not a loss"
before=$(cpu_ticks)
sleep 3
[ $(( $(cpu_ticks) - before )) -lt $(( 3 * $(getconf CLK_TCK) / 4 )) ] ||
  fail "busy while the server was away"
grep -q "COM2: cannot open rfc2217://$address: Connection refused" "$work/app.log" ||
  fail "the refused connection was not logged"
printf 'expect-select 5\nrecall 4 %s\n' "$work/job.back4" >"$work/script4"
"$sim" --rfc2217-listen "${address##*:}" --timeout 10000 --open-timeout 30000 \
  --script "$work/script4" >"$work/sim2.log" 2>&1 &
sim_pid=$!
wait_simulator 2
grep -q "COM2: reopened rfc2217://$address, device-select block sent" "$work/app.log" ||
  fail "the reopening was not logged"
cmp -s "$work/job.back4" "$jobs/004.vxo" || fail "the recall after the restart did not send job 4"
stop_program

# --- Started with its standard output and error closed, as some starters
# leave them: it serves as ever (what it would log goes nowhere), and no file
# or pipe it opens takes their numbers (its signals' pipe did, and the first
# line logged ended it).
cat > "$home/windows/tov.ini" <<'INI'
[plotters]
Cutter=5,0,0,0,0,0,COM1:
INI
rm -f "$home/dosdevices/com1"
job_file "$work/job6.vxo" "006-BANNER" "IN;PD;PU;"
simulate 5 "save 6 $work/job6.vxo" "recall 6 $work/job.back6"
"$exe" --service >&- 2>&- &
app_pid=$!
wait_simulator 5
cmp -s "$jobs/006.vxo" "$work/job6.vxo" || fail "with its standard streams closed, job 6 was not stored"
cmp -s "$work/job.back6" "$work/job6.vxo" || fail "with its standard streams closed, job 6 was not recalled"
for fd in 1 2; do
  [ "$(readlink "/proc/$app_pid/fd/$fd")" = /dev/null ] || fail "descriptor $fd is not /dev/null"
done
stop_program
echo "PASS"
