#!/usr/bin/env bash
# Takes docs/screenshot.png from the running program: Vessaro under Xvfb with
# a window manager, on a sample home whose plotter port is a pseudo-terminal,
# so the status window shows the link waiting for the plotter.
#   tools/screenshot.sh [BUILD]          (default: build/)
set -euo pipefail

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-${VESSARO_BUILD:-$top/build}}
out=$top/docs/screenshot.png
[ -x "$build/vessaro" ] || { echo "no $build/vessaro: build first" >&2; exit 1; }

if [ -z "${VX_SCREENSHOT_INNER:-}" ]; then
  export VX_SCREENSHOT_INNER=1
  exec xvfb-run -a -s "-screen 0 900x640x24 -br -nolisten tcp" bash "$0" "$build"
fi

work=$(mktemp -d /tmp/vx-shot-XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

home=$work/home
folder=$home/drive_c/VESSAROS
mkdir -p "$home/windows" "$home/dosdevices" "$folder/ARCHIVE" "$folder/2026-11" "$folder/CUSTOMERS"
cat >"$home/windows/tov.ini" <<'INI'
[plotters]
Cutter=9999,0.0,0.0,0.0,0,0,COM1:

[tovinfo]
vessaro=C:\VESSAROS
INI
python3 - "$folder" <<'PY'
import os, sys
folder = sys.argv[1]
jobs = [(1, "001-BANNER SHOP FRONT"), (2, "002-SIGN 40x60"), (3, "003-LOGO BLUE"),
        (5, "005-VAN DOOR LEFT"), (6, "006-VAN DOOR RIGHT"), (12, "012-WINDOW DECAL"),
        (17, "017-PRICE BOARD, A1"), (40, "040-CUTTING TEST")]
for number, title in jobs:
    t = title.encode()
    with open(os.path.join(folder, "%03d.vxo" % number), "wb") as f:
        f.write(bytes([len(t)]) + t + b"\0" + b"IN;PU0,0;PD100,0,100,100;PU;")
PY

# COM1: a pseudo-terminal whose other end stays open but silent.
python3 -c '
import os, pty, sys, time
m, s = pty.openpty()
os.symlink(os.ttyname(s), sys.argv[1])
sys.stdout.write("ready\n"); sys.stdout.flush()
time.sleep(600)
' "$home/dosdevices/com1" >"$work/pty.out" &
pids+=($!)
for _ in $(seq 50); do grep -q ready "$work/pty.out" 2>/dev/null && break; sleep 0.1; done

openbox >/dev/null 2>&1 &
pids+=($!)
sleep 1

VESSARO_HOME=$home "$build/vessaro" -w40 30 520 420 >"$work/vessaro.log" 2>&1 &
pids+=($!)
# The link opens two seconds after start-up; give the status window time to show.
sleep 4
kill -0 "${pids[-1]}" 2>/dev/null || { cat "$work/vessaro.log" >&2; echo "vessaro ended" >&2; exit 1; }

mkdir -p "$(dirname "$out")"
import -window root "$work/root.png"
convert "$work/root.png" -trim +repage -bordercolor '#3a3f4b' -border 12 "$out"
echo "wrote $out ($(identify -format '%wx%h' "$out"))"
