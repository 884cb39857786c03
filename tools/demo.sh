#!/usr/bin/env bash
# Starts Vessaro from a build folder.
#   tools/demo.sh BUILD [ARGUMENTS FOR VESSARO]
# A real home ($VESSARO_HOME, else ~/.vessaro, with windows/tov.ini) is used
# as it is: Vessaro starts on it and nothing in it is touched. Without one
# the demo starts on a home of its own, ~/.vessaro-demo, made on first use:
# tov.ini with one plotter on COM1:, win.ini with a PDF printer, a few sample
# jobs and a sub-folder in C:\VESSAROS. Its COM1: is a pseudo-terminal on
# which the plotter simulator plays a short session, paced so that it can be
# watched: it saves three jobs (one of them replacing a stored one), recalls a
# job and searches the folder, then keeps the line open. Ending Vessaro ends it.
# The demo writes only into a folder that holds its marker file .vessaro-demo.
set -euo pipefail
build=$1; shift
real=${VESSARO_HOME:-$HOME/.vessaro}
home=$HOME/.vessaro-demo
marker=.vessaro-demo

# Without a display the window system aborts the program; say so instead.
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}${QT_QPA_PLATFORM:-}" ]; then
  echo "No display: neither DISPLAY nor WAYLAND_DISPLAY is set, and Vessaro needs one for its window." >&2
  echo "Start it from a desktop session, or run it without a window (it serves the plotter all" >&2
  echo "the same; Ctrl-C ends it): QT_QPA_PLATFORM=offscreen bash tools/dev.sh run" >&2
  exit 1
fi

# A demo home named in VESSARO_HOME is the demo's; ~/.vessaro never is.
if [ -n "${VESSARO_HOME:-}" ] && [ -e "$real/$marker" ] && ! [ "$real" -ef "$HOME/.vessaro" ]; then
  home=$real
elif [ -e "$real/windows/tov.ini" ]; then
  if [ -e "$real/demo-home" ] || [ -e "$real/$marker" ]; then
    echo "Note: $real was made by a demo and is now used as a real home." >&2
    echo "The demo lives in $home; move $real away to get the demo." >&2
  fi
  echo "Starting Vessaro on $real"
  exec "$build/vessaro" "$@"
fi
if [ -e "$home" ] && [ ! -e "$home/$marker" ]; then
  echo "$home exists but is not a demo home (it has no $marker): the demo leaves it alone." >&2
  echo "Move it away to get the demo, or make it a real home (windows/tov.ini, see README.md)." >&2
  exit 1
fi
if [ "$home" != "$real" ]; then
  echo "No Vessaro home in $real (no windows/tov.ini): starting the demo on $home"
fi

write_job() { # file number title data
  python3 - "$1" "$2" "$3" "$4" <<'PY'
import sys
path, number, title, data = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
t = title.encode()
with open(path, "wb") as f:
    f.write(bytes([len(t)]) + t + b"\0" + data.encode())
PY
}

if [ ! -e "$home/windows/tov.ini" ]; then
  # The marker first: a home left half made is still the demo's.
  mkdir -p "$home"
  touch "$home/$marker"
  jobs=$home/drive_c/VESSAROS
  mkdir -p "$home/windows" "$home/dosdevices" "$jobs/ARCHIVE" "$home/drive_c/PRINTS"
  cat > "$home/windows/win.ini" <<'INI'
[windows]
Device=Job list,PDF,C:\PRINTS\JOBS.PDF
INI
  cat > "$home/windows/tov.ini" <<'INI'
[plotters]
Demo Plotter=9999,0,0,0,0,0,COM1:

