# Helpers of the file transfer system tests (tests/system/transfer_*.sh), on
# top of rooms_common.bash: free loopback addresses, test files, a room with
# its members, and the offers and publications the console numbers.
# Sourced by the tests; not a test by itself.

source "$(dirname "${BASH_SOURCE[0]}")/rooms_common.bash"

need_tools sha256sum head stat ss mkfifo timeout

# pick_addresses FIRST LAST COUNT: COUNT loopback addresses 127.0.0.FIRST ..
# 127.0.0.LAST that nothing on this machine has bound (other tests may be
# running), into ADDRS. Each transfer test has a range of its own.
pick_addresses() {
    local x used
    # Connections in TIME-WAIT left by earlier runs do not keep a client
    # from binding its ports there.
    used=$(ss -Hanu 2>/dev/null; ss -Hant 2>/dev/null | grep -v '^TIME-WAIT')
    ADDRS=()
    for ((x = $1; x <= $2; x++)); do
        grep -q "127\.0\.0\.$x:" <<<"$used" && continue
        ADDRS+=("127.0.0.$x")
        [ ${#ADDRS[@]} = "$3" ] && return 0
    done
    skip "no $3 free loopback addresses in 127.0.0.$1-$2"
}

# data_of KEY: the client's data directory; download_of KEY: where it saves.
data_of() { echo "$WORK/$1"; }
download_of() { echo "$WORK/$1/download"; }

# make_file PATH BYTES: a file of random bytes.
make_file() { head -c "$2" /dev/urandom >"$1"; }

sha_of() { sha256sum "$1" | cut -d' ' -f1; }
size_of() { stat -c %s "$1" 2>/dev/null || echo 0; }

# host_room KEY NAME: the client creates room NAME; prints its number.
host_room() {
    say "$1" /create max=10 "$2"
    wait_for "$1" 'ルーム [0-9]+ を作成しました' 10 || { fail "$1 did not create $2"; return 1; }
    room_of "$1" "$2"
}

# join_room KEY HOSTKEY HOSTIP ROOMNAME COUNT: KEY enters the room and waits
# until it counts COUNT members.
join_room() {
    local from fromHost
    from=$(lines_of "$1")
    fromHost=$(lines_of "$2")
    enter_by_address "$1" "$3" "$4" || return 1
    wait_since "$1" "$from" "人数: $5/" 10 || { fail "$1 did not enter $4"; return 1; }
    # The host counts the newcomer a moment later; what it sends to the room
    # before that does not reach the newcomer.
    wait_since "$2" "$fromHost" "人数: $5/" 10 || { fail "$2 did not count $1 in $4"; return 1; }
}

# wait_item KEY FROM KIND FILE [SECONDS]: waits until the client printed,
# after its first FROM lines, the numbered line of an offer ("オファー") or a
# publication ("公開") of FILE; prints its number.
wait_item() {
    local key=$1 from=$2 kind=$3 file=$4 secs=${5:-10} i n
    for ((i = 0; i < secs * 10; i++)); do
        n=$(since "$key" "$from" | grep -E "\[$kind [0-9]+\] .*$file " | tail -1 |
            sed -E "s/.*\[$kind ([0-9]+)\].*/\1/")
        [ -n "$n" ] && { echo "$n"; return 0; }
        sleep 0.1
    done
    return 1
}

# wait_size PATH BYTES SECONDS: waits until the file holds at least BYTES.
wait_size() {
    local i
    for ((i = 0; i < $3 * 20; i++)); do
        [ "$(size_of "$1")" -ge "$2" ] && return 0
        sleep 0.05
    done
    return 1
}

# publish KEY ROOM PATH: publishes and prints the publication's number once
# the client numbered it (after the hash when resume is on).
publish() {
    local from n
    from=$(lines_of "$1")
    say "$1" /publish "$2" "$3"
    n=$(wait_item "$1" "$from" 公開 "$(basename "$3")" 60) || { fail "$1 did not publish $3"; return 1; }
    echo "$n"
}

# cli_pid KEY: the client's own process (CLIENT_PID is the `timeout` around it).
cli_pid() {
    local p
    p=$(cat "/proc/${CLIENT_PID[$1]}/task/${CLIENT_PID[$1]}/children" 2>/dev/null)
    echo "${p%% *}"
}

# throttle KEY: the client runs about one part in twenty of the time, so a
# transfer over loopback lasts long enough to act on it; until unthrottle KEY
# (or 30 s at the most).
declare -A THROTTLE_PID
throttle() {
    local pid
    pid=$(cli_pid "$1")
    [ -n "$pid" ] || { fail "no process of $1 to slow down"; return 1; }
    touch "$WORK/throttle.$1"
    (
        for ((i = 0; i < 300; i++)); do
            [ -e "$WORK/throttle.$1" ] || break
            kill -STOP "$pid" 2>/dev/null || break
            sleep 0.1
            kill -CONT "$pid" 2>/dev/null
            sleep 0.003
        done
        kill -CONT "$pid" 2>/dev/null
    ) &
    THROTTLE_PID[$1]=$!
}
unthrottle() {
    rm -f "$WORK/throttle.$1"
    [ -n "${THROTTLE_PID[$1]:-}" ] && wait "${THROTTLE_PID[$1]}" 2>/dev/null
    unset "THROTTLE_PID[$1]"
}
unthrottle_all() {
    local k
    for k in "${!THROTTLE_PID[@]}"; do unthrottle "$k"; done
}

# hold KEY / release KEY: the client stops running altogether (it reads
# nothing, so what is sent to it waits in the socket buffers) and goes on.
declare -A HELD
hold() {
    local pid
    pid=$(cli_pid "$1")
    [ -n "$pid" ] || { fail "no process of $1 to hold"; return 1; }
    kill -STOP "$pid" && HELD[$1]=$pid
}
release() {
    [ -n "${HELD[$1]:-}" ] && kill -CONT "${HELD[$1]}" 2>/dev/null
    unset "HELD[$1]"
}
release_all() {
    local k
    for k in "${!HELD[@]}"; do release "$k"; done
    unthrottle_all
}

# wait_begun PATH SECONDS: waits until the file holds something, looking
# every 5 ms without starting a process (a transfer over loopback is fast:
# the test holds the receiver right after).
mkfifo "$WORK/nap"
exec {NAP_FD}<>"$WORK/nap"
wait_begun() {
    local i
    for ((i = 0; i < $2 * 200; i++)); do
        [ -s "$1" ] && return 0
        read -r -t 0.005 -u "$NAP_FD" _ || true
    done
    return 1
}

# wait_file PATH SECONDS: waits until the file exists (a download gets its
# finished name after "受信完了", once the sender has closed the connection).
wait_file() {
    local i
    for ((i = 0; i < $2 * 10; i++)); do
        [ -e "$1" ] && return 0
        sleep 0.1
    done
    return 1
}
