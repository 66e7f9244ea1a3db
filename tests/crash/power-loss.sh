#!/usr/bin/env bash
# Simulates a power cut right after a lock and a download have returned. A data root lives on a
# loop-mounted ext4 image and on an XFS image; after each operation, and a delay, the image file
# is copied without a sync (what the loop device had written is what a disk would hold after
# the cut), the copy is mounted (which replays its journal) over the same path in a mount
# namespace of its own, and checked:
#   - the app just locked is either absent (no row, no folder, after the start's clean-up) or
#     complete (its row, every file of its folder not empty, the manifest decrypts, the books are
#     sound ZIPs), and the store passes its integrity check;
#   - the file the download replaced is either the old file or the complete new one.
# Each check is made on the copy as the cut left it, and again after a start of the client
# (`vellstream-cli paths`), which is the state the publisher would see.
# Usage (as root): tests/crash/power-loss.sh BUILD_DIR [DELAYS]   e.g. DELAYS "0 5 10 20 40"
# A file system whose mkfs is missing is skipped (apt-get install xfsprogs for XFS).
# Exit status 0 when every trial ended in a sound state, 1 when any did not, 2 when it cannot run.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: power-loss.sh BUILD_DIR [DELAYS]}" && pwd)
read -r -a delays <<<"${2:-0 5 10 20 40}"
cli=$build/bin/vellstream-cli
passphrase=power-loss-store
lib=$here/crashlib.py

if [ "$(id -u)" -ne 0 ]; then
  echo "power-loss: run as root (it makes loop devices and mounts)" >&2
  exit 2
fi
for tool in losetup unshare sqlcipher openssl python3 sha256sum; do
  command -v "$tool" >/dev/null || { echo "power-loss: $tool is missing" >&2; exit 2; }
done
[ -x "$cli" ] && [ -x "$build/bin/vellstream-devservice" ] || { echo "power-loss: $build/bin is not built" >&2; exit 2; }

