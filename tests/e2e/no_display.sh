#!/usr/bin/env bash
# The built program started as on a desktop where there is no display:
# none named, or one named that is not there. It ends at once with 69 and
# one line that says what to do, and makes nothing in the home.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
skip_without "$exe"
logs=(app.log)

make_home
export VESSARO_HOME=$home
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM

cases=(
  "no display named||vessaro: error: no display: set DISPLAY, or run with --service"
  # Far above the numbers that the displays of tests take.
  "a display that is not there|:4711|vessaro: error: no display: :4711 cannot be reached (set DISPLAY, or run with --service): Qt: could not connect to display :4711"
)
for c in "${cases[@]}"; do
  IFS='|' read -r name display line <<<"$c"
  echo "case: $name"
  rc=0
  if [ -n "$display" ]; then
    DISPLAY=$display timeout 20 "$exe" >"$work/app.log" 2>&1 || rc=$?
  else
    timeout 20 "$exe" >"$work/app.log" 2>&1 || rc=$?
  fi
  [ "$rc" -eq 69 ] || fail "$name: ended with $rc, not 69"
  [ "$(cat "$work/app.log")" = "$line" ] || fail "$name: not the one line"
  [ ! -e "$home/instance.lock" ] || fail "$name: the home was touched"
done
echo "PASS"
