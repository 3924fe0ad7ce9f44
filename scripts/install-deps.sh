#!/usr/bin/env bash
# Installs every Debian package that building, testing, fuzzing, benchmarking
# and the demo need. Skips what is present, so it is cheap to call from every
# make target. Works as root with no terminal and no stdin.
set -euo pipefail

packages=(
  build-essential g++ cmake ninja-build pkg-config make
  libgtest-dev libgmock-dev            # test framework
  libssl-dev                           # MD5 through libcrypto's EVP interface
  libnl-3-dev libnl-route-3-dev        # neighbour and route changes over netlink
  qt6-base-dev libgl-dev               # the dialog (Qt's CMake files want GL headers)
  fonts-arphic-uming                   # readable Traditional Chinese in the about box
  iproute2                             # ip netns / veth for the lab tests
  clang libclang-rt-14-dev             # libFuzzer targets
  xvfb x11-apps imagemagick xauth      # real-window check and its screenshots
  x11-utils                            # xwininfo and xprop: finding the windows and their titles
  xdotool                              # clicks and keys for the real-window check
  libcpp-httplib-dev                   # the simulator serves the module's pages over HTTP
  chromium                             # opens those pages as a person would, headless
  scdoc man-db                         # builds the man pages; man -l checks they render
  dpkg-dev                             # dpkg-shlibdeps: the packages' library dependencies
  python3                              # the library's Python example
  tar coreutils procps time
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "install-deps: installing ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: missing packages and not root; install them with apt-get: ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq </dev/null
apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
