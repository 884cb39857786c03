# What the end-to-end scripts share; sourced right after `set -euo pipefail`
# with the script's own arguments (the build folder first). Gives $build,
# $exe (the program), $sim (the plotter simulator), a work folder $work that
# goes at exit together with the processes whose ids stand in $app_pid,
# $sim_pid, $demo_pid and $xvfb_pid, and `fail`, which shows the logs named
# in $logs (files in $work).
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

# job_file FILE TITLE DATA: a job file's bytes (title length, title, a zero, data).
job_file() {
  python3 - "$1" "$2" "$3" <<'PY'
import sys
t = sys.argv[2].encode()
open(sys.argv[1], "wb").write(bytes([len(t)]) + t + b"\0" + sys.argv[3].encode())
PY
}

# stop_program: SIGTERM to $app_pid, which must end with status 0.
stop_program() {
  kill -TERM "$app_pid"
  local rc=0
  for _ in $(seq 100); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.05; done
  wait "$app_pid" || rc=$?
  app_pid=
  [ "$rc" -eq 0 ] || fail "the program ended with $rc after SIGTERM"
}
