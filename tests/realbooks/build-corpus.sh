#!/bin/bash
# Builds a corpus of real EPUB books made by independent tools:
#   - EPUBs shipped in Debian's documentation packages (apt-get download + dpkg-deb -x),
#   - calibre's ebook-convert from HTML, TXT, Markdown, DOCX, ODT, RTF, FB2 and a CBZ comic, EPUB 2 and 3,
#   - pandoc's EPUB 2 and 3 (Chinese text, nested sections, 800 chapters, chapters sharing a file),
#   - small hand-made books for odd layouts (make_books.py).
# Usage: build-corpus.sh OUT
# OUT gets the books and corpus.tsv (file, origin, expect ok|refuse, note). One tool failing skips
# its books and is logged in OUT/build.log; the rest of the corpus is still built.
set -uo pipefail

if [ $# -ne 1 ]; then
    echo "usage: $0 OUT" >&2
    exit 2
fi
HERE="$(cd "$(dirname "$0")" && pwd)"
OUT="$(mkdir -p "$1" && cd "$1" && pwd)"
LOG="$OUT/build.log"
TSV="$OUT/corpus.tsv"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
: >"$LOG"
: >"$TSV"
PY=python3
[ -x /usr/bin/python3 ] && PY=/usr/bin/python3

log() { echo "$*" | tee -a "$LOG" >&2; }
record() { printf '%s\t%s\t%s\t%s\n' "$1" "$2" "$3" "$4" >>"$TSV"; }
# The converters are run with no terminal and a bounded time, so one stuck conversion cannot hang the build.
run() { timeout 600 "$@" </dev/null >>"$LOG" 2>&1; }

for tool in ebook-convert pandoc dpkg-deb apt-get; do
    command -v "$tool" >/dev/null || log "warning: $tool is missing; run install.sh (its books are skipped)"
done

# ---------------------------------------------------------------- Debian's documentation EPUBs
# package|path inside the package|corpus name. apt-file (when its lists are there) confirms each path;
# a package that moved its EPUB is reported, not guessed at.
DEBIAN_BOOKS="
debian-policy|usr/share/doc/debian-policy/policy.epub|deb-debian-policy.epub
developers-reference|usr/share/developers-reference/developers-reference.epub|deb-developers-reference.epub
developers-reference-ja|usr/share/developers-reference/ja/developers-reference.epub|deb-developers-reference-ja.epub
debmake-doc|usr/share/doc/debmake-doc/debmake-doc.en.epub|deb-debmake-doc-en.epub
debmake-doc|usr/share/doc/debmake-doc/debmake-doc.zh-cn.epub|deb-debmake-doc-zh-cn.epub
debian-history|usr/share/doc/debian-history/docs/project-history.en.epub|deb-project-history-en.epub
debian-history|usr/share/doc/debian-history/docs/project-history.ru.epub|deb-project-history-ru.epub
live-manual-epub|usr/share/doc/live-manual/epub/live-manual.en.epub|deb-live-manual-en.epub
ubuntu-packaging-guide-epub|usr/share/doc/ubuntu-packaging-guide-epub/ubuntu-packaging-guide.epub|deb-ubuntu-packaging-guide.epub
libmxml-dev|usr/share/doc/libmxml-dev/mxml.epub|deb-mxml.epub
cxxtest|usr/share/doc/cxxtest/guide.epub|deb-cxxtest-guide.epub
snmptt|usr/share/doc/snmptt/snmptt.epub|deb-snmptt.epub
publican|usr/share/doc/publican/Users_Guide/en-US/Publican/4.2/epub/Users_Guide/Publican-4.2-Users_Guide-en-US.epub|deb-publican-users-guide.epub
samhain|usr/share/doc/samhain/MANUAL-2_4.epub|deb-samhain-manual.epub
calibre|usr/share/calibre/quick_start/eng.epub|deb-calibre-quick-start.epub
"
if command -v apt-file >/dev/null; then
    apt-file search -x '\.epub$' >"$WORK/apt-file.txt" 2>/dev/null || true
fi
mkdir -p "$WORK/deb"
declare -A fetched
while IFS='|' read -r pkg path name; do
    [ -n "$pkg" ] || continue
    if [ -s "$WORK/apt-file.txt" ] && ! grep -qF "$pkg: /$path" "$WORK/apt-file.txt"; then
        log "debian: $pkg no longer lists /$path (apt-file); skipped"
        continue
    fi
    root="$WORK/deb/$pkg"
    if [ -z "${fetched[$pkg]:-}" ]; then
        fetched[$pkg]=1
        mkdir -p "$root"
        if (cd "$WORK/deb" && run apt-get download "$pkg"); then
            deb="$(ls "$WORK/deb/${pkg}"_*.deb 2>/dev/null | head -n1)"
            [ -n "$deb" ] && run dpkg-deb -x "$deb" "$root"
        else
            log "debian: apt-get download $pkg failed"
        fi
    fi
    # A path may be a link to another file of the package.
    if [ -e "$root/$path" ]; then
        cp -L "$root/$path" "$OUT/$name"
        record "$name" "debian:$pkg" ok "/$path"
        log "debian: $name from $pkg"
    else
        log "debian: $pkg has no /$path; skipped"
    fi
done <<<"$DEBIAN_BOOKS"

# ---------------------------------------------------------------- sources for the converters
SRC="$WORK/src"
"$PY" "$HERE/make_books.py" sources "$SRC" >>"$LOG" 2>&1 || log "make_books.py sources failed"
if command -v pandoc >/dev/null; then
    run pandoc "$SRC/book.md" -s -o "$SRC/book.docx" || log "pandoc: DOCX source failed"
    run pandoc "$SRC/book.md" -s -o "$SRC/book.odt" || log "pandoc: ODT source failed"
    run pandoc "$SRC/book.md" -s -t rtf -o "$SRC/book.rtf" || log "pandoc: RTF source failed"
    run pandoc "$SRC/book.md" -s -t fb2 -o "$SRC/book.fb2" || log "pandoc: FB2 source failed"
fi

# ---------------------------------------------------------------- calibre
if command -v ebook-convert >/dev/null; then
    export QT_QPA_PLATFORM=offscreen
    for input in book.html book.txt book-calibre.md book.docx book.odt book.rtf book.fb2 comic.cbz; do
        [ -s "$SRC/$input" ] || { log "calibre: no $input to convert"; continue; }
        stem="${input%.*}"; ext="${input##*.}"
        [ "$input" = book-calibre.md ] && ext=md
        extra=()
        case "$ext" in
            txt) extra=(--formatting-type heuristic --title "The Lantern Atlas" --authors "Mira Castellan") ;;
            md) extra=(--formatting-type markdown --title "The Lantern Atlas" --authors "Mira Castellan") ;;
            cbz) extra=(--title "Four Colour Comic" --authors "Pia Inkwell") ;;
            html) extra=(--cover "$SRC/cover.png") ;;
        esac
        for v in 2 3; do
            name="calibre-${ext}-epub${v}.epub"
            if run ebook-convert "$SRC/$input" "$OUT/$name" --epub-version "$v" "${extra[@]}"; then
                record "$name" "calibre:$ext" ok "ebook-convert $input --epub-version $v"
                log "calibre: $name"
            else
                rm -f "$OUT/$name"
                log "calibre: $input to EPUB $v failed"
            fi
        done
    done
