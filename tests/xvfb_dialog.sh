#!/usr/bin/env bash
# Real-window check: on a private X server, start the program with a command,
# no terminal and no pipe (as a launcher does). It runs the command silently
# and then shows the main dialog: check the window's title and size, open the
# about box through the context menu, take a screenshot of each, close both.
#
# Usage: xvfb_dialog.sh BUILD_DIR SOURCE_DIR
# Screenshots go to $FF_SCREENSHOT_DIR (default BUILD_DIR/screenshots); the
# ones in docs/ were made with FF_SCREENSHOT_DIR=docs.
set -euo pipefail

build=$(cd "$1" && pwd)
program="$build/folioforge"
shots=${FF_SCREENSHOT_DIR:-$build/screenshots}
mkdir -p "$shots"
shots=$(cd "$shots" && pwd)

for tool in Xvfb xwininfo xprop xdotool import; do
  if ! command -v "$tool" >/dev/null; then
    echo "xvfb_dialog: $tool missing (scripts/install-deps.sh installs it); skipped"
    exit 77
  fi
done

# Each wait below polls every 0.1 s up to this many times. They are deadlines,
# not expectations: a sanitizer build on a busy machine can take many seconds
# to start Qt, and a short deadline would fail a working program.
polls=300

work=$(mktemp -d)
xvfb_pid=""
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "xvfb_dialog: FAIL: $*" >&2
  exit 1
}

# A private server on a free display number, local socket only.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 3>&-
for _ in $(seq "$polls"); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
[ -s "$work/display" ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=":$(head -n1 "$work/display")"
unset WAYLAND_DISPLAY QT_QPA_PLATFORM

# Top-level windows whose name is exactly $1, as "id width height".
windows_named() {
  xwininfo -root -tree | awk -v name="\"$1\":" '
    $2 == name || index($0, " " name " ") { print $1 }' | while read -r id; do
    geometry=$(xwininfo -id "$id" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w, h}')
    echo "$id $geometry"
  done
}

wait_for_window() {
  local name=$1 found=""
  for _ in $(seq "$polls"); do
    found=$(windows_named "$name" | head -n1)
    [ -n "$found" ] && break
    sleep 0.1
  done
  echo "$found"
}

# width/height of a window against the dialog-unit size it was laid out in:
# the two base units differ by font, so only a band of ratios is fixed.
check_proportions() {
  local what=$1 w=$2 h=$3 du_w=$4 du_h=$5
  awk -v w="$w" -v h="$h" -v dw="$du_w" -v dh="$du_h" 'BEGIN {
    bx = w * 4 / dw; by = h * 8 / dh;   # pixels per 4 and per 8 units
    ok = bx >= 4 && by >= 8 && by / bx >= 1.4 && by / bx <= 3.0;
    exit ok ? 0 : 1 }' || fail "$what is ${w}x${h}, not in proportion to ${du_w}x${du_h} dialog units"
}

# No terminal (setsid) and no pipe (everything to /dev/null), as a launcher starts it.
cd "$work"
setsid "$program" /makefs empty x.img </dev/null >/dev/null 2>&1 &
app_pid=$!

read -r dialog dialog_w dialog_h <<<"$(wait_for_window "TLX GUI Ver 1.0")" ||
  fail "no window titled \"TLX GUI Ver 1.0\" appeared"
[ -n "${dialog:-}" ] || fail "no window titled \"TLX GUI Ver 1.0\" appeared"

title=$(xprop -id "$dialog" _NET_WM_NAME | sed -n 's/^_NET_WM_NAME(UTF8_STRING) = "\(.*\)"$/\1/p')
[ "$title" = "TLX GUI Ver 1.0" ] || fail "title is \"$title\""
window_pid=$(xprop -id "$dialog" _NET_WM_PID | awk '{print $3}')
[ "$window_pid" = "$app_pid" ] || fail "the window belongs to pid $window_pid, not $app_pid"
[ "$(ps -o tty= -p "$app_pid" | tr -d ' ')" = "?" ] || fail "the program has a terminal"
check_proportions "the dialog" "$dialog_w" "$dialog_h" 325 98
# A fixed-size dialog: the size hints pin both bounds to the window's size.
hints=$(xprop -id "$dialog" WM_NORMAL_HINTS)
grep -q "minimum size: $dialog_w by $dialog_h" <<<"$hints" || fail "minimum size hint: $hints"
grep -q "maximum size: $dialog_w by $dialog_h" <<<"$hints" || fail "maximum size hint: $hints"

sleep 0.5  # let the first paint finish
import -window "$dialog" "$shots/dialog.png"

# Right click on the dialog's margin, then the menu entry's access key.
xdotool mousemove --window "$dialog" 4 $((dialog_h - 4))
xdotool click 3
menu=""
for _ in $(seq "$polls"); do
  # The popup menu is a viewable window named after the program.
  while read -r id w _; do
    [ -n "$id" ] && [ "${w:-0}" -gt 1 ] &&
      xwininfo -id "$id" | grep -q "Map State: IsViewable" && menu=$id
  done <<<"$(windows_named folioforge)"
  [ -n "$menu" ] && break
  sleep 0.1
done
[ -n "$menu" ] || fail "right click did not open the context menu"
xdotool key a
read -r about about_w about_h <<<"$(wait_for_window "關於 ROVIZI")" ||
  fail "the about box did not open from the context menu"
[ -n "${about:-}" ] || fail "the about box did not open from the context menu"
check_proportions "the about box" "$about_w" "$about_h" 235 55
sleep 0.5
import -window "$about" "$shots/about.png"

# Enter presses the about box's default button.
xdotool key Return
for _ in $(seq "$polls"); do
  [ -z "$(windows_named "關於 ROVIZI")" ] && break
  sleep 0.1
done
[ -z "$(windows_named "關於 ROVIZI")" ] || fail "Enter did not close the about box"
# Enter on the dialog presses its default button, "...": the folder picker
# opens with its title; Esc cancels it.
xdotool mousemove --window "$dialog" 4 $((dialog_h - 4))
xdotool key Return
read -r picker _ <<<"$(wait_for_window "Please select directory...")" || true
[ -n "${picker:-}" ] || fail "Enter did not open the folder picker"
xdotool key Escape
for _ in $(seq "$polls"); do
  [ -z "$(windows_named "Please select directory...")" ] && break
  sleep 0.1
done
[ -z "$(windows_named "Please select directory...")" ] || fail "Esc did not close the folder picker"

# Esc closes the dialog, and with it the program.
xdotool mousemove --window "$dialog" 4 $((dialog_h - 4))
xdotool key Escape
for _ in $(seq "$polls"); do
  kill -0 "$app_pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$app_pid" 2>/dev/null; then fail "the program did not end when the dialog closed"; fi
# Its exit status says nothing after the dialog (it reports the command's).
wait "$app_pid" || true
app_pid=""

echo "xvfb_dialog: dialog ${dialog_w}x${dialog_h}, about box ${about_w}x${about_h}; screenshots in $shots"
