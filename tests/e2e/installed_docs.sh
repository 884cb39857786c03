#!/usr/bin/env bash
# What an installation holds for the desktop and the reader: every relative
# link of the installed README leads to an installed file, the desktop entry
# names the windows' class (the program's name, as Qt makes it), and the
# AppStream metadata provides every program installed in bin/.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

cmake --install "$build" --prefix "$work/usr" >"$work/install.log" 2>&1 || { logs=(install.log); fail "cmake --install"; }
doc=$work/usr/share/doc/vessaro
[ -f "$doc/README.md" ] || fail "no README in $doc"
missing=()
while read -r target; do
  [ -e "$doc/$target" ] || missing+=("$target")
done < <(grep -o '](\([^)#:]*\))' "$doc/README.md" | sed 's/^](\(.*\))$/\1/' | sort -u)
[ ${#missing[@]} -eq 0 ] || fail "the installed README links to what is not installed: ${missing[*]}"

desktop=$work/usr/share/applications/org.vessaro.Vessaro.desktop
grep -qx 'StartupWMClass=vessaro' "$desktop" || fail "the desktop entry does not name the windows' class vessaro"

metainfo=$work/usr/share/metainfo/org.vessaro.Vessaro.metainfo.xml
for program in "$work"/usr/bin/*; do
  name=$(basename "$program")
  grep -q "<binary>$name</binary>" "$metainfo" || fail "the metadata does not provide $name"
done
echo "ok: the installed README's links, the desktop entry and the provided programs"
