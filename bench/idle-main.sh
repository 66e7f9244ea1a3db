#!/usr/bin/env bash
# CPU time of the idle main window: the client signs in by itself (automatic sign-in) against
# the development service, the first list load ends (its request shows in the service's log),
# 1.5 s pass, and then this script reads the client's CPU time (utime + stime of all threads in
# /proc/PID/stat) at the start and the end of a window of SECONDS. An idle window should use none:
# nothing polls, no timer runs. The run is then repeated with an automation script that waits for
# the main window and sleeps, since the automation player ticks every 15 ms while it sleeps and
# its cost is worth knowing apart from the window's.
# Runs under Xvfb when xvfb-run is there, else without a display.
# Usage: bench/idle-main.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
seconds=${2:-10}
bin="$build/bin"

. "$(dirname "$0")/proc-stats.sh"
# loads: list requests the service has answered so far.
loads() { grep -c 'listapp.do' "$work/service.log" || true; }

# Inner mode: the two measured runs, as they are or inside xvfb-run.
if [ "${VELL_IDLE_INNER:-}" = 1 ]; then
  work=$VELL_IDLE_WORK
  # alive: stops the benchmark, with the client's own words, when the client has already ended.
  alive() {
    kill -0 "$pid" 2>/dev/null && return 0
    local status=0
    wait "$pid" || status=$?
    echo "idle-main: the client ended by itself (status $status) before the measurement did:"
    cat "$work/client.log"
    exit 1
  }
  # measure LABEL [ARGS...]: starts the client with ARGS, measures, and ends it unless its
  # script does.
  measure() {
    local label=$1 before pid watchdog cpu0 wake0 t0 cpu1 wake1 t1 status=0
    shift
    before=$(loads)
    "$bin/vellstream" --config "$work/settings.ini" "$@" >"$work/client.log" 2>&1 &
    pid=$!
    # A watchdog, in case the program hangs: SDL turns SIGTERM into a quit event, hence KILL.
    # Ended, it ends its sleep too, which would otherwise hold the caller's output open.
    (
      trap 'kill "$nap" 2>/dev/null; exit 0' TERM
      sleep $((seconds + 60)) &
      nap=$!
      wait "$nap"
      kill -KILL "$pid" 2>/dev/null
    ) >/dev/null 2>&1 &
    watchdog=$!
    for _ in $(seq 300); do
      [ "$(loads)" -gt "$before" ] && break
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    if [ "$(loads)" -le "$before" ]; then
      echo "idle-main: the main window did not load its list:"
      cat "$work/client.log"
      exit 1
    fi
    sleep 1.5
    alive
    cpu0=$(cpu_ms "$pid") wake0=$(wakeups "$pid") t0=$(date +%s%N)
    sleep "$seconds"
    alive
    cpu1=$(cpu_ms "$pid") wake1=$(wakeups "$pid") t1=$(date +%s%N)
    # Without a script the program is asked to quit the way the window system asks it.
    [ $# -gt 0 ] || kill -TERM "$pid"
    wait "$pid" || status=$?
    kill "$watchdog" 2>/dev/null || true
    if [ "$status" -ne 0 ]; then
      echo "idle-main: the client ended with status $status:"
      cat "$work/client.log"
      exit 1
    fi
    awk -v d="$SDL_VIDEODRIVER" -v l="$label" -v c=$((cpu1 - cpu0)) -v w=$((wake1 - wake0)) -v t=$((t1 - t0)) \
      'BEGIN { printf "%-6s %-32s %4d ms CPU in %.1f s, %d wake-ups\n", d, l, c, t / 1e9, w }'
  }
  measure "idle main window"
  measure "the same, automation sleeping" --automation "$work/idle.vsa"
  exit 0
fi

. "$(dirname "$0")/client-service.sh"
client_service idle-main "$bin"

# The account is registered, then signs in once with automatic sign-in chosen, so that the
# measured runs sign in by themselves.
printf '%s\n' 'wait VellCRegisterWnd' 'type VellCRegisterWnd/email bench@example.com' \
  'type VellCRegisterWnd/password benchmark1' 'type VellCRegisterWnd/confirmPsw benchmark1' \
  'click VellCRegisterWnd/registerBtn' 'wait VellMainFrame' >"$work/register.vsa"
printf '%s\n' 'wait LoginWnd' 'type LoginWnd/username bench@example.com' 'type LoginWnd/password benchmark1' \
  'click LoginWnd/autologin' 'click LoginWnd/loginbtn' 'wait VellMainFrame' >"$work/autologin.vsa"
for script in register autologin; do
  SDL_VIDEODRIVER=dummy timeout -s KILL 60 "$bin/vellstream" --config "$work/settings.ini" \
    --automation "$work/$script.vsa" >"$work/client.log" 2>&1 ||
    { echo "idle-main: $script failed:"; cat "$work/client.log"; exit 1; }
done
# Sleeps past the measurement, then ends, and the program closes.
printf 'wait VellMainFrame\nsleep %d\n' $(((seconds + 5) * 1000)) >"$work/idle.vsa"

export VELL_IDLE_INNER=1 VELL_IDLE_WORK="$work"
if command -v xvfb-run >/dev/null; then
  SDL_VIDEODRIVER=x11 xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$build" "$seconds"
else
  SDL_VIDEODRIVER=dummy "$0" "$build" "$seconds"
fi
