#!/usr/bin/env bash
# Takes the screenshot gallery in docs/ from the running program: Vessaro
# under Xvfb with a window manager, on a sample home whose plotter is the
# simulator on a pseudo-terminal, paced at 9600 baud as a real line is.
#   docs/screenshot.png      the main window, the status window waiting
#   docs/devices-menu.png    the Devices menu open
#   docs/save-progress.png   the status window during a save, with its bytes
#   docs/change-directory.png  the Change Directory dialog
#   docs/printed-page.png    the first page that Print Directory wrote
#
#   tools/screenshot.sh [BUILD]          (default: build/)
set -euo pipefail

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-${VESSARO_BUILD:-$top/build}}
docs=$top/docs
for program in "$build/vessaro" "$build/tools/vxplotter"; do
  [ -x "$program" ] || { echo "no $program: build first" >&2; exit 1; }
done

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
mkdir -p "$home/windows" "$home/dosdevices" "$folder/ARCHIVE" "$folder/2026-11" \
  "$folder/CUSTOMERS" "$home/drive_c/PRINTS"
cat >"$home/windows/tov.ini" <<'INI'
[plotters]
Cutter=9999,0.0,0.0,0.0,0,0,COM1:

[tovinfo]
vessaro=C:\VESSAROS
INI
cat >"$home/windows/win.ini" <<'INI'
[windows]
Device=PDF Printer,PDF,C:\PRINTS\JOBS.PDF
INI
python3 - "$folder" "$work/big.vxo" <<'PY'
import os, sys
folder = sys.argv[1]
jobs = [(1, "001-BANNER SHOP FRONT"), (2, "002-SIGN 40x60"), (3, "003-LOGO BLUE"),
        (5, "005-VAN DOOR LEFT"), (6, "006-VAN DOOR RIGHT"), (12, "012-WINDOW DECAL"),
        (17, "017-PRICE BOARD, A1"), (40, "040-CUTTING TEST")]
def job(title, data):
    t = title.encode()
    return bytes([len(t)]) + t + b"\0" + data
for number, title in jobs:
    with open(os.path.join(folder, "%03d.vxo" % number), "wb") as f:
        f.write(job(title, b"IN;PU0,0;PD100,0,100,100;PU;"))
# The job the plotter saves: the largest there is, some five seconds long.
title = "000-SHOP WINDOW, FULL"
body = b"".join(b"PU%d,%d;PD%d,0;" % (i, i, i * 3) for i in range(2000))
data = job(title, body)[:5128]
open(sys.argv[2], "wb").write(data)
PY

openbox >/dev/null 2>&1 &
pids+=($!)
sleep 1

# shot NAME: the screen as it is, trimmed to what is on it.
shot() {
  import -window root "$work/root.png"
  convert "$work/root.png" -trim +repage -bordercolor '#3a3f4b' -border 12 "$docs/$1.png"
  echo "wrote docs/$1.png ($(identify -format '%wx%h' "$docs/$1.png"))"
}

# The plotter: waits while the first pictures are taken, then saves a job.
"$build/tools/vxplotter" --pty --link "$home/dosdevices/com1" --pace 9600 --timeout 20000 \
  --open-timeout 30000 wait 9000 -- save 0 "$work/big.vxo" -- wait 60000 \
  >"$work/plotter.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -L "$home/dosdevices/com1" ] && break; sleep 0.05; done

VESSARO_HOME=$home "$build/vessaro" -w40 30 520 420 >"$work/vessaro.log" 2>&1 &
vessaro=$!
pids+=($vessaro)
# The link opens two seconds after start-up; give the status window time to show.
sleep 4
kill -0 "$vessaro" 2>/dev/null || { cat "$work/vessaro.log" >&2; echo "vessaro ended" >&2; exit 1; }
main=$(xdotool search --onlyvisible --name '^Vessaro - C:.VESSAROS$' | head -n1)
xdotool windowactivate --sync "$main"
sleep 0.5
mkdir -p "$docs"
shot screenshot

xdotool key alt+v
sleep 0.7
shot devices-menu
xdotool key Escape
sleep 0.3
xdotool key Escape
sleep 0.3

xdotool key F2
sleep 1
shot change-directory
xdotool key Escape
sleep 1

# The save began some nine seconds after the plotter opened the line; it
# takes five and a half.
sleep 5.5
shot save-progress

# Once the save has ended: Print Directory, and the first page of the PDF.
sleep 6
xdotool windowactivate --sync "$main"
xdotool key alt+d
sleep 0.3
xdotool key p
for _ in $(seq 100); do [ -s "$home/drive_c/PRINTS/JOBS.PDF" ] && break; sleep 0.1; done
[ -s "$home/drive_c/PRINTS/JOBS.PDF" ] || { echo "Print Directory wrote no PDF" >&2; exit 1; }
sleep 0.5
pdftoppm -png -r 60 -f 1 -l 1 -singlefile "$home/drive_c/PRINTS/JOBS.PDF" "$work/page"
convert "$work/page.png" -bordercolor '#3a3f4b' -border 12 "$docs/printed-page.png"
echo "wrote docs/printed-page.png ($(identify -format '%wx%h' "$docs/printed-page.png"))"
