#!/usr/bin/env bash
# The client under a real window manager (openbox in a virtual X display), against a development
# service that answers slowly so that its progress windows stay up: the registration's progress
# window, the progress window and the warning of the merchant window, the merchant window itself
# and the log-out question are each checked with xprop while they are shown. Each is transient
# for its owner, of type dialog and out of the taskbar; the modal ones are modal while they wait;
# each is titled by what it says and shows the program's icon in every size. A click on the main
# window leaves the question on top with the keyboard, and Escape typed then answers it; the
# window manager's close answers the warning and closes the merchant window. A drag on the main
# window's caption band moves it, and its minimise button in that band still minimises it.
# Usage: tests/e2e/window-manager.sh BUILD_DIR
# Needs xvfb-run, openbox, xprop, xdotool and wmctrl (scripts/install-deps); without one of them
# it says so and ends with status 77, which ctest counts as skipped.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: window-manager.sh BUILD_DIR}" && pwd)

if [ "${VELL_WM_INSIDE:-}" != 1 ]; then
  for tool in xvfb-run openbox xprop xdotool wmctrl; do
    command -v "$tool" >/dev/null || { echo "window-manager: skipped, $tool is missing"; exit 77; }
  done
  exec env VELL_WM_INSIDE=1 xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$build"
fi

work=$(mktemp -d)
service_pid="" client="" wm=""
cleanup() {
  for p in $client $wm $service_pid; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  if [ -n "${KEEP_E2E:-}" ]; then echo "kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
export SDL_VIDEODRIVER=x11

# To standard error: it may be called inside a command substitution, whose failure then ends
# the script.
fail() {
  {
    echo "window-manager: FAIL $*"
    echo "--- client output"
    tail -n 30 "$work/client.log" 2>/dev/null || true
  } >&2
  exit 1
}

openbox --sm-disable >"$work/openbox.log" 2>&1 &
wm=$!
for _ in $(seq 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.05
done
xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' || fail "openbox did not start"

# Every reply takes 3 s: long enough to look at each progress window on a busy machine.
. "$here/../../scripts/lib/devservice.sh"
start_service window-manager "$build/bin" "$work" --delay-ms 3000

# The icon the package installs, in the resource folder where a build tree lacks it.
resources="$build/bin"
if [ ! -d "$resources/icons/hicolor" ]; then
  resources="$work/resources"
  mkdir -p "$resources"
  ln -s "$build/bin/Resource" "$build/bin/skin" "$resources/"
  ln -s "$here/../../resources/icons" "$resources/icons"
fi
icon_sizes=$(cd "$resources/icons/hicolor" && ls -d */apps/vellstream.png | cut -d/ -f1 | sort -n | tr '\n' ' ')

export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/run"
export VELLSTREAM_RESOURCES="$resources"
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

# The client's part: it opens each window, then waits while this script looks at it and closes
# it from outside ("gone" waits for that).
cat >"$work/steps.vsa" <<'EOF'
timeout 15000
wait VellCRegisterWnd
type VellCRegisterWnd/email wm-publisher@example.com
type VellCRegisterWnd/password summer-2026
type VellCRegisterWnd/confirmPsw summer-2026
click VellCRegisterWnd/registerBtn
wait CProgressWnd
gone VellCRegisterWnd
wait VellMainFrame
expect VellMainFrame/onLoad hidden
click VellMainFrame/logout
click VellMainFrame/userAccount
wait AccountsetWnd
click AccountsetWnd/ownaccount
expect AccountsetWnd/partner visible
click AccountsetWnd/savebtn
wait VellMsgBox
gone VellMsgBox
gone AccountsetWnd
click VellMainFrame/logout
click VellMainFrame/userLogout
wait VellMsgBox
gone VellMsgBox
wait LoginWnd
EOF
"$build/bin/vellstream" --config "$work/settings.ini" --automation "$work/steps.vsa" >"$work/client.log" 2>&1 &
client=$!

# The newest visible window of the client with exactly this title, other than NOT (xdotool
# gives its id in decimal); waits up to 25 s, longer than the client waits for any step, so that
# its own message tells what it waited for.
window() {
  local title=$1 not=${2:-} id=""
  for _ in $(seq 250); do
    kill -0 "$client" 2>/dev/null || fail "the client ended while waiting for \"$title\""
    id=$(xdotool search --onlyvisible --class vellstream 2>/dev/null | while read -r w; do
      if [ "$w" != "$not" ] && [ "$(xdotool getwindowname "$w" 2>/dev/null)" = "$title" ]; then echo "$w"; fi
    done | tail -n 1 || true)
    [ -n "$id" ] && { echo "$id"; return; }
    sleep 0.1
  done
  fail "no window \"$title\" appeared"
}
hex() { printf '0x%x' "$1"; }
prop() { xprop -id "$1" "$2" 2>/dev/null || true; }

# check WINDOW OWNER TITLE MODAL: the window is transient for OWNER (its id), a dialog out of the
# taskbar, modal or not as MODAL says (yes/no), titled TITLE, with the icon; the window manager
# states what it took, so its state may take a moment.
check() {
  local w=$1 owner=$2 title=$3 modal=$4 state="" s
  for _ in $(seq 30); do
    state=$(prop "$w" _NET_WM_STATE)
    case "$state" in *_NET_WM_STATE_SKIP_TASKBAR*) break ;; esac
    sleep 0.1
  done
  prop "$w" WM_TRANSIENT_FOR | grep -q "window id # $(hex "$owner")\$" ||
    fail "\"$title\": $(prop "$w" WM_TRANSIENT_FOR), not the owner $(hex "$owner")"
  prop "$w" _NET_WM_WINDOW_TYPE | grep -q '= _NET_WM_WINDOW_TYPE_DIALOG$' ||
    fail "\"$title\": $(prop "$w" _NET_WM_WINDOW_TYPE)"
  case "$state" in *_NET_WM_STATE_SKIP_TASKBAR*) ;; *) fail "\"$title\" is in the taskbar: $state" ;; esac
  local is=no
  [[ $state == *_NET_WM_STATE_MODAL* ]] && is=yes
  [ "$is" = "$modal" ] || fail "\"$title\" is modal: $is, not $modal: $state"
  prop "$w" _NET_WM_NAME | grep -qF "= \"$title\"" || fail "\"$title\": $(prop "$w" _NET_WM_NAME)"
  prop "$w" WM_CLASS | grep -qF '= "vellstream", "vellstream"' || fail "\"$title\": $(prop "$w" WM_CLASS)"
  # xprop reads 100000 bytes of a property unless told otherwise; the icon has far more.
  s=$(xprop -len 4000000 -id "$w" _NET_WM_ICON 2>/dev/null | sed -n 's/.*Icon (\([0-9]*\) x \([0-9]*\)).*/\1x\2/p' |
    sort -n | tr '\n' ' ')
  [ "$s" = "$icon_sizes" ] || fail "\"$title\" has the icon sizes \"$s\", not \"$icon_sizes\""
  echo "window-manager: ok   \"$title\": transient for $(hex "$owner"), dialog, modal $modal, out of the taskbar, icon"
}

