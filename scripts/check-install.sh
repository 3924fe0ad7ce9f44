#!/usr/bin/env bash
# The packages as a user gets them: built with CPack, checked with dpkg-deb,
# installed on this machine with dpkg -i, used from the installed files only,
# then purged, leaving nothing behind. The machine is put back on every exit
# path; packages of these names that are already installed stop the check
# before it changes anything.
#
# Usage: check-install.sh BUILD_DIR   (as root; make check-install)
set -euo pipefail

fail() {
  echo "check-install: FAIL: $*" >&2
  exit 1
}

build=$(cd "$1" && pwd)
[ "$(id -u)" -eq 0 ] || fail "needs root to install the packages with dpkg -i"

# Install order; removal runs the other way.
packages=(libkst1 libkst-dev folioforge folioforge-dialog tavorsim)
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q ' installed$'; }
known() { dpkg-query -W "$1" >/dev/null 2>&1; }
for p in "${packages[@]}"; do
  ! known "$p" || fail "$p is already known to dpkg; purge it first (dpkg -P $p)"
done

work=$(mktemp -d)
cleanup() {
  local status=$?
  local present=()
  for ((i = ${#packages[@]} - 1; i >= 0; i--)); do
    if known "${packages[i]}"; then present+=("${packages[i]}"); fi
  done
  if [ ${#present[@]} -gt 0 ]; then dpkg -P "${present[@]}" >/dev/null 2>&1 || true; fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

deb() {  # PACKAGE -> its file in the build tree
  local f
  for f in "$build"/"$1"_*.deb; do
    [ -f "$f" ] && [ "$(dpkg-deb -f "$f" Package)" = "$1" ] && { echo "$f"; return; }
  done
  fail "no package $1 in $build (make package)"
}

# What each package declares: the console tool pulls in no GUI toolkit, the
# dialog depends on the console tool of its own version.
version=$(dpkg-deb -f "$(deb folioforge)" Version)
depends() { dpkg-deb -f "$(deb "$1")" Depends; }
for p in folioforge tavorsim libkst1 libkst-dev; do
  if depends "$p" | grep -qi 'qt'; then fail "$p depends on Qt: $(depends "$p")"; fi
done
depends folioforge-dialog | grep -q "folioforge (= $version)" ||
  fail "folioforge-dialog does not depend on folioforge (= $version): $(depends folioforge-dialog)"
depends folioforge-dialog | grep -qi 'libqt6widgets' ||
  fail "folioforge-dialog does not name Qt's widgets: $(depends folioforge-dialog)"
depends libkst-dev | grep -q "libkst1 (= $version)" ||
  fail "libkst-dev does not depend on libkst1 (= $version): $(depends libkst-dev)"
for p in folioforge libkst1; do
  depends "$p" | grep -q 'libnl-route-3' || fail "$p does not name libnl-route-3: $(depends "$p")"
done

debs=()
for p in "${packages[@]}"; do debs+=("$(deb "$p")"); done
dpkg -i "${debs[@]}" >"$work/dpkg.log" 2>&1 || fail "dpkg -i: $(cat "$work/dpkg.log")"

# Only the installed files from here on: a clean PATH, and out of the tree.
export PATH=/usr/sbin:/usr/bin:/sbin:/bin
cd "$work"
[ "$(command -v folioforge)" = /usr/bin/folioforge ] || fail "folioforge is not in /usr/bin"
[ "$(command -v tavorsim)" = /usr/bin/tavorsim ] || fail "tavorsim is not in /usr/bin"
folioforge --version | grep -q "$version" || fail "folioforge --version: $(folioforge --version)"
tavorsim --version | grep -q "$version" || fail "tavorsim --version: $(tavorsim --version)"

mkdir site
echo "<p>installed</p>" >site/index.htm
out=$(folioforge /makefs site webimage) || fail "folioforge /makefs: $out"
[[ $out == *"pack file success!" ]] || fail "folioforge /makefs: $out"
out=$(folioforge /verify webimage) || fail "the installed program's image does not verify: $out"

for page in folioforge tavorsim; do
  where=$(man -w "$page") || fail "man -w $page finds no page"
  [[ $where == /usr/share/man/man1/$page.1* ]] || fail "man -w $page: $where"
done

for program in folioforge tavorsim; do
  file=/usr/share/bash-completion/completions/$program
  bash -c 'source "$1" && complete -p "$2"' _ "$file" "$program" >/dev/null ||
    fail "sourcing $file sets no completion for $program"
done

# The library is on the default search paths: nothing but -lkst.
[[ $(pkg-config --libs kst) =~ ^-lkst\ *$ ]] || fail "pkg-config --libs kst: $(pkg-config --libs kst 2>&1)"
[ "$(pkg-config --modversion kst)" = "$version" ] || fail "pkg-config --modversion kst"
cat >use.c <<'C'
#include <kst.h>
#include <stdio.h>
int main(void) { puts(kst_ResultText(KST_TIMEOUT)); return 0; }
C
# shellcheck disable=SC2046
cc use.c $(pkg-config --cflags --libs kst) -o use 2>cc.log || fail "cc with kst.pc: $(cat cc.log)"
[ "$(./use)" = "no answer in time" ] || fail "a program linked with -lkst does not run"
ldd ./use | grep -Eq 'libkst.so.1 => (/usr)?/lib/' || fail "libkst.so.1 is not found where it is installed: $(ldd ./use)"

# Started as a desktop launcher starts it (no terminal, output to /dev/null,
# no display): the installed program finds the installed dialog module,
# which then reports that there is no display.
status=0
setsid env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM folioforge /makefs site x.img \
  </dev/null >/dev/null 2>launcher.err || status=$?
grep -q "^No display to show the dialog on" launcher.err ||
  fail "the installed dialog module was not used: $(cat launcher.err)"
[ "$status" -eq 2 ] || fail "launcher start: status $status, not 2"
if ldd /usr/bin/folioforge | grep -i qt; then fail "the installed folioforge loads Qt"; fi

[ -f /usr/share/applications/folioforge.desktop ] || fail "no desktop entry"
grep -qx 'Icon=folioforge' /usr/share/applications/folioforge.desktop || fail "desktop entry icon"
[ -f /usr/share/icons/hicolor/48x48/apps/folioforge.png ] || fail "no 48x48 icon"

# Removal leaves nothing: no package known to dpkg, none of their files.
files=()
for p in "${packages[@]}"; do mapfile -t -O "${#files[@]}" files < <(dpkg -L "$p"); done
removal=()
for ((i = ${#packages[@]} - 1; i >= 0; i--)); do removal+=("${packages[i]}"); done
dpkg -P "${removal[@]}" >"$work/dpkg.log" 2>&1 || fail "dpkg -P: $(cat "$work/dpkg.log")"
for p in "${packages[@]}"; do ! known "$p" || fail "$p is still known to dpkg after dpkg -P"; done
for f in "${files[@]}"; do
  # Shared directories (/usr, /usr/share/man/man1, ...) stay; every file goes.
  if [ -e "$f" ] && [ ! -d "$f" ]; then fail "left behind after removal: $f"; fi
done
for d in /usr/lib/*/folioforge /usr/lib/folioforge; do
  [ ! -e "$d" ] || fail "left behind after removal: $d"
done
if ldconfig -p | grep -q libkst; then fail "libkst is still in the loader's cache"; fi
echo "check-install: packages install, work from the installed files and purge cleanly"
