#!/usr/bin/env bash
# A chat or file port in the configuration that is not a number from 1 to
# 65535 is refused like a taken port: the console client reports it, shows
# the network settings and ends with its configuration written.
# Usage: cli_badport.sh <bin dir>
set -u
bin=$(cd "${1:?usage: cli_badport.sh <bin dir>}" && pwd)
cli="$bin/quorvin-cli"
[ -x "$cli" ] || { echo "missing $cli"; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvin_cli_badport.XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() {
    echo "FAIL: $*"
    for f in "$work"/out*; do echo "--- $f"; cat "$f"; done
    exit 1
}

ini_value() { grep "^$2=" "$1" | head -1 | cut -d= -f2- | tr -d '\r'; }

# case NAME TCP_PORT FILE_PORT EXPECTED_TEXT
case_bad() {
    local name=$1 tcp=$2 file=$3 want=$4 d="$work/$1"
    mkdir -p "$d"
    printf '[Option]\r\nIP=127.0.0.67\r\nTCP_Port=%s\r\nTCP_PortFile=%s\r\nServerIp=0.0.0.0\r\n' \
        "$tcp" "$file" > "$d/quorvin.ini"
    QUORVIN_DATA_DIR="$d" timeout 30 "$cli" --name badport --trip-key 'badport12' --yes \
        </dev/null >"$work/out_$name" 2>&1
    local rc=$?
    [ "$rc" -eq 0 ] || fail "$name: exit code $rc"
    grep -qF "[Bind Error!] $want" "$work/out_$name" || fail "$name: no report of the bad port"
    grep -qF "ネットワーク設定" "$work/out_$name" || fail "$name: network settings not shown"
    [ "$(ini_value "$d/quorvin.ini" EncryptFlag)" = true ] || fail "$name: configuration not written"
    [ "$(grep -c 'Bind Error!' "$work/out_$name")" -eq 1 ] || fail "$name: more than one report"
    echo "ok   $name"
}

case_bad chat_letters abc 47674 "チャット用のポート番号が不正です。"
case_bad chat_zero 0 47674 "チャット用のポート番号が不正です。"
case_bad file_too_big 47673 70000 "ファイル転送用のポート番号が不正です。"
echo "PASS"
