#!/usr/bin/env bash
# Several full programs saving the same jobs on one local job folder: see
# shared_save.py (VESSARO_SHARED_LONG=1 for a few hundred rounds).
set -euo pipefail
exec python3 "$(dirname "${BASH_SOURCE[0]}")/shared_save.py" "$1"
