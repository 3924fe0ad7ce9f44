#!/usr/bin/env bash
# Runs every libFuzzer target until it reaches FUZZ_LONG_RUNS executions or
# FUZZ_LONG_SECONDS seconds, whichever comes first, starting from the corpus
# in the tree (fuzz/corpus/<target>/), then prints one table row per target.
# New inputs go to a scratch copy; crashes are kept in the build tree.
set -euo pipefail
build=${1:-build-fuzz}
runs=${FUZZ_LONG_RUNS:-10000000}
seconds=${FUZZ_LONG_SECONDS:-1200}
root=$(cd "$(dirname "$0")/.." && pwd)
artifacts="$build/fuzz-artifacts"
mkdir -p "$artifacts"
rows=()
status=0
for f in "$build"/fuzz/fuzz_*; do
  [ -x "$f" ] || continue
  name=$(basename "$f")
  work=$(mktemp -d)
  [ -d "$root/fuzz/corpus/$name" ] && cp -r "$root/fuzz/corpus/$name/." "$work/"
  log="$artifacts/$name.log"
  echo "== $name (up to $runs runs or ${seconds}s)" >&2
  start=$(date +%s)
  crashes=0
  "$f" -runs="$runs" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$artifacts/$name-" "$work" >"$log" 2>&1 || { crashes=1; status=1; }
  elapsed=$(( $(date +%s) - start ))
  rm -rf "$work"
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  [ "$elapsed" -gt 0 ] || elapsed=1
  rows+=("$(printf '| %-20s | %10s | %8s | %8s | %7s |' "$name" "${execs:-?}" \
    "$(( ${execs:-0} / elapsed ))" "${cov:-?}" "$crashes")")
done
printf '| %-20s | %10s | %8s | %8s | %7s |\n' target execs exec/s coverage crashes
printf '|%s|%s|%s|%s|%s|\n' "----------------------" "------------" "----------" "----------" "---------"
printf '%s\n' "${rows[@]}"
exit $status
