# Sourced by the client benchmarks. client_service NAME BIN: a work folder $work (removed at
# exit), the development service of BIN on a free loopback port, $work/settings.ini pointing the
# client at it, and the client's XDG folders inside $work.
. "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib/devservice.sh"
client_service() {
  local name=$1 bin=$2
  work=$(mktemp -d)
  service_pid=""
  trap client_service_cleanup EXIT
  start_service "$name" "$bin" "$work"
  export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config"
}

client_service_cleanup() {
  if [ -n "$service_pid" ]; then kill "$service_pid" 2>/dev/null || true; wait "$service_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
