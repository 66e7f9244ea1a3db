#!/usr/bin/env bash
# Start-up time of the windowed client: wall time from starting `vellstream` until its login
# window is shown, with an automation script that waits for LoginWnd and then ends the program.
# The same is timed for a script without steps, which ends at the first tick of the first
# message loop, so that what starting and closing cost by themselves is known. Best of 5 each,
# in milliseconds; under Xvfb (real X drawing) when xvfb-run is there, and without a display.
# Usage: bench/startup.sh [BUILD_DIR] [RUNS]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
runs=${2:-5}
bin="$build/bin"

# Inner mode: the timing loop, run as it is or inside xvfb-run.
if [ "${VELL_STARTUP_INNER:-}" = 1 ]; then
  work=$VELL_STARTUP_WORK
  best() {
    local script=$1 min="" start ms
    for _ in $(seq "$runs"); do
      start=$(date +%s%N)
      timeout -s KILL 30 "$bin/vellstream" --config "$work/settings.ini" --automation "$script" \
        >"$work/client.log" 2>&1 || { echo "startup: the client failed:"; cat "$work/client.log"; exit 1; }
      ms=$((($(date +%s%N) - start) / 1000000))
      if [ -z "$min" ] || [ "$ms" -lt "$min" ]; then min=$ms; fi
    done
    echo "$min"
  }
  login=$(best "$work/login.vsa")
  empty=$(best "$work/empty.vsa")
  printf '%-9s login window shown, then closed %5d ms   script without steps %5d ms   difference %5d ms\n' \
    "$SDL_VIDEODRIVER" "$login" "$empty" $((login - empty))
  exit 0
fi

work=$(mktemp -d)
service_pid=""
cleanup() {
  if [ -n "$service_pid" ]; then kill "$service_pid" 2>/dev/null || true; wait "$service_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

"$bin/vellstream-devservice" --port 0 --data "$work/service" >"$work/service.out" 2>"$work/service.log" &
service_pid=$!
for _ in $(seq 100); do grep -q '^listening on ' "$work/service.out" 2>/dev/null && break; sleep 0.05; done
address=$(sed -n 's/^listening on //p' "$work/service.out")
[ -n "$address" ] || { echo "startup: the development service did not start"; cat "$work/service.log"; exit 1; }
printf 'service_base_url = http://%s/\n' "$address" >"$work/settings.ini"
export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config"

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
printf '# ends at once\n' >"$work/empty.vsa"
SDL_VIDEODRIVER=dummy timeout -s KILL 60 "$bin/vellstream" --config "$work/settings.ini" \
  --automation "$work/register.vsa" >"$work/client.log" 2>&1 ||
  { echo "startup: registration failed:"; cat "$work/client.log"; exit 1; }

echo "vellstream start-up, best of $runs"
export VELL_STARTUP_INNER=1 VELL_STARTUP_WORK="$work"
if command -v xvfb-run >/dev/null; then
  SDL_VIDEODRIVER=x11 xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$build" "$runs"
else
  echo "x11       (no xvfb-run: skipped)"
fi
SDL_VIDEODRIVER=dummy "$0" "$build" "$runs"
