#!/usr/bin/env bash
# Publishes an archive of MEGABYTES (default 200) to the development service on loopback, both
# upload steps as the publishing task does, with the client's transport and with
# `curl -X POST -T FILE` posting the same two files. Both stream the archive from its file and
# send it chunked. The two take turns, BENCH_RUNS runs each (default 3); the best run of each and
# their ratio are printed (goal: the client at most 1.1 times curl).
# Usage: bench/client_upload.sh [BUILD_DIR] [MEGABYTES]
set -euo pipefail
build=${1:-build}
mb=${2:-200}
runs=${BENCH_RUNS:-3}
. "$(dirname "$0")/devservice-common.sh"

smaller() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b + 0 < a + 0) ? b : a }'; }

curl_best=""
client_best=""
for run in $(seq "$runs"); do
  cid="${uid}_$(head -c 16 /dev/urandom | od -An -tx1 | tr -d ' \n')"
  upload_request "$cid" "$work/curlRequest.xml"
  t0=$(now)
  curl -s -X POST -T "$work/curlRequest.xml" -H "Transfer-Encoding: chunked" \
    "${base}uploadEbooksZip.do?ver=0.1.0&style=1" > /dev/null
  reply=$(curl -s -X POST -T "$work/archive.zip" -H "Transfer-Encoding: chunked" \
    "${base}uploadEbooksZip.do?ver=0.1.0&style=2&name=$cid&uid=$uid")
  t1=$(now)
  echo "$reply" | grep -q '<StatusCode>1</StatusCode>' || { echo "curl upload not accepted: $reply"; exit 1; }
  curl_s=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')
  curl_best=$(smaller "$curl_best" "$curl_s")

  client_ms=$(XDG_DATA_HOME="$work/client" VELL_BENCH_SERVICE_BASE="$base" VELL_BENCH_SERVICE_UID="$uid" \
    VELL_BENCH_ARCHIVE="$work/archive.zip" "$build/bin/bench_upload" \
    --benchmark_filter=BM_TransportUpFilesToService --benchmark_format=csv 2>/dev/null |
    awk -F, '/BM_TransportUpFilesToService/ { print $3 }')
  [ -n "$client_ms" ] || { echo "the client upload did not run"; exit 1; }
  client_s=$(awk -v m="$client_ms" 'BEGIN { print m / 1000 }')
  client_best=$(smaller "$client_best" "$client_s")
  printf 'run %d: curl %.2f s, client %.2f s\n' "$run" "$curl_s" "$client_s"
done

awk -v s="$size" -v c="$curl_best" -v m="$client_best" -v n="$runs" 'BEGIN {
  mb = s / 1048576
  printf "archive               %.1f MB\n", mb
  printf "curl -X POST -T       %.2f s  (%.0f MB/s, best of %d)\n", c, mb / c, n
  printf "client transport      %.2f s  (%.0f MB/s, best of %d)\n", m, mb / m, n
  printf "client / curl         %.2f\n", m / c
}'
