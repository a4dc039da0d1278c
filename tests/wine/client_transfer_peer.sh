#!/usr/bin/env bash
# File transfer between Quorvin.exe under Wine and the console client, both
# ways: Quorvin.exe publishes a dropped file that the console client fetches,
# then the console client publishes one that Quorvin.exe downloads through the
# link of its chat log, and opens it and its folder from the links that the
# completion adds (and from the finished row). While each transfer runs (the
# veth pair is slowed down), the transfer pane shows the row's task and its
# bar, and the debug view prints the transfer list; afterwards both files are
# compared byte for byte.
#
# The console side uses the console client's file commands: "/publish ROOM
# PATH" (publish a file in a room) and "/fetch N" (download offer N, the
# number its line about the offer shows). It needs network namespaces (root)
# like client_rooms.sh: Quorvin.exe at 198.18.0.2, the console client at
# 198.18.0.3.
# $1 = the folder with Quorvin.exe; QUORVIN_LINUX_BIN = the folder with
# quorvin-cli (default: $1/../../linux/bin).
set -u
here=$(cd "$(dirname "$0")" && pwd)

# About 1 Mbit/s each way: a transfer of 1.5 MB lasts some ten seconds.
peer_ns=transfer peer_if=x peer_timeout=400 peer_rate=1mbit
source "$here/client_lib.bash"

# A chat window is titled with its room's name.
chat="転送室 - Quorvin"
mailbox="Quorvin...MessagBox"
debug="でばっぐる～む"
wname="ワイン"
cname="コンソール"

cell() { rdrv cell "$mailbox" 1028 "$1" "$2" | tr -d '\r'; }
# Pixels of colour $1 (#RRGGBB) on a new screenshot $2.
pixels() {
  import -window root "$shots/$2.png" 2>/dev/null
  convert "$shots/$2.png" -format %c histogram:info:- 2>/dev/null | grep -i "$1" |
    sed -E 's/^ *([0-9]+):.*/\1/' | head -1
}

start_console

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

console_find 転送室 || { fail "console client did not find the room"; exit 1; }
say /enter "$row"
wait_text "$chat" 1034 '^2/5人$' 15 && pass "console client in the room" || { fail "console client not in the room"; exit 1; }
croom=$(console_room 転送室) || fail "the console client does not list the room"

drv command "$main_title" 1009
drv wait "$mailbox" 20000 >/dev/null || fail "no mailbox window"

# --- Quorvin.exe publishes, the console client fetches ----------------------------
rdrv drop "$chat" 0 "$data_win\\files\\fromwine.bin" || fail "drop failed"
wait_text "$chat" 1013 "公開ファイル名 \] : fromwine.bin$" 60 || fail "fromwine.bin not published"
if offer=$(console_offer 'fromwine\.bin' 20); then
  pass "the console client got offer $offer of fromwine.bin"
  say /fetch "$offer"
else
  fail "the console client saw no offer of fromwine.bin"
fi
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
# The debug view prints the running transfer's record. The console client,
# the sender, is held meanwhile, so that the transfer is still running when
# the record is printed.
console_hold || fail "cannot hold the console client"
drv command "$main_title" 40039
if drv wait "$debug" 20000 >/dev/null; then
  [ "$(cell 1 3)" = "受信中" ] || fail "the transfer was not running when the debug view printed it ('$(cell 1 3)')"
  drv click "$debug" 1039
  if wait_text "$debug" 1016 $'^cName\tfromconsole\\.bin$' 10; then
    pass "debug view: the transfer's record"
    record=$(rdrv text "$debug" 1016 | tr -d '\r' | awk '/^cName\tfromconsole\.bin$/ { on = 1 } on && /^-+$/ { exit } on { print }')
    grep -qxF $'bRecv\ttrue' <<<"$record" && pass "debug view: bRecv true" ||
      fail "the record of the running download does not say bRecv true: $(head -c 400 <<<"$record")"
  else
    fail "no transfer record in the debug view"
  fi
  drv command "$debug" 1
else
  fail "no debug view"
fi
console_release
wait_value "受信完了" 120 cell 1 3 && pass "transfer row: 受信完了" || fail "second row after receiving '$value'"
cmp -s "$data_unix/download/fromconsole.bin" "$work/fromconsole.bin" && pass "Quorvin.exe received fromconsole.bin intact" ||
  fail "fromconsole.bin differs or is missing"

# The completion offers the file and its folder in the log. Nothing in the
# test prefix opens ".bin" files (checked first), so opening the file says so,
# from the log's link and from a double click on the finished row alike; "No"
# leaves the folder closed.
wait_text "$chat" 1013 '^　→ ファイルを開く　保存先のフォルダを開く$' 20 && pass "the log offers to open the file and its folder" ||
  fail "no open links after the download"
for link in ファイルを開く 保存先のフォルダを開く; do
  [ "$(rdrv linkstate "$chat" 1013 "$link" | tr -d '\r')" = link ] && pass "'$link' is a link" || fail "'$link' is plain text"
done
if wine reg query 'HKCR\.bin' >/dev/null 2>&1; then
  echo "skipped: the prefix has a program for .bin files, so the no-program message cannot be shown"
else
  rdrv linkclick "$chat" 1013 ファイルを開く >/dev/null || fail "cannot click ファイルを開く"
  q=$(drv msgbox "Quorvin" 7 20000)
  [[ "$q" == *"関連付けられたプログラムがありません"*fromconsole.bin* ]] && pass "the file link says no program opens .bin" ||
    fail "after the file link: '$q'"
  rdrv rowdblclick "$mailbox" 1028 1 || fail "cannot double-click the finished row"
  q=$(drv msgbox "Quorvin" 7 20000)
  [[ "$q" == *"関連付けられたプログラムがありません"*fromconsole.bin* ]] && pass "a double click on the row says so too" ||
    fail "after the double click: '$q'"
fi
# The folder link opens the download folder (Wine's explorer titles its
# window with the folder's name), which is closed again.
rdrv linkclick "$chat" 1013 保存先のフォルダを開く >/dev/null || fail "cannot click 保存先のフォルダを開く"
if drv wait "download" 30000 >/dev/null; then
  pass "the folder link opens the download folder"
  shot transfer-folder-link
  drv close "download"
  drv gone "download" 10000 || fail "the folder window stays"
else
  fail "the folder link opened no window of the download folder"
fi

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
console_ends
peer_result
