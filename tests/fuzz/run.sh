#!/usr/bin/env bash
# Builds the fuzz targets with clang (AddressSanitizer, UBSan, coverage for
# libFuzzer) and runs each for a bounded time, starting from its seed corpus
# in tests/fuzz/corpus/<target>/. Any finding (crash, sanitizer report, broken
# invariant, leak, an input that hangs) ends the script with a non-zero status
# and leaves the input that shows it in the findings folder it names.
#   tests/fuzz/run.sh [BUILD_DIR]
#   VESSARO_FUZZ_SECONDS   total running time of all targets (default 60)
set -euo pipefail

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${1:-${VESSARO_FUZZ_BUILD:-$top/build-fuzz}}
total=${VESSARO_FUZZ_SECONDS:-60}
jobs=$(nproc 2>/dev/null || echo 2)

command -v clang++ >/dev/null || { echo "fuzz: clang++ is missing (apt-get install clang libclang-rt-14-dev)" >&2; exit 1; }

cmake -S "$top" -B "$build" -G Ninja \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link \
  -DVESSARO_SANITIZE=ON -DVESSARO_FUZZ=ON -DVESSARO_TESTS=OFF -DVESSARO_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target link_fuzz jobfile_fuzz profile_fuzz dcb_fuzz rfc2217_fuzz

# The link sees the most states, so it gets the largest share.
declare -A share=([link_fuzz]=40 [jobfile_fuzz]=15 [profile_fuzz]=15 [dcb_fuzz]=15 [rfc2217_fuzz]=15)

work=$(mktemp -d)
findings=$build/fuzz-findings
mkdir -p "$findings"
trap 'rm -rf "$work"' EXIT

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# The font library keeps its cache to the end of the process; that is not ours.
export LSAN_OPTIONS=suppressions=$top/tests/fuzz/lsan.supp

failed=()
for target in link_fuzz jobfile_fuzz profile_fuzz dcb_fuzz rfc2217_fuzz; do
  name=${target%_fuzz}
  seconds=$(( total * ${share[$target]} / 100 ))
  [ "$seconds" -ge 1 ] || seconds=1
  # The committed seeds stay as they are: the run grows a copy.
  mkdir -p "$work/$name"
  cp "$top/tests/fuzz/corpus/$name/"* "$work/$name/"
  echo "fuzz: $name for ${seconds}s"
  # Leaks are looked for once, when the target ends: a search after every
  # input would cost most of the running time.
  if ! "$build/tests/fuzz/$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 \
      -detect_leaks=0 \
      -print_final_stats=1 -artifact_prefix="$findings/$name-" "$work/$name" \
      >"$work/$name.log" 2>&1; then
    tail -n 60 "$work/$name.log" >&2
    failed+=("$name")
  else
    grep -E '^stat::number_of_executed_units' "$work/$name.log" | sed "s/^/fuzz: $name /"
  fi
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz: FAILED: ${failed[*]} (inputs in $findings)" >&2
  exit 1
fi
echo "fuzz: PASS"
