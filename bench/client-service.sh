# Sourced by the client benchmarks. client_service NAME BIN: a work folder $work (removed at
# exit), the development service of BIN on a free loopback port, $work/settings.ini pointing the
# client at it, and the client's XDG folders inside $work.
client_service() {
  local name=$1 bin=$2
  work=$(mktemp -d)
  service_pid=""
  trap client_service_cleanup EXIT
  "$bin/vellstream-devservice" --port 0 --data "$work/service" >"$work/service.out" 2>"$work/service.log" &
  service_pid=$!
  for _ in $(seq 100); do grep -q '^listening on ' "$work/service.out" 2>/dev/null && break; sleep 0.05; done
  address=$(sed -n 's/^listening on //p' "$work/service.out")
  [ -n "$address" ] || { echo "$name: the development service did not start"; cat "$work/service.log"; exit 1; }
  printf 'service_base_url = http://%s/\n' "$address" >"$work/settings.ini"
  export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config"
}

client_service_cleanup() {
  if [ -n "$service_pid" ]; then kill "$service_pid" 2>/dev/null || true; wait "$service_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
