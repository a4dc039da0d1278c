#!/bin/bash
# The console client on a terminal, as a person uses it: two clients in tmux
# on loopback addresses. Entering a room makes it current and a plain line is
# said there; Up recalls the line; Tab completes a command; a line arriving
# while the user types leaves the typed text on its own line below; speakers'
# names are coloured (24-bit or 256 colours as the terminal says); a stopped
# search keeps its list for /found and /enter; a character that Shift-JIS
# cannot carry is named before it goes as "?"; rooms carry short local
# numbers ([1], [2]) in the prompt and /rooms.
# Usage: cli_terminal.sh <bin dir>
set -u
BIN=${1:?usage: cli_terminal.sh BIN_DIR}
CLI="$BIN/quorvin-cli"
[ -x "$CLI" ] || { echo "missing $CLI"; exit 1; }
if ! command -v tmux >/dev/null 2>&1; then
    echo "SKIP: tmux is not installed"
    exit 77
fi

WORK=$(mktemp -d /tmp/quorvin-terminal.XXXXXX)
SOCK="quorvin-terminal-$$"
T=(tmux -L "$SOCK" -f /dev/null)
FAILED=0
declare -A PANE_PID

cleanup() {
    local k
    for k in "${!PANE_PID[@]}"; do kill "${PANE_PID[$k]}" 2>/dev/null; done
    "${T[@]}" kill-server 2>/dev/null
    [ -z "${KEEP_WORK:-}" ] && rm -rf "$WORK"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*"
    FAILED=1
}

# pane KEY [-e]: the screen of a client (with its colour codes for -e).
pane() { "${T[@]}" capture-pane -p -J ${2:-} -t "$1" 2>/dev/null; }
# last_line KEY: the lowest line with something on it (the input line).
last_line() { pane "$1" | sed -e 's/[[:space:]]*$//' -e '/^$/d' | tail -n 1; }

# wait_pane KEY REGEX [SECONDS]: until the screen shows a line matching.
wait_pane() {
    local i
    for ((i = 0; i < ${3:-10} * 10; i++)); do
        pane "$1" | grep -qE -- "$2" && return 0
        sleep 0.1
    done
    return 1
}

# wait_last KEY REGEX [SECONDS]: until the input line matches.
wait_last() {
    local i
    for ((i = 0; i < ${3:-10} * 10; i++)); do
        last_line "$1" | grep -qE -- "$2" && return 0
        sleep 0.1
    done
    return 1
}

keys() { local k=$1; shift; "${T[@]}" send-keys -t "$k" "$@"; }
typed() { "${T[@]}" send-keys -t "$1" -l "$2"; }

