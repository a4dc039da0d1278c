#!/usr/bin/env bash
# Start-up and shutdown of the console client: data folders, the interface
# file, the single-instance guard, and what /quit leaves behind.
# Usage: cli_startup.sh <bin dir>
set -u
bin=${1:?usage: cli_startup.sh <bin dir>}
cli="$bin/quorvin-cli"
[ -x "$cli" ] || { echo "missing $cli"; exit 1; }
command -v iconv >/dev/null || { echo "SKIP: iconv is not installed"; exit 77; }

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvin_cli_startup.XXXXXX")
pid=
cleanup() {
    if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
        kill "$pid" 2>/dev/null
        sleep 3
        kill -9 "$pid" 2>/dev/null
    fi
    exec 3>&- 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*"
    echo "--- output"; cat "$work/out" 2>/dev/null
    echo "--- errors"; cat "$work/err" 2>/dev/null
    exit 1
}

# Wait up to $2 tenths of a second for a condition.
wait_for() {
    local cond=$1 n=$2
    while [ "$n" -gt 0 ]; do
        eval "$cond" && return 0
        sleep 0.1
        n=$((n - 1))
    done
    return 1
}

data="$work/data"
mkdir -p "$data"
printf '[Option]\r\nIP=127.0.0.61\r\nTCP_Port=47613\r\nTCP_PortFile=47614\r\nServerIp=0.0.0.0\r\n' \
    > "$data/quorvin.ini"

mkfifo "$work/in"
exec 3<>"$work/in"
QUORVIN_DATA_DIR="$data" "$cli" --name tester --trip-key 'abcdefgh1' --yes \
    <"$work/in" >"$work/out" 2>"$work/err" &
pid=$!

wait_for "grep -q '\[名前\] tester' '$work/out'" 150 || fail "the client did not enter"

[ -d "$data/download" ] || fail "no download folder"
[ -d "$data/hash" ] || fail "no hash folder"
[ -f "$data/myip.txt" ] || fail "no myip.txt"
grep -q "127.0.0.1" <(iconv -f CP932 -t UTF-8 "$data/myip.txt") || fail "myip.txt lacks the loopback address"
[ -f "$data/conPriKey" ] && [ -f "$data/conPubKey" ] || fail "no connection keys while running"

# A second instance on the same data directory reports and ends with 0.
second=$(QUORVIN_DATA_DIR="$data" timeout 20 "$cli" --name other --trip-key 'zzzzzzzz9' </dev/null 2>&1)
rc=$?
[ "$rc" -eq 0 ] || fail "second instance exit code $rc"
echo "$second" | grep -qF "[確認] Quorvinは既に起動中です。" || fail "second instance said: $second"
kill -0 "$pid" 2>/dev/null || fail "the first instance ended"

echo "/whoami" >&3
echo "/quit" >&3
wait_for "! kill -0 $pid 2>/dev/null" 150 || fail "the client did not end after /quit"
wait "$pid"
rc=$?
pid=
[ "$rc" -eq 0 ] || fail "exit code $rc"

ini="$data/quorvin.ini"
grep -q '^EncryptFlag=true' "$ini" || fail "EncryptFlag is not true"
grep -q '^TripPass=\s*$' "$ini" || fail "TripPass is not empty"
grep -q 'abcdefgh1' "$ini" && fail "the trip key is in the configuration"
grep -q '^IP=127.0.0.61' "$ini" || fail "the configured address was not kept"
grep -q '^TCP_Port=47613' "$ini" || fail "the chat port was not kept"
grep -q '^Name=tester' "$ini" || fail "the name was not saved"
[ -f "$data/trip" ] || fail "no trip-key file"
[ -e "$data/conPriKey" ] && fail "conPriKey left behind"
[ -e "$data/conPubKey" ] && fail "conPubKey left behind"
[ -e "$data/SEARCH" ] && fail "SEARCH left behind"
echo "PASS"
