# Helpers of the room system tests: console clients on loopback addresses,
# each driven through a FIFO on its standard input and logged to a file.
# Sourced by tests/system/rooms_*.sh; not a test by itself.
#
# Nothing here sleeps and then looks once: every helper waits for the output
# it expects, polling every 0.1 s up to a deadline. Commands reach a client in
# order and it answers them in order, so `sync_client` (a /whoami whose
# answer must come back) marks the point where everything said before it has
# been handled.

source "$(dirname "${BASH_SOURCE[0]}")/addresses.bash"

BIN=${1:?usage: $0 BIN_DIR}
CLI="$BIN/quorvin-cli"
SKIP=77  # exit code of a test that cannot run here (see tests/CMakeLists.txt)
WORK=$(mktemp -d /tmp/quorvin-rooms.XXXXXX)
declare -A CLIENT_FD CLIENT_PID
FAILED=0
# Prefix of the commands that run a client (ip netns exec ... for namespaces).
RUN_PREFIX=()

# skip REASON: this test cannot run here; reported as skipped, not passed.
skip() {
    echo "SKIP: $*"
    rm -rf "$WORK"
    exit "$SKIP"
}

# need_tools TOOL...: skips the test when one of them is missing.
need_tools() {
    local t
    for t in "$@"; do
        command -v "$t" >/dev/null || skip "$t is not installed"
    done
}

[ -x "$CLI" ] || { echo "FAIL: no $CLI"; rm -rf "$WORK"; exit 1; }

cleanup_clients() {
    local k
    for k in "${!CLIENT_FD[@]}"; do
        eval "exec ${CLIENT_FD[$k]}>&-" 2>/dev/null || true
    done
    for k in "${!CLIENT_PID[@]}"; do
        kill "${CLIENT_PID[$k]}" 2>/dev/null || true
    done
    for k in "${!CLIENT_PID[@]}"; do
        wait_gone "${CLIENT_PID[$k]}" 3 || kill -9 "${CLIENT_PID[$k]}" 2>/dev/null || true
    done
}

# fail MESSAGE: the test has failed. Helpers often run inside $(...), a
# subshell whose variables are lost, so the failure is also written to a file
# that finish looks at and repeats, and the line goes to standard error,
# which $(...) does not capture.
fail() {
    echo "FAIL: $*" >&2
    FAILED=1
    echo "FAIL: $*" >>"$WORK/failed"
}

# wait_gone PID SECONDS: waits until the process has ended.
wait_gone() {
    local i
    for ((i = 0; i < $2 * 10; i++)); do
        kill -0 "$1" 2>/dev/null || return 0
        sleep 0.1
    done
    ! kill -0 "$1" 2>/dev/null
}

