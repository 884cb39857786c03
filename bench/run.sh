#!/usr/bin/env bash
# Builds Vessaro for speed in its own folder, runs every benchmark and prints
# the tables: each figure beside the floor measured in the same run, as a
# ratio, marked where it misses its target.
#   bash bench/run.sh           the whole suite, about eight minutes
#   bash bench/run.sh --quick   fewer and shorter runs, for trying the suite out
# VESSARO_BENCH_BUILD names the build folder (default: build-bench in the tree).
set -euo pipefail

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${VESSARO_BENCH_BUILD:-$top/build-bench}
results=$build/bench-results
bench=$top/bench

# 4 sessions of 50 rounds: 200 small exchanges of each kind, and 8 of each
# full-size one, in about two minutes a run.
idle_seconds=20 idle_windows=3 runs=9 reps=9 pairs=15 sessions=4 rounds=50 full=2
if [ "${1:-}" = "--quick" ]; then
  idle_seconds=5 idle_windows=2 runs=3 reps=3 pairs=5 sessions=2 rounds=5 full=1
fi

echo "== Building (Release) in $build"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESSARO_TESTS=OFF >/dev/null
cmake --build "$build" --target vx_bench -j "$(nproc)" | tail -n 1

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
mkdir -p "$results"
rm -f "$results"/*.json "$results"/*.log
export QT_QPA_PLATFORM=offscreen

# Each step leaves its JSON, or nothing when it fails; the table says n/a then.
step() {
  local name=$1; shift
  echo "== $name"
  if "$@" >"$results/$name.json" 2>"$results/$name.log"; then
    :
  else
    echo "   failed (exit $?), see $results/$name.log"
    rm -f "$results/$name.json"
  fi
}

# The idle programs sleep, so they share the machine with the exchanges
# without disturbing them; the CPU-bound benchmarks come afterwards.
echo "== idle-link, idle-nolink (in the background, $((idle_seconds * idle_windows)) s)"
python3 "$bench/measure.py" idle "$build" --link --seconds "$idle_seconds" \
  --windows "$idle_windows" >"$results/idle-link.json" 2>"$results/idle-link.log" &
idle_link=$!
python3 "$bench/measure.py" idle "$build" --no-link --seconds "$idle_seconds" \
  --windows "$idle_windows" >"$results/idle-nolink.json" 2>"$results/idle-nolink.log" &
idle_nolink=$!

exchange_args=(--sessions "$sessions" --rounds "$rounds" --full "$full")
step exchange python3 "$bench/measure.py" exchange "$build" "${exchange_args[@]}"
wait "$idle_link" || { echo "   idle-link failed"; rm -f "$results/idle-link.json"; }
wait "$idle_nolink" || { echo "   idle-nolink failed"; rm -f "$results/idle-nolink.json"; }
step exchange-2cpu python3 "$bench/measure.py" exchange "$build" "${exchange_args[@]}" \
  --cpus 0,1 --busy 2

gbench_args=(--benchmark_repetitions="$reps" --benchmark_display_aggregates_only=true
  --benchmark_out_format=json)
gbench() {
  local name=$1 exe=$build/bench/$2; shift 2
  if [ -x "$exe" ]; then
    echo "== $name"
    "$exe" "${gbench_args[@]}" "$@" --benchmark_out="$results/$name.json" \
      >"$results/$name.log" 2>&1 || { echo "   failed, see $results/$name.log"; rm -f "$results/$name.json"; }
  fi
}
# A rebuild afresh and its floor take turns repetition by repetition, so that
# both are sampled over the same seconds: run one after the other, the
# machine's drift between them moved their ratio by some 5 % either way.
fresh_and_floor='^(rebuildFresh|listingFloor)/'
gbench store-pairs bench_store --benchmark_filter="$fresh_and_floor" --benchmark_enable_random_interleaving=true
gbench store bench_store --benchmark_filter="-$fresh_and_floor"
gbench paint bench_paint
step firstpaint python3 "$bench/measure.py" firstpaint "$build" --runs "$runs"
step firstpixel python3 "$bench/measure.py" firstpixel "$build" --runs "$pairs"
if [ "${1:-}" != "--quick" ] && command -v valgrind >/dev/null; then
  step instructions python3 "$bench/measure.py" instructions "$build"
fi

mem=$(awk '/MemTotal/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo)
cpu=$(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo)
{
  echo
  echo "Taken $(date -u '+%Y-%m-%d %H:%M UTC') at commit $(git -C "$top" rev-parse --short HEAD 2>/dev/null || echo '?')"
  echo "on $(nproc) CPUs ($cpu), $mem memory; Release build;"
  echo "load average $load_before at the start, $(cut -d' ' -f1-3 /proc/loadavg) at the end."
  echo
  python3 "$bench/table.py" "$results"
} | tee "$results/table.md"
