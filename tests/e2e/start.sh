#!/usr/bin/env bash
# Starts the built program as a user would, on a display of its own (Xvfb)
# and a Vessaro home of its own: checks the caption and the rows it draws,
# that a second start with the same home ends at once with 0, and that
# SIGTERM ends it with 0.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
logs=(app.log)

# Two plotters: nothing is started on a port by itself.
make_home
mkdir -p "$jobs/ARCHIVE"
two_plotters_profile
job_file "$jobs/001.vxo" "001 BANNER" "PD;PU;"
job_file "$jobs/002.vxo" "002 SIGN" "PD;PU;"

# A display of our own.
start_display
export VESSARO_HOME=$home

# The window system's own options are taken out before the program reads its own.
"$exe" -platform xcb -w10 20 520 300 >"$work/app.log" 2>&1 &
app_pid=$!

caption='Vessaro - C:\VESSAROS'
find_window "$caption"
# -w10 20 520 300: left 10, top 20, width 520, height 300.
xwininfo -root -tree | grep -F "\"$caption\"" | grep -q ' 520x300+10+20 ' ||
  fail "placement: $(xwininfo -root -tree | grep -F "\"$caption\"")"

# A second start with the same home ends at once with 0, shows nothing of its
# own, and the running window comes to the front with the keyboard focus.
main=$(( window ))
if command -v xdotool >/dev/null; then
  xdotool windowfocus --sync "$(xwininfo -root | awk '/Window id:/ {print $4}')"
fi
start=$(date +%s)
timeout 20 "$exe" >"$work/second.log" 2>&1 || fail "second start ended with $?"
[ $(( $(date +%s) - start )) -lt 10 ] || fail "second start took too long"
count=$(xwininfo -root -tree | grep -cF "\"$caption\"" || true)
[ "$count" -eq 1 ] || fail "$count windows captioned $caption after the second start"
if command -v xdotool >/dev/null; then
  for _ in $(seq 50); do
    [ "$(xdotool getwindowfocus)" -eq "$main" ] && break
    sleep 0.1
  done
  [ "$(xdotool getwindowfocus)" -eq "$main" ] ||
    fail "the running window did not take the focus: $(xdotool getwindowfocus)"
fi

# The rows drawn: two jobs, a blank row, the folder line.
wait_for_bands 3
[ -n "${VESSARO_E2E_SHOT:-}" ] && cp "$work/shot.png" "$VESSARO_E2E_SHOT"
check_list_rows 2

# SIGTERM ends the session: exit status 0, and the socket in the home goes.
[ -S "$home/run/instance.sock" ] || fail "no instance socket in the home"
stop_program
[ ! -e "$home/run/instance.sock" ] || fail "the instance socket stayed"
# The close box: the window system asks the window to close (WM_DELETE_WINDOW).
"$exe" >"$work/app2.log" 2>&1 &
app_pid=$!
find_window "$caption"
python3 - "$display" "$window" <<'PY'
import ctypes, sys
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
x.XFlush.argtypes = [ctypes.c_void_p]
x.XCloseDisplay.argtypes = [ctypes.c_void_p]
class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]
d = x.XOpenDisplay(sys.argv[1].encode())
if not d:
    sys.exit("cannot open display")
ev = ClientMessage()
ev.type = 33  # ClientMessage
ev.window = int(sys.argv[2], 16)
ev.message_type = x.XInternAtom(d, b"WM_PROTOCOLS", 0)
ev.format = 32
ev.data[0] = x.XInternAtom(d, b"WM_DELETE_WINDOW", 0)
ev.data[1] = 0  # CurrentTime
x.XSendEvent(d, ev.window, 0, 0, ctypes.byref(ev))
x.XFlush(d)
x.XCloseDisplay(d)
PY
status=0
for _ in $(seq 100); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$app_pid" 2>/dev/null && fail "the close box did not end the program"
wait "$app_pid" || status=$?
app_pid=
[ "$status" -eq 0 ] || fail "closing gave exit status $status: $(cat "$work/app2.log")"
echo "ok: caption, rows, second start, SIGTERM and the close box"
