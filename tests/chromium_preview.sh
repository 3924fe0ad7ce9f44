#!/usr/bin/env bash
# The simulator's pages as a person sees them: the sample site packed,
# uploaded into tavorsim with /updatefs and opened in headless Chromium,
# which runs the page's script; then a changed site uploaded over it and
# opened again. Everything runs in a network namespace of its own that holds
# only the loopback interface and goes away with the script.
#
# Usage: chromium_preview.sh BUILD_DIR SOURCE_DIR
# With FF_SCREENSHOT_DIR set, the screenshot of the sample site is kept there
# (FF_SCREENSHOT_DIR=docs bash tests/chromium_preview.sh build .).
set -euo pipefail

fail() {
  echo "chromium_preview: FAIL: $*" >&2
  exit 1
}

build=$(cd "$1" && pwd)
source_dir=$(cd "$2" && pwd)
shots=${FF_SCREENSHOT_DIR:+$(cd "$FF_SCREENSHOT_DIR" && pwd)}

if [ "${3:-}" != inside ]; then
  command -v chromium >/dev/null || fail "chromium is missing (scripts/install-deps.sh installs it)"
  if [ "$(id -u)" -eq 0 ]; then
    exec env FF_SCREENSHOT_DIR="$shots" unshare --net bash "$0" "$build" "$source_dir" inside
  fi
  exec env FF_SCREENSHOT_DIR="$shots" unshare --net --map-root-user bash "$0" "$build" "$source_dir" inside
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
# Chromium keeps caches and crash reports under HOME.
export HOME=$work

password=preview
"$build/tavorsim" --bind 127.0.0.1 --password "$password" --http 0 \
  >"$work/listening" 2>"$work/tavorsim.err" &
sim_pid=$!
for _ in $(seq 100); do [ -s "$work/listening" ] && break; sleep 0.1; done
port=$(sed -n 's/^listening .* http=127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/listening")
[ -n "$port" ] || fail "tavorsim did not say where it serves: $(cat "$work/listening" "$work/tavorsim.err")"
url=http://127.0.0.1:$port/

# Captured output is a pipe: the tool prints its texts and runs no dialog.
upload() {
  local out
  out=$("$build/folioforge" /makefs "$1" "$work/webimage") || fail "/makefs $1: $out"
  out=$("$build/folioforge" /updatefs "$work/webimage" 127.0.0.1 "$password") ||
    fail "/updatefs: $out"
}

browser() {
  timeout -k 5 90 chromium --headless --no-sandbox --disable-gpu --no-first-run \
    --hide-scrollbars --user-data-dir="$work/profile" "$@" 2>>"$work/chromium.log" ||
    fail "chromium $*: status $?; its log ends: $(tail -n 5 "$work/chromium.log")"
}

expect() {  # FILE PATTERN WHAT
  grep -Eq "$2" "$1" || fail "$3: no match for '$2' in: $(head -c 2000 "$1")"
}

# The page's script writes the time it was loaded into the overview.
loaded='<td id="loaded">[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}</td>'

cp -r "$source_dir/examples/www" "$work/site"
upload "$work/site"
browser --dump-dom "$url" >"$work/first.html"
expect "$work/first.html" '<title>Tavorlink module</title>' "first upload, title"
expect "$work/first.html" "$loaded" "first upload, the script's text"
expect "$work/first.html" '<p id="summary" class="note">No setting chosen yet.</p>' "first upload, summary"

browser --window-size=900,700 --screenshot="$work/preview.png" "$url"
[ "$(head -c 8 "$work/preview.png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] ||
  fail "the screenshot is not a PNG"
# The style sheet's colours: the header's band and the page's background.
pixels=$(convert "$work/preview.png" -format '%[hex:p{450,20}] %[hex:p{450,650}]' info:)
[ "$pixels" = "12406B F3F5F8" ] || fail "the screenshot is not the styled page (pixels $pixels)"
if [ -n "$shots" ]; then cp "$work/preview.png" "$shots/preview.png"; fi

# A second upload, with a new title and a script that says so, replaces
# what the browser gets.
sed -i 's|<title>Tavorlink module</title>|<title>Tavorlink module, second image</title>|' \
  "$work/site/index.html"
cat >>"$work/site/script.js" <<'EOF'
document.addEventListener("DOMContentLoaded", () => {
  document.getElementById("summary").textContent = "Second image loaded.";
});
EOF
upload "$work/site"
browser --dump-dom "$url" >"$work/second.html"
expect "$work/second.html" '<title>Tavorlink module, second image</title>' "second upload, title"
expect "$work/second.html" '<p id="summary" class="note">Second image loaded.</p>' \
  "second upload, the new script's text"
expect "$work/second.html" "$loaded" "second upload, the script's time"
echo "chromium_preview: the sample site and its replacement render from $url"
