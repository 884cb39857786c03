#!/usr/bin/env bash
# Starts Vessaro; makes a demo home first when none is configured.
set -euo pipefail
build=$1; shift
home=${VESSARO_HOME:-$HOME/.vessaro}
if [ ! -e "$home/windows/tov.ini" ]; then
  mkdir -p "$home/windows" "$home/dosdevices" "$home/drive_c/VESSAROS/ARCHIVE"
  cat > "$home/windows/tov.ini" <<'INI'
[plotters]
Demo Plotter=-1,0,0,0,0,0,COM1:

[tovinfo]
vessaro=C:\VESSAROS
INI
  python3 - "$home/drive_c/VESSAROS" <<'PY'
import sys, os
folder = sys.argv[1]
for number, title in [(1, "001-BANNER"), (2, "002-SIGN"), (5, "005-LOGO")]:
    t = title.encode()
    with open(os.path.join(folder, "%03d.vxo" % number), "wb") as f:
        f.write(bytes([len(t)]) + t + b"\0" + b"PD;PA100,100;PU;")
PY
  echo "Made a demo home in $home"
fi
export VESSARO_HOME=$home
exec "$build/vessaro" "$@"