# start_client KEY IP NAME TRIPKEY [SERVER_IP]: the client ends by itself
# after $CLIENT_TIMEOUT seconds (default 120), should a test forget it.
# (EXTRA_INI: more "key=value\r\n" lines for the [Option] section)
start_client() {
    local key=$1 ip=$2 name=$3 tripkey=$4 server=${5:-0.0.0.0}
    local dir="$WORK/$key"
    mkdir -p "$dir"
    printf '[Option]\r\nIP=%s\r\nTCP_Port=58213\r\nTCP_PortFile=58214\r\nServerIp=%s\r\nServerPort=58215\r\n%b' \
        "$ip" "$server" "${EXTRA_INI:-}" >"$dir/quorvin.ini"
    mkfifo "$dir/in"
    QUORVIN_DATA_DIR="$dir" "${RUN_PREFIX[@]}" timeout "${CLIENT_TIMEOUT:-120}" "$CLI" --name "$name" \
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

# lines_of KEY: the number of lines the client has printed so far.
lines_of() { wc -l <"$WORK/$1/out"; }

# since KEY LINE: the client's output after its first LINE lines.
since() { tail -n +"$(($2 + 1))" "$WORK/$1/out"; }

# wait_for KEY REGEX [SECONDS]: waits until the client's output matches.
wait_for() {
    local key=$1 re=$2 secs=${3:-10} i
    for ((i = 0; i < secs * 10; i++)); do
        grep -qE -- "$re" "$WORK/$1/out" 2>/dev/null && return 0
        sleep 0.1
    done
    return 1
}

# wait_since KEY LINE REGEX [SECONDS]: waits until the output after its first
# LINE lines matches.
wait_since() {
    local key=$1 from=$2 re=$3 secs=${4:-10} i
    for ((i = 0; i < secs * 10; i++)); do
        since "$key" "$from" | grep -qE -- "$re" && return 0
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

# sync_client KEY: returns once the client has handled every command said to
# it before: its answer to a /whoami said after them has come back.
sync_client() {
    local n
    n=$(count_of "$1" '^\[名前\] ')
    say "$1" /whoami
    local i
    for ((i = 0; i < 100; i++)); do
        [ "$(count_of "$1" '^\[名前\] ')" -gt "$n" ] && return 0
        sleep 0.1
    done
    fail "$1 did not answer /whoami within 10 s"
    return 1
}

# ask KEY COMMAND...: says the command and prints the lines the client wrote
# in answer (everything up to the answer of a following /whoami).
ask() {
    local key=$1 from
    shift
    from=$(lines_of "$key")
    say "$key" "$@"
    sync_client "$key" || return 1
    since "$key" "$from" | awk '/^\[名前\] /{exit} {print}'
}

# room_of KEY NAME: the client's own number of the room called NAME.
room_of() {
    ask "$1" /rooms | grep -E "^#[0-9]+ $2 " | tail -1 | sed -E 's/^#([0-9]+) .*/\1/'
}

# members_count KEY ROOMNO: "cur/max" as /rooms shows it now.
members_count() {
    ask "$1" /rooms | grep -E "^#$2 " | tail -1 | sed -E "s/^#[0-9]+ .*  ([0-9]+\/[0-9]+)人.*/\1/"
}

# found_row KEY FROM ROOMNAME: the number of the search row for ROOMNAME that
# the client printed after its first FROM lines (empty when none).
found_row() {
    since "$1" "$2" | grep -E "^\[検索\] [0-9]+: $3  " | tail -1 | sed -E 's/^\[検索\] ([0-9]+):.*/\1/'
}

# wait_found KEY FROM ROOMNAME SECONDS: waits until the running search of the
# client lists ROOMNAME (asking /found every 0.3 s); prints its row number.
wait_found() {
    local key=$1 from=$2 room=$3 secs=$4 i row=""
    for ((i = 0; i < secs * 10 / 3; i++)); do
        say "$key" /found
        sleep 0.3
        row=$(found_row "$key" "$from" "$room")
        [ -n "$row" ] && break
    done
    echo "$row"
    [ -n "$row" ]
}

# enter_by_address KEY HOSTIP ROOMNAME [PASSWORD]: finds the room at the address
# and enters it.
enter_by_address() {
    local key=$1 host=$2 room=$3 pass=${4:-}
    local start row
    start=$(lines_of "$key")
    say "$key" /searchip "$host"
    if ! row=$(wait_found "$key" "$start" "$room" 12); then
        fail "$key did not find $room at $host"
        return 1
    fi
    say "$key" /enter "$row" $pass
}

# quit_all KEY...: /quit to each client, then waits for them to end.
quit_all() {
    local k
    for k in "$@"; do say "$k" /quit; done
    for k in "$@"; do
        wait_gone "${CLIENT_PID[$k]}" 10 || fail "$k did not end after /quit"
    done
}

finish() {
    cleanup_clients
    [ -e "$WORK/failed" ] && FAILED=1
    if [ "$FAILED" = 0 ] && [ -z "${KEEP_WORK:-}" ]; then
        rm -rf "$WORK"
        echo PASS
        exit 0
    fi
    for d in "$WORK"/*/; do
        echo "---- $(basename "$d")"
        cat "$d/out" 2>/dev/null | tail -60
    done
    if [ -e "$WORK/failed" ]; then
        echo "---- failures"
        cat "$WORK/failed"
    fi
    rm -rf "$WORK"
    exit 1
}
