#!/usr/bin/env bash
# Shows the Windows dialog under Wine on a virtual X display and saves its
# window as PNG files:
#   docs/dialog-windows.png         as it opens
#   docs/dialog-windows-image.png   after Create Web Image on the sample site
#   docs/dialog-windows-upload.png  after Upload Image into the Windows simulator
# and checks that the simulator then holds the image the dialog made.
#   screenshot-windows-dialog.sh WIN_BUILD [OUT_DIR]
# Runs in a network namespace of its own with a private Wine prefix, like
# the tests, and removes both on every exit.
set -euo pipefail
win=$(cd "$1" && pwd)
src=$(cd "$(dirname "$0")/.." && pwd)
out=${2:-$src/docs}
mkdir -p "$out"
out=$(cd "$out" && pwd)
[ "$(id -u)" -eq 0 ] || { echo "screenshot-windows-dialog: needs root for its network namespace" >&2; exit 1; }

display=:$((90 + $$ % 100))
# shellcheck source=scripts/wine-namespace.sh
source "$src/scripts/wine-namespace.sh"
wine_namespace winshot DISPLAY="$display"

exec_ns Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 1 50); do in_ns xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
in_ns wineboot -i >/dev/null 2>&1
# Windows draws the dialog in PMingLiU (新細明體), which Wine does not have;
# DejaVu Sans, the font of the Linux dialog's screenshot, stands in, so the
# two pictures compare. Without a window manager Wine draws the caption and
# frame itself.
in_ns wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v PMingLiU /d 'DejaVu Sans' /f >/dev/null 2>&1
in_ns wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
in_ns wineserver -w

cp -r "$src/examples/www" "$tmp/www"
cd "$tmp"
# A command without anyone reading its output: it runs, then the dialog opens.
exec_ns wine "$win/folioforge.exe" /search >/dev/null 2>&1 </dev/null &
pids+=($!)
window=
for _ in $(seq 1 200); do
  window=$(in_ns xdotool search --name '^TLX GUI Ver 1.0$' 2>/dev/null | head -1 || true)
  [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || { echo "screenshot-windows-dialog: the dialog did not open" >&2; exit 1; }
sleep 1
in_ns import -window "$window" "$out/dialog-windows.png"
echo "screenshot-windows-dialog: $out/dialog-windows.png"

# The File path field, then Create Web Image: the packer runs in the dialog.
in_ns xdotool windowactivate --sync "$window" >/dev/null 2>&1 || true
in_ns xdotool key --window "$window" Tab Tab Tab Tab Tab Tab Tab Tab >/dev/null
in_ns xdotool type --window "$window" --delay 20 'www'
in_ns xdotool key --window "$window" shift+Tab shift+Tab shift+Tab shift+Tab shift+Tab shift+Tab shift+Tab shift+Tab
in_ns xdotool key --window "$window" Tab Tab Tab Tab space >/dev/null
sleep 2
in_ns import -window "$window" "$out/dialog-windows-image.png"
echo "screenshot-windows-dialog: $out/dialog-windows-image.png"
[ -s "$tmp/webimage" ] || { echo "screenshot-windows-dialog: Create Web Image made no image" >&2; exit 1; }

# Upload Image into the Windows simulator on 127.0.0.1: address, password,
# and the working directory (where Create Web Image put "webimage") as the
# File path. Focus is back on Create Web Image.
mkdir -p "$tmp/store"
exec_ns wine "$win/tavorsim.exe" --bind 127.0.0.1 --password secret --store "$tmp/store" --no-http \
  >"$tmp/sim.out" 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do grep -q listening "$tmp/sim.out" && break; sleep 0.1; done
keys() { in_ns xdotool key --window "$window" --delay 30 "$@" >/dev/null; }
keys shift+Tab shift+Tab shift+Tab                  # the address control
in_ns xdotool type --window "$window" --delay 30 '127.0.0.1'
keys Tab Tab                                        # the password
in_ns xdotool type --window "$window" --delay 30 'secret'
keys Tab Tab Tab Tab Tab End BackSpace BackSpace BackSpace period   # File path: "."
keys shift+Tab shift+Tab shift+Tab space            # Upload Image
# A module of a known model is announced in a message box of its own.
found=
for _ in $(seq 1 100); do
  found=$(in_ns xdotool search --name '^Success$' 2>/dev/null | head -1 || true)
  [ -n "$found" ] && break
  sleep 0.1
done
[ -n "$found" ] || { echo "screenshot-windows-dialog: no module was announced" >&2; exit 1; }
sleep 0.5
in_ns xdotool windowactivate --sync "$found" >/dev/null 2>&1 || true
in_ns xdotool key Return >/dev/null
for _ in $(seq 1 100); do cmp -s "$tmp/store/image.bin" "$tmp/webimage" && break; sleep 0.1; done
sleep 1
in_ns import -window "$window" "$out/dialog-windows-upload.png"
echo "screenshot-windows-dialog: $out/dialog-windows-upload.png"
cmp -s "$tmp/store/image.bin" "$tmp/webimage" ||
  { echo "screenshot-windows-dialog: the simulator does not hold the uploaded image" >&2; exit 1; }
echo "screenshot-windows-dialog: the simulator holds the image the dialog made and uploaded"
