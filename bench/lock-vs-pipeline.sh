#!/usr/bin/env bash
# Times `vellstream-cli lock` on an app of five books of about 10 MB each (text chapters and
# JPEG-like images) against a pipeline of standard tools doing the same work: unzip, one
# `openssl enc -aes-128-cbc` per encrypted chapter, a rights file, `zip -r`. Both are run
# under /usr/bin/time for their peak memory (maximum resident set size).
# Usage: bench/lock-vs-pipeline.sh [BUILD_BIN_FOLDER]   (default build/bin)
#   BENCH_RUNS=N            runs of each side; the best time counts (default 3)
#   BENCH_LARGE_CHAPTER_MB=M  the first book gets one more chapter of M MB (prose that
#                           compresses well), to see that memory stays flat however large
#                           a chapter is (default 0: none)
#   BENCH_BOOKS (5), BENCH_CHAPTERS (40), BENCH_CHAPTER_WORDS (24000), BENCH_IMAGES (16),
#   BENCH_IMAGE_KB (500)      the shape of the app: books, chapters a book, words a chapter,
#                           images a book and their size (bench/lock-large-book.sh uses these)
#   BENCH_GOAL=X            the speed-up to print as the goal (default 15; 0 for none)
set -euo pipefail

bin=$(cd "${1:-build/bin}" && pwd)
cli="$bin/vellstream-cli"
[ -x "$cli" ] || { echo "no $cli; build vellstream-cli first" >&2; exit 2; }
work=$(mktemp -d)
[ -n "${KEEP_BENCH:-}" ] && echo "keeping $work" >&2
[ -n "${KEEP_BENCH:-}" ] || trap 'rm -rf "$work"' EXIT
books=${BENCH_BOOKS:-5}
chapters=${BENCH_CHAPTERS:-40}
words_per_chapter=${BENCH_CHAPTER_WORDS:-24000}
images=${BENCH_IMAGES:-16}
image_kb=${BENCH_IMAGE_KB:-500}
free=2
large_mb=${BENCH_LARGE_CHAPTER_MB:-0}

# The books. Chapter text is made of words, so it compresses as prose does; images are
# random bytes behind a JPEG header, as incompressible as real photographs. The cover is the
# program's own default cover, a real JPEG.
python3 - "$work" "$books" "$chapters" "$bin/Resource/defaultCover.jpg" "$large_mb" "$words_per_chapter" "$images" \
    "$image_kb" <<'PY'
import os, random, sys, zipfile
work, books, chapters, cover, large_mb = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], int(sys.argv[5])
words_per_chapter, images, image_kb = int(sys.argv[6]), int(sys.argv[7]), int(sys.argv[8])
rng = random.Random(1)
words = ["lorem", "ipsum", "dolor", "sit", "amet", "consectetur", "adipiscing", "elit", "sed", "do",
         "eiusmod", "tempor", "incididunt", "ut", "labore", "et", "dolore", "magna", "aliqua", "书", "章节"]
cover_bytes = open(cover, "rb").read() if os.path.exists(cover) else b"\xff\xd8\xff\xe0" + os.urandom(20000)
for b in range(books):
    path = os.path.join(work, "book%d.epub" % b)
    with zipfile.ZipFile(path, "w") as z:
        z.writestr(zipfile.ZipInfo("mimetype"), "application/epub+zip", compress_type=zipfile.ZIP_STORED)
        z.writestr("META-INF/container.xml", '<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles></container>')
        items, spine, nav = [], [], []
        count = chapters + (1 if b == 0 and large_mb > 0 else 0)
        for c in range(1, count + 1):
            if c > chapters:
                # Written a megabyte at a time, so this script does not hold it either.
                line = ""
                while len(line.encode()) < 1 << 20:
                    line += " ".join(rng.choice(words) for _ in range(20000)) + "\n"
                line = line.encode()[: 1 << 20]
                line = line[: line.rfind(b" ")].ljust(1 << 20, b" ")  # whole characters only
                info = zipfile.ZipInfo("OEBPS/ch%03d.xhtml" % c)
                info.compress_type = zipfile.ZIP_DEFLATED
                with z.open(info, "w", force_zip64=large_mb >= 2000) as f:
                    for _ in range(large_mb):
                        f.write(line)
            else:
                para = " ".join(rng.choice(words) for _ in range(words_per_chapter))
                z.writestr("OEBPS/ch%03d.xhtml" % c, '<?xml version="1.0" encoding="utf-8"?><html xmlns="http://www.w3.org/1999/xhtml"><head><title>C%d</title></head><body><h1>Chapter %d</h1><p>%s</p></body></html>' % (c, c, para), compress_type=zipfile.ZIP_DEFLATED)
            items.append('<item id="ch%03d" href="ch%03d.xhtml" media-type="application/xhtml+xml"/>' % (c, c))
            spine.append('<itemref idref="ch%03d"/>' % c)
            nav.append('<navPoint id="n%d" playOrder="%d"><navLabel><text>Chapter %d</text></navLabel><content src="ch%03d.xhtml"/></navPoint>' % (c, c, c, c))
        for i in range(images):
            z.writestr("OEBPS/images/img%02d.jpg" % i, b"\xff\xd8\xff\xe0" + os.urandom(image_kb * 1024), compress_type=zipfile.ZIP_DEFLATED)
            items.append('<item id="img%02d" href="images/img%02d.jpg" media-type="image/jpeg"/>' % (i, i))
        z.writestr("OEBPS/cover.jpg", cover_bytes)
        items.append('<item id="cover-image" href="cover.jpg" media-type="image/jpeg"/>')
        items.append('<item id="ncx" href="toc.ncx" media-type="application/x-dtbncx+xml"/>')
        z.writestr("OEBPS/toc.ncx", '<?xml version="1.0" encoding="utf-8"?><ncx xmlns="http://www.daisy.org/z3986/2005/ncx/" version="2005-1"><head/><docTitle><text>Book %d</text></docTitle><navMap>%s</navMap></ncx>' % (b, "".join(nav)))
        z.writestr("OEBPS/content.opf", '<?xml version="1.0" encoding="utf-8"?><package xmlns="http://www.idpf.org/2007/opf" version="2.0" unique-identifier="id"><metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:title>Book %d</dc:title><dc:creator>Bench</dc:creator><dc:description>Made for timing.</dc:description></metadata><manifest>%s</manifest><spine toc="ncx">%s</spine></package>' % (b, "".join(items), "".join(spine)))
