#!/usr/bin/env bash
# Installs the Debian package into a fresh minimal Debian bookworm and runs it
# there: Vessaro starts offscreen on a new user's empty home, serves the
# plotter simulator for one save, and ends with status 0 on SIGTERM.
#   tools/test-deb.sh [PACKAGE.deb]
# Without a package, builds one (in $VESSARO_BUILD or build-deb/). Needs root,
# debootstrap and a reachable Debian mirror ($DEBIAN_MIRROR).
set -euo pipefail

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
mirror=${DEBIAN_MIRROR:-http://deb.debian.org/debian}
say() { printf '== %s\n' "$*"; }
fail() { printf 'FAIL: %s\n' "$*" >&2; exit 1; }

[ "$(id -u)" -eq 0 ] || fail "run as root (debootstrap and chroot need it)"
command -v debootstrap >/dev/null || fail "debootstrap is missing: apt-get install debootstrap"

deb=${1:-}
if [ -z "$deb" ]; then
  build=${VESSARO_BUILD:-$top/build-deb}
  say "building the package in $build"
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DVESSARO_TESTS=OFF -DVESSARO_BENCH=OFF >/dev/null
  cmake --build "$build" -j "$(nproc)"
  (cd "$build" && cpack -G DEB >/dev/null)
  deb=$(ls -t "$build"/vessaro_*.deb | head -n 1)
fi
[ -f "$deb" ] || fail "no package at $deb"
deb=$(realpath "$deb")
say "package: $deb"

root=$(mktemp -d /tmp/vx-debtest-XXXXXX)
chmod 755 "$root" # it becomes / for an ordinary user
mounted=()
cleanup() {
  local m
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    m=${mounted[i]}
    umount -l "$m" 2>/dev/null || true
  done
  rm -rf --one-file-system "$root"
}
trap cleanup EXIT
mountin() { # TYPE-OR-BIND SOURCE TARGET
  mkdir -p "$3"
  if [ "$1" = bind ]; then mount --bind "$2" "$3"; else mount -t "$1" "$2" "$3"; fi
  mounted+=("$3")
}

say "debootstrap bookworm (minbase) into $root"
debootstrap --variant=minbase bookworm "$root" "$mirror" >"$root.log" 2>&1 ||
  { tail -n 20 "$root.log"; fail "debootstrap failed"; }
rm -f "$root.log"
mountin proc proc "$root/proc"
mountin bind /dev "$root/dev"
mountin bind /dev/pts "$root/dev/pts"
cp /etc/resolv.conf "$root/etc/resolv.conf"
cp "$deb" "$root/tmp/vessaro.deb"

say "apt installs the package (dependencies from the mirror, no recommends)"
chroot "$root" apt-get update -qq
chroot "$root" env DEBIAN_FRONTEND=noninteractive \
  apt-get install -y -qq --no-install-recommends /tmp/vessaro.deb >/dev/null
chroot "$root" dpkg -s vessaro | sed -n 's/^\(Version\|Depends\): /  \1: /p'

say "installed files"
for f in /usr/bin/vessaro /usr/bin/vxplotter /usr/bin/vxjobs \
  /usr/share/applications/vessaro.desktop /usr/share/icons/hicolor/32x32/apps/vessaro.png /usr/share/man/man1/vessaro.1 \
  /usr/share/man/man1/vxplotter.1 /usr/share/man/man1/vxjobs.1 /usr/share/doc/vessaro/tov.ini \
  /usr/share/doc/vessaro/win.ini; do
  [ -e "$root$f" ] || fail "missing $f"
done

chroot "$root" useradd --create-home --shell /bin/bash tester
cat >"$root/tmp/session.sh" <<'SESSION'
set -euo pipefail
cd "$HOME"
[ ! -e .vessaro ] || { echo "the home is not fresh"; exit 1; }
mkdir -p .vessaro/windows .vessaro/dosdevices .vessaro/drive_c/VESSAROS
cp /usr/share/doc/vessaro/tov.ini .vessaro/windows/tov.ini
export QT_QPA_PLATFORM=offscreen
printf '\012003-DEBIAN\000IN;PU;PD100,100;PU;' >job.vxo

# The simulator plays the plotter on a pseudo-terminal linked as COM1:.
vxplotter --pty --link .vessaro/dosdevices/com1 --parity e --timeout 20000 \
  save 0 job.vxo -- search 0 -- recall 1 back.vxo >plotter.log 2>&1 &
plotter=$!
for _ in $(seq 100); do [ -L .vessaro/dosdevices/com1 ] && break; sleep 0.1; done
[ -L .vessaro/dosdevices/com1 ] || { cat plotter.log; echo "the simulator made no port"; exit 1; }

vessaro >vessaro.log 2>&1 &
vessaro=$!
status=0
wait "$plotter" || status=$?
cat plotter.log
[ "$status" -eq 0 ] || { cat vessaro.log; echo "the plotter's session failed ($status)"; exit 1; }
kill -0 "$vessaro" || { cat vessaro.log; echo "vessaro is not running"; exit 1; }
[ -s .vessaro/drive_c/VESSAROS/001.vxo ] || { echo "job 1 was not stored"; exit 1; }
cmp back.vxo .vessaro/drive_c/VESSAROS/001.vxo || { echo "the recall differs"; exit 1; }

kill -TERM "$vessaro"
status=0
wait "$vessaro" || status=$?
[ "$status" -eq 0 ] || { cat vessaro.log; echo "vessaro ended with status $status on SIGTERM"; exit 1; }
echo "vessaro served the plotter and ended with status 0 on SIGTERM"
SESSION

say "Vessaro runs for the new user"
chroot --userspec=tester:tester "$root" env -i HOME=/home/tester PATH=/usr/bin:/bin \
  LANG=C.UTF-8 bash /tmp/session.sh || fail "the session in the fresh system failed"
say "PASS"
