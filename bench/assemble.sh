#!/usr/bin/env bash
# Assembling an app of 20 books of about 5 MB each in the windows, under Xvfb:
#  (a) the 20 books are chosen at once in the book list's file dialog; while their information
#      is read, how long does the UI thread stay away from its loop (goal: never over 50 ms)?
#      Also the time until their rows are shown, next to `vellstream-cli inspect` of the same books.
#  (b) the app is locked from the details window; the time from the click on the lock button to
#      the app in the main window's list, next to `vellstream-cli lock` of the same books (goal:
#      no more than the command line plus 10%).
# Usage: bench/assemble.sh [BUILD_DIR]   (default build)
# The books are made once and kept in $VELL_BENCH_BOOKS (default BUILD_DIR/bench-books).
# BENCH_RUNS (default 3) runs of each side; times are the best run, stalls the worst.
#
# How it measures without help from the program: the preloaded probe of bench/ui-probe.sh
# records when the UI thread waits for and takes input, when the player clicks, when another
# thread wakes the loop and when the progress window comes and goes. A phase runs from
# the player's click on the button to its next click, which it makes once it has seen the
# awaited state (it looks once a tick, 15 ms). The program's own VELL_FRAME_LOG (the longest
# piece of work in the whole run) is printed beside it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/ui-probe.sh"
build=$(cd "${1:-$root/build}" && pwd)
bin="$build/bin"
books_dir=${VELL_BENCH_BOOKS:-$build/bench-books}
runs=${BENCH_RUNS:-3}
count=20
bench_setup assemble "$bin"

# The books: twelve chapters of prose each and one illustration of random bytes behind a JPEG
# header, as incompressible as a photograph. A stamp names what was made, so a change of the
# recipe makes them again.
recipe="v1 $count books, 12 chapters, 4900 KiB illustration"
book_paths=()
for b in $(seq -f '%02g' 1 "$count"); do book_paths+=("$books_dir/book$b.epub"); done
complete=yes
for path in "${book_paths[@]}"; do [ -f "$path" ] || complete=""; done
if [ -z "$complete" ] || [ "$(cat "$books_dir/stamp" 2>/dev/null)" != "$recipe" ]; then
  echo "making $count books in $books_dir"
  # Only what this script makes goes: the folder may be shared with other files.
  mkdir -p "$books_dir"
  rm -f "$books_dir/stamp" "${book_paths[@]}"
  python3 - "$books_dir" "$count" <<'PY'
import os, random, sys, zipfile
out, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(7)
words = ["春天", "小城", "河边", "柳树", "清晨", "石桥", "阳光", "细雨", "书店", "老板", "孩子", "田埂", "the", "river",
         "morning", "bridge", "light", "rain", "shop", "tea", "field", "laughter", "street", "umbrella"]
for b in range(1, count + 1):
    path = os.path.join(out, "book%02d.epub" % b)
    with zipfile.ZipFile(path + ".part", "w") as z:
        z.writestr(zipfile.ZipInfo("mimetype"), "application/epub+zip", compress_type=zipfile.ZIP_STORED)
        z.writestr("META-INF/container.xml", '<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles></container>')
        items, spine, nav = [], [], []
        for c in range(1, 13):
            text = "".join("<p>%s</p>" % " ".join(rng.choice(words) for _ in range(60)) for _ in range(40))
            body = '<?xml version="1.0" encoding="utf-8"?><html xmlns="http://www.w3.org/1999/xhtml"><head><title>第%d章</title></head><body><h1>第%d章</h1>%s%s</body></html>' % (
                c, c, '<img src="images/plate.jpg" alt=""/>' if c == 1 else "", text)
            z.writestr("OEBPS/ch%02d.xhtml" % c, body, compress_type=zipfile.ZIP_DEFLATED)
            items.append('<item id="ch%02d" href="ch%02d.xhtml" media-type="application/xhtml+xml"/>' % (c, c))
            spine.append('<itemref idref="ch%02d"/>' % c)
            nav.append('<navPoint id="n%d" playOrder="%d"><navLabel><text>第%d章</text></navLabel><content src="ch%02d.xhtml"/></navPoint>' % (c, c, c, c))
        z.writestr("OEBPS/images/plate.jpg", b"\xff\xd8\xff\xe0" + os.urandom(4900 * 1024), compress_type=zipfile.ZIP_DEFLATED)
        items.append('<item id="plate" href="images/plate.jpg" media-type="image/jpeg"/>')
        items.append('<item id="ncx" href="toc.ncx" media-type="application/x-dtbncx+xml"/>')
        z.writestr("OEBPS/toc.ncx", '<?xml version="1.0" encoding="utf-8"?><ncx xmlns="http://www.daisy.org/z3986/2005/ncx/" version="2005-1"><head/><docTitle><text>基准书 %02d</text></docTitle><navMap>%s</navMap></ncx>' % (b, "".join(nav)), compress_type=zipfile.ZIP_DEFLATED)
        z.writestr("OEBPS/content.opf", '<?xml version="1.0" encoding="utf-8"?><package xmlns="http://www.idpf.org/2007/opf" version="2.0" unique-identifier="id"><metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:title>基准书 %02d</dc:title><dc:creator>基准</dc:creator><dc:identifier id="id">bench-%02d</dc:identifier><dc:language>zh-CN</dc:language><dc:description>为计时而做。</dc:description></metadata><manifest>%s</manifest><spine toc="ncx">%s</spine></package>' % (b, b, "".join(items), "".join(spine)), compress_type=zipfile.ZIP_DEFLATED)
    os.replace(path + ".part", path)
