#!/usr/bin/env bash
# Soak: uploads, cleans and searches in a loop against simulators that drop
# datagrams, delay replies, close connections mid-upload and refuse logins.
# Every run must end with the right result line within its waits, a store
# must never hold a partial image, and the descriptor counts and memory of
# the client and of each simulator must stay flat.
#
#   scripts/soak.sh BUILD_DIR [SOURCE_DIR]
#   SOAK_SECONDS (default 600) how long to loop; SOAK_SEED (default 1) the
#   seed of the choices and of the simulators' faults.
#
# Everything runs in a network namespace of its own holding only loopback,
# which goes away with the script.
set -euo pipefail

BUILD=$(realpath "${1:?build directory}")
SECONDS_WANTED=${SOAK_SECONDS:-600}
SEED=${SOAK_SEED:-1}
FF="$BUILD/folioforge"
SIM="$BUILD/tavorsim"

if [[ $(id -u) -ne 0 ]]; then
    echo "soak: needs root for a private network namespace; skipped" >&2
    exit 77
fi
if [[ -z ${FF_SOAK_INSIDE:-} ]]; then
    FF_SOAK_INSIDE=1 exec unshare --net -- "$0" "$@"
fi
ip link set lo up

WORK=$(mktemp -d /tmp/ff-soak-XXXXXX)
PIDS=()
cleanup() {
    for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
    for p in "${PIDS[@]}"; do wait "$p" 2>/dev/null || true; done
    rm -rf "$WORK"
}
trap cleanup EXIT

mkdir -p "$WORK/site"
head -c 300000 /dev/urandom >"$WORK/site/big.bin"
echo '<html><body>soak</body></html>' >"$WORK/site/index.html"
SOURCE_DATE_EPOCH=1700000000 "$FF" /makefs "$WORK/site" "$WORK/web.img" >"$WORK/makefs.txt"

# name address options; the fault each simulator brings
SIMS=(
    "drop 127.0.0.2 --drop 20 --seed $SEED"
    "delay 127.0.0.3 --delay 300"
    "close 127.0.0.4 --tcp-fault close --tcp-fault-code 0x80010001"
    "refuse 127.0.0.5 --tcp-fault status=0 --tcp-fault-code 1"
)
declare -A SIM_PID SIM_STORE
for entry in "${SIMS[@]}"; do
    read -r name addr opts <<<"$entry"
    store="$WORK/store-$name"
    mkdir -p "$store"
    # shellcheck disable=SC2086
    "$SIM" --bind "$addr" --password secret --store "$store" --no-http $opts \
        >"$WORK/sim-$name.out" 2>&1 &
    SIM_PID[$name]=$!
    SIM_STORE[$name]=$store
    PIDS+=("$!")
done
for name in "${!SIM_PID[@]}"; do
    for _ in $(seq 200); do grep -q listening "$WORK/sim-$name.out" && break; sleep 0.05; done
done

# A process may end between two looks: then it holds nothing (0).
fds() { local n; n=$(ls "/proc/$1/fd" 2>/dev/null | wc -l) || true; echo "${n:-0}"; }
rss() { local n; n=$(awk '/VmRSS/ {print $2}' "/proc/$1/status" 2>/dev/null) || true; echo "${n:-0}"; }

declare -A FDS0 RSS0
for name in "${!SIM_PID[@]}"; do
    FDS0[$name]=$(fds "${SIM_PID[$name]}")
    RSS0[$name]=$(rss "${SIM_PID[$name]}")
done

# One client run in the background, sampled while it runs: prints
# "status seconds maxFds maxRssKb" and leaves its output in $WORK/out.txt.
run_client() {
    local start end pid peakFds=0 peakRss=0 f r status
    start=$(date +%s%N)
    "$FF" "$@" >"$WORK/out.txt" 2>"$WORK/err.txt" &
    pid=$!
    while kill -0 "$pid" 2>/dev/null; do
        f=$(fds "$pid"); r=$(rss "$pid")
        ((f > peakFds)) && peakFds=$f
        ((r > peakRss)) && peakRss=$r
        sleep 0.1
    done
    set +e; wait "$pid"; status=$?; set -e
    end=$(date +%s%N)
    echo "$status $(((end - start) / 1000000)) $peakFds $peakRss"
}

