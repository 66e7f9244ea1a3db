#!/usr/bin/env bash
# Frame times of the main window's list of published apps while it scrolls, under Xvfb.
# The development service lists APPS apps (default 200) of one publisher: one is locked and
# published for real with vellstream-cli, and the service's own record of it is then copied
# under new ids while the service is stopped, which takes no time however many there are. The
# window signs in, waits until the list holds them all and their pictures have come, puts the
# keyboard on the list (Shift+Tab reaches the last button of its last app) and scrolls it one
# line (74 pixels, one wheel step) at a time with Down to the end and back up with Up.
#
# A frame runs from the player's key press to the moment the UI thread waits for input again
# after its drawing has reached the screen (the preloaded probe of bench/ui-probe.sh records
# both). The figures are the median and the worst frame against the 16.7 ms of one frame at
# 60 Hz; presses after which nothing was drawn are counted apart. The program's own
# VELL_FRAME_LOG (the longest piece of work in the whole run) is printed beside them.
# Usage: bench/scroll-published.sh [BUILD_DIR] [APPS]   (defaults build, 200)
# BENCH_RUNS (default 3) window runs; the median is over all their frames, the worst the worst.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/ui-probe.sh"
build=$(cd "${1:-$root/build}" && pwd)
apps=${2:-200}
bin="$build/bin"
runs=${BENCH_RUNS:-3}
bench_setup scroll-published "$bin"
make_ui_probe "$work"
[ "$apps" -ge 10 ] || { echo "scroll-published: at least 10 apps, so that the list can scroll" >&2; exit 2; }

# A small book and a picture for the one real app.
python3 - "$work/book.epub" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    z.writestr(zipfile.ZipInfo("mimetype"), "application/epub+zip", compress_type=zipfile.ZIP_STORED)
    z.writestr("META-INF/container.xml", '<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles></container>')
    z.writestr("OEBPS/ch01.xhtml", '<?xml version="1.0" encoding="utf-8"?><html xmlns="http://www.w3.org/1999/xhtml"><head><title>第1章</title></head><body><h1>第1章</h1><p>春天的小城。</p></body></html>', compress_type=zipfile.ZIP_DEFLATED)
    z.writestr("OEBPS/toc.ncx", '<?xml version="1.0" encoding="utf-8"?><ncx xmlns="http://www.daisy.org/z3986/2005/ncx/" version="2005-1"><head/><docTitle><text>列表</text></docTitle><navMap><navPoint id="n1" playOrder="1"><navLabel><text>第1章</text></navLabel><content src="ch01.xhtml"/></navPoint></navMap></ncx>')
    z.writestr("OEBPS/content.opf", '<?xml version="1.0" encoding="utf-8"?><package xmlns="http://www.idpf.org/2007/opf" version="2.0" unique-identifier="id"><metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:title>列表</dc:title><dc:creator>基准</dc:creator><dc:identifier id="id">bench-scroll</dc:identifier><dc:language>zh-CN</dc:language></metadata><manifest><item id="ch01" href="ch01.xhtml" media-type="application/xhtml+xml"/><item id="ncx" href="toc.ncx" media-type="application/x-dtbncx+xml"/></manifest><spine toc="ncx"><itemref idref="ch01"/></spine></package>')
PY
convert -size 72x72 gradient:'#3d82ee'-'#9fc4ff' -depth 8 "PNG24:$work/picture.png"

# The one real app, built at once.
start_service scroll-published "$bin" "$work" --build-delay-ms 0
cli() { "$bin/vellstream-cli" --config "$work/settings.ini" "$@"; }
export XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/cli" ACCOUNT="scroller-$$@example.com" PASSWORD="bench-2026"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME"
uid=$(echo "$PASSWORD" | cli register --user "$ACCOUNT" --json |
  python3 -c 'import json, sys; print(json.load(sys.stdin)["userId"])')
# The book is only there to make an app: that none of it is encrypted does not matter here.
cid=$(cli lock --user-id "$uid" --name 基准应用 --price 1.00 --presentations 0 --picture "$work/picture.png" \
  --book "$work/book.epub" --free 1 --allow-all-free --json | python3 -c 'import json, sys; print(json.load(sys.stdin)["contentId"])')
cli publish --content-id "$cid" --max-attempts 3 >/dev/null 2>&1
for _ in $(seq 100); do cli list --user-id "$uid" --json 2>/dev/null | grep -q "$cid\|基准应用" && break; sleep 0.1; done
kill "$service_pid"
wait "$service_pid" 2>/dev/null || true
service_pid=""

# Copies of its record under new ids, each with its own folder (hard links) and picture name,
# so that the client fetches and caches every picture as it would for different apps.
python3 - "$work/service" "$apps" <<'PY'
import os, sys
data, apps = sys.argv[1], int(sys.argv[2])
rows = [line.rstrip("\n").split("\t") for line in open(os.path.join(data, "apps.tsv"), encoding="utf-8") if line.strip()]
if len(rows) != 1:
    sys.exit("scroll-published: the service built %d apps, not 1" % len(rows))
