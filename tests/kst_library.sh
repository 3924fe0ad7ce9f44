#!/usr/bin/env bash
# libkst.so as other programs see it: its SONAME, only the kst_ functions of
# kst.h exported (every one of them), and kst.h usable from plain C.
#
# Usage: kst_library.sh BUILD_DIR SOURCE_DIR
set -euo pipefail

fail() {
  echo "kst_library: FAIL: $*" >&2
  exit 1
}

build=$(cd "$1" && pwd)
source_dir=$(cd "$2" && pwd)
library=$build/libkst.so.1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

[ -f "$library" ] || fail "$library was not built"
# A sanitizer build's library needs the sanitizer's runtime loaded before
# anything else; a program or interpreter built without it gets it preloaded.
sanitized=()
if readelf -d "$library" | grep -q 'NEEDED.*libasan'; then
  sanitized=(env "LD_PRELOAD=$(cc -print-file-name=libasan.so)" ASAN_OPTIONS=detect_leaks=0)
fi
soname=$(readelf -d "$library" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = libkst.so.1 ] || fail "SONAME is '$soname', not libkst.so.1"
[ "$(readlink "$build/libkst.so")" = libkst.so.1 ] || fail "libkst.so does not link to libkst.so.1"

# Every symbol the library defines for others, functions and data alike.
nm -D --defined-only "$library" | awk '$2 != "A" { print $3 }' | sed 's/@.*//' | sort >"$work/exported"
others=$(grep -v '^kst_' "$work/exported" || true)
[ -z "$others" ] || fail "exports beyond the kst_ functions: $(echo $others)"
# Every function kst.h declares is there.
grep -o '\bkst_[A-Za-z]*(' "$source_dir/devlib/kst.h" | tr -d '(' | sort -u >"$work/declared"
missing=$(comm -23 "$work/declared" "$work/exported")
[ -z "$missing" ] || fail "declared in kst.h but not exported: $(echo $missing)"
undeclared=$(comm -13 "$work/declared" "$work/exported")
[ -z "$undeclared" ] || fail "exported but not declared in kst.h: $(echo $undeclared)"

# The header compiles as C on its own, and a C program links and calls it.
cat >"$work/use.c" <<'C'
#include <kst.h>
#include <stdio.h>
int main(void) {
    DeviceRecord record = {0};
    (void)record;
    puts(kst_ResultText(KST_NOT_LOGGED_IN));
    return 0;
}
C
for std in c99 c11; do
  cc -std=$std -Wall -Wextra -Wpedantic -Werror -I"$source_dir/devlib" "$work/use.c" \
    -L"$build" -lkst -o "$work/use" 2>"$work/cc.log" || fail "-std=$std: $(cat "$work/cc.log")"
  [ "$(LD_LIBRARY_PATH=$build "${sanitized[@]}" "$work/use")" = "not logged in" ] || fail "-std=$std: the call failed"
done
echo "kst_library: libkst.so.1 exports exactly the kst_ functions of kst.h"
