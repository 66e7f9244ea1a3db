# Sourced by the window benchmarks: measuring UI stalls from outside the program.
#
# make_ui_probe DIR builds DIR/probe.so, a small library to preload into vellstream. It records
# when the UI thread enters and leaves SDL's event wait and when it takes input without waiting
# (SDL's event pump), when the player pushes a mouse button (C) or a key (K), when another thread
# wakes the loop (X: a task that is done), when a window's drawing has reached the screen (U), and
# when the progress window is made and destroyed (P, p), and writes the record to $VELL_PROBE_LOG
# at exit. Outside the wait, the time between two such moments is a stretch in which the window
# takes no input.
#
# probe_phase LOG N prints, for the phase from the player's click number N (from 0) to its next
# click, the phase's length and the longest stretch without input in it (ms), and how many
# stretches passed 50 ms. Clicks are counted rather than taken from the end because closing the
# program at the end of a script may click too.
make_ui_probe() {
  # The probe. It records into memory and writes the record at exit, so it adds no system calls
  # to the stretches it measures; the UI thread is the process's first thread.
  cat >"$1/probe.c" <<'C'
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

enum { kMax = 1 << 22, kKeyDown = 0x300, kMouseButtonDown = 0x401 };
static struct { char kind; long long ns; } events[kMax];
static size_t used;
static void* progress;

static void record(char kind) {
    size_t i = __atomic_fetch_add(&used, 1, __ATOMIC_RELAXED);
    if (i >= kMax) return;
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    events[i].ns = t.tv_sec * 1000000000LL + t.tv_nsec;
    __atomic_store_n(&events[i].kind, kind, __ATOMIC_RELEASE);
}

static int on_ui_thread(void) {
    static __thread int ui = -1;
    if (ui < 0) ui = syscall(SYS_gettid) == getpid();
    return ui;
}

static void note(char kind) {
    if (on_ui_thread()) record(kind);
}

// The library function of the same name, found past this one.
#define REAL(name) static __typeof__(&name) real; if (!real) real = (__typeof__(&name))dlsym(RTLD_NEXT, #name)

int SDL_WaitEventTimeout(void* event, int timeout) {
    REAL(SDL_WaitEventTimeout);
    note('W');
    int got = real(event, timeout);
    note('w');
    return got;
}

int SDL_WaitEvent(void* event) {
    REAL(SDL_WaitEvent);
    note('W');
    int got = real(event);
    note('w');
    return got;
}

// The loop takes input here when it does not wait.
void SDL_PumpEvents(void) {
    REAL(SDL_PumpEvents);
    note('I');
    real();
}

// The player pushes clicks on the UI thread; another thread pushes only to wake the loop for a
// message it posted (a task that is done, for one).
int SDL_PushEvent(void* event) {
    REAL(SDL_PushEvent);
    if (!on_ui_thread()) record('X');
    else if (*(uint32_t*)event == kMouseButtonDown) record('C');
    else if (*(uint32_t*)event == kKeyDown) record('K');
    return real(event);
}

int SDL_UpdateWindowSurfaceRects(void* window, const void* rects, int count) {
    REAL(SDL_UpdateWindowSurfaceRects);
    int done = real(window, rects, count);
    note('U');
    return done;
}

static void* made(const char* title, void* window) {
    if (window && title && !strcmp(title, "ProgressWnd")) {
        progress = window;
        note('P');
    }
    return window;
}

void* SDL_CreateWindow(const char* title, int x, int y, int w, int h, uint32_t flags) {
    REAL(SDL_CreateWindow);
    return made(title, real(title, x, y, w, h, flags));
}

void* SDL_CreateShapedWindow(const char* title, unsigned x, unsigned y, unsigned w, unsigned h, uint32_t flags) {
    REAL(SDL_CreateShapedWindow);
    return made(title, real(title, x, y, w, h, flags));
}

void SDL_DestroyWindow(void* window) {
    REAL(SDL_DestroyWindow);
    if (window && window == progress) {
        note('p');
        progress = NULL;
    }
    real(window);
}

__attribute__((destructor)) static void save(void) {
    const char* file = getenv("VELL_PROBE_LOG");
    FILE* f = file && used ? fopen(file, "w") : NULL;
    if (!f) return;
    size_t n = used < kMax ? used : kMax;
    for (size_t i = 0; i < n; ++i)
        if (events[i].kind) fprintf(f, "%c %lld\n", events[i].kind, events[i].ns);
    fclose(f);
}
C
  cc -O2 -shared -fPIC -o "$1/probe.so" "$1/probe.c" -ldl
}

probe_phase() {
  python3 - "$1" "$2" <<'PY'
import sys
events = sorted((int(t), k) for k, t in (line.split() for line in open(sys.argv[1])))
clicks = [t for t, k in events if k == "C"]
first = int(sys.argv[2])
if len(clicks) < first + 2:
    sys.exit("the probe saw %d clicks, not %d" % (len(clicks), first + 2))
start, end = clicks[first], clicks[first + 1]
found, last = [], start
# Inside a wait (W to w) the loop is ready for input; every other stretch counts.
for t, k in events:
    if start < t <= end and k in "WwI":
        if k != "w":
            found.append((t - last) / 1e6)
        last = t
found.append((end - last) / 1e6)
print("%.1f %.1f %d" % ((end - start) / 1e6, max(found), sum(ms > 50 for ms in found)))
PY
}

# bench_setup NAME BIN: stops with a clear message when a program of BIN or a tool is missing,
# makes the work folder $work (removed at exit unless KEEP_BENCH is set), points TMPDIR at it,
# and stops the service whose pid is in $service_pid at exit.
bench_setup() {
  local name=$1 bin=$2 tool
  for tool in "$bin/vellstream" "$bin/vellstream-cli" "$bin/vellstream-devservice"; do
    [ -x "$tool" ] || { echo "$name: no $tool; build first" >&2; exit 2; }
  done
  for tool in xvfb-run cc python3 convert; do
    command -v "$tool" >/dev/null || { echo "$name: $tool is missing (scripts/install-deps)" >&2; exit 2; }
  done
  work=$(mktemp -d)
  service_pid=""
  trap bench_cleanup EXIT
  export TMPDIR="$work"
}

bench_cleanup() {
  if [ -n "$service_pid" ]; then kill "$service_pid" 2>/dev/null || true; wait "$service_pid" 2>/dev/null || true; fi
  if [ -n "${KEEP_BENCH:-}" ]; then echo "kept $work" >&2; else rm -rf "$work"; fi
}

# start_service comes from scripts/lib/devservice.sh.
. "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib/devservice.sh"
