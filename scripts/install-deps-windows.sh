#!/usr/bin/env bash
# Installs what the Windows cross build and its tests under Wine need, on top
# of scripts/install-deps.sh. Skips what is present; works as root with no
# terminal and no stdin.
set -euo pipefail

packages=(
  g++-mingw-w64-x86-64-posix           # the -posix flavour: std::thread and std::mutex
  binutils-mingw-w64-x86-64            # windres, dlltool, strip
  googletest                           # GoogleTest's sources, built by the cross compiler
  wine wine64                          # runs the programs and tests
  iproute2                             # the private network namespace they run in
  xvfb x11-apps x11-utils imagemagick xauth xdotool  # the dialog's screenshot
  fonts-dejavu-core                    # stands in for PMingLiU under Wine
  cmake ninja-build make
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "install-deps-windows: installing ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps-windows: missing packages and not root; install them with apt-get: ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq </dev/null
apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
