#!/usr/bin/env bash
# The shared-save check (shared_save.py) on a USB stick's file system: an
# exFAT image on a loop device, mounted with exfat-fuse, every program on
# that one mount. exFAT has no hard links, so each history copy is a copy,
# and no rename that refuses to replace. Then the commissioning check of a
# home whose job folder is there. Skipped, with the reason, where root, FUSE,
# a loop device or the exFAT tools are missing.
#   shared_save_exfat.sh BUILD_DIR      (VESSARO_SHARED_LONG=1 for a long run)
set -euo pipefail
build=$1
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
skip() { echo "SKIP: $*"; exit 0; }
[ "$(id -u)" -eq 0 ] || skip "needs root (a loop device and a FUSE mount)"
[ -c /dev/fuse ] || skip "no /dev/fuse"
command -v mkfs.exfat >/dev/null || skip "no mkfs.exfat (Debian package exfatprogs)"
command -v mount.exfat-fuse >/dev/null || skip "no mount.exfat-fuse (Debian package exfat-fuse)"
command -v losetup >/dev/null || skip "no losetup"

work=$(mktemp -d /tmp/vx-exfat.XXXXXX)
loop=
mounted=
cleanup() {
  if [ -n "$mounted" ]; then fusermount -u "$work/mnt" 2>/dev/null || umount -l "$work/mnt" || true; fi
  if [ -n "$loop" ]; then losetup -d "$loop" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/mnt"
truncate -s 64M "$work/stick.img"
mkfs.exfat -L VXSTICK "$work/stick.img" >/dev/null
loop=$(losetup -f --show "$work/stick.img" 2>"$work/losetup.log") ||
  skip "no loop device: $(cat "$work/losetup.log")"
mount.exfat-fuse "$loop" "$work/mnt" >"$work/mount.log" 2>&1 ||
  skip "exfat-fuse could not mount: $(tail -1 "$work/mount.log")"
mounted=1

source "$here/on_a_share.bash"
shared_saves
# The commissioning check on a home whose job folder is on the stick: no
# hard links (the history is copied), locks for this host only.
check_rows "^OK    rename " "^WARN  hard links .*the history is copied instead" \
  "^WARN  locks .*on FUSE (fuseblk) the kernel of this host keeps them"
echo "vxsetup check: renames, copies for the history, locks for this host: as the stick gives them"
