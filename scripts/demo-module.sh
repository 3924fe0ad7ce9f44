#!/usr/bin/env bash
# Uploads the packed sample into a simulated module on 127.0.0.1 and cleans
# the module again. Run by demo.sh inside a private network namespace.
set -euo pipefail
build=$1
image=$2
tool=$build/folioforge
ip link set lo up

source scripts/demo-run.sh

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
