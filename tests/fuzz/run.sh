#!/usr/bin/env bash
# Builds the fuzz targets with clang (AddressSanitizer, UBSan, coverage for
# libFuzzer) and runs each for a bounded time, starting from its seed corpus
# in tests/fuzz/corpus/<target>/. Any finding (crash, sanitizer report, broken
# invariant, leak, an input that hangs) ends the script with a non-zero status
# and leaves the input that shows it in the findings folder it names.
#   tests/fuzz/run.sh [BUILD_DIR]
#       every target, about a minute in all (VESSARO_FUZZ_SECONDS, default 60)
#   tests/fuzz/run.sh [--seconds N] [--jobs N] [BUILD_DIR] [TARGET...]
#       the named targets (link, jobfile, ...; all when none is named) for
#       N seconds each, side by side, each with N parallel workers (--jobs,
#       default 1). A timed run keeps what it grows in BUILD_DIR/fuzz-corpus/.
set -euo pipefail

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
seconds=
workers=1
build=
wanted=()
while [ $# -gt 0 ]; do
  case $1 in
    --seconds) seconds=$2; shift 2 ;;
    --jobs) workers=$2; shift 2 ;;
    -h|--help) sed -n '2,12p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "fuzz: unknown option $1" >&2; exit 2 ;;
    *)
      # A target's name, or else the build folder.
      if [ -f "$top/tests/fuzz/${1%_fuzz}_fuzz.cpp" ]; then
        wanted+=("${1%_fuzz}")
      elif [ -z "$build" ]; then
        build=$1
      else
        echo "fuzz: no target $1" >&2; exit 2
      fi
      shift
      ;;
  esac
done
build=${build:-${VESSARO_FUZZ_BUILD:-$top/build-fuzz}}
build=$(mkdir -p "$build" && cd "$build" && pwd)
case $seconds$workers in *[!0-9]*) echo "fuzz: --seconds and --jobs take whole numbers" >&2; exit 2 ;; esac

all=()
for src in "$top"/tests/fuzz/*_fuzz.cpp; do
  name=$(basename "$src" _fuzz.cpp)
  all+=("$name")
done
if [ ${#wanted[@]} -eq 0 ]; then
  wanted=("${all[@]}")
fi
for name in "${wanted[@]}"; do
  [ -f "$top/tests/fuzz/${name}_fuzz.cpp" ] || { echo "fuzz: no target $name (have: ${all[*]})" >&2; exit 2; }
done

command -v clang++ >/dev/null || { echo "fuzz: clang++ is missing (apt-get install clang libclang-rt-14-dev)" >&2; exit 1; }

jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -le 8 ] || jobs=8
cmake -S "$top" -B "$build" --preset fuzz >/dev/null
cmake --build "$build" -j "$jobs" --target "${wanted[@]/%/_fuzz}"

findings=$build/fuzz-findings
mkdir -p "$findings"
logs=$build/fuzz-logs
mkdir -p "$logs"

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# The font library keeps its cache to the end of the process; that is not ours.
export LSAN_OPTIONS=suppressions=$top/tests/fuzz/lsan.supp

# One target: its corpus folder, its time. Leaks are looked for once, when the
# target ends: a search after every input would cost most of the running time.
fuzz() {
  local name=$1 time=$2 corpus=$3
  local options=(-max_total_time="$time" -timeout=20 -rss_limit_mb=4096 -detect_leaks=0
    -print_final_stats=1 -artifact_prefix="$findings/$name-")
  if [ "$workers" -gt 1 ]; then
    options+=(-jobs="$workers" -workers="$workers")
  fi
  mkdir -p "$logs/$name"
  rm -f "$logs/$name"/fuzz-*.log
  (cd "$logs/$name" && "$build/tests/fuzz/${name}_fuzz" "${options[@]}" "$corpus") >"$logs/$name.log" 2>&1
}

summary() {
  local name=$1
  # The last figures of the run: executions (of every worker), coverage
  # (edges) and features.
  cat "$logs/$name.log" "$logs/$name"/fuzz-*.log 2>/dev/null |
    awk -v n="$name" '/^stat::number_of_executed_units/ { runs += $2 }
      /cov: [0-9]+ ft: [0-9]+/ { match($0, /cov: [0-9]+ ft: [0-9]+/); last = substr($0, RSTART, RLENGTH) }
      END { printf "fuzz: %s executions %d, %s\n", n, runs, last }' || true
}

failed=()
if [ -z "$seconds" ]; then
  # The short run: the committed seeds stay as they are, the run grows a copy.
  # The link sees the most states, so it gets twice the share of the others.
  total=${VESSARO_FUZZ_SECONDS:-60}
  shares=$(( ${#wanted[@]} + 1 ))
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  for name in "${wanted[@]}"; do
    share=1
    [ "$name" != link ] || share=2
    time=$(( total * share / shares ))
    [ "$time" -ge 1 ] || time=1
    mkdir -p "$work/$name"
    cp "$top/tests/fuzz/corpus/$name/"* "$work/$name/"
    echo "fuzz: $name for ${time}s"
    if fuzz "$name" "$time" "$work/$name"; then
      summary "$name"
    else
      tail -n 60 "$logs/$name.log" >&2
      failed+=("$name")
    fi
  done
else
  # The long run: all named targets at once, each growing its corpus under
  # the build folder (kept from run to run), seeded from the committed one.
  pids=()
  for name in "${wanted[@]}"; do
    corpus=$build/fuzz-corpus/$name
    mkdir -p "$corpus"
    cp -n "$top/tests/fuzz/corpus/$name/"* "$corpus/"
    echo "fuzz: $name for ${seconds}s with $workers worker(s), corpus $corpus, log $logs/$name.log"
    fuzz "$name" "$seconds" "$corpus" &
    pids+=($!)
  done
  for i in "${!wanted[@]}"; do
    name=${wanted[$i]}
    if wait "${pids[$i]}"; then
      summary "$name"
    else
      tail -n 60 "$logs/$name.log" >&2
      failed+=("$name")
    fi
  done
fi

if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz: FAILED: ${failed[*]} (inputs in $findings)" >&2
  exit 1
fi
echo "fuzz: PASS"
