#!/usr/bin/env bash
# `cmake --install` under several prefixes (into a folder of our own): the
# service unit it installs starts the program it installed, wherever that is.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
skip_without "$exe"
logs=(install.log)

for prefix in /usr/local /opt/vessaro /usr; do
  root=$work/root$(echo "$prefix" | tr / _)
  DESTDIR=$root cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
    fail "the install under $prefix"
  unit=$(find "$root" -name 'vessaro@.service')
  [ -n "$unit" ] || fail "no unit installed under $prefix"
  program=$(sed -n 's/^ExecStart=\([^ ]*\) .*/\1/p' "$unit")
  [ -x "$root$program" ] || fail "under $prefix the unit starts $program, which was not installed"
  "$root$program" --version | grep -q '^vessaro ' || fail "$program --version"
done
echo "PASS"
