#!/usr/bin/env bash
# The data directory and what the console client writes in it are the user's
# alone (folders 0700, files 0600), on a first start and on a start over an
# installation that let others read; the rendezvous daemon's configuration
# file likewise.
# Usage: file_modes.sh <bin dir>
set -u
bin=$(cd "${1:?usage: file_modes.sh <bin dir>}" && pwd)
cli="$bin/quorvin-cli"
srv="$bin/quorvin-server"
[ -x "$cli" ] || { echo "missing $cli"; exit 1; }
[ -x "$srv" ] || { echo "missing $srv"; exit 1; }
source "$(dirname "$0")/addresses.bash"
# The first start, the old installation and the rendezvous daemon.
pick_addresses 60 79 3
IP_NEW=${ADDRS[0]}
IP_OLD=${ADDRS[1]}
IP_SRV=${ADDRS[2]}

# Start as a careless installation would: everything readable by others.
umask 022

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvin_file_modes.XXXXXX")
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

wait_for() {
    local cond=$1 n=$2
    while [ "$n" -gt 0 ]; do
        eval "$cond" && return 0
        sleep 0.1
        n=$((n - 1))
    done
    return 1
}

# mode PATH WANT: the permission bits of PATH are WANT.
mode() {
    local got
    got=$(stat -c %a "$1" 2>/dev/null) || fail "$1 is missing"
    [ "$got" = "$2" ] || fail "$1 has mode $got, not $2"
}

# run_client DATA: starts the client on DATA and waits until it entered.
run_client() {
    rm -f "$work/in" "$work/out" "$work/err"
    : > "$work/out"
    mkfifo "$work/in"
    exec 3<>"$work/in"
    QUORVIN_DATA_DIR="$1" "$cli" --name tester --trip-key 'abcdefgh1' --yes \
        <"$work/in" >"$work/out" 2>"$work/err" &
    pid=$!
    wait_for "grep -q '\[名前\] tester' '$work/out'" 150 || fail "the client did not enter"
}

quit_client() {
    echo "/quit" >&3
    wait_for "! kill -0 $pid 2>/dev/null" 150 || fail "the client did not end after /quit"
    wait "$pid"
    local rc=$?
    pid=
    exec 3>&-
    [ "$rc" -eq 0 ] || fail "exit code $rc"
}

ini_text() {
    printf '[Option]\r\nIP=%s\r\nTCP_Port=%s\r\nTCP_PortFile=%s\r\nServerIp=0.0.0.0\r\n' "$1" "$2" $(($2 + 1))
}

# 1. A first start: the data directory holds only the configuration the test
# needs (loopback address and ports); the client makes everything else.
data="$work/new"
mkdir -p "$data"
ini_text "$IP_NEW" 47623 > "$data/quorvin.ini"
run_client "$data"
for d in "$data" "$data/download" "$data/hash"; do mode "$d" 700; done
for f in "$data/myip.txt" "$data/conPriKey" "$data/conPubKey"; do mode "$f" 600; done
for f in "$data"/.*.lock; do mode "$f" 600; done
quit_client
mode "$data/quorvin.ini" 600
mode "$data/trip" 600
# Nothing in the tree is left for others.
others=$(find "$data" \( -perm /077 \) -print)
[ -z "$others" ] || fail "readable by others after a first start: $others"
echo "ok   first start"

# 2. An old installation: 0755 folders and 0644 files, made before this version.
old="$work/old"
mkdir -p "$old/download/sub" "$old/hash"
ini_text "$IP_OLD" 47633 > "$old/quorvin.ini"
echo "a download" > "$old/download/file.txt"
echo "another" > "$old/download/sub/nested.txt"
echo "x" > "$old/hash/h"
chmod 0755 "$old" "$old/download" "$old/download/sub" "$old/hash"
chmod 0644 "$old/quorvin.ini" "$old/download/file.txt" "$old/download/sub/nested.txt" "$old/hash/h"
echo "outside" > "$work/outside.txt"
chmod 0644 "$work/outside.txt"
ln -s "$work/outside.txt" "$old/link"
mode "$old/quorvin.ini" 644
run_client "$old"
for d in "$old" "$old/download" "$old/download/sub" "$old/hash"; do mode "$d" 700; done
for f in "$old/quorvin.ini" "$old/download/file.txt" "$old/download/sub/nested.txt" \
         "$old/hash/h" "$old/myip.txt" "$old/conPriKey"; do mode "$f" 600; done
# A symbolic link is not followed: what it points at keeps its mode.
mode "$work/outside.txt" 644
quit_client
others=$(find "$old" ! -type l \( -perm /077 \) -print)
[ -z "$others" ] || fail "readable by others after a start on an old directory: $others"
echo "ok   old installation tightened"

# 3. The rendezvous daemon: an existing 0644 configuration is tightened at
# start; a configuration it creates is 0600.
port=$(( 20000 + ($$ % 20000) ))
mkdir -p "$work/srv"
printf '[Option]\r\nServerIp=%s\r\nServerPort=%s\r\n' "$IP_SRV" "$port" > "$work/srv/old.ini"
chmod 0644 "$work/srv/old.ini"
( cd "$work/srv" && exec timeout 30 "$srv" -c old.ini >out.log 2>err.log ) &
spid=$!
wait_for "grep -q 'serving on' '$work/srv/out.log'" 100 || { kill "$spid"; fail "the server did not start: $(cat "$work/srv/err.log")"; }
mode "$work/srv/old.ini" 600
kill -TERM "$spid"; wait "$spid"
( cd "$work/srv" && exec timeout 30 "$srv" -a "$IP_SRV" -p "$port" -c new.ini >out2.log 2>err2.log ) &
spid=$!
wait_for "grep -q 'serving on' '$work/srv/out2.log'" 100 || { kill "$spid"; fail "the server did not start: $(cat "$work/srv/err2.log")"; }
kill -TERM "$spid"; wait "$spid"
mode "$work/srv/new.ini" 600
echo "ok   server configuration"
echo "PASS"
