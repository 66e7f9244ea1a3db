#!/usr/bin/env bash
# Times `vellstream-cli lock` on an app of one large book: about 70 MB of EPUB file, 120
# chapters of prose and 60 images of about 1.1 MB each (random bytes behind a JPEG header, so
# that they do not compress), against the same pipeline of standard tools as
# bench/lock-vs-pipeline.sh, which makes the book and does the timing.
# Usage: bench/lock-large-book.sh [BUILD_BIN_FOLDER]   (default build/bin)
#   BENCH_RUNS=N   runs of each side; the best time counts (default 3)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$(mktemp)
trap 'rm -f "$out"' EXIT
BENCH_BOOKS=1 BENCH_CHAPTERS=120 BENCH_CHAPTER_WORDS=40000 BENCH_IMAGES=60 BENCH_IMAGE_KB=1120 BENCH_GOAL=0 \
    "$here/lock-vs-pipeline.sh" "$@" | tee "$out"
seconds=$(sed -n 's/^vellstream-cli lock: \([0-9.]*\) s.*/\1/p' "$out")
python3 -c "import sys; s = float(sys.argv[1]); print('one large book:      %.2f s (goal: under 1 s): %s' % (s, 'met' if s < 1 else 'NOT met'))" "$seconds"
