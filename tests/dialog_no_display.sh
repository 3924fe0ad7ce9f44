#!/usr/bin/env bash
# Started without a console and with nowhere to show a window, the program
# says so on standard error instead of aborting: once with no display named
# at all, once with a display that does not answer.
#
# Usage: dialog_no_display.sh BUILD_DIR SOURCE_DIR
set -euo pipefail

program="$(cd "$1" && pwd)/folioforge"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

fail() {
  echo "dialog_no_display: FAIL: $*" >&2
  exit 1
}

# Standard output to /dev/null and no terminal: nobody reads the output,
# so after the command the program turns to its dialog.
run() {
  local status=0
  setsid env "$@" "$program" /makefs empty x.img </dev/null >/dev/null 2>"$work/err" || status=$?
  echo "$status"
}

status=$(run -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM)
grep -q "^No display to show the dialog on" "$work/err" || fail "no display: stderr was: $(cat "$work/err")"
# The dialog's status is 2; the status of a command that failed (no image
# made) goes before it.
if [ -f x.img ]; then
  [ "$status" -eq 2 ] || fail "no display: exit status $status after the command, not 2"
else
  [ "$status" -ne 0 ] || fail "no display: exit status 0 although the command failed"
fi

# A display number with no server behind it.
n=90
while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
status=$(run -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY=":$n")
grep -q "^No display to show the dialog on" "$work/err" ||
  fail "unreachable display: stderr was: $(cat "$work/err")"
[ "$status" -eq 2 ] || fail "unreachable display: exit status $status, not 2"

echo "dialog_no_display: both cases end with the message on standard error"
