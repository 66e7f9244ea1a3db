#!/usr/bin/env bash
# Publishing an app of about MB megabytes (one book with large incompressible illustrations,
# locked with `vellstream-cli lock` into a fresh data root for every run) to the development
# service on loopback:
#  (a) `vellstream-cli publish`, timed from the command to its end (the service accepted step 2);
#  (b) from the main window under Xvfb: sign in, click the app's publish button, and wait until
#      the app leaves the upper list (the service accepted it). Timed from the click to that
#      change, with the longest stretch in which the UI thread takes no input meanwhile (the
#      probe of bench/ui-probe.sh) and the program's own VELL_FRAME_LOG for the whole run.
# Goals: the window within the command line's time plus 10%, no stall over 50 ms.
# Usage: bench/publish.sh [BUILD_DIR] [MB]   (defaults build, 200)
# BENCH_RUNS (default 3) runs of each side, taking turns; times are the best run, stalls the worst.
# The book is made once and kept in $VELL_BENCH_BOOKS (default BUILD_DIR/bench-books).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/ui-probe.sh"
build=$(cd "${1:-$root/build}" && pwd)
mb=${2:-200}
bin="$build/bin"
books_dir=${VELL_BENCH_BOOKS:-$build/bench-books}
runs=${BENCH_RUNS:-3}
bench_setup publish "$bin"

# The book: three chapters and illustrations of 8 MB of random bytes behind a JPEG header, as
# incompressible as photographs, stored as they are so that making it is quick.
book="$books_dir/publish-${mb}mb.epub"
if [ ! -f "$book" ]; then
  echo "making a book of $mb MB in $books_dir"
  mkdir -p "$books_dir"
  python3 - "$book" "$mb" <<'PY'