fi

# ---------------------------------------------------------------- pandoc
if command -v pandoc >/dev/null; then
    pbook() {  # name note pandoc-arguments...
        local name="$1" note="$2"; shift 2
        if run pandoc "$@" -o "$OUT/$name"; then
            record "$name" pandoc ok "$note"
            log "pandoc: $name"
        else
            rm -f "$OUT/$name"
            log "pandoc: $name failed"
        fi
    }
    cover=(--epub-cover-image "$SRC/cover.png")
    pbook pandoc-epub2.epub "EPUB 2 with cover" -t epub2 "${cover[@]}" "$SRC/book.md"
    pbook pandoc-epub3.epub "EPUB 3 with cover" -t epub3 "${cover[@]}" "$SRC/book.md"
    pbook pandoc-chinese.epub "Chinese text, EPUB 3" -t epub3 "$SRC/zh.md"
    pbook pandoc-nested.epub "parts, chapters and sections, split at level 2" -t epub3 --toc-depth=3 \
        --epub-chapter-level=2 "$SRC/nested.md"
    pbook pandoc-800-chapters.epub "800 chapter files" -t epub3 "$SRC/many.md"
    pbook pandoc-shared-file.epub "six level-2 chapters in one file (--epub-chapter-level=1)" -t epub3 \
        --toc-depth=2 --epub-chapter-level=1 "$SRC/shared.md"
    pbook pandoc-parts-shared.epub "three chapters per part file, EPUB 2" -t epub2 --toc-depth=2 \
        --epub-chapter-level=1 "$SRC/parts.md"
fi

# ---------------------------------------------------------------- hand-made
if "$PY" "$HERE/make_books.py" handmade "$WORK/hand" >>"$LOG" 2>&1; then
    cp "$WORK/hand/"*.epub "$OUT/"
    cat "$WORK/hand/handmade.tsv" >>"$TSV"
    log "hand-made: $(ls "$WORK/hand/"*.epub | wc -l) books"
else
    log "make_books.py handmade failed"
fi

count=$(wc -l <"$TSV")
log "corpus: $count books in $OUT (list: $TSV, log: $LOG)"
