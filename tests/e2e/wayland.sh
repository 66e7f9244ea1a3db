#!/usr/bin/env bash
# The client as a native Wayland client: weston (its X11 back end, inside a virtual X display)
# and the client's first start on a fresh data root against a development service. The
# registration window must be drawn, as the program draws it, with the corners outside its
# rounding left transparent; a drag on its caption band must move it (the compositor moves a
# Wayland window, through the client's hit test); a click and typed text must reach its e-mail
# field. The pointer and the keys are xdotool's in the X display, which weston passes on to its
# clients, so they take the compositor's whole input path. Screenshots of weston's output (xwd
# of the X display, converted with ImageMagick) go to SHOTS_DIR.
# Usage: tests/e2e/wayland.sh BUILD_DIR [SHOTS_DIR]   (default: BUILD_DIR/screenshots/e2e-wayland)
# Needs weston, xvfb-run, xdotool, xwd and ImageMagick (scripts/install-deps); without one of
# them it says so and ends with status 77, which ctest counts as skipped.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: wayland.sh BUILD_DIR [SHOTS_DIR]}" && pwd)
shots=${2:-$build/screenshots/e2e-wayland}

if [ "${VELL_WAYLAND_INSIDE:-}" != 1 ]; then
  for tool in weston xvfb-run xdotool xwd convert compare; do
    command -v "$tool" >/dev/null || { echo "wayland: skipped, $tool is missing"; exit 77; }
  done
  exec env VELL_WAYLAND_INSIDE=1 xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$build" "$shots"
fi

