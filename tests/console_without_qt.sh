#!/usr/bin/env bash
# The console program does not load the GUI toolkit: the dialog is a module
# of its own beside it, loaded only to show the dialog. Where that module is
# missing or broken, a launcher start says which file and why on standard
# error and ends with status 2.
#
# Usage: console_without_qt.sh BUILD_DIR SOURCE_DIR
set -euo pipefail

build=$(cd "$1" && pwd)
program="$build/folioforge"
module="$build/folioforge-dialog.so"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "console_without_qt: FAIL: $*" >&2
  exit 1
}

readelf -d "$program" | grep -q NEEDED || fail "readelf lists no libraries for $program"
if readelf -d "$program" | grep NEEDED | grep -i qt; then fail "$program names a Qt library"; fi
if ldd "$program" | grep -i qt; then fail "$program loads a Qt library"; fi
[ -f "$module" ] || fail "$module was not built"
readelf -d "$module" | grep NEEDED | grep -q Qt6Widgets || fail "$module does not use Qt6Widgets"
exported=$(nm -D --defined-only "$module" | awk '$2 == "T" { print $3 }' | sort | tr '\n' ' ')
[ "$exported" = "ff_dialog_console_mode_message ff_dialog_run_main " ] ||
  fail "$module exports functions other than its two entry points: $exported"

# Started as a launcher starts it: no terminal, output to /dev/null, and no
# display, so a module that did load could not open a window.
run() {
  local exe=$1
  shift
  local status=0
  (cd "$work" && setsid env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM \
    "$exe" "$@" </dev/null >/dev/null 2>"$work/err") || status=$?
  echo "$status"
}
mkdir -p "$work/site" "$work/alone"
echo "<p>hi</p>" >"$work/site/index.htm"
cp "$program" "$work/alone/folioforge"

# Through a symbolic link the module is still found beside the real file.
ln -s "$program" "$work/linked"
status=$(run "$work/linked" /makefs site x.img)
grep -q "^No display to show the dialog on" "$work/err" ||
  fail "started through a link: stderr was: $(cat "$work/err")"
[ "$status" -eq 2 ] || fail "started through a link: status $status, not 2"

# A copy without the module beside it. An installed module would be found
# instead; then this case says nothing about a missing one.
for args in "/makefs site x.img" ""; do
  # shellcheck disable=SC2086
  status=$(run "$work/alone/folioforge" $args)
  if grep -q "^No display to show the dialog on" "$work/err"; then
    echo "console_without_qt: an installed dialog module was found; the missing-module case is skipped"
    break
  fi
  grep -qF "Cannot show the dialog: the dialog module is not installed (looked for $work/alone/folioforge-dialog.so, " \
    "$work/err" || fail "missing module, '$args': stderr was: $(cat "$work/err")"
  [ "$status" -eq 2 ] || fail "missing module, '$args': status $status, not 2"
done
[ -f "$work/x.img" ] || fail "the command before the dialog did not run"

# A file of that name that is no shared object: named, with the loader's
# reason, and never passed over for another copy.
echo "not a module" >"$work/alone/folioforge-dialog.so"
status=$(run "$work/alone/folioforge" /makefs site x.img)
grep -qF "Cannot load the dialog module $work/alone/folioforge-dialog.so: " "$work/err" ||
  fail "broken module: stderr was: $(cat "$work/err")"
grep -qF "$work/alone/folioforge-dialog.so: " <(sed 's/^[^:]*: //' "$work/err") ||
  fail "broken module: the loader's reason is missing: $(cat "$work/err")"
[ "$status" -eq 2 ] || fail "broken module: status $status, not 2"

echo "console_without_qt: no Qt in the program; the dialog module is found, or named when missing or broken"
