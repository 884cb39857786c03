#!/usr/bin/env bash
# systemd's check of the service unit: verify-unit.sh UNIT PROGRAM
# The unit is checked as shipped but with PROGRAM in ExecStart, since the
# program is not installed where the unit expects it; then its sandbox: an
# exposure of at most 2.0 in systemd-analyze security. Exit 77: no systemd.
set -euo pipefail
unit=$1
program=$2
command -v systemd-analyze >/dev/null || { echo "SKIP: no systemd-analyze"; exit 77; }

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
sed "s|^ExecStart=/usr/bin/vessaro |ExecStart=$program |" "$unit" >"$dir/$(basename "$unit")"
grep -q "^ExecStart=$program " "$dir/$(basename "$unit")" || { echo "no ExecStart=/usr/bin/vessaro"; exit 1; }
# Documentation= names the installed manual page, which a build does not have.
out=$(systemd-analyze verify --man=no "$dir/$(basename "$unit")" 2>&1) || { echo "$out"; exit 1; }
[ -z "$out" ] || { echo "$out"; echo "systemd-analyze has remarks on the unit"; exit 1; }
echo "systemd-analyze verify: clean"
# The score of the unit as shipped, on systemd's scale of 0 to 10 (the
# threshold is in tenths).
security=$(systemd-analyze security --offline=true --threshold=20 --no-pager "$unit" 2>&1) ||
  { echo "$security" | grep -E '^(✗|→)'; echo "the unit's exposure is above 2.0"; exit 1; }
echo "$security" | grep '^→'
