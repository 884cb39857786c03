#!/usr/bin/env bash
# Four starts of the built program on one home, each serving the plotter
# simulator: a start with the job folder as the last start left it takes the
# listing that start remembered (run/listing is not written again) and the
# plotter's searches find the same jobs; after a job file is removed and
# another added by hand, while no program runs, the next start's searches
# find what the folder holds.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
skip_without "$exe" "$sim"
logs=(app1.log sim1.log app2.log sim2.log app3.log sim3.log app4.log sim4.log)

make_home
printf '[plotters]\nCutter=5,0,0,0,0,0,COM1:\n\n[tovinfo]\nvessaro=C:\\VESSAROS\n' \
  >"$home/windows/tov.ini"
for n in 001 002 005; do job_file "$jobs/$n.vxo" "$n-JOB" "PD;PU;"; done
export VESSARO_HOME=$home QT_QPA_PLATFORM=offscreen
listing=$home/run/listing

# serve N SCRIPT-LINES...: one start serving one session of the simulator,
# then SIGTERM. The folder's last change lies well before the start reads it.
serve() {
  local n=$1
  shift
  sleep 0.3
  simulate "$n" "$@"
  "$exe" >"$work/app$n.log" 2>&1 &
  app_pid=$!
  wait_simulator "$n"
  stop_program
}

# found N JOB...: session N's searches (each for the first job from a number
# on) found these jobs, in this order.
found() {
  local n=$1
  shift
  local got
  got=$(sed -n 's/.*search: found job \([0-9]*\) .*/\1/p' "$work/sim$n.log" | tr '\n' ' ')
  [ "$got" = "$* " ] || fail "the searches of start $n found jobs: $got (not $*)"
}

# The first start also makes the folder's lock file: a change after its
# reading, so that it is the second start that remembers the folder.
serve 1 "search 1" "search 2" "search 3" "expect-status 4" "search 6"
found 1 1 2 5
case "$(stat -f -c %T "$jobs")" in
  ext2/ext3 | xfs | btrfs | tmpfs | f2fs) ;;
  *) echo "SKIP: the kernel does not report this file system's changes"; exit 0 ;;
esac
serve 2 "search 1" "search 2" "search 3" "expect-status 4" "search 6"
found 2 1 2 5
[ -f "$listing" ] || fail "no start remembered a listing"
written=$(stat -c %y "$listing")

serve 3 "search 1" "search 2" "search 3" "expect-status 4" "search 6"
found 3 1 2 5
[ "$(stat -c %y "$listing")" = "$written" ] || fail "the third start read the unchanged folder"

rm "$jobs/001.vxo"
job_file "$jobs/003.vxo" "003-BY-HAND" "PD;PU;"
serve 4 "search 1" "search 3" "search 4" "expect-status 4" "search 6"
found 4 2 3 5
grep -q 'found job 3 "003-BY-HAND"' "$work/sim4.log" || fail "job 3's title is not the file's"
[ "$(stat -c %y "$listing")" != "$written" ] || fail "the fourth start remembered nothing"
echo "PASS"
