#!/usr/bin/env bash
# Plays the end-to-end scripts in order against a development service of their own: first start
# (registration), second start (login, automatic sign-in chosen), third start (signs in by
# itself), logging out and in again, and assembling and locking an app from two books. Every
# script runs on the same fresh data root, because each one starts where the previous left the
# machine. Stops at the first failure with the program's message; screenshots go to SHOTS_DIR.
# Usage: tests/e2e/run-e2e.sh BUILD_DIR [SHOTS_DIR]   (default: BUILD_DIR/screenshots/e2e)
# The video driver comes from SDL_VIDEODRIVER (dummy when unset; x11 under xvfb-run).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: run-e2e.sh BUILD_DIR [SHOTS_DIR]}" && pwd)
shots=${2:-$build/screenshots/e2e}
scripts=(first-start second-start third-start logout assemble)
# Seconds one script may take; a hung client is killed (SDL turns SIGTERM into a quit event,
# which a stuck modal loop may never see).
limit=${VELL_E2E_TIMEOUT:-60}
export SDL_VIDEODRIVER=${SDL_VIDEODRIVER:-dummy}

mkdir -p "$shots"
shots=$(cd "$shots" && pwd)
rm -f "$shots"/*.png
work=$(mktemp -d)
service_pid=""
cleanup() {
  if [ -n "$service_pid" ]; then kill "$service_pid" 2>/dev/null || true; wait "$service_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

"$build/bin/vellstream-devservice" --port 0 --data "$work/service" >"$work/service.out" 2>"$work/service.log" &
service_pid=$!
for _ in $(seq 100); do
  grep -q '^listening on ' "$work/service.out" 2>/dev/null && break
  kill -0 "$service_pid" 2>/dev/null || break
  sleep 0.05
done
address=$(sed -n 's/^listening on //p' "$work/service.out")
if [ -z "$address" ]; then
  echo "e2e: the development service did not start:"
  cat "$work/service.log"
  exit 1
fi
printf 'service_base_url = http://%s/\n' "$address" >"$work/settings.ini"
echo "e2e: service on $address, video driver $SDL_VIDEODRIVER, screenshots in $shots"

# The assembling script's books and picture.
"$here/make-assembly-inputs.sh" "$work/input"
export BOOK1="$work/input/春天的故事.epub" BOOK2="$work/input/夏天的故事.epub" PICTURE="$work/input/picture.png"

export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" SHOTS="$shots"
export ACCOUNT="e2e-publisher@example.com" PASSWORD="spring-2026"
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME"

passed=0
for name in "${scripts[@]}"; do
  start=$(date +%s%N)
  status=0
  timeout -s KILL "$limit" "$build/bin/vellstream" --config "$work/settings.ini" \
    --automation "$here/$name.vsa" >"$work/$name.log" 2>&1 || status=$?
  ms=$((($(date +%s%N) - start) / 1000000))
  if [ "$status" -eq 0 ]; then
    printf 'e2e: PASS %-13s %6d ms\n' "$name" "$ms"
    passed=$((passed + 1))
    continue
  fi
  if [ "$status" -eq 137 ]; then
    printf 'e2e: FAIL %-13s killed after %d s\n' "$name" "$limit"
  else
    printf 'e2e: FAIL %-13s exit status %d\n' "$name" "$status"
  fi
  # The program's output ends with the automation message, which names the line and the step.
  echo "--- output of $name"
  tail -n 40 "$work/$name.log"
  echo "--- last requests to the service"
  tail -n 20 "$work/service.log"
  echo "$passed passed, 1 failed"
  exit 1
done
echo "$passed passed, 0 failed"
