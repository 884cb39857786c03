#!/usr/bin/env bash
# Checks the Debian package: lintian and appstreamcli on it, then installs it
# into a fresh minimal Debian bookworm and runs Vessaro there as its service
# unit would: the unit's command line and environment, the package's user
# with the group dialout, no display. The plotter simulator saves a job and
# recalls it; Vessaro ends with status 0 on SIGTERM. The installed unit's
# sandbox must reach an exposure of at most 2.0 in systemd-analyze security.
#   tools/test-deb.sh [PACKAGE.deb]
# Without a package, builds one (in $VESSARO_BUILD or build-deb/). Needs root,
# debootstrap, lintian, appstream, desktop-file-utils and a reachable Debian
# mirror ($DEBIAN_MIRROR).
set -euo pipefail

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
mirror=${DEBIAN_MIRROR:-http://deb.debian.org/debian}
say() { printf '== %s\n' "$*"; }
fail() { printf 'FAIL: %s\n' "$*" >&2; exit 1; }

[ "$(id -u)" -eq 0 ] || fail "run as root (debootstrap and chroot need it)"
for tool in debootstrap:debootstrap lintian:lintian appstreamcli:appstream \
  desktop-file-validate:desktop-file-utils systemd-analyze:systemd; do
  command -v "${tool%%:*}" >/dev/null || fail "${tool%%:*} is missing: apt-get install ${tool#*:}"
done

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

say "lintian"
lintian_out=$(lintian --info "$deb" 2>&1 | grep -v '^running with root privileges' || true)
[ -z "$lintian_out" ] || printf '%s\n' "$lintian_out" | sed 's/^/  /'
if printf '%s\n' "$lintian_out" | grep -q '^[EW]: '; then
  fail "lintian reports errors or warnings"
fi

say "appstreamcli and desktop-file-validate"
unpacked=$(mktemp -d /tmp/vx-debfiles-XXXXXX)
dpkg-deb -x "$deb" "$unpacked"
appstreamcli validate --no-net "$unpacked"/usr/share/metainfo/*.metainfo.xml ||
  { rm -rf "$unpacked"; fail "the AppStream metadata is not valid"; }
desktop-file-validate "$unpacked"/usr/share/applications/*.desktop ||
  { rm -rf "$unpacked"; fail "the desktop entry is not valid"; }
rm -rf "$unpacked"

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
  apt-get install -y -qq --no-install-recommends /tmp/vessaro.deb >"$root/tmp/apt.log" 2>&1 ||
  { cat "$root/tmp/apt.log"; fail "apt could not install the package"; }
chroot "$root" dpkg -s vessaro | sed -n 's/^\(Version\|Depends\): /  \1: /p'
grep -q 'systemctl enable --now vessaro@' "$root/tmp/apt.log" ||
  { cat "$root/tmp/apt.log"; fail "the package does not say how to enable an instance"; }
! ls "$root"/etc/systemd/system/*.wants/vessaro@* >/dev/null 2>&1 ||
  fail "installing the package enabled an instance"
chroot "$root" getent passwd vessaro >/dev/null || fail "the package made no user vessaro"

say "installed files"
unit=/lib/systemd/system/vessaro@.service
for f in /usr/bin/vessaro /usr/bin/vxplotter /usr/bin/vxjobs /usr/bin/vxsetup "$unit" \
  /usr/share/applications/org.vessaro.Vessaro.desktop \
  /usr/share/metainfo/org.vessaro.Vessaro.metainfo.xml \
  /usr/share/icons/hicolor/{16x16,24x24,32x32,48x48,64x64,128x128,256x256}/apps/vessaro.png \
  /usr/share/man/man1/vessaro.1.gz /usr/share/man/man1/vxplotter.1.gz /usr/share/man/man1/vxjobs.1.gz /usr/share/man/man1/vxsetup.1.gz \
  /usr/share/doc/vessaro/copyright /usr/share/doc/vessaro/changelog.gz \
  /usr/share/doc/vessaro/examples/tov.ini /usr/share/doc/vessaro/examples/win.ini; do
  [ -e "$root$f" ] || fail "missing $f"
done

say "the unit's sandbox: an exposure of at most 2.0"
security=$(systemd-analyze security --offline=true --threshold=20 --no-pager "$root$unit" 2>&1) ||
  { printf '%s\n' "$security" | grep -E '^(✗|→)' | sed 's/^/  /'; fail "the unit's exposure is above 2.0"; }
printf '%s\n' "$security" | grep '^→' | sed 's/^/  /'

# The unit's command line and environment for the instance cutter1, read
# from the installed unit.
instance=cutter1
unitline() { sed -n "s/^$1=//p" "$root$unit" | sed "s/%i/$instance/g"; }
exec_start=$(unitline ExecStart)
user=$(unitline User)
groups=$(unitline SupplementaryGroups)
workdir=$(unitline WorkingDirectory)
mapfile -t environment < <(unitline Environment)
[ -n "$exec_start" ] && [ -n "$user" ] && [ "${#environment[@]}" -gt 0 ] ||
  fail "the unit lacks ExecStart, User or Environment"
[[ ,${groups// /,}, == *,dialout,* ]] || fail "the unit does not give the group dialout"
home=
for e in "${environment[@]}"; do
  case $e in VESSARO_HOME=*) home=${e#VESSARO_HOME=} ;; esac
done
[ -n "$home" ] || fail "the unit sets no VESSARO_HOME"
read -r -a command <<<"$exec_start"
printf '  command: %s\n  user: %s, groups: %s\n  environment: %s\n' \
  "${command[*]}" "$user" "$groups" "${environment[*]}"

cat >"$root/tmp/service.sh" <<'SERVICE'
set -euo pipefail
home=$1 user=$2 groups=$3 workdir=$4
shift 4
# What systemd does for StateDirectory=: the home belongs to the user.
mkdir -p "$home/windows" "$home/dosdevices" "$home/drive_c/VESSAROS"
cp /usr/share/doc/vessaro/examples/tov.ini "$home/windows/tov.ini"
chown -R "$user:$user" "$home"

mkdir -p /tmp/plotter
cd /tmp/plotter
printf '\012003-DEBIAN\000IN;PU;PD100,100;PU;' >job.vxo
# The simulator plays the plotter on a pseudo-terminal linked as COM1:; the
# terminal is given to the group dialout as a serial device is.
vxplotter --pty --link "$home/dosdevices/com1" --parity e --timeout 20000 \
  save 0 job.vxo -- search 0 -- recall 1 back.vxo >plotter.log 2>&1 &
plotter=$!
for _ in $(seq 100); do [ -L "$home/dosdevices/com1" ] && break; sleep 0.1; done
[ -L "$home/dosdevices/com1" ] || { cat plotter.log; echo "the simulator made no port"; exit 1; }
tty=$(readlink -f "$home/dosdevices/com1")
chgrp dialout "$tty"
chmod 660 "$tty"

cd "${workdir:-/}"
setpriv --reuid="$user" --regid="$user" --groups="$groups" --no-new-privs \
  env -i PATH=/usr/bin:/bin HOME="$(getent passwd "$user" | cut -d: -f6)" USER="$user" \
  LOGNAME="$user" LANG=C.UTF-8 "$@" >/tmp/plotter/vessaro.log 2>&1 &
vessaro=$!
status=0
wait "$plotter" || status=$?
cat /tmp/plotter/plotter.log
[ "$status" -eq 0 ] || { cat /tmp/plotter/vessaro.log; echo "the plotter's session failed ($status)"; exit 1; }
kill -0 "$vessaro" || { cat /tmp/plotter/vessaro.log; echo "vessaro is not running"; exit 1; }
job=$home/drive_c/VESSAROS/001.vxo
[ -s "$job" ] || { echo "job 1 was not stored"; exit 1; }
[ "$(stat -c %U "$job")" = "$user" ] || { echo "job 1 does not belong to $user"; exit 1; }
cmp /tmp/plotter/back.vxo "$job" || { echo "the recall differs"; exit 1; }

kill -TERM "$vessaro"
status=0
wait "$vessaro" || status=$?
[ "$status" -eq 0 ] || { cat /tmp/plotter/vessaro.log; echo "vessaro ended with status $status on SIGTERM"; exit 1; }
echo "vessaro served the plotter as user $user and ended with status 0 on SIGTERM"
SERVICE

say "Vessaro runs as the unit would run it"
chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
  bash /tmp/service.sh "$home" "$user" "$groups" "$workdir" \
  env "${environment[@]}" "${command[@]}" || fail "the service in the fresh system failed"
say "PASS"
