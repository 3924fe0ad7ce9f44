#!/usr/bin/env bash
# Soak: uploads, cleans, checks and searches in a loop against simulators
# that drop datagrams, delay replies, close connections mid-upload and refuse
# logins, at random with a seed. Every run must end with its result line
# within its waits, and that line must tell the truth about the store: a
# success leaves exactly what was asked for, a failure leaves the store as it
# was. A store never holds a partial image, and the descriptor counts and
# memory of the client and of each simulator must stay flat.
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
WEB_SUM=$(sha256sum <"$WORK/web.img" | cut -c1-16)

# name address options: two simulators whose faults strike at random (the
# seed picks which datagrams and frames), two whose faults always do.
SIMS=(
    "lossy 127.0.0.2 --drop 20 --delay 100 --seed $SEED --tcp-fault close --tcp-fault-code 0x80010001 --tcp-percent 25"
    "moody 127.0.0.3 --delay 300 --seed $((SEED + 1)) --tcp-fault status=0 --tcp-fault-code 1 --tcp-percent 25"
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
# What the store holds: a checksum of its image, or "none".
image_sum() { if [[ -e $1/image.bin ]]; then sha256sum <"$1/image.bin" | cut -c1-16; else echo none; fi; }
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
# The highest peak descriptors and RSS of the client runs of each kind, in
# the first and in the second half of the soak: a single run's peak depends
# on where it ended (a refused login holds fewer descriptors than an upload),
# the highest of many does not, unless something is kept from run to run.
declare -A FIRST LAST
deadline=$((SECONDS + SECONDS_WANTED))
halfway=$((SECONDS + SECONDS_WANTED / 2))
declare -A COUNT FAILED
while ((SECONDS < deadline)); do
    entry=${SIMS[RANDOM % ${#SIMS[@]}]}
    read -r name addr _ <<<"$entry"
    case $((RANDOM % 7)) in
        0 | 1) op=upload; args=(/updatefs "$WORK/web.img" "$addr" secret); limitMs=150000 ;;
        2 | 3) op=clean; args=(/cleanfs "$addr" secret); limitMs=150000 ;;
        4 | 5) op=check; args=(/checkfs "$WORK/web.img" "$addr" secret); limitMs=150000 ;;
        *) op=search; args=(/search); limitMs=20000 ;;
    esac
    store=${SIM_STORE[$name]}
    before=$(image_sum "$store")
    read -r status ms peakFds peakRss < <(run_client "${args[@]}") || {
        echo "soak: could not run the client" >&2
        exit 1
    }
    out=$(cat "$WORK/out.txt")
    last=${out##*$'\n'}
    after=$(image_sum "$store")
    ok=1
    case $op in
        upload) success="upload web image file success!" failure="upload web image file fail!" ;;
        clean) success="clean file success!" failure="clean file fail!" ;;
        check) success="check web image file success!" failure="check web image file fail!" ;;
        search) success="" failure="Search device fail!" ;;
    esac
    # The result line matches the status, and says what the store shows.
    if [[ $op == search ]]; then
        [[ $status == 0 || ($status == 1 && $last == "$failure") ]] || ok=0
    elif [[ $status == 0 && $last == "$success" ]]; then
        case $op in
            upload) [[ $after == "$WEB_SUM" ]] || ok=0 ;;
            # The image without files: header and an empty table.
            clean) [[ $(stat -c %s "$store/image.bin" 2>/dev/null) == 256 ]] || ok=0 ;;
            check) [[ $after == "$WEB_SUM" ]] || ok=0 ;;
        esac
    elif [[ $status == 1 && $last == "$failure" ]]; then
        [[ $after == "$before" ]] || ok=0
    else
        ok=0
    fi
    # The simulators whose faults always strike never let a change through.
    case "$op:$name" in
        upload:close | clean:close) [[ $status == 1 ]] || ok=0 ;;
        upload:refuse | clean:refuse | check:refuse)
            [[ $status == 1 && $out == *"Login fail, please check password!"* ]] || ok=0 ;;
    esac
    ((ms <= limitMs)) || ok=0
    # The store holds a whole image or none, and no temporary file.
    if [[ -e $store/image.bin ]] && ! "$FF" /verify "$store/image.bin" >"$WORK/verify.txt" 2>&1; then ok=0; fi
    extra=$(ls -A "$store" | grep -vx -e image.bin -e files || true)
    [[ -z $extra ]] || ok=0
    runs=$((runs + 1))
    COUNT[$op:$name]=$((${COUNT[$op:$name]:-0} + 1))
    ((status == 0)) || FAILED[$op:$name]=$((${FAILED[$op:$name]:-0} + 1))
    # A run over before the first look shows nothing to compare.
    if ((peakRss > 0)); then
        if ((SECONDS < halfway)); then half=FIRST; else half=LAST; fi
        declare -n seen=$half
        read -r f r <<<"${seen[$op]:-0 0}"
        ((peakFds > f)) && f=$peakFds
        ((peakRss > r)) && r=$peakRss
        seen[$op]="$f $r"
        unset -n seen
    fi
    if ((ok == 0)); then
        failures=$((failures + 1))
        echo "soak: run $runs ($op on $name) status $status after $ms ms: $last" >&2
        sed 's/^/  err: /' "$WORK/err.txt" >&2
        [[ -z $extra ]] || echo "  store holds: $extra" >&2
    fi
done

echo "soak: $runs runs in ${SECONDS_WANTED} s, $failures wrong, seed $SEED"
for key in $(printf '%s\n' "${!COUNT[@]}" | sort); do
    echo "  $key: ${COUNT[$key]} runs, ${FAILED[$key]:-0} of them failures"
done
grown=0
for op in $(printf '%s\n' "${!FIRST[@]}" | sort); do
    [[ -n ${LAST[$op]:-} ]] || continue
    read -r f0 r0 <<<"${FIRST[$op]}"
    read -r f1 r1 <<<"${LAST[$op]}"
    echo "client $op: peak descriptors $f0 -> $f1, peak RSS $r0 -> $r1 kB (first half -> second half)"
    # Each run is a process of its own, sampled every 100 ms: the margin
    # takes a sample that caught the search socket beside the session's.
    ((f1 <= f0 + 4 && r1 <= r0 + 8192)) || grown=1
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