mkdir -p "$shots"
shots=$(cd "$shots" && pwd)
rm -f "$shots"/*.png
work=$(mktemp -d)
service_pid="" client="" compositor=""
cleanup() {
  for p in $client $compositor $service_pid; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  if [ -n "${KEEP_E2E:-}" ]; then echo "kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

fail() {
  {
    echo "wayland: FAIL $*"
    echo "--- client output"
    tail -n 30 "$work/client.log" 2>/dev/null || true
    echo "--- weston output"
    tail -n 10 "$work/weston.log" 2>/dev/null || true
  } >&2
  exit 1
}

# The registration window's size (register_wnd.xml), and where its e-mail field's middle lies:
# right of the 410 pixels of pictures, under the caption band and the two lines of the heading.
win_w=712 win_h=453
email_x=560 email_y=190
# A plain background without a panel or animations, so that everything else on the output is
# the client's.
background=204060
export XDG_RUNTIME_DIR="$work/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
cat >"$work/weston.ini" <<EOF
[core]
idle-time=0
[shell]
background-color=0xff$background
panel-position=none
animation=none
startup-animation=none
EOF
socket=vell-wayland-test
weston --config="$work/weston.ini" --backend=x11-backend.so --socket=$socket --width=1024 --height=768 \
  >"$work/weston.log" 2>&1 &
compositor=$!
for _ in $(seq 100); do
  [ -S "$XDG_RUNTIME_DIR/$socket" ] && break
  kill -0 "$compositor" 2>/dev/null || break
  sleep 0.05
done
[ -S "$XDG_RUNTIME_DIR/$socket" ] || fail "weston did not start"

# A screenshot of weston's output (its X window at the top left of the display).
shot() { xwd -root -silent | convert xwd:- -crop 1024x768+0+0 +repage "$1"; }
pixel() { convert "$1" -format "%[hex:p{$2,$3}]" info:; }
# The box of everything on the output that differs from what it showed before the client
# started: "W H X Y".
content() {
  convert "$work/before.png" "$1" -compose difference -composite -fuzz 2% -trim -format '%w %h %X %Y' info: 2>/dev/null | tr -d +
}
# weston draws its pointer on the output: before each screenshot it goes to the bottom right
# corner, where all but a pixel of it lies outside, the same in every screenshot.
park() {
  xdotool mousemove 1023 767
  sleep 0.3
}
# weston follows the X pointer only once it has come into its window from outside.
xdotool mousemove 1200 1000
sleep 0.2
park
shot "$work/before.png"

. "$here/../../scripts/lib/devservice.sh"
start_service wayland "$build/bin" "$work"
export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config"
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME"

# The client's part: it shows the registration window, saves its own image of it and waits for
# the text this script types.
typed=hand@example.com
cat >"$work/steps.vsa" <<EOF
timeout 30000
wait VellCRegisterWnd
shot VellCRegisterWnd $work/own.png
expect VellCRegisterWnd/email text $typed
EOF
start=$(date +%s)
# In a sanitizer build, libwayland-client and Mesa's EGL (unloaded before the leak check, so
# their frames cannot be named or suppressed) keep allocations past the end of the process; the
# client's own leaks are checked by every other run of it.
env -u DISPLAY WAYLAND_DISPLAY=$socket SDL_VIDEODRIVER=wayland \
  ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
  "$build/bin/vellstream" --config "$work/settings.ini" --automation "$work/steps.vsa" >"$work/client.log" 2>&1 &
client=$!

# Drawn: a box of the window's size appears, and it shows what the program drew.
box=""
for _ in $(seq 100); do
  kill -0 "$client" 2>/dev/null || fail "the client ended before its window was drawn"
  if [ -f "$work/own.png" ]; then
    shot "$shots/register.png"
    box=$(content "$shots/register.png")
    [ "${box% * *}" = "$win_w $win_h" ] && break
  fi
  sleep 0.2
done
read -r w h x y <<<"$box"
[ "$w $h" = "$win_w $win_h" ] || fail "no window of ${win_w}x$win_h on the output (found \"$box\")"
convert "$shots/register.png" -crop "${w}x$h+$x+$y" +repage "$work/on-screen.png"
differing=$(compare -metric AE -fuzz 3% "$work/own.png" "$work/on-screen.png" null: 2>&1 || true)
[ "${differing%% *}" -lt $((w * h / 100)) ] ||
  fail "the window on the output differs from the program's own image in $differing pixels"
corner=$(pixel "$shots/register.png" "$x" "$y") behind=$(pixel "$work/before.png" "$x" "$y")
[ "$corner" = "$behind" ] || fail "the corner outside the rounding shows #$corner, not what lies behind (#$behind)"
echo "wayland: ok   the registration window is drawn at $x,$y as the program draws it, its corners transparent"

# The caption band moves the window: a press there is the compositor's.
xdotool mousemove $((x + 600)) $((y + 20))
sleep 0.3
xdotool mousedown 1
for _ in $(seq 10); do
  xdotool mousemove_relative -- -10 -8
  sleep 0.05
done
xdotool mouseup 1
park
moved=""
for _ in $(seq 20); do
  shot "$shots/moved.png"
  moved=$(content "$shots/moved.png")
  [ "$moved" != "$w $h $x $y" ] && break
  sleep 0.1
done
read -r _ _ mx my <<<"$moved"
[ "$mx $my" = "$((x - 100)) $((y - 80))" ] || fail "a drag on the caption band by -100,-80 took the window from $x,$y to $mx,$my"
echo "wayland: ok   a drag on the caption band moved the window to $mx,$my"

# A click into the e-mail field gives it the keyboard, and typed text arrives.
xdotool mousemove $((mx + email_x)) $((my + email_y))
sleep 0.3
xdotool click 1
sleep 0.3
xdotool type --delay 30 "$typed"
status=0
for _ in $(seq 150); do kill -0 "$client" 2>/dev/null || break; sleep 0.1; done
kill -0 "$client" 2>/dev/null && fail "the typed text did not reach the e-mail field"
wait "$client" || status=$?
client=""
[ "$status" -eq 0 ] || fail "the client's steps ended with status $status"
echo "wayland: ok   a click of the pointer reached the e-mail field and the typed text arrived"
echo "wayland: passed in $(($(date +%s) - start)) s, screenshots in $shots"
