#!/usr/bin/env bash
# The main window's dialogs and options in Quorvin.exe under Wine: interface
# list, network settings (restore defaults, cancel, confirm), about, mailbox,
# topmost, transparency and the four toggles, hiding on close and minimise,
# the chat history's menu items, and automatic entry on the next start.
source "$(dirname "$0")/client_lib.bash"

main="$main_title"
new_data_dir dialogs
start_client
first=$client_pid
drv wait "$entry_title" 60000 >/dev/null || { fail "no entry window"; exit 1; }
enter_as "ダイアログ確認" "Zt4nRb8wQ" && pass "entered" || { fail "could not enter"; shot dialogs-failure; exit 1; }

# Interface list (118).
drv command "$main" 40072
if drv wait "IPアドレス一覧" 20000 >/dev/null; then
  [ "$(drv gettext "IPアドレス一覧" 1017)" = "お使いのパソコンのNIC(Network Interface Card)情報一覧です。" ] &&
    pass "interface list note" || fail "interface list note"
  list=$(drv gettext "IPアドレス一覧" 1016)
  [[ "$list" == *"NIC名: "* && "$list" == *"IPアドレス: 127.0.0.1"* ]] && pass "interface list text" ||
    fail "interface list text: '$list'"
  shot interface-list
  drv command "IPアドレス一覧" 1
  drv gone "IPアドレス一覧" 10000 && pass "interface list closes" || fail "interface list stays"
else
  fail "no interface list"
fi

# Network settings (126): restore defaults, then cancel; then change a port and confirm.
net="ネットワーク設定"
drv command "$main" 40077
if drv wait "$net" 20000 >/dev/null; then
  [ "$(drv gettext "$net" 1004)" = 127.0.0.1 ] && pass "address selected" || fail "address '$(drv gettext "$net" 1004)'"
  [ "$(drv gettext "$net" 1017)" = "$tcp_port" ] && [ "$(drv gettext "$net" 1048)" = "$file_port" ] &&
    pass "saved ports shown" || fail "ports shown"
  [ "$(drv checked "$net" 1091)" = 1 ] && pass "port mapping on by default" || fail "port mapping box not checked"
  shot network-settings
  drv command "$net" 3
  net_fields() { echo "$(drv gettext "$net" 1017) $(drv gettext "$net" 1048) $(drv gettext "$net" 1018) $(drv gettext "$net" 1019)"; }
  wait_value "58213 58214 0.0.0.0 0" 10 net_fields && pass "標準設定に戻す" || fail "defaults shown as '$value'"
  drv command "$net" 2
  drv gone "$net" 10000 || fail "cancel does not close"
  drv command "$main" 40077
  drv wait "$net" 20000 >/dev/null
  [ "$(drv gettext "$net" 1017)" = "$tcp_port" ] && pass "cancel stored nothing" || fail "cancel stored the defaults"
  new_port=$((tcp_port + 10))
  drv settext "$net" 1017 "$new_port" >/dev/null
  drv click "$net" 1091
  wait_value 0 10 drv checked "$net" 1091 || fail "the port mapping box did not uncheck"
  drv command "$net" 1
  text=$(drv msgbox "確認" 6 20000)
  [[ "$text" == 設定を変更しますか？* ]] && pass "confirmation asked" || fail "confirmation: '$text'"
  drv gone "$net" 10000 && pass "settings closed after Yes" || fail "settings still open"
else
  fail "no network settings"
fi

# About (104): one at a time, with the acknowledgements.
about="Quorvinについて"
drv command "$main" 40031
if drv wait "$about" 20000 >/dev/null; then
  drv command "$main" 40031
  settle  # the second 40031 has been handled
  [ "$(drv count "$about")" = 1 ] && pass "one about dialog" || fail "two about dialogs"
  text=$(drv gettext "$about" 1013)
  for want in "Quorvin 0.98.2β" "このソフトはフリーウェアです。" "自由に楽しくお使いください。" \
              "OpenSSL Toolkit. (http://www.openssl.org/)" "Eric Young (eay@cryptsoft.com)" \
              "Tim Hudson (tjh@cryptsoft.com)"; do
    [[ "$text" == *"$want"* ]] || fail "about text lacks '$want'"
  done
  shot about
  drv close "$about"
  drv gone "$about" 10000 && pass "about closes" || fail "about stays"
  drv command "$main" 40031
  drv wait "$about" 20000 >/dev/null && pass "about opens again" || fail "about does not reopen"
  drv command "$about" 2
else
  fail "no about dialog"
fi

# Mailbox (106): shown by MesBox, hidden by closing.
drv command "$main" 1009
if drv wait "Quorvin...MessagBox" 20000 >/dev/null; then
  pass "mailbox shown"
  shot mailbox
  drv close "Quorvin...MessagBox"
  drv gone "Quorvin...MessagBox" 10000 && pass "mailbox hides" || fail "mailbox stays"
else
  fail "no mailbox"
fi

