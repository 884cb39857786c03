#!/usr/bin/env bash
# The built program serving the simulator on a folder where the history copy
# of a replaced job cannot be made: no hard links and no room for a copy (as
# on a full USB stick), given by the preloaded fault library. The plotter's
# second save of job 3 is stored and acknowledged as ever, and the log says
# that the version it replaced is not kept, and why; nothing is left behind.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
faults=$build/tests/file_faults.so
skip_without "$exe" "$sim"
[ -e "$faults" ] || { echo "SKIP: no $faults"; exit 0; }
logs=(app.log sim1.log)

make_home
printf '[plotters]\nCutter=5,0,0,0,0,0,COM1:\n' >"$home/windows/tov.ini"
job_file "$work/first.vxo" "003-FIRST" "IN;PD;PU;"
job_file "$work/second.vxo" "003-SECOND" "IN;PA0,0;PD;PU;"
simulate 1 "save 3 $work/first.vxo" "save 3 $work/second.vxo"

# No link for a second name; of the writers' own temporary files
# (".003.vxo.TAG.tmp", then ".history/.copy.TAG.tmp"), the two saves' job
# files go and the copy finds no room (ENOSPC 28).
export VESSARO_HOME=$home
# Expanded first: a command substitution among the assignments would run
# with the library preloaded.
armed="link:1:.vxo:-1;open:28:@$(hostname).tmp:1:0:2"
asan_options=$(asan_preload_options)
LD_PRELOAD=$faults VXTEST_FILE_FAULT=$armed ASAN_OPTIONS=$asan_options \
  "$exe" --service >"$work/app.log" 2>&1 &
app_pid=$!
wait_simulator 1
stop_program

cmp -s "$jobs/003.vxo" "$work/second.vxo" || fail "the second save is not the stored job"
grep -q "vessaro: warn: job 3 saved, [0-9]* bytes, but the version it replaced is not kept: cannot create $jobs/.history/.copy\.[^ ]*\.tmp: No space left on device" \
  "$work/app.log" || fail "the log does not say the replaced version is gone"
leftovers=$(find "$jobs" -name '*.tmp')
[ -z "$leftovers" ] || fail "left behind: $leftovers"
echo "a replaced version that the history cannot take: the save stored, the loss said"
