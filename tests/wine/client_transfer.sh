#!/usr/bin/env bash
# File publishing in Quorvin.exe alone: a room of its own, a file published
# through "ファイルを公開する" (the open dialog and the question) and one dropped
# on the chat window, the announcements with their stop links, a click on the
# last stop link, the debug view printing the published-file and transfer
# lists, the chat window's counters and g_my without its private key, and the
# empty transfer pane of the mailbox window.
# Runs in the loopback-only namespace of scripts/test (127.0.0.1).
source "$(dirname "$0")/client_lib.bash"

rdrv() { timeout 30 wine "$bin/rooms_driver.exe" "$@"; }
chat="公開室 - Quorvin"
debug="でばっぐる～む"
mailbox="Quorvin...MessagBox"
stop_link='\\[[Click]]\\'

# The text of control ID of TITLE, waiting until it matches REGEX.
wait_text() {  # TITLE ID REGEX SECONDS
  local i t=""
  for ((i = 0; i < $4 * 2; i++)); do
    t=$(drv gettext "$1" "$2" 2>/dev/null | tr -d '\r')
    grep -qE -- "$3" <<<"$t" && return 0
    sleep 0.5
  done
  echo "    control $2 of '$1' holds: $(tail -c 800 <<<"$t")"
  return 1
}
# Presses a button of the debug view and waits for the block's title line.
debug_print() {  # BUTTON TITLE
  local before
  before=$(drv gettext "$debug" 1016 | tr -d '\r' | grep -c "^$2\$")
  drv click "$debug" "$1"
  wait_value $((before + 1)) 10 bash -c "timeout 60 wine '$bin/quorvin_driver.exe' gettext '$debug' 1016 | tr -d '\r' | grep -c '^$2\$'"
}

new_data_dir transfer
mkdir -p "$data_unix/files"
head -c 20000 /dev/urandom > "$data_unix/files/menu.bin"
head -c 12345 /dev/urandom > "$data_unix/files/dropped.bin"
menu_size=$(stat -c %s "$data_unix/files/menu.bin")

start_client
drv wait "$entry_title" 60000 >/dev/null || { fail "no entry window"; shot transfer-failure; exit 1; }
enter_as "送り手" "sendkey1" || { fail "no main window"; shot transfer-failure; exit 1; }
pass "entered"

# --- a room of our own ------------------------------------------------------
drv command "$main_title" 1032
drv wait "ルーム開設" 20000 >/dev/null || { fail "no creation dialog"; exit 1; }
drv settext "ルーム開設" 1016 "公開室" >/dev/null
drv settext "ルーム開設" 1017 "5" >/dev/null
drv command "ルーム開設" 1
drv msgbox "確認" 1 20000 >/dev/null || fail "no creation question"
drv wait "$chat" 20000 >/dev/null || { fail "no chat window"; shot transfer-failure; exit 1; }
pass "room created"

# --- "ファイルを公開する": the open dialog, the path, the question ------------------
drv command "$chat" 40083
open_title="公開するファイルを開く"
if drv wait "$open_title" 20000 >/dev/null; then
  pass "open dialog titled '$open_title'"
  # The file name field (the combo box of the explorer dialog, or its edit).
  drv settext "$open_title" 1148 "$data_win\\files\\menu.bin" >/dev/null 2>&1 ||
    drv settext "$open_title" 1152 "$data_win\\files\\menu.bin" >/dev/null
  drv command "$open_title" 1
  text=$(drv msgbox "確認" 6 20000 | tr -d '\r')
  if [[ "$text" == 次のファイルをこのチャットルームで公開します。* && "$text" == *menu.bin* &&
        "$text" == *"20,000 Byte"* ]]; then
    pass "publishing question with the name and size"
  else
    fail "publishing question: '$text'"
  fi
else
  fail "no open dialog"; shot transfer-failure
fi
wait_text "$chat" 1013 "公開ファイル名 \] : menu.bin$" 30 && pass "own announcement of menu.bin" ||
  fail "no announcement of menu.bin"
wait_text "$chat" 1013 "このファイルの公開をやめる \\\\\\\\\[\[Click\]\]\\\\\\\\ $" 5 && pass "stop link in the log" ||
  fail "no stop link"

# --- a file dropped on the window: published without a question ----------------
rdrv drop "$chat" 0 "$data_win\\files\\dropped.bin" || fail "drop failed"
wait_text "$chat" 1013 "公開ファイル名 \] : dropped.bin$" 30 && pass "dropped file published" ||
  fail "dropped file not published"
