# What the end-to-end scripts share; sourced right after `set -euo pipefail`
# with the script's own arguments (the build folder first). Gives $build,
# $exe (the program), $sim (the plotter simulator), a work folder $work that
# goes at exit together with the processes whose ids stand in $app_pid,
# $sim_pid, $demo_pid and $xvfb_pid, and `fail`, which shows the logs named
# in $logs (files in $work). For the simulator on a pty at COM1: simulate and
# wait_simulator. For scripts on a display: start_display,
# find_window and the screenshot rows (ink_bands, wait_for_bands,
# check_list_rows).
build=$1
exe=$build/vessaro
sim=$build/tools/vxplotter
work=$(mktemp -d)
app_pid=
sim_pid=
demo_pid=
xvfb_pid=
logs=()
cleanup() {
  local pid
  for pid in "$app_pid" "$sim_pid" "$demo_pid" "$xvfb_pid"; do
    if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; fi
  done
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  local log
  for log in "${logs[@]}"; do
    echo "--- $log" >&2
    cat "$work/$log" >&2 || true
  done
  exit 1
}

# skip_without FILE...: ends the script as skipped when one is not built.
skip_without() {
  local file
  for file in "$@"; do
    [ -x "$file" ] || { echo "SKIP: no $file"; exit 0; }
  done
}

now() { date +%s.%N; }

# asan_preload_options: ASAN_OPTIONS for this build's program started with a
# library preloaded in front of it (a sanitizer's runtime then comes second).
asan_preload_options() {
  if grep -qiE '^VESSARO_SANITIZE:[A-Z]+=(ON|address|thread)$' "$build/CMakeCache.txt" 2>/dev/null; then
    echo "verify_asan_link_order=0:${ASAN_OPTIONS:-}"
  else
    echo "${ASAN_OPTIONS:-}"
  fi
}

# make_home: a Vessaro home $home in the work folder, its job folder $jobs.
make_home() {
  home=$work/home
  jobs=$home/drive_c/VESSAROS
  mkdir -p "$home/windows" "$home/dosdevices" "$jobs"
}

# two_plotters_profile: the home's tov.ini offers two plotters, so that
# nothing is started on a port by itself.
two_plotters_profile() {
  cat > "$home/windows/tov.ini" <<'INI'
[plotters]
First=3,0,0,0,0,0,COM5:
Second=4,0,0,0,0,0,COM6:
INI
}

# job_file FILE TITLE DATA: a job file's bytes (title length, title, a zero, data).
job_file() {
  python3 - "$1" "$2" "$3" <<'PY'
import sys
t = sys.argv[2].encode()
open(sys.argv[1], "wb").write(bytes([len(t)]) + t + b"\0" + sys.argv[3].encode())
PY
}

# make_cutter_home: make_home with one plotter, Cutter, device 5 on COM1:
# without parity, and a job $work/job.vxo to save.
make_cutter_home() {
  make_home
  printf '[plotters]\nCutter=5,0,0,0,0,0,COM1:\n' >"$home/windows/tov.ini"
  job_file "$work/job.vxo" "003-BANNER" "IN;PD;PU;"
}

# start_simulator: the plotter simulator on a pseudo-terminal linked as the
# home's COM1:, playing $work/script (log in $work/sim.log), in $sim_pid.
start_simulator() {
  "$sim" --pty --link "$home/dosdevices/com1" --timeout 10000 --open-timeout 30000 \
    --script "$work/script" >"$work/sim.log" 2>&1 &
  sim_pid=$!
  await_pty_link || fail "the simulator made no link"
}

