#!/usr/bin/env bash
# The tool's main job on the sample site: pack examples/www into a web image,
# merge that image into a generated firmware, then upload it into a simulated
# module and clean the module again. Prints what the tool prints (banner,
# messages, result line) and what it produced.
set -euo pipefail
build=${1:-build}
cd "$(dirname "$0")/.."
tool=$build/folioforge
out=$build/demo
mkdir -p "$out"
image=$build/webimage

source scripts/demo-run.sh

run /makefs examples/www "$image"
echo "web image: $(stat -c %s "$image") bytes from $(ls examples/www | wc -l) files"
echo

bash scripts/make-sample-firmware.sh "$out/sample-firmware.rom" 1000 512
echo "sample firmware: $(stat -c %s "$out/sample-firmware.rom") bytes (96-byte header, sections of 1000 and 512 bytes)"
echo

run /combine "$image" "$out/sample-firmware.rom" "$out/firmware-with-web.rom"
echo "firmware with web image: $(stat -c %s "$out/firmware-with-web.rom") bytes; its header:"
od -A d -t x1 -N 112 "$out/firmware-with-web.rom"

# The device job runs in a network namespace of its own that holds only the
# loopback interface: the library answers from every host address, and there
# the only one is 127.0.0.1, so nothing is sent to or from a real interface.
if [ "$(id -u)" -eq 0 ]; then
  unshare --net bash scripts/demo-module.sh "$build" "$image"
elif unshare --net --map-root-user true 2>/dev/null; then
  unshare --net --map-root-user bash scripts/demo-module.sh "$build" "$image"
else
  echo "(skipping the upload into a simulated module: no private network namespace here)"
fi
echo
bash scripts/demo-preview.sh "$build" "$image"
