#!/usr/bin/env bash
# The built program serving the plotter simulator over a network port: COM2
# is an rfc2217:// address in the home's dosdevices, the simulator is the
# serial device server. Its port settings and modem lines go to the server,
# the status reply to command 3 waits while the server holds CTS low and goes
# once it rises, and saves, recalls and searches cross intact.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
skip_without "$exe" "$sim"
logs=(sim.log app.log)

make_home
# One offered plotter without a device number: even parity, RTS and DTR up.
cat > "$home/windows/tov.ini" <<'INI'
[plotters]
Net Plotter=-1,0,0,0,0,0,COM2:

[tovinfo]
vessaro=C:\VESSAROS
INI

# A job with every byte value after its title, Telnet's escape byte included;
# the PC stores it with the job number over the title's first characters.
python3 - "$work/job.vxo" "$work/job.want" <<'PY'
import sys
data = bytes(range(256)) * 3 + b"\xff\xff\xff"
open(sys.argv[1], "wb").write(bytes([9]) + b"XYZ-TELNE" + b"\0" + data)
open(sys.argv[2], "wb").write(bytes([9]) + b"001-TELNE" + b"\0" + data)
PY

cat > "$work/script" <<SCRIPT
noop
save 0 $work/job.vxo
recall 1 $work/job.back
search 0
SCRIPT

"$sim" --rfc2217-listen 0 --cts-low-for 4000 --timeout 15000 --open-timeout 30000 \
  --script "$work/script" >"$work/sim.log" 2>&1 &
sim_pid=$!
address=
for _ in $(seq 100); do
  address=$(sed -n 's/^rfc2217: //p' "$work/sim.log" | head -n1)
  [ -n "$address" ] && break
  sleep 0.05
done
[ -n "$address" ] || fail "the simulator did not listen"
echo "rfc2217://$address" > "$home/dosdevices/com2"

export VESSARO_HOME=$home QT_QPA_PLATFORM=offscreen
"$exe" >"$work/app.log" 2>&1 &
app_pid=$!

sim_rc=0
wait "$sim_pid" || sim_rc=$?
sim_pid=
[ "$sim_rc" -eq 0 ] || fail "the simulator ended with $sim_rc"

log=$work/sim.log
for said in "PC sets speed 9600" "PC sets parity even" "PC sets data bits 8" \
            "PC sets stop bits 1" "PC sets RTS on" "PC sets DTR on"; do
  grep -q "$said" "$log" || fail "missing: $said"
done
# The reply to command 3 came only after CTS rose.
raised=$(grep -n "CTS raised" "$log" | head -n1 | cut -d: -f1)
reply=$(grep -n "<- status reply" "$log" | head -n1 | cut -d: -f1)
[ -n "$raised" ] && [ -n "$reply" ] && [ "$raised" -lt "$reply" ] ||
  fail "the status reply did not wait for CTS"
grep -q "save: stored as job 1" "$log" || fail "save 0 was not stored as job 1"
grep -q 'search: found job 1 "001-TELNE"' "$log" || fail "the search did not find job 1"
cmp "$jobs/001.vxo" "$work/job.want" || fail "001.vxo is not the saved job"
cmp "$work/job.back" "$work/job.want" || fail "the recall did not send 001.vxo"

stop_program
echo "PASS"
