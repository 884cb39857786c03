# What the scripts of a job folder on a mounted share do alike; sourced
# with $build, $here and $work set and the share mounted at $work/mnt.

# shared_saves: the shared-save check (shared_save.py) with its job folder
# in $work/mnt/share.
shared_saves() {
  mkdir -p "$work/mnt/share"
  local sessions=(--sessions 2)
  [ "${VESSARO_SHARED_LONG:-0}" = 1 ] && sessions=()
  python3 "$here/shared_save.py" "$build" --share "$work/mnt/share" --programs 2 "${sessions[@]}"
}

# check_rows PATTERN...: vxsetup check on a home whose job folder is the
# share has a row matching each pattern.
check_rows() {
  local home=$work/home row check
  mkdir -p "$home/windows" "$home/dosdevices"
  ln -sfn "$work/mnt" "$home/dosdevices/c:"
  printf '[plotters]\nCutter=5,0,0,0,0,0,COM1:\n[tovinfo]\nvessaro=C:\\share\n' >"$home/windows/tov.ini"
  check=$(VESSARO_HOME=$home "$build/tools/vxsetup" check 2>&1 || true)
  for row in "$@"; do
    if ! grep -q "$row" <<<"$check"; then
      echo "FAIL: vxsetup check has no row $row:" >&2
      echo "$check" >&2
      exit 1
    fi
  done
}
