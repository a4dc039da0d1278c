#!/usr/bin/env bash
# Network settings of the console client: changes are saved for the next
# start and leave the running session alone; a chat port that is taken opens
# the settings and ends the client with its configuration written.
# Usage: cli_netconf.sh <bin dir>
set -u
bin=${1:?usage: cli_netconf.sh <bin dir>}
cli="$bin/quorvin-cli"
[ -x "$cli" ] || { echo "missing $cli"; exit 1; }
command -v ss >/dev/null || { echo "SKIP: ss is not installed"; exit 77; }

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvin_cli_netconf.XXXXXX")
pids=()
cleanup() {
    for p in "${pids[@]}"; do
        kill "$p" 2>/dev/null
    done
    sleep 0.5
    for p in "${pids[@]}"; do
        kill -9 "$p" 2>/dev/null
    done
    exec 3>&- 4>&- 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*"
    for f in "$work"/out*; do echo "--- $f"; cat "$f"; done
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

listening() {  # address:port of a TCP listener
    ss -ltnH 2>/dev/null | awk '{print $4}' | grep -qx "$1"
}

# start <data dir> <fd> <out> [options...]: a client reading commands from fd.
start() {
    local data=$1 fd=$2 out=$3
    shift 3
    mkfifo "$work/in$fd"
    eval "exec $fd<>\"$work/in$fd\""
    QUORVIN_DATA_DIR="$data" "$cli" --name tester --trip-key 'netconf12' "$@" \
        <"$work/in$fd" >"$out" 2>&1 &
    pids+=($!)
    last=$!
}

ini_value() { grep "^$2=" "$1" | head -1 | cut -d= -f2- | tr -d '\r'; }

a="$work/a"
mkdir -p "$a"
printf '[Option]\r\nIP=127.0.0.64\r\nTCP_Port=47643\r\nTCP_PortFile=47644\r\n' > "$a/quorvin.ini"

# 1. Change the settings: the running client keeps its ports.
start "$a" 3 "$work/out1" --yes
p1=$last
wait_for "grep -q '\[名前\] tester' '$work/out1'" 150 || fail "first client did not enter"
wait_for "listening 127.0.0.64:47643" 50 || fail "not listening on the configured chat port"
grep -qx 'ポートマッピング: デフォルトゲートウェイが見つかりません' "$work/out1" ||
    fail "the port mapping's status does not say that loopback has no gateway"
echo "/netconf ip=127.0.0.65 tcp=47653 file=47654 server=127.0.0.66 sport=47655 portmap=off" >&3
wait_for "grep -q 'ネットワーク設定を保存しました。' '$work/out1'" 50 || fail "settings not confirmed"
grep -qF "[確認] 設定を変更しますか？" "$work/out1" || fail "no confirmation question"
listening 127.0.0.64:47643 || fail "the running chat port changed"
listening 127.0.0.65:47653 && fail "the new port is already in use"
echo "/quit" >&3
wait_for "! kill -0 $p1 2>/dev/null" 150 || fail "first client did not end"
[ "$(ini_value "$a/quorvin.ini" IP)" = 127.0.0.65 ] || fail "IP not saved"
[ "$(ini_value "$a/quorvin.ini" TCP_Port)" = 47653 ] || fail "TCP_Port not saved"
[ "$(ini_value "$a/quorvin.ini" TCP_PortFile)" = 47654 ] || fail "TCP_PortFile not saved"
[ "$(ini_value "$a/quorvin.ini" ServerIp)" = 127.0.0.66 ] || fail "ServerIp not saved"
[ "$(ini_value "$a/quorvin.ini" ServerPort)" = 47655 ] || fail "ServerPort not saved"
[ "$(ini_value "$a/quorvin.ini" PortMapping)" = false ] || fail "PortMapping not saved"

# 2. The next start listens on the new ports; "no" to restoring the defaults
# keeps them.
start "$a" 4 "$work/out2" --no
p2=$last
wait_for "listening 127.0.0.65:47653" 150 || fail "second start not on the saved chat port"
wait_for "listening 127.0.0.65:47654" 50 || fail "second start not on the saved file port"
grep -qx 'ポートマッピング: 設定でオフです' "$work/out2" || fail "the saved PortMapping=false does not act"
echo "/netconf defaults" >&4
wait_for "grep -qF '(y/n) n' '$work/out2'" 50 || fail "defaults question not answered"
echo "/quit" >&4
wait_for "! kill -0 $p2 2>/dev/null" 150 || fail "second client did not end"
[ "$(ini_value "$a/quorvin.ini" TCP_Port)" = 47653 ] || fail "refused defaults were stored"

# 3. A taken chat port: the settings are shown and the client ends, writing
# its configuration.
b="$work/b"
mkdir -p "$b"
printf '[Option]\r\nIP=127.0.0.65\r\nTCP_Port=47653\r\nTCP_PortFile=47664\r\nServerIp=0.0.0.0\r\n' > "$b/quorvin.ini"
start "$a" 5 "$work/out3" --no
p3=$last
wait_for "listening 127.0.0.65:47653" 150 || fail "holder did not listen"
QUORVIN_DATA_DIR="$b" timeout 30 "$cli" --name second --trip-key 'netconf34' --yes </dev/null \
    >"$work/out4" 2>&1
rc=$?
[ "$rc" -eq 0 ] || fail "exit code $rc with a taken port"
grep -qF "[Bind Error!]" "$work/out4" || fail "no bind error"
grep -qF "ネットワーク設定" "$work/out4" || fail "network settings not shown"
[ "$(ini_value "$b/quorvin.ini" EncryptFlag)" = true ] || fail "configuration not written"
[ -e "$b/conPriKey" ] && fail "conPriKey left behind"
echo "/quit" >&5
wait_for "! kill -0 $p3 2>/dev/null" 150 || fail "holder did not end"
echo "PASS"
