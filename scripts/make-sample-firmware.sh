#!/usr/bin/env bash
# Writes a small module firmware without a web image: a 96-byte header (a
# 64-byte fixed part and two 16-byte section descriptors) followed by its two
# sections. Only the fields a combiner reads or rewrites carry meaning; the
# rest is a recognisable pattern so a hex dump shows what was kept.
#   make-sample-firmware.sh OUT [SECTION1_LEN] [SECTION2_LEN]
set -euo pipefail
out=$1
l1=${2:-1000}   # not a multiple of 16, so the combiner has to fill it
l2=${3:-512}

# Little-endian 32-bit value as printf escapes.
le32() { printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24 & 255)); }
# n bytes of one value.
fill() { head -c "$1" /dev/zero | tr '\0' "\\$(printf '%03o' "$2")"; }

header=96
total=$((header + l1 + l2))
tmp=$(mktemp "$out.XXXXXX")
trap 'rm -f "$tmp"' EXIT
{
  printf 'TVFW'                           # 0: signature
  printf "$(le32 0x00010003)"             # 4: version 1.3
  printf "$(le32 $total)"                 # 8: firmware length
  printf '\x60\x00\x02\x00'               # 12: header length 96, 14: two sections
  fill 48 0                               # 16..63: rest of the fixed part
  printf "$(le32 1)$(le32 $header)$(le32 $l1)$(le32 0)"             # 64: section 1
  printf "$(le32 2)$(le32 $((header + l1)))$(le32 $l2)$(le32 0)"    # 80: section 2
  fill "$l1" 0x11                         # section 1
  fill "$l2" 0x22                         # section 2
} > "$tmp"
size=$(stat -c %s "$tmp")
[ "$size" -eq "$total" ] || { echo "make-sample-firmware: wrote $size bytes, wanted $total" >&2; exit 1; }
mv "$tmp" "$out"
trap - EXIT
