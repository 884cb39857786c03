#!/usr/bin/env bash
# `cmake --install` under several prefixes (into a folder of our own): the
# service unit it installs starts the program it installed, wherever that is.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
skip_without "$exe"
logs=(install.log)

check() {
  local prefix=$1 root=$2
  unit=$(find "$root" -name 'vessaro@.service')
  [ -n "$unit" ] || fail "no unit installed under $prefix"
  program=$(sed -n 's/^ExecStart=\([^ ]*\) .*/\1/p' "$unit")
  [ -n "$program" ] || fail "under $prefix the unit has no ExecStart"
  [ -x "$root$program" ] || fail "under $prefix the unit starts $program, which was not installed"
  "$root$program" --version | grep -q '^vessaro ' || fail "$program --version"
}

for prefix in /usr/local /opt/vessaro /usr; do
  root=$work/root$(echo "$prefix" | tr / _)
  DESTDIR=$root cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
    fail "the install under $prefix"
  check "$prefix" "$root"
done

# Installs of one build at the same time, under different prefixes: each
# unit names its own program.
logs=(install-a.log install-b.log)
DESTDIR=$work/at-once-a cmake --install "$build" --prefix /usr/local >"$work/install-a.log" 2>&1 &
first=$!
DESTDIR=$work/at-once-b cmake --install "$build" --prefix /opt/vessaro >"$work/install-b.log" 2>&1 ||
  fail "the second of two installs at once"
wait "$first" || fail "the first of two installs at once"
check /usr/local "$work/at-once-a"
check /opt/vessaro "$work/at-once-b"
echo "PASS"
