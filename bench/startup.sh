#!/usr/bin/env bash
# Start-up time of the windowed client, best of RUNS (5) for each figure, in milliseconds, under
# Xvfb (real X drawing) when xvfb-run is there and without a display:
# - the wall time of `vellstream --automation` with a script that waits for the login window
#   and ends, which closes the program;
# - the same with a script without steps, which ends at the first tick of the first message loop;
# - the split of the first into start-up and close: a script that waits for the login window and
#   saves what it shows twice. The first PNG's modification time, less what one screenshot takes
#   (the time between the two), marks the window drawn; the rest after the second is the close.
# Usage: bench/startup.sh [BUILD_DIR] [RUNS]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
runs=${2:-5}
bin="$build/bin"

# Inner mode: the timing loop, run as it is or inside xvfb-run.
if [ "${VELL_STARTUP_INNER:-}" = 1 ]; then
  work=$VELL_STARTUP_WORK
  # min NAME VALUE: keeps the smallest value seen in the variable NAME.
  min() { if [ -z "${!1}" ] || [ "$2" -lt "${!1}" ]; then printf -v "$1" %s "$2"; fi; }
  run() {
    timeout -s KILL 30 "$bin/vellstream" --config "$work/settings.ini" --automation "$1" \
      >"$work/client.log" 2>&1 || { echo "startup: the client failed:"; cat "$work/client.log"; exit 1; }
  }
  # mtime_ns FILE: the file's modification time in nanoseconds.
  mtime_ns() { stat -c %.9Y "$1" | tr -d .; }
  wall="" empty="" shown="" closed="" shot=""
  for _ in $(seq "$runs"); do
    start=$(date +%s%N)
    run "$work/login.vsa"
    min wall $((($(date +%s%N) - start) / 1000000))
    start=$(date +%s%N)
    run "$work/empty.vsa"
    min empty $((($(date +%s%N) - start) / 1000000))
    rm -f "$work/first.png" "$work/second.png"
    start=$(date +%s%N)
    run "$work/shots.vsa"
    end=$(date +%s%N)
    first=$(mtime_ns "$work/first.png") second=$(mtime_ns "$work/second.png")
    min shown $(((2 * first - second - start) / 1000000))
    min closed $(((end - second) / 1000000))
    min shot $(((second - first) / 1000000))
  done
  printf '%-6s until the login window, then closed %4d ms; script without steps %4d ms\n' "$SDL_VIDEODRIVER" "$wall" "$empty"
  printf '%-6s login window drawn after %4d ms, closed %4d ms later (a screenshot takes %d ms, left out)\n' \
    "$SDL_VIDEODRIVER" "$shown" "$closed" "$shot"
  exit 0
fi

. "$(dirname "$0")/client-service.sh"
client_service startup "$bin"

# One registration first, so that every timed start finds an account and opens the login window.
cat >"$work/register.vsa" <<'EOF'
wait VellCRegisterWnd
type VellCRegisterWnd/email bench@example.com
type VellCRegisterWnd/password benchmark1
type VellCRegisterWnd/confirmPsw benchmark1
click VellCRegisterWnd/registerBtn
wait VellMainFrame
EOF
printf 'wait LoginWnd\n' >"$work/login.vsa"
printf 'wait LoginWnd\nshot LoginWnd "%s"\nshot LoginWnd "%s"\n' "$work/first.png" "$work/second.png" >"$work/shots.vsa"
printf '# ends at once\n' >"$work/empty.vsa"
SDL_VIDEODRIVER=dummy timeout -s KILL 60 "$bin/vellstream" --config "$work/settings.ini" \
  --automation "$work/register.vsa" >"$work/client.log" 2>&1 ||
  { echo "startup: registration failed:"; cat "$work/client.log"; exit 1; }

echo "vellstream start-up, best of $runs"
export VELL_STARTUP_INNER=1 VELL_STARTUP_WORK="$work"
if command -v xvfb-run >/dev/null; then
  SDL_VIDEODRIVER=x11 xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$build" "$runs"
else
  echo "x11    (no xvfb-run: skipped)"
fi
SDL_VIDEODRIVER=dummy "$0" "$build" "$runs"
