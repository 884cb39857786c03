#!/usr/bin/env bash
# The built program on a device server whose port another client holds (as
# the session of a PC that lost power, which the server keeps): Debian's
# ser2net without kickolduser takes the connection, says "Port already in
# use" and closes it. The log carries the server's words, and the program
# goes on trying the port; SIGTERM still ends it with 0.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
skip_without "$exe"
ser2net=/usr/sbin/ser2net
[ -x "$ser2net" ] || { echo "SKIP: no ser2net (Debian package ser2net)"; exit 0; }
logs=(app.log ser2net.log)
server_pid=
holder_pid=
trap 'kill "$server_pid" "$holder_pid" 2>/dev/null || true; cleanup' EXIT

make_home
printf '[plotters]\nCutter=5,0,0,0,0,0,COM1:\n' >"$home/windows/tov.ini"
# The device behind the server: a pseudo-terminal kept open for the test's length.
python3 -c 'import os, pty, sys, time
m, s = pty.openpty(); print(os.ttyname(s), flush=True); time.sleep(60)' >"$work/device" &
holder_pid=$!
for _ in $(seq 50); do [ -s "$work/device" ] && break; sleep 0.05; done
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
printf '%%YAML 1.1\n---\nconnection: &port\n  accepter: telnet(rfc2217),tcp,127.0.0.1,%s\n  connector: serialdev,%s,9600n81,local\n  options:\n    kickolduser: false\n' \
  "$port" "$(cat "$work/device")" >"$work/ser2net.yaml"
"$ser2net" -d -u -c "$work/ser2net.yaml" -P "$work/ser2net.pid" >"$work/ser2net.log" 2>&1 &
server_pid=$!
# The client that holds the port: connected, served, silent.
for _ in $(seq 100); do
  { exec 7<>"/dev/tcp/127.0.0.1/$port"; } 2>/dev/null && break
  sleep 0.05
done
head -c 3 <&7 >/dev/null || fail "the first client was not served"
echo "rfc2217://127.0.0.1:$port" >"$home/dosdevices/com1"

export VESSARO_HOME=$home
"$exe" --service >"$work/app.log" 2>&1 &
app_pid=$!
said="COM1: .*the server closed the connection, saying \"Port already in use\""
for _ in $(seq 100); do grep -q "$said" "$work/app.log" && break; sleep 0.05; done
grep -q "$said" "$work/app.log" || fail "the log does not carry the server's words"
! grep -q "did not agree to Com Port Control in time" "$work/app.log" || fail "the log misreads the server"
stop_program
echo "a device server whose port is held: its words in the log"
