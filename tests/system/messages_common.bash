# Helpers of the message and friend system tests (tests/system/messages_*.sh),
# on top of transfer_common.bash: the numbers the console gives connected
# users, a client's own trip, the friend list polled until it says what is
# awaited, and a client quit and started again in the same data directory.
# Sourced by the tests; not a test by itself.

source "$(dirname "${BASH_SOURCE[0]}")/transfer_common.bash"

# user_no KEY NAME: the number /users gives the connected user NAME.
user_no() {
    ask "$1" /users | grep -E "^[0-9]+: $2\(" | head -1 | sed -E 's/^([0-9]+):.*/\1/'
}

# trip_of KEY: the client's trip, as its last "[名前] name  [トリップ] trip" line shows it.
trip_of() {
    grep -E '^\[名前\] ' "$WORK/$1/out" | tail -1 | sed -E 's/.*\[トリップ\] ([^ ]+).*/\1/'
}

# wait_friend_line KEY LINE SECONDS: waits until /friends of the client prints
# exactly LINE (asked every 0.2 s).
wait_friend_line() {
    local i
    for ((i = 0; i < $3 * 5; i++)); do
        ask "$1" /friends | grep -qxF -- "$2" && return 0
        sleep 0.2
    done
    return 1
}

# account_file KEY: the account file of the client's (first) trip: the name on
# the second line of "trip.txt", in the folder of its stem.
account_file() {
    local dir name
    dir=$(data_of "$1")
    name=$(sed -n 2p "$dir/trip.txt" | tr -d '\r')
    [ -n "$name" ] && echo "$dir/${name%%.*}/$name"
}

# stop_client KEY: /quit, waits for the end, forgets the client, so that
# start_client can start it again in the same data directory. Its output so
# far is kept as out.N.
declare -A RUNS
stop_client() {
    local key=$1 dir
    dir=$(data_of "$key")
    say "$key" /quit
    wait_gone "${CLIENT_PID[$key]}" 10 || { fail "$key did not end after /quit"; return 1; }
    eval "exec ${CLIENT_FD[$key]}>&-"
    unset "CLIENT_PID[$key]" "CLIENT_FD[$key]"
    RUNS[$key]=$((${RUNS[$key]:-0} + 1))
    mv "$dir/out" "$dir/out.${RUNS[$key]}"
    rm -f "$dir/in"
}

