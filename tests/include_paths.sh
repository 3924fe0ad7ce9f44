#!/usr/bin/env bash
# The compiler itself holds each library to its layer: compiled with a
# library's own flags (from the build's compile_commands.json), an include
# of a folder it may use compiles and one of a folder it may not is not found.
#
# Usage: include_paths.sh BUILD_DIR SOURCE_DIR
set -euo pipefail

build=$(cd "$1" && pwd)
source_dir=$(cd "$2" && pwd)
work=$(mktemp -d)
probe=""
trap 'rm -rf "$work"; [ -z "$probe" ] || rm -f "$probe"' EXIT

fail() {
  echo "include_paths: FAIL: $*" >&2
  exit 1
}

# folder | header | compiles (yes/no)
cases=(
  'platform|platform/bytes.h|yes'
  'platform|devlib/kst.h|no'
  'devlib|platform/net.h|yes'
  'devlib|webimage/packer.h|no'
  'webimage|platform/files.h|yes'
  'webimage|devlib/kst.h|no'
  'sim|platform/md5.h|yes'
  'sim|devlib/kst.h|no'
  'sim|webimage/image_format.h|no'
  'app|devlib/kst.h|yes'
  'app|webimage/packer.h|yes'
  'app|gui/dialog_entry.h|no'
  'app|sim/options.h|no'
  'gui|devlib/kst.h|yes'
  'gui|app/output.h|no'
)

# The compile command of one source of the folder, with that source replaced
# by $2 and the output dropped; the probe sits in the folder itself, as its
# own sources do, so the look-up beside the including file is the real one.
command_for() {
  python3 - "$build/compile_commands.json" "$source_dir/$1/" "$2" <<'PY'
import json, shlex, sys
db, folder, probe = sys.argv[1:]
for entry in json.load(open(db)):
    if entry["file"].startswith(folder) and entry["file"].endswith(".cpp"):
        args = shlex.split(entry["command"])
        out = []
        skip = False
        for a in args:
            if skip:
                skip = False
                continue
            if a in ("-o", "-c", "-MF", "-MT"):
                skip = a != "-c"
                continue
            if a == entry["file"] or a.startswith("-MD") or a.startswith("-MMD"):
                continue
            out.append(a)
        print(shlex.join(out + ["-fsyntax-only", probe]))
        break
PY
}

for row in "${cases[@]}"; do
  IFS='|' read -r folder header expect <<<"$row"
  probe="$source_dir/$folder/.include_probe_$$.cpp"
  printf '#include "%s"\n' "$header" >"$probe"
  cmd=$(command_for "$folder" "$probe")
  [ -n "$cmd" ] || fail "no compile command for a source of $folder/"
  status=0
  (cd "$build" && eval "$cmd") >"$work/out" 2>&1 || status=$?
  rm -f "$probe"
  probe=""
  if [ "$expect" = yes ]; then
    [ "$status" -eq 0 ] || fail "$folder cannot include $header: $(cat "$work/out")"
  else
    [ "$status" -ne 0 ] || fail "$folder can include $header"
    grep -q "$header: No such file" "$work/out" || fail "$folder including $header: $(cat "$work/out")"
  fi
done

echo "include_paths: ${#cases[@]} includes compile or are not found as the layering says"