[tovinfo]
vessaro=C:\VESSAROS
INI
  write_job "$jobs/001.vxo" 1 "001 BANNER 120x40" "IN;SP1;PA100,100;PD;PA900,100;PU;"
  write_job "$jobs/002.vxo" 2 "002 SHOP SIGN" "IN;SP1;PA0,0;PD;PA400,400;PU;"
  write_job "$jobs/003.vxo" 3 "003 VAN LETTERING" "IN;SP2;PA50,50;PD;PA50,650;PU;"
  write_job "$jobs/005.vxo" 5 "005 LOGO SMALL" "IN;SP1;CI100;"
  write_job "$jobs/012.vxo" 12 "012 WINDOW DECAL" "IN;SP1;PA10,10;PD;PA90,90;PU;"
  write_job "$jobs/ARCHIVE/007.vxo" 7 "007 OLD NAME PLATE" "IN;SP1;PA0,0;"
  echo "Made a demo home in $home"
fi
export VESSARO_HOME=$home

# One Vessaro per home: a second demo would take the first one's COM1: away.
if command -v flock >/dev/null && ! flock -n "$home/instance.lock" true; then
  echo "Vessaro already runs on the demo home $home." >&2
  exit 1
fi

work=
plotter=
finish() {
  if [ -n "$plotter" ]; then
    kill -TERM "$plotter" 2>/dev/null || true
    for _ in $(seq 20); do
      if ! kill -0 "$plotter" 2>/dev/null; then break; fi
      sleep 0.1
    done
    kill -KILL "$plotter" 2>/dev/null || true
    wait "$plotter" 2>/dev/null || true
    # A simulator that had to be killed leaves its link behind.
    if [ -L "$home/dosdevices/com1" ] && [ ! -e "$home/dosdevices/com1" ]; then
      rm -f "$home/dosdevices/com1"
    fi
  fi
  if [ -n "$work" ]; then rm -rf "$work"; fi
}
trap finish EXIT

# The plotter's session on the demo's COM1:, started before Vessaro so that
# the port is there when the link opens it two seconds after start-up.
start_plotter() {
  work=$(mktemp -d "${TMPDIR:-/tmp}/vessaro-demo-XXXXXX")
  write_job "$work/004.vxo" 4 "004 SHOP FRONT LETTERS" "IN;SP1;PA0,0;PD;PA2000,0,2000,600,0,600,0,0;PU;"
  write_job "$work/006.vxo" 6 "006 CAR DOOR DECAL" "IN;SP1;PA300,300;PD;CI250;PU;"
  write_job "$work/012.vxo" 12 "012 WINDOW DECAL, NEW" "IN;SP1;PA10,10;PD;PA190,190;PU;"
  cat > "$work/session" <<SCRIPT
# The demo plotter: what an operator at the plotter would do, slowed down.
wait 1500
save 4 $work/004.vxo
wait 2500
save 6 $work/006.vxo
wait 2500
# A new version of a stored job; the old one is kept in .history.
save 12 $work/012.vxo
wait 2500
recall 2 $work/recalled.vxo
wait 2500
search 0
wait 1500
search 6
wait 1500
noop
# Keep the line open until Vessaro closes it.
wait 86400000
SCRIPT
  rm -f "$home/dosdevices/com1"
  "$build/tools/vxplotter" --pty --link "$home/dosdevices/com1" --parity e --pace 9600 \
    --open-timeout 600000 --timeout 60000 --script "$work/session" \
    > >(sed -u 's/^/[plotter] /') 2>&1 &
  plotter=$!
  for _ in $(seq 50); do [ -L "$home/dosdevices/com1" ] && return 0; sleep 0.1; done
  echo "The plotter simulator did not start; COM1: stays closed." >&2
}

# The simulator's own link points at a pseudo-terminal; any other COM1: was
# set up by hand and stays.
com1=$home/dosdevices/com1
if { [ -e "$com1" ] || [ -L "$com1" ]; } && [[ "$(readlink "$com1" || true)" != /dev/pts/* ]]; then
  echo "COM1: of $home was set up by hand; it stays, and the simulator does not start." >&2
elif [ -x "$build/tools/vxplotter" ]; then
  mkdir -p "$home/dosdevices"
  start_plotter
else
  echo "No plotter simulator in $build/tools: build it for the demo session." >&2
fi

status=0
"$build/vessaro" "$@" || status=$?
exit "$status"
