#!/usr/bin/env bash
# File transfer between Quorvin.exe under Wine and the console client, both
# ways: Quorvin.exe publishes a dropped file that the console client fetches,
# then the console client publishes one that Quorvin.exe downloads through the
# link of its chat log. While each transfer runs (the veth pair is slowed
# down), the transfer pane shows the row's task and its bar, and the debug
# view prints the transfer list; afterwards both files are compared byte for
# byte.
#
# The console side uses the console client's file commands: "/publish ROOM
# PATH" (publish a file in a room) and "/offers" with "/fetch N" (download
# offer N). Without them the test cannot run here: exit 77. It needs network
# namespaces (root) like client_rooms.sh: Quorvin.exe at 198.18.0.2, the
# console client at 198.18.0.3.
# $1 = the folder with Quorvin.exe; QUORVIN_LINUX_BIN = the folder with
# quorvin-cli (default: $1/../../linux/bin).
set -u
here=$(cd "$(dirname "$0")" && pwd)
bin_arg=${1:?usage: $0 BIN_DIR}
linux_bin=${QUORVIN_LINUX_BIN:-$bin_arg/../../linux/bin}
cli="$linux_bin/quorvin-cli"
[ -x "$cli" ] || { echo "FAIL: no quorvin-cli in $linux_bin"; exit 1; }
for c in /publish /offers /fetch; do
  grep -qaF -- "$c" "$cli" || { echo "SKIP: quorvin-cli has no $c command"; exit 77; }
done

if [ -z "${QUORVIN_TRANSFER_NETNS:-}" ]; then
  if ! unshare -n true 2>/dev/null || ! command -v ip >/dev/null || ! command -v tc >/dev/null; then
    echo "SKIP: client_transfer_peer.sh needs network namespaces (root) and tc"
    exit 77
  fi
  if [ -z "${DISPLAY:-}" ]; then
    root=$(cd "$here/../.." && pwd)
    source "$root/scripts/wine-env"
  fi
  exec env QUORVIN_TRANSFER_NETNS=1 timeout 400 unshare -n bash "$0" "$@"
fi

cns="quorvin-xfer-$$"
ip netns add "$cns" || { echo "FAIL: cannot create a network namespace"; exit 1; }
trap 'ip netns del "$cns" 2>/dev/null' EXIT
wif=qvxw$$ cif=qvxc$$
ip link add $wif type veth peer name $cif
ip link set $cif netns "$cns"
ip link set lo up
ip addr add 198.18.0.2/24 dev $wif
ip link set $wif up
ip netns exec "$cns" ip link set lo up
ip netns exec "$cns" ip addr add 198.18.0.3/24 dev $cif
ip netns exec "$cns" ip link set $cif up
# About 1 Mbit/s each way: a transfer of 1.5 MB lasts some ten seconds.
tc qdisc add dev $wif root tbf rate 1mbit burst 32kbit latency 400ms
ip netns exec "$cns" tc qdisc add dev $cif root tbf rate 1mbit burst 32kbit latency 400ms

export WINEPREFIX="$(cd "$bin_arg/.." && pwd)/wineprefix-transfer"
root=$(cd "$here/../.." && pwd)
source "$root/scripts/wine-env"
source "$here/client_lib.bash"

stop_all() {
  [ -n "${cli_fd:-}" ] && { exec {cli_fd}>&-; } 2>/dev/null
  [ -n "${cli_pid:-}" ] && kill "$cli_pid" 2>/dev/null
  cleanup
  wineserver -k 2>/dev/null || true
  [ -n "${work:-}" ] && rm -rf "$work"
  ip netns del "$cns" 2>/dev/null || true
}
trap stop_all EXIT

rdrv() { timeout 30 wine "$bin/rooms_driver.exe" "$@"; }
chat="転送室 - Quorvin"
mailbox="Quorvin...MessagBox"
debug="でばっぐる～む"
wname="ワイン"
cname="コンソール"

