#!/usr/bin/env bash
# The socket on which a running Vessaro takes a later start's request, met
# as other programs meet it, while the program serves the plotter in
# service mode: it is the owner's only whatever the umask; a request to
# raise a window it does not have is logged and answered, and a desktop
# start says so in one line; clients that say nothing, come in numbers or
# say too much never hold the link, never end the program.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
skip_without "$exe" "$sim"
command -v Xvfb >/dev/null || { echo "SKIP: no Xvfb"; exit 0; }
logs=(app.log sim.log second.log clients.log)

make_cutter_home
start_display # for the desktop start only
export VESSARO_HOME=$home VESSARO_LOG=debug
socket=$home/run/instance.sock

# clients MODE [ARG]: what a client of the socket sees (clients.py below).
cat >"$work/clients.py" <<'PY'
import socket, sys, time
path, mode = sys.argv[1], sys.argv[2]
arg = float(sys.argv[3]) if len(sys.argv) > 3 else 0

def connect():
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.connect(path)
    return s

def ask(s):
    s.sendall(b"raise\n")
    s.settimeout(5)
    return s.recv(64).decode().strip() or "closed"

def closed_within(s, seconds):
    s.settimeout(seconds)
    try:
        return s.recv(64) == b""
    except ConnectionResetError:
        return True
    except socket.timeout:
        return False

if mode == "raise":
    print(ask(connect()))
elif mode == "silent":
    # Silent clients, ARG seconds long, each made again once the program
    # closes it; says how long the longest one was held.
    held, end = 0.0, time.monotonic() + arg
    while time.monotonic() < end:
        clients = [(connect(), time.monotonic()) for _ in range(6)]
        for s, since in clients:
            if not closed_within(s, 5):
                sys.exit("a silent client was not closed within 5 s")
            held = max(held, time.monotonic() - since)
    print("longest %.1f" % held)
elif mode == "crowd":
    # ARG silent clients at once, then an asker among them.
    crowd = [connect() for _ in range(int(arg))]
    print(ask(connect()))
elif mode == "oversized":
    s = connect()
    try:
        s.sendall(b"r" * 100000)
        print("closed" if closed_within(s, 5) else "kept")
    except (BrokenPipeError, ConnectionResetError):
        print("closed")
PY
clients() { python3 "$work/clients.py" "$socket" "$@"; }

printf '%s\n' "expect-select 5" "wait 1000" "save 3 $work/job.vxo" "noop" "noop" "noop" \
  "recall 3 $work/job.back" "noop" >"$work/script"
# The link answers a step 100 ms after the last: a reply later than 450 ms
# is one that something held up, and a failure of the simulator's.
"$sim" --pty --link "$home/dosdevices/com1" --parity n --timeout 450 --open-timeout 30000 \
  --script "$work/script" >"$work/sim.log" 2>&1 &
sim_pid=$!
await_pty_link || fail "the simulator made no link"
(umask 000; exec env -u DISPLAY -u QT_QPA_PLATFORM "$exe" --service >"$work/app.log" 2>&1) &
app_pid=$!
for _ in $(seq 100); do [ -S "$socket" ] && break; sleep 0.05; done

case_owner_only() {
  [ "$(stat -c %a "$home/run")" = 700 ] || fail "the socket's folder is $(stat -c %a "$home/run")"
  [ "$(stat -c %a "$socket")" = 600 ] || fail "the socket is $(stat -c %a "$socket")"
}

case_silent_clients_while_a_save_runs() {
  local rc=0
  clients silent 4 >"$work/clients.log" 2>&1 || fail "the silent clients"
  wait "$sim_pid" || rc=$?
  sim_pid=
  [ "$rc" -eq 0 ] || fail "the save and its neighbours ended with $rc while clients held the socket"
  cmp -s "$jobs/003.vxo" "$work/job.vxo" || fail "job 3 was not stored"
  cmp -s "$work/job.back" "$work/job.vxo" || fail "job 3 did not come back"
}

case_raise_with_no_window() {
  [ "$(clients raise)" = service ] || fail "the answer to a raise"
  grep -q "vessaro: info: a later start on this home asked for the window: none is shown in service mode" \
    "$work/app.log" || fail "the request was not logged"
  # A desktop start, with a display, as a click on the icon is.
  local rc=0
  VESSARO_LOG=info timeout 20 "$exe" >"$work/second.log" 2>&1 || rc=$?
  [ "$rc" -eq 0 ] || fail "the desktop start ended with $rc"
  [ "$(cat "$work/second.log")" = "vessaro: info: another Vessaro serves the home $home in service mode, with no window to show: ending" ] ||
    fail "the desktop start's line"
}

case_many_clients() {
  [ "$(clients crowd 100)" = service ] || fail "an asker among 100 silent clients was not answered"
}

case_oversized_request() {
  [ "$(clients oversized)" = closed ] || fail "an oversized request was read on"
  grep -q "vessaro: warn: instance socket: a request of over 64 bytes: not read" "$work/app.log" ||
    fail "the oversized request was not logged"
}

for c in owner_only silent_clients_while_a_save_runs raise_with_no_window many_clients \
  oversized_request; do
  "case_$c"
  kill -0 "$app_pid" 2>/dev/null || fail "the program ended after the case $c"
done
stop_program
[ ! -e "$socket" ] || fail "the socket stayed"
echo "PASS"