drv visible "確認" && fail "a question came for the dropped file"

# --- the debug view ------------------------------------------------------------
drv command "$main_title" 40039
drv wait "$debug" 20000 >/dev/null || { fail "no debug view"; shot transfer-failure; exit 1; }
pass "debug view opened by command 40039"
debug_print 1042 "公開ファイルリスト" || fail "no published-file block"
log=$(drv gettext "$debug" 1016 | tr -d '\r')
grep -qxF "cName	menu.bin" <<<"$log" && grep -qxF "dwFSize	$menu_size" <<<"$log" &&
  grep -qxF "cName	dropped.bin" <<<"$log" && grep -qxF "cPath	$data_win\\files\\menu.bin" <<<"$log" &&
  pass "published-file records (name, path, size)" || { fail "published-file records"; echo "$log" | tail -20; }
debug_print 1039 "通信ファイルリスト" || fail "no transfer-list block"
drv gettext "$debug" 1016 | tr -d '\r' | grep -v '^$' | tail -1 | grep -qxF "通信ファイルリストは空です" &&
  pass "transfer list empty" || fail "transfer list not shown as empty"
debug_print 1036 "G_MY構造体" || fail "no g_my block"
log=$(drv gettext "$debug" 1016 | tr -d '\r')
grep -A1 -xF "ConPriKey" <<<"$log" | tail -1 | grep -qxF "(非表示)" && pass "private key not shown" ||
  fail "ConPriKey line: $(grep -A1 -xF ConPriKey <<<"$log" | tail -1)"
grep -q "PRIVATE KEY" <<<"$log" && fail "a private key is in the debug view"
grep -qxF "name	送り手" <<<"$log" && grep -qxF "trip	$(trip_of sendkey1)" <<<"$log" &&
  pass "g_my: name and decrypted trip" || fail "g_my name/trip"
debug_print 1041 "ChatDialog" || fail "no ChatDialog block"
drv gettext "$debug" 1016 | tr -d '\r' | grep -qxF "(roomName	公開室)" && pass "chat window counters" ||
  fail "no chat window record"
debug_print 1037 "ルームリスト" || fail "no room block"
drv gettext "$debug" 1016 | tr -d '\r' | grep -qxF "bHostme	true" && pass "room list record" || fail "room record"
shot transfer-debug

# --- the stop link of the dropped file -------------------------------------------
rdrv linkclick "$chat" 1013 "$stop_link" >/dev/null || fail "cannot click the stop link"
wait_text "$chat" 1013 "このファイルの公開をやめる \.\.STOPPED!!\.\. $" 10 && pass "stop link became ..STOPPED!!.." ||
  fail "stop link unchanged"
debug_print 1042 "公開ファイルリスト" || fail "no second published-file block"
last=$(drv gettext "$debug" 1016 | tr -d '\r' | awk '/^公開ファイルリスト$/ { block = "" } { block = block $0 "\n" } END { printf "%s", block }')
grep -qxF "cName	menu.bin" <<<"$last" && ! grep -qxF "cName	dropped.bin" <<<"$last" &&
  pass "the dropped file is no longer published" || { fail "published list after the stop"; echo "$last"; }
# The menu file's link is the one left; the log has two.
[ "$(drv gettext "$chat" 1013 | grep -cF "$stop_link")" = 1 ] && pass "one stop link left" || fail "stop links left"
drv click "$debug" 1038
wait_value "" 10 bash -c "timeout 60 wine '$bin/quorvin_driver.exe' gettext '$debug' 1016 | tr -d '\r\n'" &&
  pass "すべてクリア empties the view" || fail "view not cleared"
drv command "$debug" 1
drv gone "$debug" 10000 && pass "OK closes the debug view" || fail "debug view stays"
shot transfer-chat

# --- the transfer pane: no transfer yet ---------------------------------------------
drv command "$main_title" 1009
drv wait "$mailbox" 20000 >/dev/null || fail "no mailbox window"
[ "$(rdrv rows "$mailbox" 1028 | tr -d '\r')" = 0 ] && pass "transfer list empty" || fail "transfer rows"
[ "$(drv gettext "$mailbox" 0 | tr -d '\r')" = "$mailbox" ] || true
shot transfer-pane

drv command "$main_title" 40021
wait_exit "$client_pid" 30
[ "$exit_code" = 0 ] && pass "Quorvin.exe exited" || fail "exit code $exit_code"
exit $status
