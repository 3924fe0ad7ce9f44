#!/usr/bin/env bash
# The tool's offline job on the sample site: pack examples/www into a web
# image, then merge that image into a generated firmware. Prints what the
# tool prints (banner, messages, result line) and what it produced.
set -euo pipefail
build=${1:-build}
cd "$(dirname "$0")/.."
tool=$build/folioforge
# Outputs go to their own directory: build/webimage is the build tree of webimage/.
out=$build/demo
mkdir -p "$out"

# Runs the tool with its output in a pipe (so it prints its banner and exact
# texts) and ends its result line, which the tool leaves without a newline.
run() {
  echo "\$ $tool $*"
  local out status=0
  out=$("$tool" "$@") || status=$?
  printf '%s\n' "$out"
  echo "(exit status $status)"
  echo
  return $status
}

run /makefs examples/www "$out/webimage"
echo "web image: $(stat -c %s "$out/webimage") bytes from $(ls examples/www | wc -l) files"
echo

bash scripts/make-sample-firmware.sh "$out/sample-firmware.rom" 1000 512
echo "sample firmware: $(stat -c %s "$out/sample-firmware.rom") bytes (96-byte header, sections of 1000 and 512 bytes)"
echo

run /combine "$out/webimage" "$out/sample-firmware.rom" "$out/firmware-with-web.rom"
echo "firmware with web image: $(stat -c %s "$out/firmware-with-web.rom") bytes; its header:"
od -A d -t x1 -N 112 "$out/firmware-with-web.rom"
