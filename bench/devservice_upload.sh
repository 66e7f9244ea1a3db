#!/usr/bin/env bash
# Times a 200 MB upload to the development service on loopback, posted as the client posts it
# (chunked, step 1 then step 2), and compares it with writing the same file to disk with cp.
# Also reports the service's peak memory, which must stay far below the archive's size.
# Usage: bench/devservice_upload.sh [BUILD_DIR] [MEGABYTES]
set -euo pipefail
build=${1:-build}
mb=${2:-200}
. "$(dirname "$0")/devservice-common.sh"
cid="${uid}_0123456789ABCDEF0123456789ABCDEF"
upload_request "$cid" "$work/uploadRequest.xml"

t0=$(now)
cp "$work/archive.zip" "$work/copy.zip"
sync "$work/copy.zip"
t1=$(now)
rm "$work/copy.zip"

t2=$(now)
curl -s -H "Transfer-Encoding: chunked" --data-binary @"$work/uploadRequest.xml" \
  "${base}uploadEbooksZip.do?ver=0.1.0&style=1" > /dev/null
reply=$(curl -s -H "Transfer-Encoding: chunked" --data-binary @"$work/archive.zip" \
  "${base}uploadEbooksZip.do?ver=0.1.0&style=2&name=$cid&uid=$uid")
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
