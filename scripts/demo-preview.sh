#!/usr/bin/env bash
# The demo's last step: a simulated module holding the sample's web image
# serves its pages on 127.0.0.1, where a browser on this machine can open
# them. It listens on loopback only and sends nothing on its own; its UDP
# and TCP ports are the kernel's choice, so no real module's ports are taken.
# Kept up until Enter on a terminal; without one it stops at once.
set -euo pipefail
build=$1
image=$2

dir=$(mktemp -d)
sim_pid=
cleanup() {
  if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null || true; fi
  rm -rf "$dir"
}
trap cleanup EXIT

# The usual port when it is free, else any.
for port in 8080 0; do
  "$build/tavorsim" --bind 127.0.0.1 --udp-port 0 --tcp-port 0 --http "$port" \
    --image "$image" >"$dir/listening" 2>"$dir/err" &
  sim_pid=$!
  for _ in $(seq 50); do
    [ -s "$dir/listening" ] || ! kill -0 "$sim_pid" 2>/dev/null && break
    sleep 0.1
  done
  [ -s "$dir/listening" ] && break
  wait "$sim_pid" 2>/dev/null || true
  sim_pid=
done
address=$(sed -n 's/^listening .* http=\([0-9.]*:[0-9]*\)$/\1/p' "$dir/listening")
if [ -z "$address" ]; then
  echo "(the pages could not be served: $(cat "$dir/err"))"
  exit 0
fi
echo "The sample site is served from $image by a simulated module at:"
echo
echo "    http://$address/"
echo
if [ -t 0 ] && [ -t 1 ]; then
  read -r -p "Open it in a browser; press Enter to stop the simulator. " _ || true
else
  echo "(no terminal: the simulator stops now; keep it up with"
  echo "  $build/tavorsim --udp-port 0 --tcp-port 0 --image $image)"
fi
