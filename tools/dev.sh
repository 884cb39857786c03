#!/usr/bin/env bash
# Set-up, build, run and test on a Debian machine.
#   tools/dev.sh run    install what is missing, build, start Vessaro: on the
#                       real home when there is one, else the demo (tools/demo.sh)
#   tools/dev.sh test   install what is missing, build, run every test (plain and
#                       under AddressSanitizer and UBSan), the tests of what runs
#                       on more than one thread under ThreadSanitizer, and the
#                       fuzz targets for a minute
#   tools/dev.sh build  install what is missing, build only
# Each build is a preset of CMakePresets.json (plain, asan, tsan, fuzz), in
# $VESSARO_BUILD (default build/) and the folders beside it named -asan, -tsan
# and -fuzz.
set -euo pipefail

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${VESSARO_BUILD:-$top/build}
jobs=$(nproc 2>/dev/null || echo 2)

packages=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev libgl-dev libcups2-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  poppler-utils cups cups-client cups-bsd ser2net nftables vde2 iproute2
  xvfb xauth x11-utils xdotool libxcb1-dev imagemagick python3 procps fonts-dejavu-core valgrind
  openbox debootstrap nlohmann-json3-dev chromium
  sshfs openssh-server openssh-client fuse3 strace locales exfatprogs exfat-fuse faketime
)

install_missing() {
  local missing=()
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# The tests are switched on at every configure: a folder configured without
# them earlier (its cache keeps options) would otherwise test nothing.
configure() {
  local dir=$1 preset=$2; shift 2
  cmake -S "$top" -B "$dir" --preset "$preset" -DVESSARO_TESTS=ON "$@" >/dev/null
}

configure_build() {
  configure "$@"
  cmake --build "$1" -j "$jobs"
}

# A folder in which ctest finds no test is a failure, not a pass.
run_tests() {
  local dir=$1; shift
  (cd "$dir" && ctest --no-tests=error --output-on-failure -j "$jobs" "$@")
}

cmd=${1:-run}
shift || true
case "$cmd" in
  build)
    install_missing
    configure_build "$build" plain
    ;;
  run)
    install_missing
    # Only what the start needs; the folder stays configured for the tests.
    configure "$build" plain
    cmake --build "$build" -j "$jobs" --target vessaro vxplotter
    exec bash "$top/tools/demo.sh" "$build" "$@"
    ;;
  test)
    install_missing
    configure_build "$build" plain
    run_tests "$build" --timeout 600
    # The same suite again under AddressSanitizer and UBSan.
    configure_build "$build-asan" asan
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
      UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      run_tests "$build-asan" --timeout 900
    # The comm driver's writer threads and what drives them, under
    # ThreadSanitizer: the first race fails the run.
    configure_build "$build-tsan" tsan
    TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
      run_tests "$build-tsan" --timeout 900
    # Each fuzz target for a bounded time (clang, ASan, UBSan); a finding fails.
    bash "$top/tests/fuzz/run.sh" "$build-fuzz"
    ;;
  *)
    echo "usage: tools/dev.sh run|test|build" >&2
    exit 2
    ;;
esac
