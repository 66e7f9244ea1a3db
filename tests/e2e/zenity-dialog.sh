#!/usr/bin/env bash
# Shows the book dialog through the real zenity in a virtual X display and drives it as a person
# would with xdotool: a typed path, two books chosen with Ctrl+click, and Escape. Each time the
# probe program prints what came back, which must be what was chosen; a screenshot of the screen
# is saved before the dialog is confirmed.
#   tests/e2e/zenity-dialog.sh [BUILD_DIR [SCREENSHOT_DIR]]
# Needs zenity, xvfb-run, xdotool and imagemagick's import (scripts/install-deps).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="$(cd "${1:-$here/../../build}" && pwd)"
shots="${2:-$build/screenshots/zenity-dialog}"

if [ "${VELL_ZENITY_INSIDE:-}" != 1 ]; then
  for tool in zenity xvfb-run xdotool import; do
    command -v "$tool" >/dev/null || { echo "zenity-dialog: $tool is missing" >&2; exit 1; }
  done
  mkdir -p "$shots"
  # Without a session bus the portal is skipped and zenity is the chooser.
  exec env -u DBUS_SESSION_BUS_ADDRESS VELL_ZENITY_INSIDE=1 \
    xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$build" "$shots"
fi

probe="$build/bin/file_dialog_probe"
books="$(mktemp -d)"
trap 'rm -rf "$books"' EXIT
printf 'a' > "$books/a.epub"
printf 'b' > "$books/第二本 书.epub"
printf 'c' > "$books/notes.txt"

passed=0
failed=0

# Runs the probe, waits for zenity's window, lets `drive` act on it (it gets the window id),
# then compares the printed paths and the exit code with what was expected.
scenario() {
  local name="$1" drive="$2" expected="$3" expected_rc="$4"
  local out="$books/.out" err="$books/.err"
  "$probe" book "$books" >"$out" 2>"$err" &
  local pid=$!
  local wid
  wid="$(timeout 20 xdotool search --sync --name '选择电子书' | head -1 || true)"
  if [ -z "$wid" ]; then
    echo "FAIL $name: no zenity window appeared"
    kill "$pid" 2>/dev/null || true
    failed=$((failed + 1))
    return
  fi
  sleep 1  # the file list fills in
  xdotool windowfocus --sync "$wid"
  "$drive" "$wid" "$shots/$name.png"
  local rc=0
  wait "$pid" || rc=$?
  if [ "$(cat "$out")" = "$expected" ] && [ "$rc" = "$expected_rc" ] && grep -q '^way: zenity$' "$err"; then
    echo "ok   $name (screenshot $shots/$name.png)"
    passed=$((passed + 1))
  else
    echo "FAIL $name: exit $rc, printed:"
    cat "$out" "$err"
    failed=$((failed + 1))
  fi
}

type_path() {
  xdotool type --delay 30 "$books/a.epub"
  sleep 0.5
  import -window root "$2"
  xdotool key Return
}

# The rows of the list, in window co-ordinates of zenity's dialog at its default size.
ctrl_click_two() {
  xdotool mousemove --window "$1" 220 83 click 1
  xdotool keydown ctrl mousemove --window "$1" 220 106 click 1 keyup ctrl
  sleep 0.5
  import -window root "$2"
  xdotool key Return
}

press_escape() {
  import -window root "$2"
  xdotool key Escape
}

scenario typed-path type_path "$books/a.epub" 0
scenario two-books ctrl_click_two "$books/a.epub
$books/第二本 书.epub" 0
scenario escape press_escape "" 1

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
