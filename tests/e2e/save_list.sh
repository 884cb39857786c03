#!/usr/bin/env bash
# The built program on a display of its own, serving the plotter simulator
# over a pseudo-terminal: two jobs saved by the plotter show in the main
# window's list at once, in new rows of a screenshot, while the focus stays
# where it was and no rebuild of the list takes place; the job files are on
# the disk, the simulator ends with 0, and SIGTERM ends the program with 0.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
skip_without "$exe" "$sim"
logs=(sim.log app.log)

home=$work/home
jobs=$home/drive_c/VESSAROS
mkdir -p "$home/windows" "$home/dosdevices" "$jobs/ARCHIVE"
# One offered plotter with device number 5: the link starts by itself.
cat > "$home/windows/tov.ini" <<'INI'
[plotters]
Cutter=5,0,0,0,0,0,COM1:

[tovinfo]
vessaro=C:\VESSAROS
INI
job_file "$jobs/001.vxo" "001 BANNER" "PD;PU;"
job_file "$jobs/002.vxo" "002 SIGN" "PD;PU;"
job_file "$work/flag.vxo" "XYZ FLAG" "PD;PA3,3;PU;"
job_file "$work/pennant.vxo" "ABC PENNANT" "PD;PA4,4;PU;"
# What the PC stores: the job number over the title's first three characters.
job_file "$work/flag.want" "003 FLAG" "PD;PA3,3;PU;"
job_file "$work/pennant.want" "004 PENNANT" "PD;PA4,4;PU;"

# The pause gives the first screenshot time; the saves take the next free
# numbers, 3 and then 4.
cat > "$work/script" <<EOF
expect-select 5
wait 3000
save 0 $work/flag.vxo
save 0 $work/pennant.vxo
EOF
start_simulator

start_display
export VESSARO_HOME=$home
"$exe" -w10 20 520 400 >"$work/app.log" 2>&1 &
app_pid=$!
# The link opens the port and shows its status dialog, which takes the
# focus; from then on nothing may move it.
find_window 'Vessaro Status'
find_window 'Vessaro - C:\VESSAROS'

# focus: the window that has the input focus.
focus() {
  python3 - "$display" <<'PY'
import ctypes, sys
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XGetInputFocus.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_ulong),
                             ctypes.POINTER(ctypes.c_int)]
x.XCloseDisplay.argtypes = [ctypes.c_void_p]
d = x.XOpenDisplay(sys.argv[1].encode())
if not d:
    sys.exit("cannot open display")
window, revert = ctypes.c_ulong(), ctypes.c_int()
x.XGetInputFocus(d, ctypes.byref(window), ctypes.byref(revert))
print(hex(window.value))
x.XCloseDisplay(d)
PY
}

# The rows are read where each begins (capitals and digits, no descenders
# that a narrow strip would count as rows of their own), left of the status
# dialog that the link shows over the middle of the window.
rows_width=70
# Before: two jobs, a blank row, the folder line.
wait_for_bands 3 "$rows_width"
check_list_rows 2
before=${#band[@]}
before_bands=$bands
grep -q "save:" "$work/sim.log" && fail "the saves began before the first screenshot"
# The focus as it settles after the dialog came up.
focused=$(focus)
for _ in $(seq 10); do
  sleep 0.2
  [ "$(focus)" = "$focused" ] && break
  focused=$(focus)
done
# On the disk but not in the list: only a rebuild would show it.
job_file "$jobs/009.vxo" "009 UNLISTED" "PD;PU;"

sim_rc=0
wait "$sim_pid" || sim_rc=$?
sim_pid=
[ "$sim_rc" -eq 0 ] || fail "the simulator ended with $sim_rc"
grep -q "save: stored as job 3" "$work/sim.log" || fail "the first save was not stored as job 3"
grep -q "save: stored as job 4" "$work/sim.log" || fail "the second save was not stored as job 4"

# After: the same rows and the two saved jobs under them, the folder line
# moved down by two rows.
wait_for_bands $(( before + 2 )) "$rows_width"
[ -n "${VESSARO_E2E_SHOT:-}" ] && cp "$work/shot.png" "$VESSARO_E2E_SHOT"
[ "${#band[@]}" -eq $(( before + 2 )) ] ||
  fail "the rows grew from $before to ${#band[@]}: $before_bands -> $bands"
check_list_rows 4
read -r -a old <<<"$before_bands"
[ "${band[0]}" = "${old[0]}" ] && [ "${band[1]}" = "${old[1]}" ] ||
  fail "the rows of the stored jobs moved: $before_bands -> $bands"
[ "$(focus)" = "$focused" ] || fail "the focus moved from $focused to $(focus)"

cmp "$jobs/003.vxo" "$work/flag.want" || fail "003.vxo is not the saved job"
cmp "$jobs/004.vxo" "$work/pennant.want" || fail "004.vxo is not the saved job"
left=$(cd "$jobs" && ls -A | sort | tr '\n' ' ')
[ "$left" = ".jobs.lock 001.vxo 002.vxo 003.vxo 004.vxo 009.vxo ARCHIVE " ] ||
  fail "the job folder holds: $left"

stop_program
echo "ok: two saves drawn at once as two new rows, the job files, SIGTERM"