PY
  echo "$recipe" >"$books_dir/stamp"
fi
mb=$(cat "${book_paths[@]}" | wc -c | awk '{printf "%.0f", $1 / 1048576}')
echo "books: $count EPUB files, $mb MB in all, in $books_dir"
convert -size 72x72 gradient:'#3d82ee'-'#9fc4ff' -depth 8 "PNG24:$work/picture.png"

make_ui_probe "$work"

# The development service, for registering the account that assembles.
start_service assemble "$bin" "$work"

# The script: register (a fresh data root opens the registration window), open a new app, add
# the books, lock. After each awaited state comes a click that changes nothing: the moment the
# player pushes it ends the phase.
{
  echo "timeout 300000"
  echo "wait VellCRegisterWnd"
  echo 'type VellCRegisterWnd/email ${ACCOUNT}'
  echo 'type VellCRegisterWnd/password ${PASSWORD}'
  echo 'type VellCRegisterWnd/confirmPsw ${PASSWORD}'
  echo "click VellCRegisterWnd/registerBtn"
  echo "wait VellMainFrame"
  echo "expect VellMainFrame/onLoad hidden"
  echo "click VellMainFrame/detailBtn#-1"
  echo "wait CBookListWnd"
  echo "type ContentProcessWnd/appName 基准应用"
  echo "type ContentProcessWnd/appPrice 1.00"
  echo "type ContentProcessWnd/present 0"
  echo 'drop PictureWnd ${PICTURE}'
  printf 'choose'
  for b in $(seq -f '%02g' 1 "$count"); do printf ' ${BOOKS}/book%s.epub' "$b"; done
  echo
  echo "click CBookListWnd/newBtn"
  echo "expect CBookListWnd/bookList count $((count + 1))"
  echo "click CBookListWnd/bookName#0"
  echo "click ContentProcessWnd/lockBtn"
  echo "gone ContentProcessWnd"
  echo "expect VellMainFrame/topArea count 2"
  echo "click VellMainFrame/topArea/:0/:1"
} >"$work/assemble.vsa"

# Reads one run's probe record and prints, for the add and then the lock phase (the last two
# progress windows; the first is registration's): its time from the click to the state, the
# longest stretch in which the UI thread neither waited nor took input while the task ran and
# after it (from the task's wake-up of the loop to the end), and how many stretches passed 50 ms.
analyse() {
  python3 - "$1" <<'PY'
import sys
events = sorted((int(t), k) for k, t in (line.split() for line in open(sys.argv[1])))
clicks = [t for t, k in events if k == "C"]
shown = [t for t, k in events if k == "P"]
gone = [t for t, k in events if k == "p"]
if len(shown) < 3 or len(gone) < 3:
    sys.exit("the probe saw %d progress windows, not 3" % len(shown))
def stalls(start, end):
    # Inside a wait (W to w) the loop is ready for input; every other stretch counts.
    found, last = [], start
    for t, k in events:
        if start < t <= end and k in "WwI":
            if k != "w":
                found.append((t - last) / 1e6)
            last = t
    return found + [(end - last) / 1e6]
out = []
for made, closed in zip(shown[-2:], gone[-2:]):
    start = max(t for t in clicks if t < made)
    end = min(t for t in clicks if t > closed)
    woken = [t for t, k in events if k == "X" and made < t <= closed]
    done = woken[-1] if woken else closed
    during, after = stalls(start, done), stalls(done, end)
    out += ["%.1f" % ((end - start) / 1e6), "%.1f" % max(during), "%.1f" % max(after),
            str(sum(ms > 50 for ms in during + after))]
print(" ".join(out))
PY
}

