#!/usr/bin/env bash
# At a scale of 2 (QT_SCALE_FACTOR=2) the list is drawn at the screen's own
# pixels: the edges of its text are as sharp as those of the menu bar's,
# which Qt draws itself.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
logs=(app.log)

make_home
two_plotters_profile
job_file "$jobs/001.vxo" "001 BANNER SHOP FRONT" "PD;PU;"
job_file "$jobs/002.vxo" "002 SIGN 40x60 WINDOW" "PD;PU;"
job_file "$jobs/003.vxo" "003 LOGO BLUE MARINE" "PD;PU;"
start_display
export VESSARO_HOME=$home QT_SCALE_FACTOR=2
"$exe" -w5 5 380 260 >"$work/app.log" 2>&1 &
app_pid=$!
find_window 'Vessaro - C:\VESSAROS'
wait_for_bands 3 500
[ "${#band[@]}" -ge 3 ] || fail "no rows drawn: $bands"
[ -n "${VESSARO_E2E_SHOT:-}" ] && cp "$work/shot.png" "$VESSARO_E2E_SHOT"

# blockiness: of the 2 x 2 blocks of pixels with ink in a part of the
# screenshot, those whose four pixels are alike (the best of the four ways to
# lay the blocks). A buffer of half the pixels blown up is all such blocks.
convert "$work/shot.png" -colorspace Gray -depth 8 "$work/shot.pgm"
read -r menu list < <(python3 - "$work/shot.pgm" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
parts = data.split(maxsplit=4)  # P5 WIDTH HEIGHT MAX, then the pixels
w, h = int(parts[1]), int(parts[2])
px = parts[4]
at = lambda x, y: px[y * w + x]
# The client area begins at the first all-white row of the left part.
top = next(y for y in range(h) if min(px[y * w:y * w + w // 2]) == 255)
def blockiness(y0, y1):
    best = 0.0
    for ox in (0, 1):
        for oy in (0, 1):
            inked = alike = 0
            for y in range(y0 + oy, y1 - 1, 2):
                for x in range(ox, w * 3 // 4 - 1, 2):
                    block = (at(x, y), at(x + 1, y), at(x, y + 1), at(x + 1, y + 1))
                    if min(block) < 200:
                        inked += 1
                        alike += max(block) - min(block) <= 8
            if inked:
                best = max(best, alike / inked)
    return best
print("%.3f %.3f" % (blockiness(0, top), blockiness(top, h)))
PY
)
echo "blockiness: menu $menu, list $list"
python3 -c "import sys; sys.exit(0 if float('$list') <= float('$menu') + 0.15 else 1)" ||
  fail "the list is drawn at half the screen's pixels: blockiness $list against the menu's $menu"
stop_program
echo "ok: at scale 2 the list is as sharp as the menu"
