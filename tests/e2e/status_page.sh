#!/usr/bin/env bash
# vxjobs status --html in a real browser (headless Chromium): the page shows
# every plotter of a fixture fleet, with no script, and reloads itself. With
# VESSARO_STATUS_SHOT=FILE the screenshot is kept there (docs/status-page.png).
set -euo pipefail
source "$(dirname "$0")/lib.sh" "$@"
vxjobs=$build/tools/vxjobs
skip_without "$vxjobs"
browser=$(command -v chromium || true)
[ -n "$browser" ] || { echo "SKIP: no chromium (tools/dev.sh installs it)"; exit 0; }

export TZ=UTC0
machine=$work/machine
shared=$work/shared/VESSAROS
mkdir -p "$machine/var/lib/vessaro" "$shared/.instances"
# No home of the user: the service homes lead to the shared folder.
home=$work/no-home

# A fleet as it may stand: one serving, one waiting for its adapter, one on
# another PC gone silent, one ended. Their writers are this script (alive)
# or another host.
python3 - "$shared" "$machine/var/lib/vessaro" "$(hostname)" "$$" <<'PY'
import json, os, sys, time
shared, homes, host, pid = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
def iso(ago): return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(time.time() - ago))
def rec(name, plotter, host, running, state, ago, last, counts, error):
    r = {"home": "/var/lib/vessaro/" + name, "host": host, "pid": pid, "plotter": plotter,
         "port": "COM1:", "running": running, "updated": iso(ago), "state": state,
         "since": iso(ago + 300), "last_exchange": last,
         "counts": dict(zip(["saves", "recalls", "searches", "refusals", "device_losses"], counts)),
         "last_error": error, "folder_host": shared}
    if host == sys.argv[3]:
        os.makedirs(f"{homes}/{name}")
        path = f"{homes}/{name}/status.json"
    else:
        path = f"{shared}/.instances/{host}-{name}.json"
    json.dump(r, open(path, "w"))
    # Written when it says, by the file system's clock too.
    os.utime(path, (time.time() - ago, time.time() - ago))
rec("cutter1", "Cutter", host, True, "Waiting", 2,
    {"kind": "save", "job": 7, "bytes": 2048, "outcome": "stored", "time": iso(40)},
    [12, 4, 9, 0, 0], None)
rec("cutter2", "Plotter B", host, True, "AwaitingDevice", 1, None, [0, 0, 0, 0, 1],
    {"text": "device lost", "time": iso(100)})
rec("cutter3", "Big Cutter", "office-pc", True, "Waiting", 900,
    {"kind": "recall", "job": 3, "bytes": 512, "outcome": "sent", "time": iso(950)},
    [3, 8, 2, 1, 0], {"text": "save of job 9: bad checksum", "time": iso(1900)})
rec("cutter4", "Small Cutter", "office-pc", False, "Stopped", 7200,
    {"kind": "search", "job": 1, "bytes": 9, "outcome": "sent", "time": iso(7300)},
    [1, 0, 1, 0, 0], None)
PY

page=$work/plotters.html
VESSARO_HOME=$home VESSARO_MACHINE_ROOT=$machine "$vxjobs" status --html "$page" >"$work/table.txt" \
  || fail "vxjobs status --html failed"
grep -q '<meta http-equiv="refresh"' "$page" || fail "the page does not reload itself"
if grep -qi '<script' "$page"; then fail "the page holds a script"; fi

browse() {
  local profile
  profile=$(mktemp -d "$work/profile.XXXXXX")
  local flags=(--headless --disable-gpu --no-first-run --disable-background-networking
    --disable-component-update --disable-sync "--user-data-dir=$profile")
  [ "$(id -u)" -eq 0 ] && flags+=(--no-sandbox)
  timeout 60 "$browser" "${flags[@]}" "$@" 2>>"$work/browser.log"
}
logs+=(browser.log table.txt)

browse --dump-dom "file://$page" >"$work/dom.html" || fail "chromium could not load the page"
# The text as the browser laid it out, tags dropped.
text=$(sed -e 's/<[^>]*>/ /g' "$work/dom.html" | tr -s ' \n' ' ')
for expected in "Every plotter" "Cutter on COM1:" "Waiting" "save 7, 2,048 bytes, stored" \
  "Plotter B on COM1:" "AwaitingDevice" "0 refused, 1 lost; last: device lost" \
  "Big Cutter on COM1:" "stale: no word for 15 min" "save of job 9: bad checksum" \
  "Small Cutter on COM1:" "stopped" "reloads every 10 seconds"; do
  case "$text" in *"$expected"*) ;; *) fail "the page shows no \"$expected\": $text" ;; esac
done
grep -q '<tr class="stale">' "$work/dom.html" || fail "the stale row is not marked"

shot=$work/status-page.png
browse --window-size=1280,420 --hide-scrollbars "--screenshot=$shot" "file://$page" >/dev/null \
  || fail "no screenshot"
python3 - "$shot" <<'PY' || fail "the screenshot is no 1280 x 420 PNG"
import struct, sys
data = open(sys.argv[1], "rb").read()
assert data[:8] == b"\x89PNG\r\n\x1a\n"
w, h = struct.unpack(">II", data[16:24])
assert (w, h) == (1280, 420), (w, h)
PY
if [ -n "${VESSARO_STATUS_SHOT:-}" ]; then cp "$shot" "$VESSARO_STATUS_SHOT"; fi
echo "PASS"