# Window and command line runs take turns, so that a busy machine slows both alike.
export XDG_CONFIG_HOME="$work/config" BOOKS="$books_dir" PICTURE="$work/picture.png" PASSWORD="bench-2026"
mkdir -p "$XDG_CONFIG_HOME"
args=()
for path in "${book_paths[@]}"; do args+=(--book "$path" --free 0); done
ms_since() { echo $((($(date +%s%N) - $1) / 1000000)); }
: >"$work/runs.txt"
for run in $(seq "$runs"); do
  export XDG_DATA_HOME="$work/window$run" ACCOUNT="bench$run-$$@example.com"
  mkdir -p "$XDG_DATA_HOME"
  status=0
  SDL_VIDEODRIVER=x11 VELL_PROBE_LOG="$work/probe$run.log" VELL_FRAME_LOG="$work/frames$run.log" \
    xvfb-run -a -s "-screen 0 1280x1024x24" \
    timeout -s KILL 600 env LD_PRELOAD="$work/probe.so" "$bin/vellstream" --config "$work/settings.ini" \
    --automation "$work/assemble.vsa" >"$work/window$run.out" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    echo "assemble: window run $run failed (exit status $status):" >&2
    tail -n 20 "$work/window$run.out" >&2
    exit 1
  fi
  window=$(analyse "$work/probe$run.log")
  frame_log=$(awk '$1 == "longest_ms" { print $2 }' "$work/frames$run.log" 2>/dev/null || true)
  rm -rf "$XDG_DATA_HOME"

  export XDG_DATA_HOME="$work/cli$run"
  mkdir -p "$XDG_DATA_HOME"
  start=$(date +%s%N)
  "$bin/vellstream-cli" inspect "${book_paths[@]}" >/dev/null
  inspect_ms=$(ms_since "$start")
  start=$(date +%s%N)
  "$bin/vellstream-cli" lock --user-id bench --name 基准应用 --price 1.00 --presentations 0 \
    --picture "$work/picture.png" "${args[@]}" >/dev/null
  lock_ms=$(ms_since "$start")
  rm -rf "$XDG_DATA_HOME"
  echo "$run $window ${frame_log:-nan} $inspect_ms $lock_ms" >>"$work/runs.txt"
done

python3 - "$work/runs.txt" "$count" <<'PY'
import math, sys
rows = [line.split() for line in open(sys.argv[1])]
count = sys.argv[2]
cols = ["run", "add_ms", "add_task_stall", "add_after_stall", "add_over50", "lock_ms", "lock_task_stall",
        "lock_after_stall", "lock_over50", "frame_log_ms", "cli_inspect_ms", "cli_lock_ms"]
print("runs (ms; stalls: longest stretch with no input taken, while the task ran / after it):")
print("  " + " ".join("%*s" % (max(6, len(c)), c) for c in cols))
for r in rows:
    print("  " + " ".join("%*s" % (max(6, len(c)), v) for c, v in zip(cols, r)))
col = {c: [float(r[i]) for r in rows] for i, c in enumerate(cols)}
best = lambda c: min(col[c])
worst = lambda c: max(x for x in col[c] if not math.isnan(x)) if any(not math.isnan(x) for x in col[c]) else float("nan")
ok = lambda good: "yes" if good else "NO"
lock, cli = best("lock_ms"), best("cli_lock_ms")
table = [
    ("add %s books: click to rows shown" % count, "%.0f" % best("add_ms"), "%.0f" % best("cli_inspect_ms"), "(command: inspect)"),
    ("  longest stall while the task runs", "%.1f" % worst("add_task_stall"), "", ok(worst("add_task_stall") <= 50) + " (<= 50)"),
    ("  longest stall after it (rows)", "%.1f" % worst("add_after_stall"), "", ok(worst("add_after_stall") <= 50) + " (<= 50)"),
    ("lock: click to app in the list", "%.0f" % lock, "%.0f" % cli, ok(lock <= cli * 1.1) + " (<= %.0f)" % (cli * 1.1)),
    ("  longest stall while the task runs", "%.1f" % worst("lock_task_stall"), "", ok(worst("lock_task_stall") <= 50) + " (<= 50)"),
    ("  longest stall after it (closing, list)", "%.1f" % worst("lock_after_stall"), "", ok(worst("lock_after_stall") <= 50) + " (<= 50)"),
    ("VELL_FRAME_LOG longest piece, whole run", "%.1f" % worst("frame_log_ms"), "", ""),
]
print()
print("| %-40s | %8s | %8s | %-18s |" % ("ms (times: best of %d; stalls: worst)" % len(rows), "window", "command", "goal met"))
print("|%s|%s|%s|%s|" % ("-" * 42, "-" * 10, "-" * 10, "-" * 20))
for what, window, command, goal in table:
    print("| %-40s | %8s | %8s | %-18s |" % (what, window, command, goal))
PY