# Two loopback addresses that nothing else on this machine has bound (other
# test runs may be using some).
pick_addresses() {
    local x used
    used=$(ss -Hanu 2>/dev/null; ss -Hant 2>/dev/null)
    ADDRS=()
    for x in $(seq 181 249); do
        grep -q "127\.0\.0\.$x:" <<<"$used" && continue
        ADDRS+=("127.0.0.$x")
        [ ${#ADDRS[@]} = 2 ] && return 0
    done
    return 1
}
pick_addresses || { echo "FAIL: no free loopback address"; exit 1; }
IP_A=${ADDRS[0]}
IP_B=${ADDRS[1]}

# start KEY IP NAME TRIPKEY ENV...: a client in its own tmux session, with
# its own data directory set to the loopback address.
start() {
    local key=$1 ip=$2 name=$3 tripkey=$4
    shift 4
    local dir="$WORK/$key"
    mkdir -p "$dir"
    printf '[Option]\r\nIP=%s\r\nTCP_Port=58413\r\nTCP_PortFile=58414\r\nServerIp=0.0.0.0\r\nServerPort=58415\r\n' \
        "$ip" >"$dir/quorvin.ini"
    "${T[@]}" new-session -d -s "$key" -x 160 -y 50 \
        "exec env -u NO_COLOR -u COLORTERM LANG=C.UTF-8 QUORVIN_DATA_DIR='$dir' $* timeout --foreground 120 '$CLI' --name $name --trip-key $tripkey" ||
        { echo "FAIL: tmux could not start $key"; exit 1; }
    PANE_PID[$key]=$("${T[@]}" list-panes -t "$key" -F '#{pane_pid}')
    # A new trip asks before it makes the account.
    wait_pane "$key" '\(y/n\)' 15 || { fail "$key was not asked about the new account"; return; }
    keys "$key" y Enter
    wait_pane "$key" "\[名前\] $name" 15 || fail "$key did not enter"
    wait_last "$key" '^> ?$' 5 || fail "$key shows no prompt"
}

start A "$IP_A" alice alicekey1 COLORTERM=truecolor
start B "$IP_B" bob bobkey11
[ "$FAILED" = 0 ] || { pane A; pane B; exit 1; }

# Alice creates a room: it becomes current and the prompt names it, with the
# room's short local number in front of its own.
typed A "/create max=5 lounge"
keys A Enter
wait_pane A '最大人数' 5 || fail "no confirmation of the new room"
keys A y Enter
wait_last A '^\[1\] #[0-9]+ lounge 1/5> ?$' 10 || fail "alice's prompt does not show the new room"

# Bob finds it by address and enters: it becomes his current room.
typed B "/searchip $IP_A"
keys B Enter
row=""
for ((i = 0; i < 30; i++)); do
    [ -n "$row" ] && break
    row=$(pane B | grep -E '^\[検索\] [0-9]+: lounge  ' | tail -1 | sed -E 's/^\[検索\] ([0-9]+):.*/\1/')
    [ -z "$row" ] && sleep 0.2
done
[ -n "$row" ] || fail "bob did not find the room"
# Stopping the search keeps what it found: /found lists it, /enter enters it.
typed B "/search stop"
keys B Enter
wait_pane B '^\[検索\] 終了しました。$' 5 || fail "bob's search did not stop"
typed B "/found"
keys B Enter
wait_pane B '^\[検索\] 検索は終了しています。最後に見つかったルーム:$' 5 ||
    fail "/found after /search stop does not show the last list"
[ "$(pane B | grep -cE "^\[検索\] ${row:-0}: lounge  ")" -ge 2 ] ||
    fail "/found after /search stop does not list lounge again"
typed B "/enter ${row:-0}"
keys B Enter
wait_last B '^\[1\] #[0-9]+ lounge 2/5> ?$' 10 || fail "bob's prompt does not show the room he entered"
wait_last A '^\[1\] #[0-9]+ lounge 2/5> ?$' 10 || fail "alice's prompt does not count bob"

# A plain line is said in the current room.
typed B "hello from bob"
keys B Enter
wait_pane A '^\[#[0-9]+ lounge\] bob : hello from bob$' 10 || fail "alice did not get bob's plain line"
wait_pane B '^\[#[0-9]+ lounge\] bob : hello from bob$' 5 || fail "bob's own line is not in his log"

# The speaker's name in colour: 24-bit where COLORTERM says so, else 256.
ESC=$'\e'
SGR="$ESC\\[[0-9;]*m"
pane A -e | grep -qE "$ESC\\[[0-9;]*38;2;[0-9]+;[0-9]+;[0-9]+mbob($SGR)+ : hello from bob" ||
    fail "alice's terminal does not show bob's name in 24-bit colour"
pane B -e | grep -qE "$ESC\\[[0-9;]*38;5;[0-9]+mbob($SGR)+ : hello from bob" ||
    fail "bob's terminal does not show his name in one of 256 colours"
pane A -e | grep -qE "$ESC\\[90mbob\\([^)]*\\)さんが入室しました。" ||
    fail "the arrival line is not grey"

# Up recalls the line said.
keys B Up
wait_last B '^\[1\] #[0-9]+ lounge 2/5> hello from bob$' 5 || fail "Up did not recall the last line"
keys B C-u
wait_last B '^\[1\] #[0-9]+ lounge 2/5> ?$' 5 || fail "C-u did not clear the input line"

# Tab completes a command.
typed B "/me"
keys B Tab
wait_last B '^\[1\] #[0-9]+ lounge 2/5> /members ?$' 5 || fail "Tab did not complete /me to /members"
keys B Enter
wait_pane B '^  alice\( ' 5 || fail "/members of the current room did not list alice"

# A line arriving while bob types: it goes above, his text stays on the input line.
wait_last B '^\[1\] #[0-9]+ lounge 2/5> ?$' 5 || fail "no empty input line after /members"
typed B "half typed"
wait_last B '^\[1\] #[0-9]+ lounge 2/5> half typed$' 5 || fail "bob's typing is not on screen"
typed A "ping while bob types"
keys A Enter
wait_pane B '^\[#[0-9]+ lounge\] alice : ping while bob types$' 10 ||
    fail "bob did not get alice's line on a line of its own"
wait_last B '^\[1\] #[0-9]+ lounge 2/5> half typed$' 5 ||
    fail "the typed text was not redrawn below the arriving line: '$(last_line B)'"
typed B " and done"
keys B Enter
wait_pane A '^\[#[0-9]+ lounge\] bob : half typed and done$' 10 || fail "the finished line did not arrive whole"

# A character that Shift-JIS cannot carry: bob is told which, as its code
# point, and the line goes with "?" in its place.
typed B "晴れ☀です"
keys B Enter
wait_pane B '^Shift-JISにない文字を「\?」に置き換えました: U\+2600$' 5 || fail "bob was not told about ☀"
wait_pane A '^\[#[0-9]+ lounge\] bob : 晴れ\?です$' 10 || fail "alice did not get the line with ? for ☀"

# A second room of alice's gets the next short number; /rooms shows both
# numbers in front of each room, the prompt the current room's.
asked=$(pane A | grep -c '最大人数')
typed A "/create max=3 den"
keys A Enter
for ((i = 0; i < 50; i++)); do
    [ "$(pane A | grep -c '最大人数')" -gt "$asked" ] && break
    sleep 0.1
done
[ "$(pane A | grep -c '最大人数')" -gt "$asked" ] || fail "no confirmation of the second room"
keys A y Enter
wait_last A '^\[2\] #[0-9]+ den 1/3> ?$' 10 || fail "alice's prompt does not show the second room as [2]: '$(last_line A)'"
typed A "/rooms"
keys A Enter
wait_pane A '^\[1\] #[0-9]+ lounge  2/5人' 5 || fail "/rooms does not show lounge as [1]"
wait_pane A '^\[2\] #[0-9]+ den  1/3人.*\[現在\]' 5 || fail "/rooms does not show den as [2], current"

dump() {
    for k in A B; do
        echo "---- $k"
        pane "$k" | sed '/^$/d' | tail -40
    done
}
[ "$FAILED" = 0 ] || dump

# Both end with /quit.
for k in A B; do
    typed $k "/quit"
    keys $k Enter
done
for k in A B; do
    for ((i = 0; i < 100; i++)); do
        kill -0 "${PANE_PID[$k]}" 2>/dev/null || break
        sleep 0.1
    done
    kill -0 "${PANE_PID[$k]}" 2>/dev/null && fail "$k did not end after /quit"
done

[ "$FAILED" = 0 ] || exit 1
echo PASS
