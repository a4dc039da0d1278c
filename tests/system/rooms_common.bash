# Helpers of the room system tests: console clients on loopback addresses,
# each driven through a FIFO on its standard input and logged to a file.
# Sourced by tests/system/rooms_*.sh; not a test by itself.

BIN=${1:?usage: $0 BIN_DIR}
CLI="$BIN/quorvin-cli"
WORK=$(mktemp -d /tmp/quorvin-rooms.XXXXXX)
declare -A CLIENT_FD CLIENT_PID
FAILED=0
# Prefix of the commands that run a client (ip netns exec ... for namespaces).
RUN_PREFIX=()

cleanup_clients() {
    local k
    for k in "${!CLIENT_FD[@]}"; do
        eval "exec ${CLIENT_FD[$k]}>&-" 2>/dev/null || true
    done
    for k in "${!CLIENT_PID[@]}"; do
        kill "${CLIENT_PID[$k]}" 2>/dev/null || true
    done
    sleep 0.3
    for k in "${!CLIENT_PID[@]}"; do
        kill -9 "${CLIENT_PID[$k]}" 2>/dev/null || true
    done
}

fail() {
    echo "FAIL: $*"
    FAILED=1
}

# start_client KEY IP NAME TRIPKEY [SERVER_IP]
start_client() {
    local key=$1 ip=$2 name=$3 tripkey=$4 server=${5:-0.0.0.0}
    local dir="$WORK/$key"
    mkdir -p "$dir"
    printf '[Option]\r\nIP=%s\r\nTCP_Port=58213\r\nTCP_PortFile=58214\r\nServerIp=%s\r\nServerPort=58215\r\n' \
        "$ip" "$server" >"$dir/quorvin.ini"
    mkfifo "$dir/in"
    QUORVIN_DATA_DIR="$dir" "${RUN_PREFIX[@]}" timeout 120 "$CLI" --name "$name" \
        --trip-key "$tripkey" --yes <"$dir/in" >"$dir/out" 2>&1 &
    CLIENT_PID[$key]=$!
    local fd
    exec {fd}>"$dir/in"
    CLIENT_FD[$key]=$fd
    wait_for "$key" '\[名前\]' 15 || fail "$key did not enter"
}

# say KEY COMMAND...
say() {
    local key=$1
    shift
    echo "$*" >&"${CLIENT_FD[$key]}"
}

out_of() { cat "$WORK/$1/out"; }

# wait_for KEY REGEX [SECONDS]: waits until the client's output matches.
wait_for() {
    local key=$1 re=$2 secs=${3:-10} i
    for ((i = 0; i < secs * 10; i++)); do
        grep -qE -- "$re" "$WORK/$1/out" 2>/dev/null && return 0
        sleep 0.1
    done
    return 1
}

# count_of KEY REGEX: number of matching output lines.
count_of() { grep -cE -- "$2" "$WORK/$1/out" 2>/dev/null || true; }

# expect KEY REGEX [SECONDS] DESCRIPTION
expect() {
    wait_for "$1" "$2" "${3:-10}" || fail "$4 (no '$2' in $1)"
}

# room_of KEY NAME: the client's own number of the room called NAME.
room_of() {
    say "$1" /rooms
    sleep 0.5
    grep -E "^#[0-9]+ $2 " "$WORK/$1/out" | tail -1 | sed -E 's/^#([0-9]+) .*/\1/'
}

# members_count KEY ROOMNO: "cur/max" as /rooms shows it now.
members_count() {
    say "$1" /rooms
    sleep 0.5
    grep -E "^#$2 " "$WORK/$1/out" | tail -1 | sed -E "s/^#[0-9]+ .*  ([0-9]+\/[0-9]+)人.*/\1/"
}

# enter_by_address KEY HOSTIP ROOMNAME [PASSWORD]: finds the room at the address
# and enters it.
enter_by_address() {
    local key=$1 host=$2 room=$3 pass=${4:-}
    local start
    start=$(wc -l <"$WORK/$key/out")
    say "$key" /searchip "$host"
    local i row=""
    for ((i = 0; i < 40; i++)); do
        say "$key" /found
        sleep 0.3
        row=$(tail -n +"$((start + 1))" "$WORK/$key/out" | grep -E "^\[検索\] [0-9]+: $room  " |
            tail -1 | sed -E 's/^\[検索\] ([0-9]+):.*/\1/')
        [ -n "$row" ] && break
    done
    if [ -z "$row" ]; then
        fail "$key did not find $room at $host"
        return 1
    fi
    say "$key" /enter "$row" $pass
}

finish() {
    cleanup_clients
    if [ "$FAILED" = 0 ] && [ -z "${KEEP_WORK:-}" ]; then
        rm -rf "$WORK"
        echo PASS
        exit 0
    fi
    for d in "$WORK"/*/; do
        echo "---- $(basename "$d")"
        cat "$d/out" 2>/dev/null | tail -60
    done
    rm -rf "$WORK"
    exit 1
}
