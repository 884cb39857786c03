#!/usr/bin/env bash
# The desktop's message bus, as the program looks for it when its window
# comes up: where none can be reached (no address, no bus socket in the
# runtime folder, no launcher), the start runs nothing to look for one; an
# address given, a bus socket in the runtime folder and a launcher on the
# search path are each still tried.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
skip_without "$exe"
command -v strace >/dev/null && strace -qq -o /dev/null true 2>/dev/null ||
  { echo "SKIP: no strace that may trace here"; exit 0; }
logs=(app.log trace.log)

make_home
two_plotters_profile
start_display
export VESSARO_HOME=$home
mkdir -m 700 "$work/runtime" "$work/bin"
# A launcher that only says it ran.
printf '#!/bin/sh\ntouch "%s/launched"\nexit 1\n' "$work" >"$work/launcher"
chmod +x "$work/launcher"
# A socket file that answers nothing: a connection to it is refused at once.
socket_file() {
  python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' "$1"
}

# traced_start: starts the program under strace with the environment given,
# waits for its window and ends it.
traced_start() {
  rm -f "$work/launched" "$work/trace.log"
  # The leak check at the end cannot run under a tracer.
  env -u DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR="$work/runtime" \
    ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" "$@" \
    strace -f -qq -e trace=execve,connect -o "$work/trace.log" "$exe" >"$work/app.log" 2>&1 &
  app_pid=$!
  find_window 'Vessaro - C:\VESSAROS'
  local program
  program=$(pgrep -P "$app_pid" -x vessaro) || fail "no program under strace"
  wait_catches_term "$program"
  kill -TERM "$program"
  wait "$app_pid" || fail "the traced program ended with $?"
  app_pid=
}

plain_path=/usr/bin:/bin
if [ -x /usr/bin/dbus-launch ]; then
  echo "case: none to be reached: skipped, this host has /usr/bin/dbus-launch"
else
  echo "case: none to be reached"
  traced_start PATH="$plain_path"
  ! grep -q 'dbus-launch' "$work/trace.log" || fail "a launcher was looked for"
  ! grep -q 'connect(.*AF_UNIX.*bus' "$work/trace.log" || fail "a bus was connected to"
fi

echo "case: a launcher on the search path"
cp "$work/launcher" "$work/bin/dbus-launch"
traced_start PATH="$work/bin:$plain_path"
[ -e "$work/launched" ] || fail "the launcher on the path was not run"
rm "$work/bin/dbus-launch"

echo "case: an address given"
socket_file "$work/given.sock"
traced_start PATH="$plain_path" DBUS_SESSION_BUS_ADDRESS="unix:path=$work/given.sock"
grep -q "connect(.*$work/given.sock" "$work/trace.log" || fail "the address given was not tried"

echo "case: a bus socket in the runtime folder"
socket_file "$work/runtime/bus"
traced_start PATH="$plain_path"
grep -q "connect(.*$work/runtime/bus" "$work/trace.log" || fail "the runtime folder's bus was not tried"
echo PASS
