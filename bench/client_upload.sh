#!/usr/bin/env bash
# Publishes a 200 MB archive to the development service on loopback with the client's transport
# (both upload steps, as the publishing task does) and with curl --data-binary posting the same
# two files, three times each, and prints the ratio of the mean times (goal: at most 1.2).
# Usage: bench/client_upload.sh [BUILD_DIR] [MEGABYTES]
set -euo pipefail
build=${1:-build}
mb=${2:-200}
. "$(dirname "$0")/devservice-common.sh"

curl_total=0
for i in 1 2 3; do
  cid="${uid}_$(head -c 16 /dev/urandom | od -An -tx1 | tr -d ' \n')"
  upload_request "$cid" "$work/curlRequest.xml"
  t0=$(now)
  curl -s -H "Transfer-Encoding: chunked" --data-binary @"$work/curlRequest.xml" \
    "${base}uploadEbooksZip.do?ver=0.1.0&style=1" > /dev/null
  reply=$(curl -s -H "Transfer-Encoding: chunked" --data-binary @"$work/archive.zip" \
    "${base}uploadEbooksZip.do?ver=0.1.0&style=2&name=$cid&uid=$uid")
  t1=$(now)
  echo "$reply" | grep -q '<StatusCode>1</StatusCode>' || { echo "curl upload not accepted: $reply"; exit 1; }
  curl_total=$(awk -v a="$curl_total" -v b="$t0" -v c="$t1" 'BEGIN { print a + c - b }')
done

client_ms=$(XDG_DATA_HOME="$work/client" VELL_BENCH_SERVICE_BASE="$base" VELL_BENCH_SERVICE_UID="$uid" \
  VELL_BENCH_ARCHIVE="$work/archive.zip" "$build/bin/bench_upload" \
  --benchmark_filter=BM_TransportUpFilesToService --benchmark_format=csv 2>/dev/null |
  awk -F, '/BM_TransportUpFilesToService/ { print $3 }')
[ -n "$client_ms" ] || { echo "the client upload did not run"; exit 1; }

awk -v s="$size" -v c="$curl_total" -v m="$client_ms" 'BEGIN {
  mb = s / 1048576
  curl = c / 3
  client = m / 1000
  printf "archive               %.1f MB\n", mb
  printf "curl --data-binary    %.2f s  (%.0f MB/s)\n", curl, mb / curl
  printf "client transport      %.2f s  (%.0f MB/s)\n", client, mb / client
  printf "client / curl         %.2f\n", client / curl
}'
