#!/usr/bin/env bash
# Starts Vessaro. When no Vessaro home is configured it first makes a demo
# home: tov.ini with one plotter on COM1:, a few sample jobs and a sub-folder
# in C:\VESSAROS. On a demo home COM1: is a pseudo-terminal held open for the
# run, so the link opens its port and waits for the plotter.
set -euo pipefail
build=$1; shift
home=${VESSARO_HOME:-$HOME/.vessaro}
marker=$home/demo-home

write_job() { # folder number title data
  python3 - "$1" "$2" "$3" "$4" <<'PY'
import os, sys
folder, number, title, data = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
t = title.encode()
with open(os.path.join(folder, "%03d.vxo" % number), "wb") as f:
    f.write(bytes([len(t)]) + t + b"\0" + data.encode())
PY
}

if [ ! -e "$home/windows/tov.ini" ]; then
  jobs=$home/drive_c/VESSAROS
  mkdir -p "$home/windows" "$home/dosdevices" "$jobs/ARCHIVE"
  cat > "$home/windows/tov.ini" <<'INI'
[plotters]
Demo Plotter=9999,0,0,0,0,0,COM1:

[tovinfo]
vessaro=C:\VESSAROS
INI
  write_job "$jobs" 1 "001 BANNER 120x40" "IN;SP1;PA100,100;PD;PA900,100;PU;"
  write_job "$jobs" 2 "002 SHOP SIGN" "IN;SP1;PA0,0;PD;PA400,400;PU;"
  write_job "$jobs" 3 "003 VAN LETTERING" "IN;SP2;PA50,50;PD;PA50,650;PU;"
  write_job "$jobs" 5 "005 LOGO SMALL" "IN;SP1;CI100;"
  write_job "$jobs" 12 "012 WINDOW DECAL" "IN;SP1;PA10,10;PD;PA90,90;PU;"
  write_job "$jobs/ARCHIVE" 7 "007 OLD NAME PLATE" "IN;SP1;PA0,0;"
  touch "$marker"
  echo "Made a demo home in $home"
fi
export VESSARO_HOME=$home

if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "No display: set DISPLAY, or QT_QPA_PLATFORM=offscreen to run without one." >&2
fi

holder=
stop_holder() { if [ -n "$holder" ]; then kill "$holder" 2>/dev/null || true; fi; }
trap stop_holder EXIT
if [ -e "$marker" ] && { [ ! -e "$home/dosdevices/com1" ] || [ -L "$home/dosdevices/com1" ]; }; then
  # COM1: of the demo: a pseudo-terminal whose other end reads and drops
  # whatever the program sends, until the program ends.
  fifo=$(mktemp -u)
  mkfifo "$fifo"
  python3 - >"$fifo" <<'PY' &
import os, pty, sys
master, slave = pty.openpty()
print(os.ttyname(slave), flush=True)
sys.stdout.close()
while True:
    try:
        if not os.read(master, 4096):
            break
    except OSError:
        break
PY
  holder=$!
  read -r tty <"$fifo"
  rm -f "$fifo"
  mkdir -p "$home/dosdevices"
  ln -sfn "$tty" "$home/dosdevices/com1"
fi

status=0
"$build/vessaro" "$@" || status=$?
exit "$status"