# The images need a real disk below them, not a memory file system.
work=$(mktemp -d /var/tmp/vell-power.XXXXXX)
mounts=()  # mount points made here, unmounted last first
loops=()   # loop devices made here
service_pid=""
cleanup() {
  set +e
  local i
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
    [ -n "${mounts[i]}" ] || continue
    umount "${mounts[i]}" 2>/dev/null || umount -l "${mounts[i]}"
  done
  for i in "${loops[@]}"; do [ -n "$i" ] && losetup -d "$i" 2>/dev/null; done
  if [ -n "$service_pid" ]; then kill "$service_pid" 2>/dev/null; wait "$service_pid" 2>/dev/null; fi
  if [ -n "${KEEP_POWER:-}" ]; then echo "kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# attach IMAGE: a new loop device for IMAGE, remembered for the clean-up.
attach() {
  local dev
  dev=$(losetup -f --show "$1")
  loops+=("$dev")
  echo "$dev"
}
detach() {
  local i
  losetup -d "$1"
  for i in "${!loops[@]}"; do [ "${loops[i]}" = "$1" ] && loops[i]=""; done
  return 0
}

export XDG_CONFIG_HOME=$work/config HOME=$work/home TMPDIR=$work/tmp XDG_RUNTIME_DIR=$work/runtime
mkdir -p "$XDG_CONFIG_HOME/vellstream" "$HOME" "$TMPDIR" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
[ -d "$build/bin/Resource" ] || export VELLSTREAM_RESOURCES=$here/../../resources

# A service of our own with two built apps to download in turn, published from a data root on
# the ordinary disk.
. "$here/../../scripts/lib/devservice.sh"
start_service power-loss "$build/bin" "$work" --build-delay-ms 100
{ cat "$work/settings.ini"; echo "database_passphrase = $passphrase"; } >"$XDG_CONFIG_HOME/vellstream/settings.ini"
python3 "$lib" make-inputs "$work/input"
lock_app() {  # lock_app NAME: prints the ContentId of a new app in the current data root
  timeout 120 "$cli" lock --user-id "$uid" --name "$1" --price 2 --presentations 0 --picture "$work/input/picture.png" \
    --book "$work/input/book0.epub" --free 1 --book "$work/input/book1.epub" --free 1 \
    --book "$work/input/book2.epub" --free 2 | sed -n 's/^ContentId: //p'
}
export XDG_DATA_HOME=$work/prep
uid=$(echo "power-2026" | timeout 60 "$cli" register --user power@example.com --json | sed -n 's/.*"userId": "\([^"]*\)".*/\1/p')
[ -n "$uid" ] || { echo "power-loss: registering at the service failed" >&2; exit 2; }
for n in 1 2; do
  cid=$(lock_app "download-$n")
  timeout 120 "$cli" publish --content-id "$cid" --max-attempts 5 >/dev/null 2>&1 || { echo "power-loss: publishing failed" >&2; exit 2; }
done
for _ in $(seq 100); do [ -s "$work/service/apps/2/app.apk" ] && [ ! -s "$work/service/pending.tsv" ] && break; sleep 0.1; done
[ -s "$work/service/apps/2/app.apk" ] || { echo "power-loss: the service built no app" >&2; exit 2; }
declare -A app_hash
for n in 1 2; do app_hash[$n]=$(sha256sum "$work/service/apps/$n/app.apk" | cut -d' ' -f1); done

# check_copy MOUNT DEV FSOPTS CID OLD NEW LABEL: mounts the copy DEV over MOUNT in a mount
# namespace of its own and prints the state as the cut left it and after a start.
check_copy() {
  local mnt=$1 dev=$2 opts=$3 cid=$4 old=$5 new=$6
  unshare --mount --propagation private bash -s -- "$mnt" "$dev" "$opts" "$cid" "$old" "$new" "$cli" "$lib" "$passphrase" <<'EOF'
set -u
mnt=$1 dev=$2 opts=$3 cid=$4 old=$5 new=$6 cli=$7 lib=$8 passphrase=$9
mount ${opts:+-o "$opts"} "$dev" "$mnt" || { echo "mount: the copy does not mount"; exit 1; }
root=$mnt/data/vellstream
file_state() {
  local f=$mnt/dl/app.apk h
  [ -f "$f" ] || { echo "missing"; return; }
  h=$(sha256sum "$f" | cut -d' ' -f1)
  if [ "$h" = "$old" ]; then echo old; elif [ "$h" = "$new" ]; then echo new; else echo "neither ($(stat -c %s "$f") bytes)"; fi
}
# Any reader of the store rolls back a journal left hot, so the cut's store is told by its files.
[ -e "$root/data/temp.db-journal" ] && echo "note: the cut left temp.db-journal (the store's last commit rolls back)"
echo "cut: $(python3 "$lib" check-root "$root" "$passphrase" --app "$cid" | tail -n 1 | sed 's/^app [^ ]*: //'); download $(file_state)"
XDG_DATA_HOME=$mnt/data timeout 60 "$cli" paths >/dev/null 2>&1 || echo "start: vellstream-cli paths failed on the copy"
report=$(python3 "$lib" check-root "$root" "$passphrase" --app "$cid")
echo "$report" | sed '$d' | sed 's/^/problem: /'
echo "start: $(echo "$report" | tail -n 1 | sed 's/^app [^ ]*: //'); download $(file_state)"
umount "$mnt"
EOF
}

summary=()
failed=0
for fs in ext4 xfs; do
  if ! command -v "mkfs.$fs" >/dev/null; then
    echo "power-loss: $fs skipped: mkfs.$fs is missing (apt-get install $([ "$fs" = xfs ] && echo xfsprogs || echo e2fsprogs))"
    summary+=("$fs: skipped, mkfs.$fs missing")
    continue
  fi
  img=$work/$fs.img mnt=$work/$fs
  truncate -s 1G "$img"
  if [ "$fs" = xfs ]; then mkfs.xfs -q -f "$img"; copy_opts=nouuid; else mkfs.ext4 -q -F "$img"; copy_opts=""; fi
  mkdir -p "$mnt"
  dev=$(attach "$img")
  mount "$dev" "$mnt"
  mounts+=("$mnt")
  export XDG_DATA_HOME=$mnt/data
  mkdir -p "$XDG_DATA_HOME" "$mnt/dl"
  # A first app and the publisher's own file, both durable before the trials.
  lock_app "first" >/dev/null
  head -c 3000000 /dev/urandom >"$mnt/dl/app.apk"
  sync -f "$mnt"
  absent=0 complete=0 incomplete=0 old=0 new=0 neither=0 problems=0
  for i in "${!delays[@]}"; do
    delay=${delays[i]}
    n=$((i % 2 + 1))
    before=$(sha256sum "$mnt/dl/app.apk" | cut -d' ' -f1)
    sync -f "$mnt"  # what was there before the trial is on the disk
    cid=$(lock_app "trial-$fs-$i")
    [ -n "$cid" ] || { echo "power-loss: the lock on $fs failed" >&2; exit 2; }
    timeout 120 "$cli" download --url "http://$service_address/vell/download.do?ver=1.0.0&id=$n" --to "$mnt/dl/app.apk" >/dev/null 2>&1 ||
      { echo "power-loss: the download on $fs failed" >&2; exit 2; }
    sleep "$delay" &
    wait $!  # a signal ends the wait at once, and the clean-up runs
    # No sync: the copy holds what the loop device had written so far.
    cp --sparse=always "$img" "$work/copy.img"
    copy=$(attach "$work/copy.img")
    result=$(check_copy "$mnt" "$copy" "$copy_opts" "$cid" "$before" "${app_hash[$n]}" || true)
    detach "$copy"
    rm -f "$work/copy.img"
    printf 'power-loss: %-4s delay %2ss: %s\n' "$fs" "$delay" "$(echo "$result" | paste -sd '|' | sed 's/|/ | /g')"
    after=$(echo "$result" | sed -n 's/^start: //p' | tail -n 1)
    case "$after" in
      absent*) absent=$((absent + 1)) ;;
      complete*) complete=$((complete + 1)) ;;
      *) incomplete=$((incomplete + 1)) ;;
    esac
    case "$after" in
      *"download old") old=$((old + 1)) ;;
      *"download new") new=$((new + 1)) ;;
      *) neither=$((neither + 1)) ;;
    esac
    grep -q '^problem: \|^mount: \|failed on the copy' <<<"$result" && problems=$((problems + 1))
  done
  umount "$mnt"
  for j in "${!mounts[@]}"; do [ "${mounts[j]}" = "$mnt" ] && mounts[j]=""; done
  detach "$dev"
  rm -f "$img"
  summary+=("$(printf '%-4s %2d trials: app absent %d, complete %d, incomplete %d; download old %d, new %d, neither %d; trials with other problems %d' \
    "$fs" "${#delays[@]}" "$absent" "$complete" "$incomplete" "$old" "$new" "$neither" "$problems")")
  [ "$incomplete" -eq 0 ] && [ "$neither" -eq 0 ] && [ "$problems" -eq 0 ] || failed=1
done
echo
printf '%s\n' "${summary[@]}"
exit "$failed"