# Position of a window's top-left corner on the screen.
origin() { xdotool getwindowgeometry "$1" | sed -n 's/.*Position: \([0-9]*\),\([0-9]*\).*/\1 \2/p'; }
# Whether window A is stacked above window B (_NET_CLIENT_LIST_STACKING lists bottom to top).
above() {
  local list
  list=$(xprop -root _NET_CLIENT_LIST_STACKING | sed 's/.*# //; s/,//g')
  local a b i=0 pa=-1 pb=-1
  a=$(hex "$1") b=$(hex "$2")
  for id in $list; do
    [ "$id" = "$a" ] && pa=$i
    [ "$id" = "$b" ] && pb=$i
    i=$((i + 1))
  done
  [ "$pa" -gt "$pb" ] && [ "$pb" -ge 0 ]
}

start=$(date +%s)

register=$(window Quillora)
progress=$(window "正在注册，请稍后...")
check "$progress" "$register" "正在注册，请稍后..." yes

# The merchant window loads its settings behind a progress window over the main window.
main=$(window Quillora "$register")
loading=$(window "正在获取数据，请稍后...")
check "$loading" "$main" "正在获取数据，请稍后..." yes
merchant=$(window "商户账户设置")
check "$merchant" "$main" "商户账户设置" no

# Saving the own account without its values warns; the window manager's close answers the
# warning, and the merchant window stays.
warning=$(window "警告")
check "$warning" "$merchant" "警告" yes
wmctrl -i -c "$(hex "$warning")"
for _ in $(seq 50); do xdotool getwindowname "$warning" >/dev/null 2>&1 || break; sleep 0.1; done
xdotool getwindowname "$warning" >/dev/null 2>&1 && fail "the window manager's close left the warning open"
sleep 0.5
xdotool getwindowname "$merchant" >/dev/null 2>&1 || fail "answering the warning closed the merchant window"
echo "window-manager: ok   the window manager's close answered the warning"
# Beside the merchant window the main window takes input. A drag on its caption band moves it
# (the client's hit test hands the press to the window manager), and a click on a button in the
# band still reaches the button: its minimise button iconifies it. The band's empty middle is
# at x 300; the minimise button's middle at 551,19 (main_frame.xml: right of the bar, before
# the close button).
read -r mx my < <(origin "$main")
xdotool mousemove $((mx + 300)) $((my + 18))
sleep 0.2
xdotool mousedown 1
for _ in $(seq 10); do
  xdotool mousemove_relative -- 6 4
  sleep 0.05
