#!/usr/bin/env bash
# tools/dev.sh with cmake and ctest stood in for by recorders: a build folder
# that `run` configured first is still tested in full (the tests are switched
# on at every configure, whatever the folder's cache holds), and ctest is told
# that finding no tests is a failure.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
src=$2

top=$work/top
mkdir -p "$top/tools" "$top/tests/fuzz" "$work/bin" "$work/build" "$work/build-asan" "$work/build-tsan"
cp "$src/tools/dev.sh" "$top/tools/"
calls=$work/calls
printf '#!/bin/sh\necho "demo $*" >>%s\n' "$calls" >"$top/tools/demo.sh"
printf '#!/bin/sh\necho "fuzz $*" >>%s\n' "$calls" >"$top/tests/fuzz/run.sh"
for tool in cmake ctest; do
  printf '#!/bin/sh\necho "%s $*" >>%s\n' "$tool" "$calls" >"$work/bin/$tool"
done
# Every package is there: nothing to install.
printf '#!/bin/sh\nprintf "install ok installed"\n' >"$work/bin/dpkg-query"
chmod +x "$work/bin/"*
export PATH=$work/bin:$PATH VESSARO_BUILD=$work/build

bash "$top/tools/dev.sh" run >"$work/run.log" 2>&1 || fail "run: $(cat "$work/run.log")"
bash "$top/tools/dev.sh" test >"$work/test.log" 2>&1 || fail "test: $(cat "$work/test.log")"
logs=(calls)

configures=$(grep -c '^cmake -S' "$calls")
[ "$configures" -eq 4 ] || fail "expected four configures (run, test, the two sanitizer builds)"
if grep '^cmake -S' "$calls" | grep -qv -- '-DVESSARO_TESTS=ON'; then
  fail "a configure without the tests"
fi
grep '^cmake -S' "$calls" | grep -q -- '-DVESSARO_TESTS=OFF' && fail "a configure turns the tests off"
grep -qx "cmake --build $work/build -j [0-9]* --target vessaro vxplotter" "$calls" ||
  fail "run does not build the program and the simulator"
grep -qx "demo $work/build" "$calls" || fail "run does not start the demo on the build"
ctests=$(grep -c '^ctest ' "$calls")
[ "$ctests" -eq 3 ] || fail "expected ctest in the plain and the two sanitizer builds"
for preset in plain asan tsan; do
  grep '^cmake -S' "$calls" | grep -q -- "--preset $preset " || fail "no configure with the preset $preset"
done
if grep '^ctest ' "$calls" | grep -qv -- '--no-tests=error'; then
  fail "a ctest run that passes with no tests"
fi
echo "ok: every configure has the tests, ctest without tests fails"
