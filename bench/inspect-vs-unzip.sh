#!/usr/bin/env bash
# Times `vellstream-cli inspect` of a 50 MB book with 1,000 entries against `unzip -q` of the
# same file, and reports the ratio and the peak memory of both.
#   bench/inspect-vs-unzip.sh [BUILD_DIR]      (default: build)
# Needs python3, unzip and GNU time (/usr/bin/time).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../build}"
cli="$build/bin/vellstream-cli"
[ -x "$cli" ] || { echo "no $cli; build vellstream-cli first" >&2; exit 2; }
runs="${RUNS:-5}"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
book="$work/big.epub"

# The book: package, contents and 996 files, half text chapters, half pictures (random bytes
# that do not compress), about 50 MB in all.
python3 - "$book" <<'PY'
import random, sys, zipfile
random.seed(7)
words = [''.join(random.choice('abcdefghijklmnopqrstuvwxyz') for _ in range(random.randint(2, 9))) for _ in range(5000)]
n = 996
items, nav, spine = [], [], []
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    z.writestr(zipfile.ZipInfo('mimetype'), 'application/epub+zip', compress_type=zipfile.ZIP_STORED)
    z.writestr('META-INF/container.xml', '<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles></container>', compress_type=zipfile.ZIP_DEFLATED)
    for i in range(n):
        if i % 2 == 0:
            name = 'text/ch%04d.xhtml' % i
            body = ' '.join(random.choice(words) for _ in range(12000))
            data = '<?xml version="1.0" encoding="utf-8"?><html xmlns="http://www.w3.org/1999/xhtml"><head><title>Chapter %d</title></head><body><p>%s</p></body></html>' % (i, body)
            items.append('<item id="c%d" href="%s" media-type="application/xhtml+xml"/>' % (i, name))
            spine.append('<itemref idref="c%d"/>' % i)
            nav.append('<navPoint id="n%d" playOrder="%d"><navLabel><text>Chapter %d</text></navLabel><content src="%s"/></navPoint>' % (i, i + 1, i, name))
            z.writestr('OEBPS/' + name, data, compress_type=zipfile.ZIP_DEFLATED)
        else:
            name = 'images/img%04d.jpg' % i
            items.append('<item id="i%d" href="%s" media-type="image/jpeg"/>' % (i, name))
            z.writestr('OEBPS/' + name, random.randbytes(61000), compress_type=zipfile.ZIP_DEFLATED)
    z.writestr('OEBPS/content.opf', '<?xml version="1.0" encoding="utf-8"?><package xmlns="http://www.idpf.org/2007/opf" version="2.0"><metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:title>Big Book</dc:title><dc:creator>Bench</dc:creator></metadata><manifest><item id="ncx" href="toc.ncx" media-type="application/x-dtbncx+xml"/>%s</manifest><spine toc="ncx">%s</spine></package>' % (''.join(items), ''.join(spine)), compress_type=zipfile.ZIP_DEFLATED)
    z.writestr('OEBPS/toc.ncx', '<?xml version="1.0" encoding="UTF-8"?><ncx xmlns="http://www.daisy.org/z3986/2005/ncx/" version="2005-1"><navMap>%s</navMap></ncx>' % ''.join(nav), compress_type=zipfile.ZIP_DEFLATED)
PY
entries=$(unzip -Z1 "$book" | wc -l)
size=$(stat -c %s "$book")
echo "book: $entries entries, $size bytes"

# One timed run: prints "seconds max_rss_kb".
timed() {
  /usr/bin/time -f '%e %M' -o "$work/time.txt" "$@" > /dev/null 2> "$work/err.txt" || {
    cat "$work/err.txt" >&2; exit 1; }
  cat "$work/time.txt"
}

export TMPDIR="$work/tmp"
mkdir -p "$TMPDIR"
export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config"
cat "$book" > /dev/null  # warm the page cache for both

best_inspect=""; best_unzip=""; rss_inspect=0; rss_unzip=0
for i in $(seq "$runs"); do
  read -r t m < <(timed "$cli" inspect "$book")
  [ -z "$best_inspect" ] || awk "BEGIN{exit !($t < $best_inspect)}" && best_inspect=$t
  [ "$m" -gt "$rss_inspect" ] && rss_inspect=$m
  rm -rf "$work/out"
  read -r t m < <(timed unzip -q "$book" -d "$work/out")
  [ -z "$best_unzip" ] || awk "BEGIN{exit !($t < $best_unzip)}" && best_unzip=$t
  [ "$m" -gt "$rss_unzip" ] && rss_unzip=$m
  rm -rf "$work/out"
done
left=$(find "$TMPDIR" -mindepth 1 | wc -l)
echo "inspect: best of $runs ${best_inspect} s, peak memory $((rss_inspect / 1024)) MB"
echo "unzip -q: best of $runs ${best_unzip} s, peak memory $((rss_unzip / 1024)) MB"
awk "BEGIN{printf \"ratio inspect/unzip: %.2f (goal <= 1.30)\n\", $best_inspect / $best_unzip}"
echo "unpack folders left behind: $left"
