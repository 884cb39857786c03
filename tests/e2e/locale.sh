#!/usr/bin/env bash
# The program started in a language that writes numbers with a decimal
# comma (German): a plotter entry with decimal fields ("3,1.5,2.0,...") is
# read as in any other, the plotter is served, and vxsetup, which keeps the
# C library's own locale, agrees. The locale is built into the work folder.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
skip_without "$exe" "$sim" "$build/tools/vxsetup"
[ -e /usr/share/i18n/locales/de_DE ] && command -v localedef >/dev/null ||
  { echo "SKIP: no locale sources (Debian package locales)"; exit 0; }
logs=(app.log sim.log)

mkdir -p "$work/locale"
localedef -i de_DE -f UTF-8 "$work/locale/de_DE.UTF-8" 2>/dev/null || true
[ -d "$work/locale/de_DE.UTF-8" ] || { echo "SKIP: localedef made no de_DE.UTF-8"; exit 0; }
german=(env "LOCPATH=$work/locale" LC_ALL=de_DE.UTF-8)
# The premise: in this locale the C library writes 1.5 as 1,5.
[ "$("${german[@]}" /usr/bin/printf '%.1f' 1,5 2>/dev/null)" = "1,5" ] ||
  { echo "SKIP: the locale has no decimal comma"; exit 0; }

make_home
printf '[plotters]\nCutter=5,1.5,2.25,0.0,0,0,COM1:\n' >"$home/windows/tov.ini"
simulate 1 noop
export VESSARO_HOME=$home QT_QPA_PLATFORM=offscreen
"${german[@]}" "$exe" >"$work/app.log" 2>&1 &
app_pid=$!
wait_simulator 1
grep -q "plotter Cutter on COM1:" "$work/app.log" || fail "the plotter was not served"
stop_program

check=$("${german[@]}" "$build/tools/vxsetup" check "$home" 2>&1 || true)
grep -q "plotter Cutter .*served" <<<"$check" || fail "vxsetup does not agree: $check"
echo "PASS"