work=$(mktemp -d /tmp/quorvin-wine-xfer.XXXXXX)
printf '[Option]\r\nIP=198.18.0.3\r\nTCP_Port=58213\r\nTCP_PortFile=58214\r\nServerIp=0.0.0.0\r\nServerPort=58215\r\n' \
  > "$work/quorvin.ini"
mkfifo "$work/in"
QUORVIN_DATA_DIR="$work" ip netns exec "$cns" timeout 360 "$cli" --name "$cname" --trip-key consolekey1 --yes \
  < "$work/in" > "$work/out" 2>&1 &
cli_pid=$!
exec {cli_fd}> "$work/in"
say() { echo "$*" >&"$cli_fd"; }
cli_wait() {  # REGEX SECONDS
  local i
  for ((i = 0; i < $2 * 10; i++)); do
    grep -qE -- "$1" "$work/out" && return 0
    sleep 0.1
  done
  return 1
}
wait_text() {  # TITLE ID REGEX SECONDS
  local i t=""
  for ((i = 0; i < $4 * 2; i++)); do
    t=$(drv gettext "$1" "$2" 2>/dev/null | tr -d '\r')
    grep -qE -- "$3" <<<"$t" && return 0
    sleep 0.5
  done
  echo "    control $2 of '$1' holds: $(tail -c 600 <<<"$t")"
  return 1
}
cell() { rdrv cell "$mailbox" 1028 "$1" "$2" | tr -d '\r'; }
# Pixels of colour $1 (#RRGGBB) on a new screenshot $2.
pixels() {
  import -window root "$shots/$2.png" 2>/dev/null
  convert "$shots/$2.png" -format %c histogram:info:- 2>/dev/null | grep -i "$1" |
    sed -E 's/^ *([0-9]+):.*/\1/' | head -1
}

cli_wait '\[名前\]' 20 || { fail "console client did not enter"; cat "$work/out"; exit 1; }

wineserver -p 60
timeout 120 wine "$bin/quorvin_driver.exe" visible "-" >/dev/null 2>&1
new_data_dir xfer
printf '[Option]\r\nIP=198.18.0.2\r\nTCP_Port=%s\r\nTCP_PortFile=%s\r\nServerIp=0.0.0.0\r\nServerPort=58215\r\n' \
  "$tcp_port" "$file_port" > "$data_unix/quorvin.ini"
mkdir -p "$data_unix/files"
head -c 1500000 /dev/urandom > "$data_unix/files/fromwine.bin"
head -c 1500000 /dev/urandom > "$work/fromconsole.bin"
start_client
drv wait "$entry_title" 60000 >/dev/null || { fail "no entry window"; exit 1; }
enter_as "$wname" "winekey123" || { fail "no main window"; exit 1; }

drv command "$main_title" 1032
drv wait "ルーム開設" 20000 >/dev/null || { fail "no creation dialog"; exit 1; }
drv settext "ルーム開設" 1016 "転送室" >/dev/null
drv settext "ルーム開設" 1017 "5" >/dev/null
drv command "ルーム開設" 1
drv msgbox "確認" 1 20000 >/dev/null
drv wait "$chat" 20000 >/dev/null || { fail "no chat window"; exit 1; }

start=$(wc -l < "$work/out")
say /searchip 198.18.0.2
row=""
for ((i = 0; i < 40; i++)); do
  say /found
  sleep 0.3
  row=$(tail -n +"$((start + 1))" "$work/out" | grep -E '^\[検索\] [0-9]+: 転送室  ' | tail -1 |
        sed -E 's/^\[検索\] ([0-9]+):.*/\1/')
  [ -n "$row" ] && break
done
[ -n "$row" ] || { fail "console client did not find the room"; exit 1; }
say /enter "$row"
wait_text "$chat" 1034 '^2/5人$' 15 && pass "console client in the room" || { fail "console client not in the room"; exit 1; }
say /rooms
cli_wait '^#[0-9]+ 転送室 ' 10 || fail "the console client does not list the room"
croom=$(grep -E '^#[0-9]+ 転送室 ' "$work/out" | tail -1 | sed -E 's/^#([0-9]+) .*/\1/')