# The chat history: kept by default; the file menu opens it (the log folder
# while there is no file of today yet).
rdrv() { timeout 30 wine "$bin/rooms_driver.exe" "$@"; }
drv post "$main" 274 61696 115  # WM_SYSCOMMAND SC_KEYMENU "s": the settings menu opens
items=$(rdrv menu "$main" 0 10000 | tr -d '\r')
[[ "$items" == *$'enabled\tチャットログを保存する'* ]] && pass "settings menu has チャットログを保存する" ||
  fail "settings menu items: '$items'"
shot main-settings-menu  # its check mark: on by default (ChatLog is checked in the ini below)
rdrv escape "$main" 0
rdrv nomenu "$main" 0 5000 || fail "the settings menu stays open"
drv post "$main" 274 61696 102  # WM_SYSCOMMAND SC_KEYMENU "f": the file menu opens
items=$(rdrv menu "$main" 0 10000 | tr -d '\r')
[[ "$items" == *$'enabled\tチャットログを開く'* ]] && pass "file menu has チャットログを開く" ||
  fail "file menu items: '$items'"
shot main-file-menu
rdrv escape "$main" 0
rdrv nomenu "$main" 0 5000 || fail "the file menu stays open"
drv command "$main" 40110
for ((i = 0; i < 50; i++)); do [ -d "$data_unix/log" ] && break; sleep 0.2; done
[ -d "$data_unix/log" ] && pass "チャットログを開く makes the log folder" || fail "no log folder after チャットログを開く"
if drv wait "log" 20000 >/dev/null; then  # the shell's window of the folder
  pass "チャットログを開く opens the log folder"
  shot history-folder
  # That window is a process of the shell's own (it outlives a close), ended
  # here by its id: the one started with this run's log folder.
  for p in $(ps -eo pid=,args= | D="$data_win\\log" awk 'index($0, ENVIRON["D"]) {print $1}'); do
    kill "$p" 2>/dev/null
  done
  drv gone "log" 10000 || fail "the folder window stays open"
else
  fail "チャットログを開く opened no window of the log folder"
fi
settle  # the command has been handled, with any box it raised
drv visible "エラー" && fail "opening the chat history raised an error box"

# Options from the menu, kept in quorvin.ini.
[ "$(drv alpha "$main")" = 255 ] && [ "$(drv topmost "$main")" = 0 ] && pass "opaque, not on top" ||
  fail "initial alpha/topmost"
for c in 40053 40057 40096 40097 40098 40111; do drv command "$main" $c; done
drv command "$main" 40057  # already chosen: nothing changes
settle  # every command above has been handled
[ "$(drv alpha "$main")" = 127 ] && pass "transparency 中 (alpha 127)" || fail "alpha $(drv alpha "$main")"
[ "$(drv topmost "$main")" = 1 ] && pass "always on top" || fail "not on top"

# Closing and minimising only hide the window.
drv close "$main"
drv gone "$main" 10000 && pass "close hides" || fail "close does not hide"
kill -0 "$first" 2>/dev/null && pass "still running" || fail "closing ended the program"
# The tray icon brings the window back; minimising hides it again.
drv post "$main" 1034 1038 514   # left-button up on icon 1038
drv wait "$main" 10000 >/dev/null && pass "tray icon shows the window" || fail "tray icon does not show the window"
drv minimize "$main"
drv gone "$main" 10000 && pass "minimise hides" || fail "minimise does not hide"
drv post "$main" 1034 1038 514
drv wait "$main" 10000 >/dev/null || fail "tray icon does not show the window again"
shot main-after-options

drv command "$main" 40021
wait_exit "$first" 30
[ "$exit_code" = 0 ] && pass "exit" || fail "exit code $exit_code"
while read -r key want; do
  got=$(ini_value "$key")
  [ "$got" = "$want" ] && pass "$key=$want" || fail "$key is '$got', expected '$want'"
done <<LIST
TCP_Port $new_port
TCP_PortFile $file_port
PortMapping false
TopWindow true
WindowHideLevel HIDE_LEVEL_2
FileRejume true
FileEncrypt true
AutoEntry true
ChatLog false
Name ダイアログ確認
LIST

# Automatic entry: the main window comes without the entry window.
start_client
second=$client_pid
if drv wait "$main" 60000 >/dev/null; then
  pass "automatic entry"
  drv visible "$entry_title" && fail "entry window shown with automatic entry"
  [ "$(drv alpha "$main")" = 127 ] && [ "$(drv topmost "$main")" = 1 ] &&
    pass "saved transparency and topmost applied at start" || fail "saved window options not applied"
  info=$(drv gettext "$main" 1019)
  [ "$info" = "[名前] ダイアログ確認  [トリップ] $(trip_of Zt4nRb8wQ)" ] && pass "automatic entry shows $info" ||
    fail "automatic entry shows '$info', expected the trip $(trip_of Zt4nRb8wQ)"
else
  fail "no automatic entry"
fi
drv command "$main" 40021
wait_exit "$second" 30
[ "$exit_code" = 0 ] && pass "exit after automatic entry" || fail "exit code $exit_code"

exit $status