import os, sys, zipfile
path, mb = sys.argv[1], int(sys.argv[2])
plates = max(1, (mb + 7) // 8)
size = mb * 1024 * 1024 // plates
with zipfile.ZipFile(path + ".part", "w") as z:
    z.writestr(zipfile.ZipInfo("mimetype"), "application/epub+zip", compress_type=zipfile.ZIP_STORED)
    z.writestr("META-INF/container.xml", '<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles></container>')
    items, spine, nav = [], [], []
    for c in range(1, 4):
        imgs = "".join('<img src="images/plate%03d.jpg" alt=""/>' % p for p in range(plates) if p % 3 == c - 1)
        body = '<?xml version="1.0" encoding="utf-8"?><html xmlns="http://www.w3.org/1999/xhtml"><head><title>第%d章</title></head><body><h1>第%d章</h1><p>图集。</p>%s</body></html>' % (c, c, imgs)
        z.writestr("OEBPS/ch%02d.xhtml" % c, body, compress_type=zipfile.ZIP_DEFLATED)
        items.append('<item id="ch%02d" href="ch%02d.xhtml" media-type="application/xhtml+xml"/>' % (c, c))
        spine.append('<itemref idref="ch%02d"/>' % c)
        nav.append('<navPoint id="n%d" playOrder="%d"><navLabel><text>第%d章</text></navLabel><content src="ch%02d.xhtml"/></navPoint>' % (c, c, c, c))
    for p in range(plates):
        z.writestr("OEBPS/images/plate%03d.jpg" % p, b"\xff\xd8\xff\xe0" + os.urandom(size - 4), compress_type=zipfile.ZIP_STORED)
        items.append('<item id="plate%03d" href="images/plate%03d.jpg" media-type="image/jpeg"/>' % (p, p))
    items.append('<item id="ncx" href="toc.ncx" media-type="application/x-dtbncx+xml"/>')
    z.writestr("OEBPS/toc.ncx", '<?xml version="1.0" encoding="utf-8"?><ncx xmlns="http://www.daisy.org/z3986/2005/ncx/" version="2005-1"><head/><docTitle><text>图集</text></docTitle><navMap>%s</navMap></ncx>' % "".join(nav))
    z.writestr("OEBPS/content.opf", '<?xml version="1.0" encoding="utf-8"?><package xmlns="http://www.idpf.org/2007/opf" version="2.0" unique-identifier="id"><metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:title>图集</dc:title><dc:creator>基准</dc:creator><dc:identifier id="id">bench-publish</dc:identifier><dc:language>zh-CN</dc:language></metadata><manifest>%s</manifest><spine toc="ncx">%s</spine></package>' % ("".join(items), "".join(spine)))
os.replace(path + ".part", path)
PY
fi
convert -size 72x72 gradient:'#3d82ee'-'#9fc4ff' -depth 8 "PNG24:$work/picture.png"
make_ui_probe "$work"

# The service builds nothing while the benchmark runs: only the uploads are timed.
start_service publish "$bin" "$work" --build-delay-ms 3600000
cli() { "$bin/vellstream-cli" --config "$work/settings.ini" "$@"; }

export XDG_CONFIG_HOME="$work/config" ACCOUNT="publisher-$$@example.com" PASSWORD="bench-2026"
mkdir -p "$XDG_CONFIG_HOME"
uid=$(echo "$PASSWORD" | cli register --user "$ACCOUNT" --json |
  python3 -c 'import json, sys; print(json.load(sys.stdin)["userId"])')

# lock_into ROOT: the app, locked afresh into the data root ROOT; prints its content id.
lock_into() {
  mkdir -p "$1"
  XDG_DATA_HOME="$1" cli lock --user-id "$uid" --name 图集 --price 1.00 --presentations 0 \
    --picture "$work/picture.png" --book "$book" --free 1 --json |
    python3 -c 'import json, sys; print(json.load(sys.stdin)["contentId"])'
}

# The window signs in from the registration window's link (the data root is new), publishes the
# app, and once the app has left the upper list clicks a label that does nothing: that click
# ends the timed phase.
cat >"$work/publish.vsa" <<'VSA'
timeout 300000
wait VellCRegisterWnd
click VellCRegisterWnd/login
wait LoginWnd
type LoginWnd/username ${ACCOUNT}
type LoginWnd/password ${PASSWORD}
click LoginWnd/loginbtn
wait VellMainFrame
expect VellMainFrame/onLoad hidden
expect VellMainFrame/topArea count 2
click VellMainFrame/publicBtn#0
expect VellMainFrame/topArea count 1
click VellMainFrame/unpublishedNum
VSA

ms_since() { echo $((($(date +%s%N) - $1) / 1000000)); }
: >"$work/runs.txt"
size=""
for run in $(seq "$runs"); do
  # (a) the command line.
  root_cli="$work/cli$run"
  cid=$(lock_into "$root_cli")
  [ -n "$size" ] || size=$(du -sm "$root_cli" | cut -f1)
  start=$(date +%s%N)
  XDG_DATA_HOME="$root_cli" cli publish --content-id "$cid" --max-attempts 3 >/dev/null 2>&1
  cli_ms=$(ms_since "$start")
  rm -rf "$root_cli"

  # (b) the window.
  root_win="$work/window$run"
  lock_into "$root_win" >/dev/null
  status=0
  XDG_DATA_HOME="$root_win" SDL_VIDEODRIVER=x11 VELL_PROBE_LOG="$work/probe$run.log" \
    VELL_FRAME_LOG="$work/frames$run.log" xvfb-run -a -s "-screen 0 1280x1024x24" \
    timeout -s KILL 600 env LD_PRELOAD="$work/probe.so" "$bin/vellstream" --config "$work/settings.ini" \
    --automation "$work/publish.vsa" >"$work/window$run.out" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    echo "publish: window run $run failed (exit status $status):" >&2
    tail -n 20 "$work/window$run.out" >&2
    exit 1
  fi
  # Clicks: the login link, the two edits, the login button, then the publish button.
  window=$(probe_phase "$work/probe$run.log" 4)
  frame_log=$(awk '$1 == "longest_ms" { print $2 }' "$work/frames$run.log" 2>/dev/null || true)
  rm -rf "$root_win"
  echo "$run $cli_ms $window ${frame_log:-nan}" >>"$work/runs.txt"
  echo "run $run: command $cli_ms ms; window (ms, longest stall, stalls over 50 ms, frame log): $window ${frame_log:-nan}"
done
accepted=$(grep -c ', accepted)' "$work/service.log" || true)
[ "$accepted" -eq $((2 * runs)) ] || { echo "publish: the service accepted $accepted uploads, not $((2 * runs))" >&2; exit 1; }

python3 - "$work/runs.txt" "$size" <<'PY'
import math, sys
rows = [[float(x) for x in line.split()] for line in open(sys.argv[1])]
cli = min(r[1] for r in rows)
window = min(r[2] for r in rows)
stall = max(r[3] for r in rows)
over = max(r[4] for r in rows)
frames = [r[5] for r in rows if not math.isnan(r[5])]
ok = lambda good: "yes" if good else "NO"
print()
print("app: %s MB locked; best of %d, stalls the worst run" % (sys.argv[2], len(rows)))
print("| %-44s | %9s | %-16s |" % ("ms", "value", "goal met"))
print("|%s|%s|%s|" % ("-" * 46, "-" * 11, "-" * 18))
print("| %-44s | %9.0f | %-16s |" % ("vellstream-cli publish: command to acceptance", cli, ""))
print("| %-44s | %9.0f | %-16s |" % ("window: click to the app leaving the list", window,
                                     ok(window <= cli * 1.1) + " (<= %.0f)" % (cli * 1.1)))
print("| %-44s | %9.1f | %-16s |" % ("  longest stall during it (probe)", stall, ok(stall <= 50) + " (<= 50)"))
print("| %-44s | %9d | %-16s |" % ("  stalls over 50 ms", over, ok(over == 0)))
print("| %-44s | %9s | %-16s |" % ("VELL_FRAME_LOG longest piece, whole run", "%.1f" % max(frames) if frames else "nan", ""))
PY
