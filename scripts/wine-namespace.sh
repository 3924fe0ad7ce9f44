# Sourced by the scripts that run the Windows programs under Wine. They run
# in a network namespace of their own that holds only the loopback interface,
# with a private Wine prefix; the wineserver is started inside it, since
# Wine's sockets are made by the wineserver and one started outside would put
# them in the host's namespace. The programs in $pids, the wineserver, the
# namespace and the prefix go on every exit.
#
#   wine_namespace NAME [ENV_ARGS...]
# sets tmp (a private directory), ns and pids; ENV_ARGS go to env(1) before
# Wine's own settings for every program started with in_ns or exec_ns.

wine_namespace() {
  local name=$1
  shift
  wine_env=("$@")
  tmp=$(mktemp -d "/tmp/ff-$name.XXXXXX")
  ns=ff-$name-$$
  pids=()
  trap wine_namespace_cleanup EXIT
  trap 'exit 130' INT TERM
  ip netns add "$ns"
  ip -n "$ns" link set lo up
}

wine_namespace_cleanup() {
  local status=$?
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  if ip netns list | grep -qw "$ns"; then
    ip netns exec "$ns" env WINEPREFIX="$tmp/prefix" wineserver -k 2>/dev/null || true
    ip netns del "$ns"
  fi
  rm -rf "$tmp"
  exit $status
}

# exec_ns replaces the calling (sub)shell, so a job started with it and &
# is the program itself, which a signal reaches and the cleanup can end.
# Quiet and headless by default: no debug channels, and neither Mono nor
# Gecko offered for download at the first start.
in_ns() { (exec_ns "$@"); }
exec_ns() {
  exec ip netns exec "$ns" env "${wine_env[@]}" WINEPREFIX="$tmp/prefix" WINEDEBUG=-all \
    WINEDLLOVERRIDES="mscoree,mshtml=" "$@"
}