# await_pty_link: until the home's COM1: leads to a pseudo-terminal (a link
# that was there before the simulator's own is not it); false after 5 s.
await_pty_link() {
  for _ in $(seq 100); do
    case "$(readlink "$home/dosdevices/com1")" in /dev/pts/*) return 0 ;; esac
    sleep 0.05
  done
  return 1
}

# simulate N SCRIPT-LINES...: the simulator on a pty at the home's COM1: for a
# plotter with device number 5 (no parity), log in simN.log, in $sim_pid;
# every session begins with the select block.
simulate() {
  local n=$1
  shift
  printf '%s\n' "expect-select 5" "$@" >"$work/script$n"
  "$sim" --pty --link "$home/dosdevices/com1" --parity n --timeout 10000 --open-timeout 30000 \
    --script "$work/script$n" >"$work/sim$n.log" 2>&1 &
  sim_pid=$!
  await_pty_link || fail "simulator $n made no link"
}

# wait_simulator N: it played its script and ended with 0.
wait_simulator() {
  local rc=0
  wait "$sim_pid" || rc=$?
  sim_pid=
  [ "$rc" -eq 0 ] || fail "simulator $1 ended with $rc"
  grep -q "device-select block for device 5" "$work/sim$1.log" || fail "simulator $1 got no select block"
}

# wait_catches_term PID: until the process has its SIGTERM handler (a signal
# before that, while the program is still being loaded, kills it outright).
wait_catches_term() {
  local mask
  for _ in $(seq 200); do
    mask=$(awk '/^SigCgt:/ {print $2}' "/proc/$1/status" 2>/dev/null || true)
    [ -n "$mask" ] && (( (16#$mask >> 14) & 1 )) && return 0
    sleep 0.02
  done
  fail "process $1 never caught SIGTERM"
}

# stop_program: SIGTERM to $app_pid, which must end with status 0.
stop_program() {
  wait_catches_term "$app_pid"
  kill -TERM "$app_pid"
  local rc=0
  for _ in $(seq 100); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.05; done
  wait "$app_pid" || rc=$?
  app_pid=
  [ "$rc" -eq 0 ] || fail "the program ended with $rc after SIGTERM"
}

# start_display: a display of our own (Xvfb picks a number no other server
# holds) in $display, with DISPLAY and QT_QPA_PLATFORM=xcb exported.
# Starts are taken one at a time across processes (an Xvfb that gives a
# number up removes the socket file of the server that kept it), and the
# server never resets: a reset remakes a listener whose file went, dropping
# a client that is connecting then.
start_display() {
  exec 9>/tmp/.vessaro-test-xvfb.lock
  flock 9
  Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp -noreset 3>"$work/display" \
    >"$work/xvfb.log" 2>&1 9>&- &
  xvfb_pid=$!
  for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || { exec 9>&-; fail "Xvfb ended: $(cat "$work/xvfb.log")"; }
    sleep 0.1
  done
  exec 9>&-
  [ -s "$work/display" ] || fail "Xvfb never became ready"
  display=:$(head -n1 "$work/display")
  export DISPLAY=$display QT_QPA_PLATFORM=xcb
  # In a sanitizer build: the desktop bus library that xcb brings in keeps a
  # buffer to the end; that is not the program's.
  printf 'leak:libdbus-1.so\n' >"$work/lsan.supp"
  export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$work/lsan.supp}
}

# find_window CAPTION: the id of the top-level window with that caption in
# $window, waiting up to ten seconds for it.
find_window() {
  window=
  for _ in $(seq 100); do
    window=$(xwininfo -root -tree | grep -F "\"$1\"" | awk '{print $1}' | head -n1 || true)
    [ -n "$window" ] && return 0
    if [ -n "$app_pid" ] && ! kill -0 "$app_pid" 2>/dev/null; then fail "the program ended early"; fi
    sleep 0.1
  done
  fail "no window captioned $1; windows: $(xwininfo -root -tree | grep '"' | head)"
}

# ink_bands [WIDTH]: a screenshot of $window in $work/shot.png, and the rows
# drawn in it as "top-bottom" bands of pixel rows that carry ink. Read from
# the left part of the client area, WIDTH pixels (300 unless given): below
# the menu bar, away from any scroll bar or a dialog over the window.
ink_bands() {
  import -display "$display" -window "$window" "$work/shot.png"
  convert "$work/shot.png" -crop "${1:-300}x1000+0+0" +repage -colorspace Gray \
          -scale '1x!' -depth 8 txt:- | python3 -c '
import re, sys
mean = []
for line in sys.stdin:
    m = re.match(r"0,(\d+):\s*\((\d+)", line)
    if m:
        mean.append(int(m.group(2)))
# The menu bar is grey; the client area begins at the first pure white row.
top = next((y for y, v in enumerate(mean) if v == 255), len(mean))
bands, start = [], None
for y in range(top, len(mean) + 1):
    dark = y < len(mean) and mean[y] < 253
    if dark and start is None: start = y
    if not dark and start is not None: bands.append((start, y)); start = None
print(" ".join("%d-%d" % b for b in bands))
'
}

# wait_for_bands N [WIDTH]: $bands (and the array $band) from the first
# screenshot that shows at least N bands, or from the last one after five
# seconds; a paint may still be on its way.
wait_for_bands() {
  bands=
  for _ in $(seq 50); do
    bands=$(ink_bands "${2:-300}" || true)
    [ "$(wc -w <<<"$bands")" -ge "$1" ] && break
    sleep 0.1
  done
  read -r -a band <<<"$bands"
}

# band_top K: the top pixel row of band K of $band.
band_top() { echo "${band[$1]%-*}"; }

# check_list_rows JOBS: $band holds JOBS (two or more) job rows one row pitch
# apart, then, after one blank row, a single folder line.
check_list_rows() {
  local jobs=$1 k pitch gap
  [ "${#band[@]}" -eq $(( jobs + 1 )) ] ||
    fail "expected $(( jobs + 1 )) rows with ink ($jobs jobs, a folder), got: $bands"
  pitch=$(( $(band_top 1) - $(band_top 0) ))
  [ "$pitch" -gt 5 ] || fail "rows too close: $bands"
  for (( k = 2; k < jobs; ++k )); do
    [ $(( $(band_top "$k") - $(band_top $(( k - 1 ))) )) -eq "$pitch" ] ||
      fail "job rows not evenly spaced: $bands"
  done
  gap=$(( $(band_top "$jobs") - $(band_top $(( jobs - 1 ))) ))
  [ "$gap" -ge $(( 2 * pitch - 2 )) ] && [ "$gap" -le $(( 2 * pitch + 2 )) ] ||
    fail "the folder line should follow one blank row: $bands"
}
