#!/usr/bin/env bash
# The shared-save check (shared_save.py) on a network share: the job folder
# served by an OpenSSH server on the loopback and mounted with sshfs (FUSE),
# every program on that one mount. Then what the share gives: atomic rename,
# hard links, byte-range locks seen through the mount. Skipped, with the
# reason, where FUSE, sshfs or sshd is missing or root is not.
#   shared_save_sshfs.sh BUILD_DIR      (VESSARO_SHARED_LONG=1 for a long run)
#   VESSARO_MOUNT_PREFIX   the start of the mount's folder name in /tmp (vx-sshfs)
set -euo pipefail
build=$1
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
skip() { echo "SKIP: $*"; exit 0; }
[ "$(id -u)" -eq 0 ] || skip "needs root (an sshd of its own and a FUSE mount)"
[ -c /dev/fuse ] || skip "no /dev/fuse"
command -v sshfs >/dev/null || skip "no sshfs (Debian package sshfs)"
sshd=$(command -v sshd || echo /usr/sbin/sshd)
[ -x "$sshd" ] || skip "no sshd (Debian package openssh-server)"
command -v ssh-keygen >/dev/null || skip "no ssh-keygen"

work=$(mktemp -d "/tmp/${VESSARO_MOUNT_PREFIX:-vx-sshfs}.XXXXXX")
sshd_pid=
mounted=
cleanup() {
  if [ -n "$mounted" ]; then fusermount3 -u "$work/mnt" 2>/dev/null || umount -l "$work/mnt" || true; fi
  if [ -n "$sshd_pid" ]; then kill "$sshd_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/export" "$work/mnt" /run/sshd
chmod 755 "$work"
ssh-keygen -q -t ed25519 -N '' -f "$work/host_key"
ssh-keygen -q -t ed25519 -N '' -f "$work/client_key"
cp "$work/client_key.pub" "$work/authorized_keys"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat >"$work/sshd_config" <<EOF
ListenAddress 127.0.0.1
Port $port
HostKey $work/host_key
AuthorizedKeysFile $work/authorized_keys
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
PidFile $work/sshd.pid
Subsystem sftp internal-sftp
EOF
"$sshd" -D -e -f "$work/sshd_config" 2>"$work/sshd.log" &
sshd_pid=$!
for _ in $(seq 50); do
  if python3 -c "import socket; socket.create_connection(('127.0.0.1', $port), 0.2)" 2>/dev/null; then break; fi
  sleep 0.1
done
sshfs -o "port=$port,IdentityFile=$work/client_key,StrictHostKeyChecking=no,UserKnownHostsFile=/dev/null,LogLevel=ERROR" \
  "root@127.0.0.1:$work/export" "$work/mnt" || skip "sshfs could not mount: $(tail -3 "$work/sshd.log")"
mounted=1

# What the share gives, seen through the mount.
python3 - "$work/mnt" <<'PY'
import ctypes, fcntl, os, struct, sys
mnt = sys.argv[1]
a, b = os.path.join(mnt, "probe-a"), os.path.join(mnt, "probe-b")
for p in (a, b):
    with open(p, "w") as f:
        f.write(p)
os.rename(a, b)
print("sshfs: rename over an existing file:", "atomic replace" if open(b).read() == a else "no")
with open(a, "w") as f:
    f.write("x")
try:
    os.link(a, os.path.join(mnt, "probe-link"))
    print("sshfs: hard links: yes")
except OSError as e:
    print("sshfs: hard links: no,", e.strerror)
libc = ctypes.CDLL(None, use_errno=True)
r = libc.renameat2(-100, a.encode(), -100, b.encode(), 1)  # RENAME_NOREPLACE
print("sshfs: rename that refuses to replace:",
      "yes" if r != 0 and ctypes.get_errno() == 17 else f"no ({os.strerror(ctypes.get_errno())})")
fd = os.open(os.path.join(mnt, "probe-lock"), os.O_RDWR | os.O_CREAT)
try:
    fcntl.fcntl(fd, 37, struct.pack("hhqqi", fcntl.F_WRLCK, 0, 5, 1, 0))  # F_OFD_SETLK
    print("sshfs: byte-range locks: taken (kept by the client's kernel, per mount)")
except OSError as e:
    print("sshfs: byte-range locks: no,", e.strerror)
PY
rm -f "$work/mnt"/probe-*

source "$here/on_a_share.bash"
shared_saves
# The commissioning check on a home whose job folder is on the share: the
# locks are taken, but only this host's kernel keeps them.
check_rows "^WARN  locks .*on FUSE (fuse.sshfs) the kernel of this host keeps them"
echo "vxsetup check: the share's locks reach this host only: warned"
