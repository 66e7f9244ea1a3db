#!/usr/bin/env bash
# Makes what the assembling scripts put into an app, in FOLDER: the sample book 春天的故事.epub
# (four chapter rows with its title page), 夏天的故事.epub from a variant of the sample with a
# fourth chapter (five rows) that shows a picture of about 1 MB of noise, and picture.png, a
# 72 x 72 app picture. Noise does not compress, so the locked app stays over 1 MB and an upload
# cut every 300 KB has to resume several times.
# Usage: tests/e2e/make-assembly-inputs.sh FOLDER   (needs pandoc and ImageMagick's convert)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=${1:?usage: make-assembly-inputs.sh FOLDER}
for tool in pandoc convert; do
  command -v "$tool" >/dev/null || { echo "make-assembly-inputs: $tool is missing (scripts/install-deps installs it)" >&2; exit 1; }
done
mkdir -p "$out"
"$here/../../scripts/make-sample-book" "$out/春天的故事.epub"
{
  sed -e 's/^title: .*/title: 夏天的故事/' -e 's/三章短文，讲一个小城的春天/四章短文，从春天讲到夏天/' \
    "$here/../../scripts/sample/book.md"
  printf '\n# 第四章 夏至\n\n蝉声从树梢落下来，河水映着长长的白昼。\n\n![](summer-noise.png)\n'
} >"$out/夏天的故事.md"
convert -size 700x700 xc:gray +noise Random -depth 8 "PNG24:$out/summer-noise.png"
(cd "$out" && pandoc 夏天的故事.md -f markdown -t epub2 -o 夏天的故事.epub)
rm -f "$out/夏天的故事.md" "$out/summer-noise.png"
# Eight bits a channel, the way most pictures a publisher has are stored.
convert -size 72x72 gradient:'#3d82ee'-'#9fc4ff' -fill white -draw 'circle 36,36 36,16' \
  -depth 8 "PNG24:$out/picture.png"
