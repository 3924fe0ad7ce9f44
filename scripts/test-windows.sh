#!/usr/bin/env bash
# The Windows build under Wine: its unit tests, then the console program
# beside the Linux one on a table of command lines (standard output and exit
# status byte for byte), images and firmware compared with the Linux build's,
# and an upload to the Windows simulator.
#   test-windows.sh WIN_BUILD LINUX_BUILD
# Everything runs in a network namespace of its own that holds only the
# loopback interface. The wineserver is started inside it with a private
# prefix: Wine's sockets are made by the wineserver, so a server started
# outside would put them in the host's namespace. Namespace, prefix and
# processes go on every exit.
set -euo pipefail
win=$(cd "$1" && pwd)
lin=$(cd "$2" && pwd)
src=$(cd "$(dirname "$0")/.." && pwd)

for f in folioforge.exe tavorsim.exe unit_tests.exe seam_tests.exe find_and_upload.exe kst.dll \
         kst.lib libkst.dll.a folioforge-dialog.dll; do
  [ -f "$win/$f" ] || { echo "test-windows: $win/$f is missing (make windows)" >&2; exit 1; }
done
[ -x "$lin/folioforge" ] || { echo "test-windows: $lin/folioforge is missing (make build)" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || { echo "test-windows: needs root for its network namespace" >&2; exit 1; }

# Headless (no display), and the fixed build time the Linux runs use.
# shellcheck source=scripts/wine-namespace.sh
source "$src/scripts/wine-namespace.sh"
wine_namespace win -u DISPLAY SOURCE_DATE_EPOCH=1700000000

# Debian's wine starts the 64-bit loader for a 64-bit program.
wine_cmd=$(command -v wine)

start=$(date +%s%N)
in_ns wineboot -i >/dev/null 2>&1
in_ns wineserver -w 2>/dev/null || true
# Keeps the server up between the runs below instead of one start each.
in_ns wineserver -p 2>/dev/null || true
boot_ms=$((($(date +%s%N) - start) / 1000000))
echo "test-windows: Wine prefix ready in $((boot_ms / 1000)).$((boot_ms % 1000 / 100)) s"

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

# ---- unit tests ----
for suite in unit_tests seam_tests; do
  if in_ns "$wine_cmd" "$win/$suite.exe" --gtest_brief=1 >"$tmp/$suite.log" 2>&1; then
    pass "$suite ($(grep -o '[0-9]* tests\? from [0-9]* test suites\? ran' "$tmp/$suite.log" | head -1))"
  else
    cat "$tmp/$suite.log" >&2
    fail "$suite"
  fi
done

# ---- what the DLLs export: kst.h's functions, the dialog's two entries ----
exports() {
  x86_64-w64-mingw32-objdump -p "$1" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
    sed -n 's/^[[:space:]]*\[ *[0-9]*\] //p' | sort
}
declared=$(grep -o 'kst_[A-Za-z0-9_]*(' "$src/devlib/kst.h" | tr -d '(' | sort -u)
if [ "$(exports "$win/kst.dll")" = "$declared" ]; then
  pass "kst.dll exports the $(echo "$declared" | wc -l) functions of kst.h and nothing else"
else
  fail "kst.dll exports differ from kst.h"; diff <(exports "$win/kst.dll") <(echo "$declared") >&2 || true
fi
if [ "$(exports "$win/folioforge-dialog.dll" | tr '\n' ' ')" = \
     "ff_dialog_console_mode_message ff_dialog_run_main " ]; then
  pass "folioforge-dialog.dll exports its two entries only"
else
  fail "folioforge-dialog.dll exports: $(exports "$win/folioforge-dialog.dll" | tr '\n' ' ')"
fi

# ---- the same inputs for both builds, with fixed times ----
work=$tmp/work
mkdir -p "$work"
cp -r "$src/examples/www" "$work/www"
find "$work/www" -exec touch -h -d '2020-02-02 12:00:00 UTC' {} +
bash "$src/scripts/make-sample-firmware.sh" "$work/sample.rom"
cd "$work"

# Runs one command line with both programs from $work and compares what a
# caller sees: standard output byte for byte and the exit status, which must
# be the one expected. Words are
# passed as separate arguments; the Windows program gets them joined by
# Wine into one command line, which it splits again by its own rule.
compare() {
  local name=$1 expected=$2; shift 2
  local lo=$tmp/$name.linux wo=$tmp/$name.windows
  set +e
  in_ns "$lin/folioforge" "$@" >"$lo" 2>"$lo.err" </dev/null; local ls=$?
  in_ns "$wine_cmd" "$win/folioforge.exe" "$@" >"$wo" 2>"$wo.err" </dev/null; local ws=$?
  set -e
  if [ "$ls" != "$expected" ] || [ "$ws" != "$expected" ]; then
    fail "$name: exit status linux=$ls windows=$ws, expected $expected"
    cat "$lo.err" "$wo.err" >&2; return
  fi
  if ! cmp -s "$lo" "$wo"; then
    fail "$name: standard output differs"; diff <(od -c "$lo") <(od -c "$wo") | head -20 >&2; return
  fi
  pass "$name (exit $ls)"
}

compare usage 2
compare help 0 /?
compare help-word 0 /help
compare unknown-command 2 /MAKEFS
compare missing-argument 2 /combine only-one
compare version 0 --version
compare missing-directory 1 /makefs no-such-dir img
mkdir linux windows
compare makefs 0 /makefs www image
# The two runs wrote the same name one after the other; each build's image
# is made again into a directory of its own for the byte comparison.
set +e
in_ns "$lin/folioforge" /makefs www linux/webimage >/dev/null 2>&1
in_ns "$wine_cmd" "$win/folioforge.exe" /makefs www windows/webimage >/dev/null 2>&1
in_ns "$lin/folioforge" /combine linux/webimage sample.rom linux/firmware.rom >/dev/null 2>&1
in_ns "$wine_cmd" "$win/folioforge.exe" /combine windows/webimage sample.rom windows/firmware.rom >/dev/null 2>&1
set -e
for f in webimage firmware.rom; do
  if [ -s "linux/$f" ] && cmp -s "linux/$f" "windows/$f"; then
    pass "$f byte-identical ($(stat -c %s "linux/$f") bytes)"
  else
    fail "$f differs between the builds (or is missing)"
  fi
done
compare combine 0 /combine linux/webimage sample.rom combined.rom
compare combine-missing-image 1 /combine no-such-image sample.rom out.rom
# A trailing separator is dropped: the same image as without it.
compare makefs-trailing-slash 0 /makefs www/ image2

# Quotes have no meaning: Wine passes the argument "my image" quoted in the
# command line, and the program splits it at the space into '"my' and
# 'image"', each keeping its quote, as the Linux program gets them as words.
set +e
in_ns "$lin/folioforge" /combine '"my' 'image"' sample.rom >"$tmp/quoted.linux" 2>"$tmp/quoted.linux.err"
ls=$?
in_ns "$wine_cmd" "$win/folioforge.exe" /combine "my image" sample.rom out.rom \
  >"$tmp/quoted.windows" 2>"$tmp/quoted.windows.err"
ws=$?
set -e
if [ "$ls" = 1 ] && [ "$ws" = 1 ] && cmp -s "$tmp/quoted.linux" "$tmp/quoted.windows" &&
   grep -q 'image"' "$tmp/quoted.windows.err"; then
  pass "quoted words are split at the space and keep their quotes"
else
  fail "quoted words: exit linux=$ls windows=$ws"; cat "$tmp/quoted.windows.err" >&2
fi

# ---- the device commands against the Windows simulator ----
store=$tmp/store
mkdir -p "$store"
exec_ns "$wine_cmd" "$win/tavorsim.exe" --bind 127.0.0.1 --password secret --store "$store" --no-http \
  >"$tmp/sim.out" 2>"$tmp/sim.err" &
pids+=($!)
for _ in $(seq 1 100); do grep -q listening "$tmp/sim.out" 2>/dev/null && break; sleep 0.1; done
if grep -q listening "$tmp/sim.out"; then
  pass "tavorsim.exe: $(head -1 "$tmp/sim.out")"
  compare updatefs 0 /updatefs linux/webimage 127.0.0.1 secret
  if cmp -s "$store/image.bin" linux/webimage; then
    pass "the simulator holds the uploaded image"
  else
    fail "the simulator's image.bin is not the uploaded image"
  fi
  compare updatefs-wrong-password 1 /updatefs linux/webimage 127.0.0.1 wrong
  # The namespace holds only the loopback interface, which carries no
  # broadcast: both builds report the failed search alike.
  compare search 1 /search
  # The library's C example, linked against kst.dll through its import library.
  rm -f "$store/image.bin"
  if in_ns "$wine_cmd" "$win/find_and_upload.exe" 127.0.0.1 windows/webimage secret \
       >"$tmp/example.out" 2>&1 && cmp -s "$store/image.bin" windows/webimage; then
    pass "find_and_upload.exe through kst.dll: $(tail -1 "$tmp/example.out" | tr -d '\r')"
  else
    cat "$tmp/example.out" >&2; fail "find_and_upload.exe through kst.dll"
  fi
  set +e
  in_ns "$wine_cmd" "$win/find_and_upload.exe" 127.0.0.1 windows/webimage wrong >"$tmp/example.out" 2>&1
  status=$?
  set -e
  if [ "$status" = 1 ] && grep -q "find_and_upload: login:" "$tmp/example.out"; then
    pass "find_and_upload.exe with a wrong password: $(grep login: "$tmp/example.out" | tr -d '\r')"
  else
    cat "$tmp/example.out" >&2; fail "find_and_upload.exe with a wrong password (exit $status)"
  fi
  compare cleanfs 0 /cleanfs 127.0.0.1 secret
  if [ -d "$store/files" ] && [ -z "$(ls -A "$store/files")" ]; then
    pass "the simulator's pages are cleared"
  else
    fail "the simulator still holds pages after /cleanfs"
  fi
  # Wine turns SIGINT into Ctrl-C for a console program: the simulator's
  # console handler must stop its loop, and it ends with status 0. (The
  # windowed folioforge.exe has no console under Wine to get Ctrl-C from.)
  sim_pid=${pids[0]}
  kill -INT "$sim_pid"
  for _ in $(seq 1 50); do kill -0 "$sim_pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$sim_pid" 2>/dev/null; then
    fail "tavorsim.exe did not stop on Ctrl-C"
  else
    set +e; wait "$sim_pid"; status=$?; set -e
    if [ "$status" = 0 ]; then pass "tavorsim.exe stops on Ctrl-C (exit 0)"; else fail "tavorsim.exe ended with $status on Ctrl-C"; fi
  fi
else
  cat "$tmp/sim.err" >&2
  fail "tavorsim.exe did not start"
fi

# ---- the dialog, driven on a virtual display ----
# Create Web Image, then Upload Image into a Windows simulator; its own
# namespace and prefix. Screenshots go to the scratch directory.
if bash "$src/scripts/screenshot-windows-dialog.sh" "$win" "$tmp/shots" >"$tmp/dialog.log" 2>&1; then
  pass "the dialog makes an image and uploads it into tavorsim.exe"
else
  grep -v XGetInputFocus "$tmp/dialog.log" >&2; fail "the dialog's flows"
fi

echo "test-windows: $failures failure(s)"
[ "$failures" -eq 0 ]