RANDOM=$SEED
runs=0 failures=0
# Peak descriptors and RSS of the first and the last client run of each kind.
declare -A FIRST LAST
deadline=$((SECONDS + SECONDS_WANTED))
declare -A COUNT
while ((SECONDS < deadline)); do
    entry=${SIMS[RANDOM % ${#SIMS[@]}]}
    read -r name addr _ <<<"$entry"
    case $((RANDOM % 5)) in
        0 | 1) op=upload; args=(/updatefs "$WORK/web.img" "$addr" secret); limitMs=150000 ;;
        2 | 3) op=clean; args=(/cleanfs "$addr" secret); limitMs=150000 ;;
        *) op=search; args=(/search); limitMs=20000 ;;
    esac
    read -r status ms peakFds peakRss < <(run_client "${args[@]}") || {
        echo "soak: could not run the client" >&2
        exit 1
    }
    out=$(cat "$WORK/out.txt")
    last=${out##*$'\n'}
    ok=1
    case "$op:$name" in
        upload:delay) [[ $status == 0 && $last == "upload web image file success!" ]] || ok=0 ;;
        clean:delay) [[ $status == 0 && $last == "clean file success!" ]] || ok=0 ;;
        # A fifth of the datagrams lost: a search round or a query may go
        # unanswered, which must then be said, never a false success.
        upload:drop)
            [[ ($status == 0 && $last == "upload web image file success!") ||
               ($status == 1 && $last == "upload web image file fail!") ]] || ok=0 ;;
        clean:drop)
            [[ ($status == 0 && $last == "clean file success!") ||
               ($status == 1 && $last == "clean file fail!") ]] || ok=0 ;;
        upload:close) [[ $status == 1 && $last == "upload web image file fail!" ]] || ok=0 ;;
        clean:close) [[ $status == 1 && $last == "clean file fail!" ]] || ok=0 ;;
        upload:refuse)
            [[ $status == 1 && $out == *"Login fail, please check password!"* ]] || ok=0 ;;
        clean:refuse)
            [[ $status == 1 && $out == *"Login fail, please check password!"* ]] || ok=0 ;;
        search:*) [[ $status == 0 || $last == "Search device fail!" ]] || ok=0 ;;
    esac
    ((ms <= limitMs)) || ok=0
    # The store holds a whole image or none, and no temporary file.
    store=${SIM_STORE[$name]}
    if [[ -e $store/image.bin ]] && ! "$FF" /verify "$store/image.bin" >"$WORK/verify.txt" 2>&1; then ok=0; fi
    extra=$(ls -A "$store" | grep -vx -e image.bin -e files || true)
    [[ -z $extra ]] || ok=0
    runs=$((runs + 1))
    COUNT[$op:$name]=$((${COUNT[$op:$name]:-0} + 1))
    # A run over before the first look shows nothing to compare.
    if ((peakRss > 0)); then
        [[ -n ${FIRST[$op]:-} ]] || FIRST[$op]="$peakFds $peakRss"
        LAST[$op]="$peakFds $peakRss"
    fi
    if ((ok == 0)); then
        failures=$((failures + 1))
        echo "soak: run $runs ($op on $name) status $status after $ms ms: $last" >&2
        sed 's/^/  err: /' "$WORK/err.txt" >&2
        [[ -z $extra ]] || echo "  store holds: $extra" >&2
    fi
done

echo "soak: $runs runs in ${SECONDS_WANTED} s, $failures wrong, seed $SEED"
for key in $(printf '%s\n' "${!COUNT[@]}" | sort); do echo "  $key ${COUNT[$key]}"; done
grown=0
for op in $(printf '%s\n' "${!FIRST[@]}" | sort); do
    read -r f0 r0 <<<"${FIRST[$op]}"
    read -r f1 r1 <<<"${LAST[$op]}"
    echo "client $op: peak descriptors $f0 -> $f1, peak RSS $r0 -> $r1 kB (first run -> last run)"
    ((f1 <= f0 + 2 && r1 <= r0 + 8192)) || grown=1
done
for name in $(printf '%s\n' "${!SIM_PID[@]}" | sort); do
    p=${SIM_PID[$name]}
    if ! kill -0 "$p" 2>/dev/null; then
        echo "simulator $name died" >&2
        grown=1
        continue
    fi
    f=$(fds "$p"); r=$(rss "$p")
    echo "simulator $name: descriptors ${FDS0[$name]} -> $f, RSS ${RSS0[$name]} -> $r kB"
    # Flat: no descriptor kept per run, memory within a few MB of the start.
    ((f <= FDS0[$name] + 2)) || grown=1
    ((r <= RSS0[$name] + 8192)) || grown=1
done
((failures == 0 && grown == 0))
