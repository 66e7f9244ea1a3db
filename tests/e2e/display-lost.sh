#!/usr/bin/env bash
# The client ends by itself, promptly and without a crash, when its X display goes away (as when
# the X server dies or the session ends under it).
# Usage: tests/e2e/display-lost.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:?usage: display-lost.sh BUILD_DIR}" && pwd)
work=$(mktemp -d)
xvfb="" client=""
cleanup() {
  for p in $client $xvfb; do kill -9 "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a free display and writes its number to the descriptor.
Xvfb -displayfd 3 -screen 0 1024x768x24 3>"$work/display" 2>/dev/null &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
[ -s "$work/display" ] || { echo "display-lost: Xvfb did not start"; exit 1; }
export DISPLAY=":$(cat "$work/display")" SDL_VIDEODRIVER=x11
export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

# A first start shows the registration window; no service is needed for that.
"$build/bin/vellstream" >"$work/client.log" 2>&1 &
client=$!
xdotool search --sync --onlyvisible --class vellstream >/dev/null 2>&1 &
search=$!
for _ in $(seq 200); do kill -0 "$search" 2>/dev/null || break; sleep 0.05; done
kill "$search" 2>/dev/null && { echo "display-lost: no window appeared"; cat "$work/client.log"; exit 1; }

kill "$xvfb"
wait "$xvfb" 2>/dev/null || true
xvfb=""
for _ in $(seq 100); do kill -0 "$client" 2>/dev/null || break; sleep 0.05; done
if kill -0 "$client" 2>/dev/null; then
  echo "display-lost: the client still runs 5 s after its display went away"
  top -b -n1 -p "$client" | tail -1
  exit 1
fi
status=0
wait "$client" || status=$?
client=""
# Xlib ends the process with status 1; a status above 128 is a signal (a crash).
if [ "$status" -ne 1 ]; then
  echo "display-lost: the client ended with status $status"
  cat "$work/client.log"
  exit 1
fi
echo "display-lost: the client ended with status 1"
