#!/usr/bin/env bash
# Where the console client takes the trip key from: a private file
# (--trip-key-file; a file other users can read is refused), the environment
# ($QUORVIN_TRIP_KEY), or --trip-key, which works but warns. All three give
# the same trip for the same key; the key is never printed.
# Usage: cli_tripkey.sh <bin dir>
set -u
bin=$(cd "${1:?usage: cli_tripkey.sh <bin dir>}" && pwd)
cli="$bin/quorvin-cli"
[ -x "$cli" ] || { echo "missing $cli"; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvin_cli_tripkey.XXXXXX")
pid=
cleanup() {
    if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
        kill "$pid" 2>/dev/null
        sleep 2
        kill -9 "$pid" 2>/dev/null
    fi
    exec 3>&- 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*"
    for f in "$work"/out_* "$work"/err_*; do [ -f "$f" ] && { echo "--- $f"; cat "$f"; }; done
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

key='tripK3y-42'
n=0
# enter NAME [env...] -- [options...]: runs a client on a fresh data directory
# until it entered, records its trip in $trip and its command line, then quits.
enter() {
    local name=$1
    shift
    local envs=()
    while [ "$1" != "--" ]; do envs+=("$1"); shift; done
    shift
    n=$((n + 1))
    local d="$work/d_$name"
    mkdir -p "$d"
    printf '[Option]\r\nIP=127.0.0.68\r\nTCP_Port=%s\r\nTCP_PortFile=%s\r\nServerIp=0.0.0.0\r\n' \
        $((47680 + 2 * n)) $((47681 + 2 * n)) > "$d/quorvin.ini"
    : > "$work/out_$name"
    rm -f "$work/in"
    mkfifo "$work/in"
    exec 3<>"$work/in"
    env QUORVIN_DATA_DIR="$d" "${envs[@]}" "$cli" --name keytest "$@" --yes \
        <"$work/in" >"$work/out_$name" 2>"$work/err_$name" &
    pid=$!
    wait_for "grep -q '\[名前\] keytest' '$work/out_$name'" 150 || fail "$name: the client did not enter"
    trip=$(grep -o '\[トリップ\] [^ ]*' "$work/out_$name" | head -1 | cut -d' ' -f2)
    [ -n "$trip" ] || fail "$name: no trip shown"
    cmdline=$(tr '\0' ' ' < "/proc/$pid/cmdline")
    echo "/quit" >&3
    wait_for "! kill -0 $pid 2>/dev/null" 150 || fail "$name: the client did not end"
    wait "$pid"
    local rc=$?
    pid=
    exec 3>&-
    [ "$rc" -eq 0 ] || fail "$name: exit code $rc"
    grep -qF "$key" "$work/out_$name" "$work/err_$name" && fail "$name: the key was printed"
    grep -rqF "$key" "$d" && fail "$name: the key is stored in plain text"
    return 0
}

# 1. --trip-key: enters, warns on stderr, and blanks the key in its command line.
enter arg -- --trip-key "$key"
trip_arg=$trip
grep -q "warning: --trip-key" "$work/err_arg" || fail "--trip-key gave no warning"
case "$cmdline" in *"$key"*) fail "the key stayed in the command line: $cmdline";; esac
echo "ok   --trip-key warns (trip $trip_arg)"

# 2. A private key file: the same trip, no warning.
printf '%s\n' "$key" > "$work/key"
chmod 600 "$work/key"
enter file -- --trip-key-file "$work/key"
[ "$trip" = "$trip_arg" ] || fail "trip from the file $trip, from --trip-key $trip_arg"
grep -q "warning" "$work/err_file" && fail "warning with a private key file"
echo "ok   --trip-key-file"

# 3. The environment: the same trip, no warning.
enter env QUORVIN_TRIP_KEY="$key" --
[ "$trip" = "$trip_arg" ] || fail "trip from the environment $trip, from --trip-key $trip_arg"
grep -q "warning" "$work/err_env" && fail "warning with the environment variable"
echo "ok   QUORVIN_TRIP_KEY"

# 4. A key file others can read, or one the group can read, is refused
# before anything starts; a missing one too.
for m in 644 640 604; do
    chmod "$m" "$work/key"
    d="$work/d_refused_$m"
    mkdir -p "$d"
    QUORVIN_DATA_DIR="$d" timeout 20 "$cli" --name keytest --trip-key-file "$work/key" --yes \
        </dev/null >"$work/out_refused" 2>"$work/err_refused"
    rc=$?
    [ "$rc" -eq 2 ] || fail "mode $m: exit code $rc, not 2"
    grep -q "open to other users" "$work/err_refused" || fail "mode $m: no clear report"
    grep -q "chmod 600" "$work/err_refused" || fail "mode $m: the report does not say how to fix it"
    [ -e "$d/quorvin.ini" ] && fail "mode $m: the client started"
done
QUORVIN_DATA_DIR="$work/d_missing" timeout 20 "$cli" --name keytest --trip-key-file "$work/none" \
    </dev/null >"$work/out_refused" 2>"$work/err_refused"
rc=$?
[ "$rc" -eq 2 ] || fail "missing file: exit code $rc, not 2"
grep -q "cannot open the trip-key file" "$work/err_refused" || fail "missing file: no clear report"
echo "ok   key files open to others or missing are refused"
echo "PASS"