first = rows[0]
folder = os.path.join(data, "apps", first[0])
out = []
for n in range(1, apps + 1):
    row = list(first)
    ext = os.path.splitext(first[4])[1]
    row[0], row[2], row[3], row[4] = str(n), "%s%04d" % (first[2][:-4], n), "基准应用 %03d" % n, "app%d%s" % (n, ext)
    out.append("\t".join(row))
    target = os.path.join(data, "apps", str(n))
    if target != folder:
        os.makedirs(target, exist_ok=True)
        for name in os.listdir(folder):
            os.link(os.path.join(folder, name), os.path.join(target, name))
with open(os.path.join(data, "apps.tsv.new"), "w", encoding="utf-8") as f:
    f.write("\n".join(out) + "\n")
os.replace(os.path.join(data, "apps.tsv.new"), os.path.join(data, "apps.tsv"))
counters = [l.split("\t") for l in open(os.path.join(data, "counters.tsv")).read().split("\n") if l]
with open(os.path.join(data, "counters.tsv"), "w") as f:
    for key, value in counters:
        f.write("%s\t%s\n" % (key, apps + 1 if key == "nextAppId" else value))
PY
start_service scroll-published "$bin" "$work"

# Lines to the end of the list: five apps a row, 138 pixels a row and 10 between, 74 a line;
# the list shows about 300 pixels, and a few more presses than needed cost nothing.
rows=$(((apps + 4) / 5))
lines=$(((rows * 148 - 300 + 73) / 74))
{
  echo "timeout 120000"
  echo "wait VellCRegisterWnd"
  echo "click VellCRegisterWnd/login"
  echo "wait LoginWnd"
  echo 'type LoginWnd/username ${ACCOUNT}'
  echo 'type LoginWnd/password ${PASSWORD}'
  echo "click LoginWnd/loginbtn"
  echo "wait VellMainFrame"
  echo "expect VellMainFrame/onLoad hidden"
  echo "expect VellMainFrame/bottomArea count $apps"
  echo 'sleep ${SETTLE_MS}'
  echo "key VellMainFrame Shift+Tab"
  for _ in $(seq "$lines"); do echo "key VellMainFrame Down"; done
  [ -z "${KEEP_BENCH:-}" ] || echo "shot VellMainFrame $work/end.png"
  for _ in $(seq "$lines"); do echo "key VellMainFrame Up"; done
} >"$work/scroll.vsa"

# analyse LOG PRESSES: one line per arrow press (the last PRESSES key presses): the frame in ms,
# or "none" when nothing was drawn before the next press.
analyse() {
  python3 - "$1" "$2" <<'PY'
import sys
events = sorted((int(t), k) for k, t in (line.split() for line in open(sys.argv[1])))
presses = [i for i, (t, k) in enumerate(events) if k == "K"][-int(sys.argv[2]):]
for n, i in enumerate(presses):
    end = presses[n + 1] if n + 1 < len(presses) else len(events)
    drawn = next((j for j in range(i + 1, end) if events[j][1] == "U"), None)
    waited = next((j for j in range(drawn + 1, len(events)) if events[j][1] == "W"), None) if drawn else None
    print("%.3f" % ((events[waited][0] - events[i][0]) / 1e6) if waited else "none")
PY
}

export SETTLE_MS=$((1000 + apps * 10))
: >"$work/frames.txt"
for run in $(seq "$runs"); do
  export XDG_DATA_HOME="$work/window$run"
  mkdir -p "$XDG_DATA_HOME"
  status=0
  SDL_VIDEODRIVER=x11 VELL_PROBE_LOG="$work/probe$run.log" VELL_FRAME_LOG="$work/pieces$run.log" xvfb-run -a -s "-screen 0 1280x1024x24" \
    timeout -s KILL 300 env LD_PRELOAD="$work/probe.so" "$bin/vellstream" --config "$work/settings.ini" \
    --automation "$work/scroll.vsa" >"$work/window$run.out" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    echo "scroll-published: window run $run failed (exit status $status):" >&2
    tail -n 20 "$work/window$run.out" >&2
    exit 1
  fi
  analyse "$work/probe$run.log" $((2 * lines)) >>"$work/frames.txt"
  awk '$1 == "longest_ms" { print $2 }' "$work/pieces$run.log" >>"$work/pieces.txt" 2>/dev/null || true
  rm -rf "$XDG_DATA_HOME"
done
pictures=$(grep -c 'picture.do' "$work/service.log" || true)

touch "$work/pieces.txt"
python3 - "$work/frames.txt" "$apps" "$runs" "$pictures" "$work/pieces.txt" <<'PY'
import statistics, sys
lines = [l.strip() for l in open(sys.argv[1]) if l.strip()]
apps, runs, pictures = sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
pieces = [float(l) for l in open(sys.argv[5]) if l.strip()]
frames = sorted(float(l) for l in lines if l != "none")
blank = sum(l == "none" for l in lines)
if not frames:
    sys.exit("scroll-published: no press drew a frame")
budget = 1000 / 60
p95 = frames[min(len(frames) - 1, int(0.95 * len(frames)))]
print("list of %s published apps, %d pictures fetched; %d runs, %d presses, %d drew nothing"
      % (apps, pictures, runs, len(lines), blank))
print("frame median %.1f ms, p95 %.1f ms, worst %.1f ms, %d over %.1f ms (budget of one frame at 60 Hz)"
      % (statistics.median(frames), p95, frames[-1], sum(f > budget for f in frames), budget))
print("VELL_FRAME_LOG longest piece of work, whole run (sign-in included): %s ms"
      % ("%.1f" % max(pieces) if pieces else "nan"))
PY
