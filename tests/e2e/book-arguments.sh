#!/usr/bin/env bash
# Books on the command line, with real processes: a client started with a book (named relative
# to its working folder) shows it in a new app after the registration; a second
# `vellstream BOOK` hands its book to the running client and exits 0, and the row appears; the
# second start removes none of the running client's temporary files; a scripted start does not
# join a running client; a file that is not a book, handed over, gets the format box. Plays
# book-arguments.vsa against a development service and a data root of its own.
# Usage: tests/e2e/book-arguments.sh BUILD_DIR [SHOTS_DIR]   (default: BUILD_DIR/screenshots/e2e)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: book-arguments.sh BUILD_DIR [SHOTS_DIR]}" && pwd)
shots=${2:-$build/screenshots/e2e}
limit=${VELL_E2E_TIMEOUT:-60}
export SDL_VIDEODRIVER=${SDL_VIDEODRIVER:-dummy}
client="$build/bin/vellstream"

mkdir -p "$shots"
shots=$(cd "$shots" && pwd)
rm -f "$shots"/book-arguments-*.png
work=$(mktemp -d)
service_pid=""
client_pid=""
cleanup() {
  for pid in "$client_pid" "$service_pid"; do
    if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  done
  if [ -n "${KEEP_E2E:-}" ]; then echo "kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
fail() {
  echo "book-arguments: $*"
  if [ -f "$work/client.log" ]; then echo "--- output of the running client"; tail -n 30 "$work/client.log"; fi
  exit 1
}

. "$here/../../scripts/lib/devservice.sh"
start_service book-arguments "$build/bin" "$work"

"$here/make-assembly-inputs.sh" "$work/input"
printf 'not a book\n' >"$work/input/notes.txt"
mkdir -p "$work/data" "$work/config" "$work/runtime" "$work/tmp"
chmod 700 "$work/runtime"
export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime" TMPDIR="$work/tmp"
export SHOTS="$shots" ACCOUNT="arguments@example.com" PASSWORD="summer-2026"

# The running client: its book is named relative to the folder it starts in.
(cd "$work/input" && exec timeout -s KILL "$limit" "$client" --config "$work/settings.ini" \
  --automation "$here/book-arguments.vsa" 春天的故事.epub) >"$work/client.log" 2>&1 &
client_pid=$!
for _ in $(seq $((limit * 10))); do
  [ -f "$shots/book-arguments-1-at-start.png" ] && break
  kill -0 "$client_pid" 2>/dev/null || fail "the client ended before its book was shown"
  sleep 0.1
done
[ -f "$shots/book-arguments-1-at-start.png" ] || fail "the book named at start was not shown in time"

# What the running client has made for itself: its unpacked book and the display copy of its cover.
running=$(pgrep -P "$client_pid" -x vellstream || echo "$client_pid")
own="$TMPDIR/vellstream-$running"
[ -n "$(ls -A "$own" 2>/dev/null)" ] || fail "the running client has no unpacked book in $own"
covers=$(ls -A "$XDG_DATA_HOME/vellstream/tmp" | wc -l)
[ "$covers" -gt 0 ] || fail "the running client has no display copy in the data root's tmp"

# A second start with a book: it hands the book over and ends at once, without a display.
status=0
(cd "$work" && DISPLAY= WAYLAND_DISPLAY= SDL_VIDEODRIVER= timeout 20 "$client" --config "$work/settings.ini" \
  input/夏天的故事.epub) >"$work/second.log" 2>&1 || status=$?
[ "$status" -eq 0 ] || fail "the second start ended with $status: $(cat "$work/second.log")"
[ ! -s "$work/second.log" ] || fail "the second start said: $(cat "$work/second.log")"
echo "book-arguments: PASS a second start handed its book over"

# It removed nothing of the running client's.
[ -n "$(ls -A "$own" 2>/dev/null)" ] || fail "the second start removed the running client's $own"
[ "$(ls -A "$XDG_DATA_HOME/vellstream/tmp" | wc -l)" -ge "$covers" ] ||
  fail "the second start emptied the data root's tmp under the running client"
echo "book-arguments: PASS the running client's temporary files stayed"

# A scripted start plays on a client of its own; it never joins the running one.
status=0
timeout 20 "$client" --config "$work/settings.ini" --automation "$here/book-arguments.vsa" >"$work/scripted.log" 2>&1 ||
  status=$?
[ "$status" -eq 1 ] || fail "a scripted start beside the running client ended with $status"
grep -q 'another client runs' "$work/scripted.log" || fail "a scripted start said: $(cat "$work/scripted.log")"
echo "book-arguments: PASS a scripted start does not join the running client"

# A file that is not a book is handed over as well; the running client refuses it with its box.
status=0
timeout 20 "$client" --config "$work/settings.ini" "$work/input/notes.txt" >"$work/third.log" 2>&1 || status=$?
[ "$status" -eq 0 ] || fail "the third start ended with $status: $(cat "$work/third.log")"

status=0
wait "$client_pid" || status=$?
client_pid=""
[ "$status" -eq 0 ] || fail "the running client ended with $status"
echo "book-arguments: PASS the client showed both books and the box, and ended cleanly"
