#!/usr/bin/env bash
# Times a 200 MB upload to the development service on loopback, posted as the client posts it
# (chunked, step 1 then step 2), and compares it with writing the same file to disk with cp.
# Also reports the service's peak memory, which must stay far below the archive's size.
# Usage: bench/devservice_upload.sh [BUILD_DIR] [MEGABYTES]
set -euo pipefail
build=${1:-build}
mb=${2:-200}
program="$build/bin/vellstream-devservice"
work=$(mktemp -d)
service_pid=""
cleanup() {
  if [ -n "$service_pid" ]; then kill "$service_pid" 2>/dev/null || true; wait "$service_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# A stored ZIP of random bytes, so that the service accepts it as a readable archive.
head -c $((mb * 1024 * 1024)) /dev/urandom > "$work/filler.bin"
(cd "$work" && zip -q -0 archive.zip filler.bin && rm filler.bin)
size=$(stat -c %s "$work/archive.zip")

"$program" --port 0 --data "$work/data" --build-delay-ms 600000 > "$work/out.txt" 2> "$work/log.txt" &
service_pid=$!
for _ in $(seq 100); do grep -q listening "$work/out.txt" 2>/dev/null && break; sleep 0.05; done
port=$(sed -n 's/^listening on 127.0.0.1://p' "$work/out.txt")
base="http://127.0.0.1:$port"
uid=$(curl -s "$base/vell/register.do?ver=1.0.0&vellstreamun=bench%40example.com&vellstreampwd=benchmark" |
      sed -n 's:.*<userid>\(.*\)</userid>.*:\1:p')
cid="${uid}_0123456789ABCDEF0123456789ABCDEF"
printf '<?xml version="1.0" encoding="utf-8" standalone="yes" ?>\n<Request>\n    <Payload command="upload_ebooks" ver="0.1.0">\n        <ContentId>%s</ContentId>\n        <Size>%s</Size>\n        <Uid></Uid>\n    </Payload>\n</Request>\n' \
  "$cid" "$size" > "$work/uploadRequest.xml"

now() { date +%s.%N; }
t0=$(now)
cp "$work/archive.zip" "$work/copy.zip"
sync "$work/copy.zip"
t1=$(now)
rm "$work/copy.zip"

t2=$(now)
curl -s -H "Transfer-Encoding: chunked" --data-binary @"$work/uploadRequest.xml" \
  "$base/uploadEbooksZip.do?ver=0.1.0&style=1" > /dev/null
reply=$(curl -s -H "Transfer-Encoding: chunked" --data-binary @"$work/archive.zip" \
  "$base/uploadEbooksZip.do?ver=0.1.0&style=2&name=$cid&uid=$uid")
sync "$work/data/uploads/$cid.zip"
t3=$(now)

status=$(echo "$reply" | sed -n 's:.*<StatusCode>\(.*\)</StatusCode>.*:\1:p' | tr -d ' \n')
peak_kb=$(sed -n 's/^VmHWM:[[:space:]]*\([0-9]*\) kB/\1/p' /proc/$service_pid/status)
awk -v s="$size" -v t0="$t0" -v t1="$t1" -v t2="$t2" -v t3="$t3" -v st="$status" -v peak="$peak_kb" 'BEGIN {
  mb = s / 1048576
  cp = t1 - t0
  up = t3 - t2
  printf "archive          %.1f MB\n", mb
  printf "cp to disk       %.2f s  (%.0f MB/s)\n", cp, mb / cp
  printf "upload (curl)    %.2f s  (%.0f MB/s), status %s\n", up, mb / up, st
  printf "upload / cp      %.2f\n", up / cp
  printf "service peak RSS %.1f MB\n", peak / 1024
}'