drv command "$main_title" 1009
drv wait "$mailbox" 20000 >/dev/null || fail "no mailbox window"

# --- Quorvin.exe publishes, the console client fetches ----------------------------
rdrv drop "$chat" 0 "$data_win\\files\\fromwine.bin" || fail "drop failed"
wait_text "$chat" 1013 "公開ファイル名 \] : fromwine.bin$" 60 || fail "fromwine.bin not published"
cli_wait 'fromwine\.bin' 20 || fail "the console client saw no offer"
say /offers
sleep 1
offer=$(grep -E '^ *\[?[0-9]+\]?[:.]? .*fromwine\.bin' "$work/out" | tail -1 | sed -E 's/^ *\[?([0-9]+).*/\1/')
say /fetch "${offer:-1}"
wait_value "送信中" 30 cell 0 3 && pass "transfer row: 送信中" || fail "transfer row task '$value'"
for ((i = 0; i < 20; i++)); do
  orange=$(pixels '#FFCB97' transfer-send)
  [ "${orange:-0}" -gt 20 ] && break
  sleep 0.5
done
echo "screenshot (bar colour checked): $shots/transfer-send.png"
[ "${orange:-0}" -gt 20 ] && pass "sending bar in RGB(255,203,151) ($orange px)" || fail "no sending bar"
wait_value "送信完了" 120 cell 0 3 && pass "transfer row: 送信完了" || fail "transfer row after sending '$value'"
[ -z "$(cell 0 6)" ] && [ -z "$(cell 0 7)" ] && pass "remaining time and rate emptied" || fail "columns 6/7 not emptied"
for ((i = 0; i < 100; i++)); do
  cmp -s "$work/download/fromwine.bin" "$data_unix/files/fromwine.bin" && break
  sleep 0.2
done
cmp -s "$work/download/fromwine.bin" "$data_unix/files/fromwine.bin" && pass "console client received fromwine.bin intact" ||
  fail "fromwine.bin differs or is missing at the console client"

# --- the console client publishes, Quorvin.exe clicks the download link -----------
say /publish "$croom" "$work/fromconsole.bin"
wait_text "$chat" 1013 'ダウンロード開始 \\\\_\[Click\]_\\\\ $' 60 && pass "download link in the log" ||
  fail "no download link"
# Lines after it push the link up; scrolled back to it, the log stays there
# when the link is clicked.
say /say "$croom" "$(printf '埋め草%d\\n' $(seq 1 40))最後の埋め草"
wait_text "$chat" 1013 "^最後の埋め草$" 20 || fail "the last filler line did not arrive"
rdrv showtext "$chat" 1013 '\\_[Click]_\\' || fail "cannot scroll to the download link"
first=$(rdrv scrollpos "$chat" 1013 | tr -d '\r')
last=$(drv gettext "$chat" 1013 | tr -d '\r' | wc -l)
rdrv linkclick "$chat" 1013 '\\_[Click]_\\' >/dev/null || fail "cannot click the download link"
wait_text "$chat" 1013 'ダウンロード中止 \\\\\.\[Click\]\.\\\\ $' 10 && pass "the link became the stop link" ||
  fail "the link did not change"
# (the click appended the start of the download to the log, so its end moved)
[ -n "$first" ] && [ "$first" -gt 0 ] && [ "$(drv gettext "$chat" 1013 | tr -d '\r' | wc -l)" -gt "$last" ] &&
  [ "$(rdrv scrollpos "$chat" 1013 | tr -d '\r')" = "$first" ] &&
  pass "the log stays scrolled where it was ($first px)" ||
  fail "the log moved: at $(rdrv scrollpos "$chat" 1013 | tr -d '\r') px instead of $first"
[ "$(rdrv linkstate "$chat" 1013 '\\.[Click].\\' | tr -d '\r')" = link ] && pass "the stop link is a link" ||
  fail "the stop link is plain text"
