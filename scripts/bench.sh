#!/usr/bin/env bash
# Runs every benchmark program. Each prints its own ratios against a baseline
# (tar, cat, a raw socket copy) measured in the same run.
set -euo pipefail
build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
status=0
for b in "$build"/bench/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  FF_SOURCE_DIR="$root" FF_BUILD_DIR="$build" "$b" || status=1
done
exit $status
