# Sourced by the upload benchmarks: a work folder, a stored ZIP of $mb MB of random bytes in
# $work/archive.zip ($size bytes), the development service of $build on a free loopback port
# ($base, ending in "/"), and a registered user ($uid). Everything goes when the script ends.
work=$(mktemp -d)
service_pid=""
cleanup() {
  if [ -n "$service_pid" ]; then kill "$service_pid" 2>/dev/null || true; wait "$service_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# Stored, so that the service accepts it as a readable archive without work of its own.
head -c $((mb * 1024 * 1024)) /dev/urandom > "$work/filler.bin"
(cd "$work" && zip -q -0 archive.zip filler.bin && rm filler.bin)
size=$(stat -c %s "$work/archive.zip")

"$build/bin/vellstream-devservice" --port 0 --data "$work/data" --build-delay-ms 600000 \
  > "$work/out.txt" 2> "$work/log.txt" &
service_pid=$!
for _ in $(seq 100); do grep -q listening "$work/out.txt" 2>/dev/null && break; sleep 0.05; done
port=$(sed -n 's/^listening on 127.0.0.1://p' "$work/out.txt")
[ -n "$port" ] || { echo "the development service did not start:"; cat "$work/log.txt"; exit 1; }
base="http://127.0.0.1:$port/"
uid=$(curl -s "${base}vell/register.do?ver=1.0.0&vellstreamun=bench%40example.com&vellstreampwd=benchmark" |
      sed -n 's:.*<userid>\(.*\)</userid>.*:\1:p')

# upload_request CID FILE: the request document of one upload.
upload_request() {
  printf '<?xml version="1.0" encoding="utf-8" standalone="yes" ?>\n<Request>\n    <Payload command="upload_ebooks" ver="0.1.0">\n        <ContentId>%s</ContentId>\n        <Size>%s</Size>\n        <Uid></Uid>\n    </Payload>\n</Request>\n' \
    "$1" "$size" > "$2"
}
now() { date +%s.%N; }
