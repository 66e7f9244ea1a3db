#!/usr/bin/env bash
# Plays the end-to-end scripts in order against a development service of their own: first start
# (registration), second start (login, automatic sign-in chosen), third start (signs in by
# itself), logging out and in again, and assembling and locking an app from two books. Every
# script runs on the same fresh data root, because each one starts where the previous left the
# machine. Then publishing: a second, small app is locked with the command line, both are
# published (the second queued) through a service that cuts every upload body after 300 KB, the
# first is downloaded and compared byte for byte with the app file the service built, both are
# deleted, and the merchant settings are stored and read back. Stops at the first failure with
# the program's message; screenshots go to SHOTS_DIR.
# Usage: tests/e2e/run-e2e.sh BUILD_DIR [SHOTS_DIR]   (default: BUILD_DIR/screenshots/e2e)
# The video driver comes from SDL_VIDEODRIVER (dummy when unset; x11 under xvfb-run).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: run-e2e.sh BUILD_DIR [SHOTS_DIR]}" && pwd)
shots=${2:-$build/screenshots/e2e}
# VELL_E2E_SCRIPTS plays only the first ones, e.g. "first-start" (each needs the ones before it).
read -r -a scripts <<<"${VELL_E2E_SCRIPTS:-first-start second-start third-start logout assemble publish-download delete merchant}"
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
  if [ -n "${KEEP_E2E:-}" ]; then echo "kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

# Every upload body is cut after 300 KB, so publishing has to resume; the build waits long
# enough for the placeholder to be seen.
. "$here/../../scripts/lib/devservice.sh"
start_service e2e "$build/bin" "$work" --upload-budget 307200 --build-delay-ms 2500
echo "e2e: service on $service_address, video driver $SDL_VIDEODRIVER, screenshots in $shots"

# The assembling script's books and picture.
"$here/make-assembly-inputs.sh" "$work/input"
export BOOK1="$work/input/春天的故事.epub" BOOK2="$work/input/夏天的故事.epub" PICTURE="$work/input/picture.png"

export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" SHOTS="$shots" DOWNLOADED="$work/downloaded.apk"
export SECOND_APP="秋天的故事"
export ACCOUNT="e2e-publisher@example.com" PASSWORD="spring-2026"
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME"

fail() {
  echo "e2e: $*"
  echo "--- last requests to the service"
  tail -n 20 "$work/service.log"
  echo "$passed passed, 1 failed"
  exit 1
}

# Work of the runner's own between scripts, by the name of the script that comes next or that
# just ended.
before() {
  case "$1" in
    publish-download)
      # The second app to publish, locked beside the first for the publisher that registered.
      local uid
      uid=$(awk -F '\t' -v name="$ACCOUNT" '$2 == name { print $1 }' "$work/service/accounts.tsv")
      [ -n "$uid" ] || fail "no user id for $ACCOUNT in the service's accounts"
      "$build/bin/vellstream-cli" --config "$work/settings.ini" lock --user-id "$uid" --name "$SECOND_APP" \
        --price 1 --presentations 0 --picture "$PICTURE" --book "$BOOK1" --free 1 >"$work/lock-second.log" 2>&1 ||
        fail "locking the second app failed: $(cat "$work/lock-second.log")"
      ;;
  esac
}
after() {
  case "$1" in
    publish-download)
      # The download against the app file the service built from the first upload; the
      # deleting script removes that file, so it is compared now.
      local built
      built=$(ls -S "$work"/service/apps/*/app.apk 2>/dev/null | head -n 1)
      [ -f "$DOWNLOADED" ] || fail "publish-download left no downloaded file"
      [ -n "$built" ] || fail "the service holds no built app"
      cmp "$built" "$DOWNLOADED" || fail "the downloaded app differs from the service's ${built#"$work/service/"}"
      # An app too small to be cut would not show that an upload resumes.
      local cuts
      cuts=$(grep -c 'budget reached: connection cut' "$work/service.log" || true)
      [ "$cuts" -ge 2 ] || fail "the upload was cut $cuts times, not at least twice: the app is too small"
      printf 'e2e: the download (%d bytes) is the app file the service built; its upload resumed after %d cuts\n' \
        "$(stat -c %s "$DOWNLOADED")" "$cuts"
      ;;
  esac
}

passed=0
for name in "${scripts[@]}"; do
  before "$name"
  start=$(date +%s%N)
  status=0
  timeout -s KILL "$limit" "$build/bin/vellstream" --config "$work/settings.ini" \
    --automation "$here/$name.vsa" >"$work/$name.log" 2>&1 || status=$?
  ms=$((($(date +%s%N) - start) / 1000000))
  if [ "$status" -eq 0 ]; then
    printf 'e2e: PASS %-16s %6d ms\n' "$name" "$ms"
    passed=$((passed + 1))
    after "$name"
    continue
  fi
  if [ "$status" -eq 137 ]; then
    printf 'e2e: FAIL %-16s killed after %d s\n' "$name" "$limit"
  else
    printf 'e2e: FAIL %-16s exit status %d\n' "$name" "$status"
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
