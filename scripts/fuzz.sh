#!/usr/bin/env bash
# Runs each libFuzzer target for a bounded time, starting from its seed corpus
# (fuzz/corpus/<target>/), with new inputs kept in a scratch copy.
set -euo pipefail
build=${1:-build-fuzz}
seconds=${2:-30}
root=$(cd "$(dirname "$0")/.." && pwd)
status=0
for f in "$build"/fuzz/fuzz_*; do
  [ -x "$f" ] || continue
  name=$(basename "$f")
  work=$(mktemp -d)
  [ -d "$root/fuzz/corpus/$name" ] && cp -r "$root/fuzz/corpus/$name/." "$work/"
  echo "== $name (${seconds}s)"
  "$f" -max_total_time="$seconds" -print_final_stats=1 "$work" || status=1
  rm -rf "$work"
done
exit $status