PY

bytes=$(cat "$work"/book*.epub | wc -c)
echo "app: $books books, $((bytes / 1024 / 1024)) MB of EPUB files, $chapters chapters and $images images each, $free free"
[ "$large_mb" -gt 0 ] && echo "     and one chapter of $large_mb MB in the first book"

# vellstream-cli lock, with its own data root.
args=()
for b in $(seq 0 $((books - 1))); do args+=(--book "$work/book$b.epub" --free "$free"); done
# The machine may be shared, so each side runs $runs times and the best time counts.
runs=${BENCH_RUNS:-3}
export TMPDIR="$work"
cli_seconds="" cli_kb=0
for run in $(seq "$runs"); do
    export XDG_DATA_HOME="$work/share$run"
    mkdir -p "$XDG_DATA_HOME"
    /usr/bin/time -f "%e %M" -o "$work/cli.time" \
        "$cli" lock --user-id bench --name 基准 --price 1.00 --presentations 0 "${args[@]}" > "$work/cli.out"
    read -r s kb < "$work/cli.time"
    cli_seconds=$(python3 -c "print(min(x for x in [$s, ${cli_seconds:-$s}]))")
    [ "$kb" -gt "$cli_kb" ] && cli_kb=$kb
    rm -rf "$XDG_DATA_HOME"
done

# The pipeline of standard tools.
pipeline() {
    local out="$work/pipeline"
    mkdir -p "$out"
    local key iv
    key=$(openssl rand -hex 16)
    iv=$(openssl rand -hex 16)
    python3 -c "import sys; sys.stdout.buffer.write(bytes.fromhex('$iv'))" > "$work/iv.bin"
    for b in $(seq 0 $((books - 1))); do
        local d="$work/unpacked$b"
        unzip -q "$work/book$b.epub" -d "$d"
        local n=0 rights=""
        for f in "$d"/OEBPS/ch*.xhtml; do
            n=$((n + 1))
            local name=${f#"$d"/}
            if [ "$n" -le "$free" ]; then
                rights+="<file contentId=\"bench_X\" ciphertext=\"0\">$name</file>"
                continue
            fi
            openssl enc -aes-128-cbc -K "$key" -iv "$iv" -in "$f" -out "$f.enc"
            cat "$work/iv.bin" "$f.enc" > "$f"
            rm "$f.enc"
            rights+="<file contentId=\"bench_X\" ciphertext=\"1\">$name</file>"
        done
        printf '<?xml version="1.0" encoding="utf-8" ?><rights><files>%s</files></rights>' "$rights" > "$d/META-INF/rights.xml"
        (cd "$d" && zip -q -X0 "$out/book$b.epub" mimetype && zip -q -Xr "$out/book$b.epub" . -x mimetype)
        rm -rf "$d"
    done
}
export work books free
export -f pipeline
pipe_seconds="" pipe_kb=0
for run in $(seq "$runs"); do
    # GNU time reports the largest of the pipeline's processes.
    /usr/bin/time -f "%e %M" -o "$work/pipe.time" bash -c pipeline
    read -r s kb < "$work/pipe.time"
    rm -rf "$work/pipeline"
    pipe_seconds=$(python3 -c "print(min(x for x in [$s, ${pipe_seconds:-$s}]))")
    [ "$kb" -gt "$pipe_kb" ] && pipe_kb=$kb
done

python3 - "$cli_seconds" "$cli_kb" "$pipe_seconds" "$pipe_kb" "$runs" "${BENCH_GOAL:-15}" <<'PY'
import sys
cli, kb, pipe, pipe_kb, runs = float(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
goal = float(sys.argv[6])
print("vellstream-cli lock: %.2f s (best of %s), peak memory %.1f MB (largest run)" % (cli, runs, kb / 1024))
print("tool pipeline:       %.2f s (best of %s), peak memory %.1f MB (largest process, largest run)" % (pipe, runs, pipe_kb / 1024))
print("speed-up:            %.1f x%s" % (pipe / cli if cli else float("inf"), " (goal: at least %g x)" % goal if goal > 0 else ""))
print("memory:              %s (goal: under 100 MB)" % ("met" if kb < 100 * 1024 else "NOT met"))
PY
