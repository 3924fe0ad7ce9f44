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

run /makefs examples/www "$image"
echo "web image: $(stat -c %s "$image") bytes from $(ls examples/www | wc -l) files"
echo

bash scripts/make-sample-firmware.sh "$out/sample-firmware.rom" 1000 512
echo "sample firmware: $(stat -c %s "$out/sample-firmware.rom") bytes (96-byte header, sections of 1000 and 512 bytes)"
echo

run /combine "$image" "$out/sample-firmware.rom" "$out/firmware-with-web.rom"
echo "firmware with web image: $(stat -c %s "$out/firmware-with-web.rom") bytes; its header:"
od -A d -t x1 -N 112 "$out/firmware-with-web.rom"

# The device job against a simulated module on 127.0.0.1: no root, no
# broadcast, nothing leaves this machine.
sim_dir=$(mktemp -d)
sim_pid=
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -rf "$sim_dir"
}
trap cleanup EXIT
password=demo123
"$build/tavorsim" --bind 127.0.0.1 --password "$password" --store "$sim_dir/module" \
  --log "$sim_dir/module.log" > "$sim_dir/listening" &
sim_pid=$!
for _ in $(seq 50); do [ -s "$sim_dir/listening" ] && break; sleep 0.1; done
echo "simulated module: $(head -n 1 "$sim_dir/listening")"
echo

run /updatefs "$image" 127.0.0.1 "$password"
echo "the module now holds $(stat -c %s "$sim_dir/module/image.bin") bytes;" \
  "$(cmp -s "$image" "$sim_dir/module/image.bin" && echo "identical to" || echo "DIFFERENT from") $image; its files:"
ls -l "$sim_dir/module/files"
echo

run /cleanfs 127.0.0.1 "$password"
echo "the module now holds $(stat -c %s "$sim_dir/module/image.bin") bytes (the empty image);" \
  "files: $(ls "$sim_dir/module/files" | wc -l)"
