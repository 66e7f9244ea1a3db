#!/usr/bin/env bash
# What a bare SDL window costs, as the baseline of the client's start-up and idle figures: a
# small C program that opens a borderless window of the login window's size (366 x 272), fills
# its surface (plain memory, as the client's) and puts it on the screen, then ends, or waits in
# SDL's event wait until it is told to quit.
# Under Xvfb (real X drawing) when xvfb-run is there, else without a display:
# - start: best of RUNS (5), from the command to the window on the screen, and to its end;
# - idle: its CPU time (all threads, /proc/PID/stat) over SECONDS (10) once it has drawn, and
#   how often its threads woke.
# Usage: bench/bare-window.sh [RUNS] [SECONDS]
set -euo pipefail
runs=${1:-5}
seconds=${2:-10}

if [ "${VELL_BARE_INNER:-}" = 1 ]; then
  work=$VELL_BARE_WORK
  # min NAME VALUE: keeps the smallest value seen in the variable NAME.
  min() { if [ -z "${!1}" ] || [ "$2" -lt "${!1}" ]; then printf -v "$1" %s "$2"; fi; }
  shown="" ended=""
  for _ in $(seq "$runs"); do
    start=$(date +%s%N)
    drawn=$(timeout -s KILL 30 "$work/bare" show)
    end=$(date +%s%N)
    min shown $(((drawn - start) / 1000000))
    min ended $(((end - start) / 1000000))
  done
  printf '%-6s bare SDL window on the screen after %4d ms, ended after %4d ms (best of %d)\n' \
    "$SDL_VIDEODRIVER" "$shown" "$ended" "$runs"

  . "$(dirname "$0")/proc-stats.sh"
  "$work/bare" idle >"$work/idle.out" &
  pid=$!
  for _ in $(seq 100); do [ -s "$work/idle.out" ] && break; sleep 0.05; done
  sleep 1.5
  cpu0=$(cpu_ms "$pid") wake0=$(wakeups "$pid") t0=$(date +%s%N)
  sleep "$seconds"
  cpu1=$(cpu_ms "$pid") wake1=$(wakeups "$pid") t1=$(date +%s%N)
  kill -TERM "$pid"
  wait "$pid"
  awk -v d="$SDL_VIDEODRIVER" -v c=$((cpu1 - cpu0)) -v w=$((wake1 - wake0)) -v t=$((t1 - t0)) \
    'BEGIN { printf "%-6s bare SDL window idle              %4d ms CPU in %.1f s, %d wake-ups\n", d, c, t / 1e9, w }'
  exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat >"$work/bare.c" <<'C'
#include <SDL.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

int main(int argc, char** argv) {
    int idle = argc > 1 && !strcmp(argv[1], "idle");
    // The window surface as the client has it: plain memory, without a GPU renderer behind it.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        fprintf(stderr, "bare: %s\n", SDL_GetError());
        return 1;
    }
    SDL_Window* window = SDL_CreateWindow("bare", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 366, 272,
                                          SDL_WINDOW_BORDERLESS);
    SDL_Surface* surface = window ? SDL_GetWindowSurface(window) : NULL;
    if (!surface) {
        fprintf(stderr, "bare: %s\n", SDL_GetError());
        return 1;
    }
    SDL_FillRect(surface, NULL, SDL_MapRGB(surface->format, 255, 255, 255));
    SDL_UpdateWindowSurface(window);
    // The moment the picture was handed to the window system, for the caller to subtract from.
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    printf("%lld\n", now.tv_sec * 1000000000LL + now.tv_nsec);
    fflush(stdout);
    SDL_Event event;
    while (idle && SDL_WaitEvent(&event))
        if (event.type == SDL_QUIT) break;
        else if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_EXPOSED)
            SDL_UpdateWindowSurface(window);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}
C
# shellcheck disable=SC2046
cc -O2 -o "$work/bare" "$work/bare.c" $(pkg-config --cflags --libs sdl2)

export VELL_BARE_INNER=1 VELL_BARE_WORK="$work"
if command -v xvfb-run >/dev/null; then
  SDL_VIDEODRIVER=x11 xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$runs" "$seconds"
else
  SDL_VIDEODRIVER=dummy "$0" "$runs" "$seconds"
fi