done
xdotool mouseup 1
sleep 0.5
read -r nx ny < <(origin "$main")
# openbox lets edges resist a little when they meet others; the window must follow the pointer.
dx=$((nx - mx - 60)) dy=$((ny - my - 40))
[ "${dx#-}" -le 12 ] && [ "${dy#-}" -le 12 ] ||
  fail "a drag on the caption band by 60,40 took the main window from $mx,$my to $nx,$ny"
echo "window-manager: ok   a drag on the caption band moved the main window from $mx,$my to $nx,$ny"
xdotool mousemove $((nx + 551)) $((ny + 19))
sleep 0.2
xdotool click 1
for _ in $(seq 30); do prop "$main" WM_STATE | grep -q 'window state: Iconic' && break; sleep 0.1; done
prop "$main" WM_STATE | grep -q 'window state: Iconic' ||
  fail "a click on the minimise button did not minimise the main window: $(prop "$main" WM_STATE)"
wmctrl -i -a "$(hex "$main")"
for _ in $(seq 30); do prop "$main" WM_STATE | grep -q 'window state: Normal' && break; sleep 0.1; done
prop "$main" WM_STATE | grep -q 'window state: Normal' || fail "the main window did not come back: $(prop "$main" WM_STATE)"
echo "window-manager: ok   a click on the minimise button in the caption band minimised the main window"
# The merchant window closes the same way.
wmctrl -i -c "$(hex "$merchant")"
for _ in $(seq 50); do xdotool getwindowname "$merchant" >/dev/null 2>&1 || break; sleep 0.1; done
xdotool getwindowname "$merchant" >/dev/null 2>&1 && fail "the window manager's close left the merchant window open"
echo "window-manager: ok   the window manager's close closed the merchant window"

# The log-out question: a click on the main window beside it leaves it on top with the keyboard,
# and Escape answers it.
question=$(window "提示信息")
check "$question" "$main" "提示信息" yes
read -r mx my < <(origin "$main")
xdotool mousemove $((mx + 20)) $((my + 300)) click 1
sleep 0.5
above "$question" "$main" || fail "a click on the main window hid the question: $(xprop -root _NET_CLIENT_LIST_STACKING)"
xprop -root _NET_ACTIVE_WINDOW | grep -q "# $(hex "$question")\$" ||
  fail "the question lost the keyboard: $(xprop -root _NET_ACTIVE_WINDOW)"
echo "window-manager: ok   a click on the main window left the question on top with the keyboard"
xdotool key Escape
for _ in $(seq 50); do xdotool getwindowname "$question" >/dev/null 2>&1 || break; sleep 0.1; done
xdotool getwindowname "$question" >/dev/null 2>&1 && fail "Escape did not answer the question"
echo "window-manager: ok   Escape answered the question"

status=0
for _ in $(seq 300); do kill -0 "$client" 2>/dev/null || break; sleep 0.1; done
wait "$client" || status=$?
client=""
[ "$status" -eq 0 ] || fail "the client's steps ended with status $status"
echo "window-manager: passed in $(($(date +%s) - start)) s"
