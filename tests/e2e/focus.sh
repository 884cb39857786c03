#!/usr/bin/env bash
# The keyboard focus comes back to the main window after every modal window
# (the About box, a message box, both folder dialogs, each with OK and with
# Cancel), on a bare display and under a window manager (openbox): a job
# file copied in while another program's window is active shows as a new
# row after one switch back to the main window.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
logs=(app.log)
skip_without "$(command -v xdotool || echo /no/xdotool)" "$(command -v openbox || echo /no/openbox)" \
  "$(command -v xmessage || echo /no/xmessage)"
wm_pid=
other_pid=
trap 'for p in "$wm_pid" "$other_pid"; do [ -n "$p" ] && kill "$p" 2>/dev/null; done; cleanup' EXIT

make_home
two_plotters_profile
# No printer: Print Directory answers with a message box.
job_file "$jobs/001.vxo" "001 BANNER" "PD;PU;"
job_file "$jobs/002.vxo" "002 SIGN" "PD;PU;"
start_display
root=$(( $(xwininfo -root | awk '/Window id:/ {print $4}') ))
export VESSARO_HOME=$home
caption='Vessaro - C:\VESSAROS'

# keys K...: one key stroke each (or "type:TEXT"), a little apart as a user types.
keys() {
  local k
  for k in "$@"; do
    case $k in
      type:*) xdotool type --delay 50 "${k#type:}" ;;
      *) xdotool key "$k" ;;
    esac
    sleep 0.3
  done
}

# focus_on WINDOW: gives the window the focus, the way the desktop does.
focus_on() {
  if [ -n "$wm_pid" ]; then
    xdotool windowactivate --sync "$1" 2>/dev/null || xdotool windowactivate "$1"
  else
    xdotool windowfocus --sync "$1" 2>/dev/null || xdotool windowfocus "$1"
  fi
}

# main_has_focus: the main window (or a window inside it) holds the X focus.
main_has_focus() {
  local focus
  for _ in $(seq 50); do
    focus=$(xdotool getwindowfocus 2>/dev/null || true)
    [ -n "$focus" ] && [ "$focus" -eq "$main" ] 2>/dev/null && return 0
    # A window manager may give the focus to a frame around the window (but
    # the root window holds every window).
    [ -n "$focus" ] && [ "$focus" -ne "$root" ] &&
      xwininfo -children -id "$focus" 2>/dev/null | grep -q "$(printf '0x%x' "$main")" && return 0
    sleep 0.1
  done
  return 1
}

run_case() {
  local mode=$1 name=$2 title=$3
  shift 3
  keys "$@"
  # The modal window is gone, and the focus is back on the main window.
  for _ in $(seq 50); do
    xdotool search --onlyvisible --name "^$title\$" >/dev/null 2>&1 || break
    sleep 0.1
  done
  xdotool search --onlyvisible --name "^$title\$" >/dev/null 2>&1 && fail "$mode/$name: $title stayed"
  main_has_focus || fail "$mode/$name: the focus is on $(xdotool getwindowfocus 2>/dev/null), not on the main window"
  # Another program's window takes the focus; a job comes in; one switch back.
  focus_on "$other"
  # Qt takes the loss of the focus for a deactivation only after 400 ms.
  sleep 1
  count=$(( count + 1 ))
  printf -v number '%03d' "$count"
  job_file "$jobs/$number.vxo" "$number NEW ROW" "PD;"
  focus_on "$main"
  rows=$(( rows + 1 ))
  check_rows "$mode/$name: after switching back"
}

# check_rows WHAT: the window shows $rows rows of text (bands of a text's
# height: a window frame's edge is no row).
check_rows() {
  local found=0 b
  for _ in $(seq 50); do
    wait_for_bands "$rows"
    found=0
    for b in "${band[@]}"; do
      [ $(( ${b#*-} - ${b%-*} )) -ge 5 ] && found=$(( found + 1 ))
    done
    [ "$found" -eq "$rows" ] && return 0
    sleep 0.1
  done
  fail "$1: expected $rows rows, got: $bands"
}

for mode in bare openbox; do
  if [ "$mode" = openbox ]; then
    # The manager takes the windows' map requests as it starts, but maps them
    # only once it is ready, which it tells by running the start-up command.
    openbox --sm-disable --startup "touch $work/openbox.ready" >"$work/openbox.log" 2>&1 &
    wm_pid=$!
    logs+=(openbox.log)
    for _ in $(seq 300); do
      [ -e "$work/openbox.ready" ] && break
      kill -0 "$wm_pid" 2>/dev/null || fail "openbox ended at its start"
      sleep 0.1
    done
    [ -e "$work/openbox.ready" ] || fail "openbox was not ready after 30 s"
  fi
  xmessage -geometry +600+500 "another program" >"$work/xmessage.log" 2>&1 &
  other_pid=$!
  other=
  for _ in $(seq 300); do
    other=$(xdotool search --onlyvisible --name '^xmessage$' 2>/dev/null | head -n1 || true)
    [ -n "$other" ] && break
    kill -0 "$other_pid" 2>/dev/null || fail "xmessage ended: $(cat "$work/xmessage.log")"
    sleep 0.1
  done
  [ -n "$other" ] || fail "$mode: no xmessage window on the screen after 30 s" \
    "(windows of that name: $(xdotool search --name '^xmessage$' 2>/dev/null | tr '\n' ' '))"

  "$exe" -w10 10 500 400 >"$work/app.log" 2>&1 &
  app_pid=$!
  find_window "$caption"
  main=$(xdotool search --onlyvisible --name '^Vessaro - C:.VESSAROS$' | head -n1)
  focus_on "$main"
  count=$(ls "$jobs" | grep -c '\.vxo$')
  # Rows with ink: the jobs and the folders (the blank row between has none).
  rows=$(( count + $(find "$jobs" -mindepth 1 -maxdepth 1 -type d | wc -l) ))
  check_rows "$mode: at the start"

  run_case "$mode" about Vessaro alt+d b Return
  run_case "$mode" "message box" Vessaro alt+d p Return
  run_case "$mode" "change directory, cancel" "Change Directory" F2 Escape
  run_case "$mode" "change directory, ok" "Change Directory" F2 Tab space
  run_case "$mode" "create directory, cancel" "Create Directory" F3 Escape
  # The new folder is one more row.
  rows=$(( rows + 1 ))
  run_case "$mode" "create directory, ok" "Create Directory" F3 "type:new$mode" Return
  stop_program
  # Gone before the next mode starts: a window manager coming up would take
  # it on as it goes.
  kill "$other_pid" 2>/dev/null || true
  wait "$other_pid" 2>/dev/null || true
  other_pid=
done
if [ -n "$wm_pid" ]; then kill "$wm_pid"; fi
wm_pid=
echo "ok: the focus comes back after every modal window, bare and under openbox"
