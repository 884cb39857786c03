#!/usr/bin/env bash
# The built program serving the plotter simulator over a pseudo-terminal:
# the port opens about two seconds after start with the device-select block,
# saves, recalls, searches and command 3 are answered byte for byte, the job
# files land in the job folder; the simulator's end closes the port, and
# SIGTERM ends the program with 0.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
skip_without "$exe" "$sim"
logs=(sim.log app.log)

make_home
# One offered plotter with device number 5: the link starts by itself.
cat > "$home/windows/tov.ini" <<'INI'
[plotters]
Passed Over=2,0,0,0,0,1,COM2:
Cutter=5,0,0,0,0,0,COM1:

[tovinfo]
vessaro=C:\VESSAROS
INI

# hex FILE: the file's bytes as the simulator's words.
hexof() { python3 -c 'import sys; print(" ".join("%02x" % b for b in open(sys.argv[1], "rb").read()))' "$1"; }

job_file "$jobs/005.vxo" "005-STORED" "PD;PA10,10;PU;"
job_file "$work/first.vxo" "XYZ-FIRST" "PD;PA1,1;"
job_file "$work/seventh.vxo" "ABC-SEVENTH" "$(printf 'PD;PA7,7;PU;%.0s' $(seq 40))"
# What the PC stores: the job number over the title's first three characters.
job_file "$work/first.want" "001-FIRST" "PD;PA1,1;"
job_file "$work/seventh.want" "007-SEVENTH" "$(printf 'PD;PA7,7;PU;%.0s' $(seq 40))"

stored_title=$(python3 -c 'print(" ".join("%02x" % b for b in bytes([10]) + b"005-STORED"))')
stored_sum=$(python3 -c 'print("%02x" % ((10 + sum(b"005-STORED")) % 256))')
stored_file=$(hexof "$jobs/005.vxo")
stored_len=$(python3 -c 'import os,sys; n=os.path.getsize(sys.argv[1]); print("%02x %02x" % (n >> 8, n & 255))' "$jobs/005.vxo")
stored_fsum=$(python3 -c 'import sys; print("%02x" % (sum(open(sys.argv[1], "rb").read()) % 256))' "$jobs/005.vxo")

cat > "$work/script" <<EOF
expect-select 5
# command 3 and an unknown code, byte for byte
raw 03 00 00 00 00
expect 09 00 00 00 00
raw 07 01 02 03 04
expect 09 08 00 00 00
noop
# the search reply and the title, byte for byte
raw 04 00 00 00 00
expect 04 05 00 0b $stored_sum
raw 00 00 00 00 00
expect $stored_title
# the recall reply and the whole file, byte for byte
raw 02 05 00 00 00
expect 02 05 $stored_len $stored_fsum
raw 00 00 00 00 00
expect $stored_file
# saves: 0 takes the next free number (1); then job 7
save 0 $work/first.vxo
save 7 $work/seventh.vxo
recall 7 $work/seventh.back
search 6
expect-status 4
search 8
recall 99 $work/none.back
save 121 $work/first.vxo
EOF

start_simulator

export VESSARO_HOME=$home QT_QPA_PLATFORM=offscreen
started=$(now)
"$exe" >"$work/app.log" 2>&1 &
app_pid=$!

opened=
for _ in $(seq 300); do
  if grep -q "the other side is there" "$work/sim.log"; then opened=$(now); break; fi
  kill -0 "$app_pid" 2>/dev/null || fail "the program ended early"
  sleep 0.02
done
[ -n "$opened" ] || fail "the port was never opened"
# The simulator notes the opening after its 300 ms of quiet.
python3 - "$started" "$opened" <<'PY' || fail "the port did not open about two seconds after start"
import sys
delay = float(sys.argv[2]) - float(sys.argv[1]) - 0.3
print("port opened %.2f s after start" % delay)
sys.exit(0 if 1.7 <= delay <= 5.0 else 1)
PY

sim_rc=0
wait "$sim_pid" || sim_rc=$?
sim_pid=
[ "$sim_rc" -eq 0 ] || fail "the simulator ended with $sim_rc"
grep -q "save: stored as job 1" "$work/sim.log" || fail "save 0 was not stored as job 1"
grep -q 'search: found job 7 "007-SEVENTH"' "$work/sim.log" || fail "search 6 did not find job 7"

cmp "$jobs/001.vxo" "$work/first.want" || fail "001.vxo is not the saved job"
cmp "$jobs/007.vxo" "$work/seventh.want" || fail "007.vxo is not the saved job"
cmp "$work/seventh.back" "$work/seventh.want" || fail "the recall did not send 007.vxo"
cmp "$jobs/005.vxo" <(job_file /dev/stdout "005-STORED" "PD;PA10,10;PU;") || fail "005.vxo changed"
left=$(cd "$jobs" && ls -A | sort | tr '\n' ' ')
[ "$left" = ".jobs.lock 001.vxo 005.vxo 007.vxo " ] || fail "the job folder holds: $left"

# The simulator's end is a lost device: the port is closed and awaited, and
# SIGTERM still ends the program with 0.
for _ in $(seq 100); do grep -q "COM1: device lost" "$work/app.log" && break; sleep 0.05; done
grep -q "COM1: device lost; waiting for it to come back" "$work/app.log" ||
  fail "the loss of the device was not logged"
for _ in $(seq 100); do ls -l /proc/"$app_pid"/fd | grep -q /dev/pts/ || break; sleep 0.05; done
! ls -l /proc/"$app_pid"/fd 2>/dev/null | grep -q /dev/pts/ || fail "the lost port is still held"
stop_program
echo "PASS"
