# Sourced by the scripts, tests and benchmarks that run the client against a development service.
#
# start_service NAME BIN WORK [SWITCHES...] starts BIN/vellstream-devservice on a free loopback
# port with its data in WORK/service (a --data among the switches chooses another folder), its
# output in WORK/service.out and its log in WORK/service.log; sets service_pid and
# service_address and writes WORK/settings.ini pointing the client at it. When the service does
# not start, it prints NAME's message with the service's log and ends the script.
start_service() {
  local name=$1 bin=$2 work=$3
  shift 3
  "$bin/vellstream-devservice" --port 0 --data "$work/service" "$@" >"$work/service.out" 2>"$work/service.log" &
  service_pid=$!
  for _ in $(seq 200); do
    grep -q '^listening on ' "$work/service.out" 2>/dev/null && break
    kill -0 "$service_pid" 2>/dev/null || break
    sleep 0.05
  done
  service_address=$(sed -n 's/^listening on //p' "$work/service.out")
  if [ -z "$service_address" ]; then
    echo "$name: the development service did not start:" >&2
    cat "$work/service.log" >&2
    exit 1
  fi
  printf 'service_base_url = http://%s/\n' "$service_address" >"$work/settings.ini"
}
