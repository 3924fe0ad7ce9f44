#!/usr/bin/env bash
# The include check passes on the tree as it is, and fails, naming the file,
# the line and the edge, on copies of the tree with one forbidden include
# injected into one product file.
#
# Usage: include_matrix.sh BUILD_DIR SOURCE_DIR
set -euo pipefail

source_dir=$(cd "$2" && pwd)
check="$source_dir/scripts/check-includes.py"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "include_matrix: FAIL: $*" >&2
  exit 1
}

python3 "$check" "$source_dir" >"$work/out" || fail "the tree itself: $(cat "$work/out")"

# file to inject into | include line | text the report must hold
cases=(
  'devlib/search.cpp|#include "webimage/packer.h"|devlib -> webimage'
  'webimage/packer.cpp|#include "devlib/kst.h"|webimage -> devlib'
  'sim/server.cpp|#include "devlib/kst.h"|sim -> devlib'
  'sim/image_check.cpp|#include "webimage/image_format.h"|sim -> webimage'
  'platform/net.h|#include "devlib/kst.h"|platform -> devlib'
  'app/output.h|#include "gui/dialog_entry.h"|app -> gui'
  'gui/dialog_flows.cpp|#include "app/output.h"|gui -> app'
  'devlib/result.h|#include "../webimage/packer.h"|is not a path from the top'
  'devlib/search.cpp|#include "kst.h"|is not a path from the top'
  'app/program.cpp|#include <unistd.h>|app -> <unistd.h>'
  'devlib/search.cpp|#include <sys/socket.h>|devlib -> <sys/socket.h>'
  'sim/server.cpp|#include <openssl/evp.h>|sim -> <openssl/evp.h>'
  'app/program.cpp|#include <QString>|app -> <QString>'
)
for row in "${cases[@]}"; do
  IFS='|' read -r file line want <<<"$row"
  [ -f "$source_dir/$file" ] || fail "$file is gone: pick another file for this case"
  copy="$work/tree"
  rm -rf "$copy"
  mkdir -p "$copy"
  (cd "$source_dir" && cp -r --parents scripts/include-matrix.txt \
    app devlib gui platform sim webimage $(ls -d session 2>/dev/null) "$copy")
  # After the file's first line, so the edge has a known line number.
  sed -i "1a $line" "$copy/$file"
  status=0
  python3 "$check" "$copy" >"$work/out" 2>&1 || status=$?
  [ "$status" -eq 1 ] || fail "$file with '$line': status $status, not 1"
  grep -qF "$file:2: " "$work/out" || fail "$file with '$line': file and line not named: $(cat "$work/out")"
  grep -qF -- "$want" "$work/out" || fail "$file with '$line': '$want' not named: $(cat "$work/out")"
  [ "$(grep -c ":[0-9]\+: " "$work/out")" -eq 1 ] || fail "$file with '$line': more than the one edge: $(cat "$work/out")"
done

echo "include_matrix: the tree passes; ${#cases[@]} injected edges each fail by name"
