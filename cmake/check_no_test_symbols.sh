#!/usr/bin/env bash
# Fails when the shipped program holds a symbol that a testing library
# defines: every global, non-weak definition of the libraries named, as nm
# lists them, is looked for in the program. Weak definitions (inline
# functions, templates, vtables) are left out: the program may make the same
# ones from the same standard headers.
#   check_no_test_symbols.sh NM PROGRAM TESTING_LIBRARY...
set -euo pipefail
[ $# -ge 3 ] || { echo "usage: $0 NM PROGRAM TESTING_LIBRARY..." >&2; exit 2; }
nm=$1 program=$2
shift 2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# POSIX format: name, type, value, size. Upper-case types are global; V, W
# and u are the weak and unique ones.
strong() { "$nm" --defined-only --format=posix "$@" 2>/dev/null | awk '$2 ~ /^[A-TX-Z]$/ { print $1 }'; }
for library in "$@"; do
  [ -f "$library" ] || { echo "no testing library $library" >&2; exit 2; }
  "$nm" --defined-only "$library" >/dev/null || { echo "$nm cannot read $library" >&2; exit 2; }
  strong "$library"
done | sort -u >"$work/testing"
[ -s "$work/testing" ] || { echo "the testing libraries define no symbol" >&2; exit 2; }
"$nm" --defined-only --format=posix "$program" >/dev/null || { echo "$nm cannot read $program" >&2; exit 2; }
"$nm" --defined-only --format=posix "$program" | awk '{ print $1 }' | sort -u >"$work/program"

comm -12 "$work/testing" "$work/program" >"$work/found"
if [ -s "$work/found" ]; then
  echo "$program holds $(wc -l <"$work/found") symbols of the testing libraries:"
  c++filt <"$work/found" | sed 's/^/  /' | head -n 40
  exit 1
fi
echo "$program: none of the $(wc -l <"$work/testing") symbols of the testing libraries"
