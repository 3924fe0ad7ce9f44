#!/usr/bin/env bash
# The examples as their users build and run them: the library installed into
# a scratch prefix with cmake --install, the C example compiled against that
# prefix's kst.pc, and both the C and the Python example finding tavorsim on
# 127.0.0.1 and uploading an image into it, or naming the step that failed.
# Everything runs in a network namespace of its own that holds only the
# loopback interface and goes away with the script.
#
# Usage: examples.sh BUILD_DIR SOURCE_DIR
set -euo pipefail

fail() {
  echo "examples: FAIL: $*" >&2
  exit 1
}

build=$(cd "$1" && pwd)
source_dir=$(cd "$2" && pwd)

if [ "${3:-}" != inside ]; then
  if [ "$(id -u)" -eq 0 ]; then exec unshare --net bash "$0" "$build" "$source_dir" inside; fi
  exec unshare --net --map-root-user bash "$0" "$build" "$source_dir" inside
fi
ip link set lo up
[ "$(ip -o link show | wc -l)" -eq 1 ] || fail "not in a private network namespace"

work=$(mktemp -d)
sim_pid=
cleanup() {
  if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# The installed layout, as a user of the library gets it.
prefix=$work/prefix
for component in library development; do
  cmake --install "$build" --prefix "$prefix" --component "$component" >"$work/install.log" ||
    fail "cmake --install --component $component: $(cat "$work/install.log")"
done
pc=$(find "$prefix" -name kst.pc)
[ -n "$pc" ] || fail "no kst.pc under $prefix"
export PKG_CONFIG_PATH=${pc%/kst.pc}
[ "$(pkg-config --variable=prefix kst)" = "$prefix" ] ||
  fail "kst.pc names prefix $(pkg-config --variable=prefix kst), not $prefix"
cc -std=c11 -Wall -Wextra -Wpedantic -Werror "$source_dir/examples/c/find_and_upload.c" \
  $(pkg-config --cflags --libs kst) -o "$work/find_and_upload" 2>"$work/cc.log" ||
  fail "the C example does not build against $pc: $(cat "$work/cc.log")"
libdir=$(pkg-config --variable=libdir kst)
export LD_LIBRARY_PATH=$libdir
# A sanitizer build's library needs the sanitizer's runtime loaded before
# anything else; a program or interpreter built without it gets it preloaded.
sanitized=()
if readelf -d "$libdir/libkst.so.1" | grep -q 'NEEDED.*libasan'; then
  sanitized=(env "LD_PRELOAD=$(cc -print-file-name=libasan.so)" ASAN_OPTIONS=detect_leaks=0)
fi
ldd "$work/find_and_upload" | grep -qF "libkst.so.1 => $libdir/libkst.so.1" ||
  fail "the C example does not load the installed library: $(ldd "$work/find_and_upload")"

password=example
"$build/tavorsim" --bind 127.0.0.1 --password "$password" --store "$work/store" --no-http \
  >"$work/listening" 2>"$work/tavorsim.err" &
sim_pid=$!
for _ in $(seq 100); do [ -s "$work/listening" ] && break; sleep 0.1; done
grep -q '^listening ' "$work/listening" ||
  fail "tavorsim did not start: $(cat "$work/listening" "$work/tavorsim.err")"

# Two different images, so each upload shows in the module's store.
mkdir "$work/second"
echo "<p>second</p>" >"$work/second/index.htm"
# Output to a file: the tool prints its texts there and shows no dialog.
for site in "$source_dir/examples/www|first" "$work/second|second"; do
  "$build/folioforge" /makefs "${site%|*}" "$work/${site#*|}.img" >"$work/makefs.out" ||
    fail "/makefs ${site%|*}: $(cat "$work/makefs.out")"
done

c_example() { "${sanitized[@]}" "$work/find_and_upload" "$@"; }
python_example() { "${sanitized[@]}" python3 "$source_dir/examples/python/find_and_upload.py" "$@"; }

# example | image
uploads=(
  "c_example|first.img"
  "python_example|second.img"
  "c_example|second.img"
  "python_example|first.img"
)
for u in "${uploads[@]}"; do
  example=${u%%|*}
  image=$work/${u#*|}
  status=0
  $example 127.0.0.1 "$image" "$password" >"$work/out" 2>"$work/err" || status=$?
  [ "$status" -eq 0 ] || fail "$example uploading $image: status $status: $(cat "$work/out" "$work/err")"
  grep -q '^found model [0-9]*, MAC [0-9A-F:]*, address 127\.0\.0\.1$' "$work/out" ||
    fail "$example did not report the module: $(cat "$work/out")"
  grep -qxF "uploaded $image" "$work/out" || fail "$example: no upload line: $(cat "$work/out")"
  cmp -s "$image" "$work/store/image.bin" || fail "$example: the module does not hold $image"
done

# Failures name the step and the result in the library's words.
# example | arguments | status | stderr
failures=(
  "c_example|127.0.0.1 $work/first.img wrong|1|find_and_upload: login: failed (refused, or an unexpected answer) (-1)"
  "python_example|127.0.0.1 $work/first.img wrong|1|find_and_upload: login: failed (refused, or an unexpected answer) (-1)"
  "c_example|127.0.0.1 $work/missing.img $password|1|find_and_upload: upload: cannot open the image file (-6)"
  "python_example|127.0.0.1 $work/missing.img $password|1|find_and_upload: upload: cannot open the image file (-6)"
  "python_example|127.0.0.2 $work/first.img $password|1|find_and_upload: search: no answer in time (-2)"
  "c_example|127.0.0.2 $work/first.img $password|1|find_and_upload: search: no answer in time (-2)"
  "c_example|not-an-address $work/first.img|2|find_and_upload: not an IPv4 address: not-an-address"
)
for f in "${failures[@]}"; do
  IFS='|' read -r example arguments want_status want_err <<<"$f"
  status=0
  # shellcheck disable=SC2086
  $example $arguments >"$work/out" 2>"$work/err" || status=$?
  [ "$status" -eq "$want_status" ] ||
    fail "$example $arguments: status $status, not $want_status: $(cat "$work/err")"
  grep -qxF "$want_err" "$work/err" || fail "$example $arguments: stderr was: $(cat "$work/err")"
done
echo "examples: the C example builds against the installed kst.pc; both examples upload and name failures"