wait_value "受信中" 30 cell 1 3 && pass "transfer row: 受信中" || fail "second row task '$value'"
[ "$(cell 1 2)" = "fromconsole.bin" ] && [ "$(cell 1 1)" = "$cname" ] && pass "row: file and peer" ||
  fail "row file '$(cell 1 2)' peer '$(cell 1 1)'"
# The click left the chat window in front: the mailbox window comes back on top.
drv command "$main_title" 1009
for ((i = 0; i < 20; i++)); do
  blue=$(pixels '#97CBFF' transfer-receive)
  [ "${blue:-0}" -gt 20 ] && break
  sleep 0.5
done
echo "screenshot (bar colour checked): $shots/transfer-receive.png"
[ "${blue:-0}" -gt 20 ] && pass "receiving bar in RGB(151,203,255) ($blue px)" || fail "no receiving bar"
drv command "$main_title" 40039
if drv wait "$debug" 20000 >/dev/null; then
  drv click "$debug" 1039
  wait_text "$debug" 1016 $'^cName\tfromconsole\\.bin$' 10 && pass "debug view: the transfer's record" ||
    fail "no transfer record in the debug view"
  drv gettext "$debug" 1016 | tr -d '\r' | grep -qxF $'bRecv\ttrue' && pass "debug view: bRecv true" ||
    echo "note: the transfer ended before the debug view printed it"
  drv command "$debug" 1
else
  fail "no debug view"
fi
wait_value "受信完了" 120 cell 1 3 && pass "transfer row: 受信完了" || fail "second row after receiving '$value'"
cmp -s "$data_unix/download/fromconsole.bin" "$work/fromconsole.bin" && pass "Quorvin.exe received fromconsole.bin intact" ||
  fail "fromconsole.bin differs or is missing"

# --- a download stopped with its stop link ---------------------------------------
head -c 4000000 /dev/urandom > "$work/stopme.bin"
say /publish "$croom" "$work/stopme.bin"
wait_text "$chat" 1013 "ファイル名 \] : stopme\.bin$" 60 || fail "stopme.bin not offered"
wait_text "$chat" 1013 'ダウンロード開始 \\\\_\[Click\]_\\\\ $' 20 || fail "no download link for stopme.bin"
rdrv linkclick "$chat" 1013 '\\_[Click]_\\' >/dev/null || fail "cannot click the download link of stopme.bin"
wait_value "受信中" 30 cell 2 3 && pass "stopme.bin: 受信中" || fail "stopme.bin row task '$value'"
[ "$(rdrv linkstate "$chat" 1013 '\\.[Click].\\' | tr -d '\r')" = link ] && pass "stopme.bin: the stop link is a link" ||
  fail "stopme.bin: the stop link is plain text"
shot transfer-stop-link
rdrv linkclick "$chat" 1013 '\\.[Click].\\' >/dev/null || fail "cannot click the stop link"
wait_text "$chat" 1013 'ダウンロード中止 \.\.STOPPED!!\.\. $' 10 && pass "the stop link reads ..STOPPED!!.." ||
  fail "the stop link did not change"
wait_value "[!]受信中止" 30 cell 2 3 && pass "the download stopped: [!]受信中止" || fail "stopme.bin row after the stop '$value'"
[ ! -f "$data_unix/download/stopme.bin" ] && pass "no stopme.bin in the download folder" ||
  fail "stopme.bin was saved although stopped"

# Every column of the transfer list shows its texts whole, all columns in view.
rdrv colfit "$mailbox" 1028 - | sed 's/^/    /'
[ "${PIPESTATUS[0]}" = 0 ] && pass "transfer list: every text fits its column" || fail "transfer list columns"

drv command "$main_title" 40021
wait_exit "$client_pid" 30
[ "$exit_code" = 0 ] && pass "Quorvin.exe exited" || fail "exit code $exit_code"
say /quit
if [ "$status" != 0 ]; then
  echo "---- console client"
  tail -40 "$work/out"
fi
exit $status
