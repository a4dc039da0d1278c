#!/usr/bin/env bash
# Simple messages and friends between Quorvin.exe under Wine and the console
# client, both in one room:
#  - the console client sends a message while the mailbox window is hidden:
#    mail.em gets the record, tray icon 1033 shows its balloon (title and text read),
#    a click on the icon opens the mailbox, whose inbox lists the message;
#    opened with OK, the viewer shows it;
#  - a burst of eight messages arrives whole and makes no burst of windows:
#    one icon, no error box;
#  - Quorvin.exe sends a message through the send dialog (menu 40080): the
#    question quotes recipient and text, the dialog closes and the console
#    client gets the message; a folder and a too long text are refused with
#    the dialog kept; a file attached with resumable sending on arrives whole;
#  - the console client asks for friendship; Quorvin.exe accepts it with the
#    viewer's action button ("フレンド登録を許可する", then "実行済み"): both
#    sides store the other, the friend balloon shows, and the friend tree of
#    the main window lists the console client under "　オンライン"
#    (screenshot); a double click on it starts a friend chat that the
#    console client enters, and menu 132 deletes it from the tree and from
#    friend.qrf; Quorvin.exe then asks the console client through the friend
#    request dialog and is its friend again; "全て削除" empties the mailbox.
#
# Each client runs in a network namespace of its own, joined by a veth pair
# (Quorvin.exe at 198.18.0.2, the console client at 198.18.0.3), as in
# client_rooms.sh. Without root the test is skipped (exit 77).
# $1 = the folder with Quorvin.exe; QUORVIN_LINUX_BIN = the folder with
# quorvin-cli (default: $1/../../linux/bin).
set -u
here=$(cd "$(dirname "$0")" && pwd)

# The friend's presence announcement goes to the multicast group: routed
# over the veth pair in both namespaces.
peer_ns=messages peer_if=m peer_timeout=400 peer_multicast=1
source "$here/client_lib.bash"

# A chat window is titled with its room's name.
chat="伝言室 - Quorvin"
mailbox="Quorvin...MessagBox"
sender="Quorvin...メッセージの送信"
wname="ワイン"
cname="コンソール"
ctrip=$(trip_of consolekey1)
wtrip=$(trip_of winekey123)

cell() { rdrv cell "$mailbox" 1067 "$1" "$2" | tr -d '\r'; }
rows() { rdrv rows "$mailbox" 1067 | tr -d '\r'; }
# The records of a mailbox file: one per number line that a name line follows
# (the file is Shift-JIS, CR CR LF between fields).
mail_file() { find "$data_unix" -name mail.em | head -1; }
mail_text() { local f; f=$(mail_file); [ -n "$f" ] && iconv -f CP932 -t UTF-8 "$f" | tr -d '\r'; }

# no_balloon: the baseline before an event that should raise a balloon: no
# tray balloon shows (an earlier one has gone), for at most 15 s.
no_balloon() { rdrv noballoon "$main_title" 0 15000 || fail "a tray balloon stays before the event"; }
# balloon_reads NAME TITLE TEXT: the tray balloon that shows next (within
# 15 s) has the text TEXT and, when the shell's tool tip tells its title
# (Wine's does not answer TTM_GETTITLE), the title TITLE; both read from the
# tool tip inside the shell's process. A screenshot NAME for people to look at.
balloon_reads() {
  local got title text
  got=$(rdrv balloon "$main_title" 0 15000 | tr -d '\r')
  shot "$1"
  title=$(head -n 1 <<<"$got")
  text=$(tail -n +2 <<<"$got")
  [ -z "$title" ] && [ -n "$text" ] && echo "    note: the balloon's title cannot be read here; its text is checked"
  [ "$text" = "$3" ] && { [ -z "$title" ] || [ "$title" = "$2" ]; } && return 0
  echo "    the balloon reads: title '$title', text '$text'"
  return 1
}

start_console

wineserver -p 60
timeout 120 wine "$bin/quorvin_driver.exe" visible "-" >/dev/null 2>&1
new_data_dir messages
printf '[Option]\r\nIP=198.18.0.2\r\nTCP_Port=%s\r\nTCP_PortFile=%s\r\nServerIp=0.0.0.0\r\nServerPort=58215\r\n' \
  "$tcp_port" "$file_port" > "$data_unix/quorvin.ini"
start_client
drv wait "$entry_title" 60000 >/dev/null || { fail "no entry window"; exit 1; }
enter_as "$wname" "winekey123" || { fail "no main window"; exit 1; }
tree=$(rdrv tree "$main_title" 1012 | tr -d '\r')
[ "$tree" = $'　オンライン\n　オフライン' ] && pass "friend tree after entry: the two roots" ||
  fail "friend tree after entry: '$tree'"

# --- a room that both are in ----------------------------------------------------
drv command "$main_title" 1032
drv wait "ルーム開設" 20000 >/dev/null || { fail "no creation dialog"; exit 1; }
drv settext "ルーム開設" 1016 "伝言室" >/dev/null
drv settext "ルーム開設" 1017 "5" >/dev/null
drv command "ルーム開設" 1
drv msgbox "確認" 1 20000 >/dev/null
drv wait "$chat" 20000 >/dev/null || { fail "no chat window"; exit 1; }
from=$(lines_now)
console_find 伝言室 || { fail "console client did not find the room"; exit 1; }
say /enter "$row"
cli_wait '人数: 2/5人' 15 "$from" && pass "console client in the room" || { fail "console client not in the room"; exit 1; }
croom=$(console_room 伝言室) || fail "the console client does not list the room"
from=$(lines_now)
say /users
cli_wait "^[0-9]+: ${wname}\(${wtrip}\)$" 10 "$from" || fail "/users does not list Quorvin.exe"
user=$(tail -n +"$from" "$work/out" | grep -E "^[0-9]+: ${wname}\(" | tail -1 | sed -E 's/^([0-9]+):.*/\1/')

# --- (a) a message to Quorvin.exe while its mailbox is hidden -----------------
drv visible "$mailbox" && fail "the mailbox window is open before the test"
no_balloon
from=$(lines_now)
say /msg "$user" "こんにちは、ワインさん\\n二行目です"
cli_wait '送信完了しました' 15 "$from" && pass "console client: message sent" || fail "console client did not send"
for ((i = 0; i < 50; i++)); do
  mail_text | grep -qx '二行目です' && break
  sleep 0.2
done
mt=$(mail_text)
[ "$(sed -n 2p <<<"$mt")" = "$cname" ] && [ "$(sed -n 3p <<<"$mt")" = "$ctrip" ] &&
  [ "$(sed -n 7p <<<"$mt")" = 2 ] && [ "$(sed -n 8p <<<"$mt")" = "こんにちは、ワインさん" ] &&
  [ "$(sed -n 9p <<<"$mt")" = "二行目です" ] && pass "mail.em holds the record (name, trip, 2 lines)" ||
  fail "mail.em: $(head -c 400 <<<"$mt")"
balloon_reads messages-balloon "[Quorvin] メッセージが届きました" "受信ボックスを開いてください。" &&
  pass "the new-message balloon shows" || fail "no new-message balloon"
# A click on icon 1033 (left button up) opens the mailbox.
drv post "$main_title" 1034 1033 514
drv wait "$mailbox" 20000 >/dev/null && pass "a click on the message icon opens the mailbox" ||
  fail "the message icon does not open the mailbox"
wait_value 1 10 rows && pass "inbox: one row" || fail "inbox rows '$value'"
[ "$(cell 0 0)" = "$cname" ] && [ "$(cell 0 1)" = "$ctrip" ] && pass "inbox row: name and trip" ||
  fail "inbox row: '$(cell 0 0)' '$(cell 0 1)'"
[[ "$(cell 0 2)" =~ ^[0-9]{4}/[0-9]{2}/[0-9]{2}\ \(.\)\ [0-9]{2}:[0-9]{2}:[0-9]{2}$ ]] && pass "inbox row: date" ||
  fail "inbox row date '$(cell 0 2)'"
[[ "$(cell 0 4)" == "こんにちは、ワインさん"*"二行目です" ]] && pass "inbox row: text" || fail "inbox text '$(cell 0 4)'"
rdrv select "$mailbox" 1067 0 || fail "cannot select the row"
drv command "$mailbox" 1
wait_text "$mailbox" 1017 '^二行目です$' 10 && pass "viewer shows the message" || fail "viewer text"
vt=$(rdrv text "$mailbox" 1017 | tr -d '\r')
grep -qx "名前 :	${cname}" <<<"$vt" && grep -qx "トリップ :	${ctrip}" <<<"$vt" &&
  grep -qx 'こんにちは、ワインさん' <<<"$vt" && pass "viewer: name, trip, text" || fail "viewer: '$vt'"
shot messages-viewer
# "テキスト保存" (the viewer's 1066, next to the mailbox's own "全て削除"):
# the viewer's text in Shift-JIS, nothing after it.
saver="Quorvin...名前を付けて保存"
rdrv click "$mailbox" 1066 "テキスト保存" || fail "no save button"
if drv wait "$saver" 20000 >/dev/null || { shot save-dialog-debug; false; }; then
  drv settext "$saver" 1148 "$data_win\\saved.txt" >/dev/null || drv settext "$saver" 1152 "$data_win\\saved.txt" >/dev/null
  drv command "$saver" 1
  drv gone "$saver" 10000 || fail "the save dialog stays"
  for ((i = 0; i < 50; i++)); do [ -s "$data_unix/saved.txt" ] && break; sleep 0.2; done
  saved=$(iconv -f CP932 -t UTF-8 "$data_unix/saved.txt" 2>/dev/null | tr -d '\r')
  grep -qx "名前 :	${cname}" <<<"$saved" && grep -qx '二行目です' <<<"$saved" && pass "テキスト保存 wrote the viewer's text" ||
    fail "saved text: '$(head -c 300 <<<"$saved")'"
  [ "$(tr -d '\000' < "$data_unix/saved.txt" | wc -c)" = "$(wc -c < "$data_unix/saved.txt")" ] &&
    pass "no zero byte in the saved text" || fail "a zero byte in the saved text"
else
  fail "no save dialog"
fi
# The viewer's context menu with nothing selected: copy and the searches greyed.
rdrv rclick "$mailbox" 1017
if items=$(rdrv menu "$mailbox" 0 10000 | tr -d '\r'); then
  [ "$(grep -cxE 'grayed	(コピー|Googleで検索する|Wikipediaで検索する)' <<<"$items")" = 3 ] &&
    grep -qxF "enabled	すべて選択" <<<"$items" && pass "viewer menu: copy and the searches greyed" ||
    fail "viewer menu: $items"
else
  fail "no viewer menu"
fi
rdrv escape "$mailbox" 0
rdrv nomenu "$mailbox" 0 5000 || fail "the viewer menu stays open"

# --- a burst of messages: one icon, no error box ----------------------------------
drv close "$mailbox"
drv gone "$mailbox" 10000 || fail "the mailbox stays open"
from=$(lines_now)
for n in 1 2 3 4 5 6 7 8; do say /msg "$user" "連続 $n"; done
for ((i = 0; i < 100; i++)); do
  [ "$(mail_text | grep -c "^連続 ")" = 8 ] && break
  sleep 0.2
done
[ "$(mail_text | grep -c '^連続 ')" = 8 ] && pass "eight more messages stored" || fail "burst: $(mail_text | grep -c '^連続 ') stored"
[ "$(drv count エラー)" = 0 ] && [ "$(drv count エラー発生)" = 0 ] && pass "no error box after the burst" ||
  fail "error boxes after the burst"
# The icon of the burst: a click opens the mailbox and removes it.
drv post "$main_title" 1034 1033 514
drv wait "$mailbox" 20000 >/dev/null || fail "the message icon does not open the mailbox after the burst"
wait_value 9 10 rows && pass "inbox: nine rows" || fail "inbox rows after the burst '$value'"
[ "$(cell 0 4)" = "連続 8" ] && pass "newest message on top" || fail "top row '$(cell 0 4)'"

# --- Quorvin.exe sends through the send dialog --------------------------------------
drv command "$main_title" 40080
drv wait "$sender" 20000 >/dev/null || fail "no send dialog"
to=$(drv gettext "$sender" 1004 | tr -d '\r')
[ "$to" = "${cname}(${ctrip})" ] && pass "recipient by name and trip: '$to'" || fail "recipient '$to'"
# A character that Shift-JIS cannot carry: asked first; "No" keeps the dialog.
drv settext "$sender" 1018 "晴れ☀" >/dev/null
drv command "$sender" 1
q=$(drv msgbox "確認" 7 20000 | tr -d '\r')
[[ "$q" == *"☀"* && "$q" == *"置き換えて送信しますか"* ]] && pass "send dialog: the unsendable-character question" ||
  fail "send dialog unsendable question: '$q'"
drv gone "確認" 10000 || fail "the question stays"
drv visible "$sender" && [ "$(drv gettext "$sender" 1018 | tr -d '\r')" = "晴れ☀" ] &&
  pass "send dialog: No keeps the dialog and its text" || fail "send dialog after No"
drv settext "$sender" 1018 "ワインからの返事" >/dev/null
shot messages-send-dialog
from=$(lines_now)
drv command "$sender" 1
q=$(drv msgbox "確認" 6 20000)
[[ "$q" == 下記の内容で送信しますか？* && "$q" == *"$to"* && "$q" == *ワインからの返事* ]] &&
  pass "the question quotes recipient and text" || fail "question: '$q'"
done_text=$(drv msgbox "確認" 1 20000)
[[ "$done_text" == 送信完了しました。* ]] && pass "Quorvin.exe: 送信完了しました" || fail "after sending: '$done_text'"
drv gone "$sender" 10000 && pass "send dialog closed" || fail "send dialog still open"
cli_wait "^\[メッセージ\] ${wname} \(${wtrip}\) からメッセージが届きました" 15 "$from" &&
  pass "the console client got the message" || fail "the console client got no message"

# Refusals keep the dialog open with what was written: a folder as the
# attachment, then a text longer than one message holds (the engine's limit;
# WM_SETTEXT passes the field's own limit).
drv command "$main_title" 40080
drv wait "$sender" 20000 >/dev/null || fail "no send dialog the second time"
drv settext "$sender" 1017 "$data_win" >/dev/null
drv settext "$sender" 1018 "フォルダ" >/dev/null
drv command "$sender" 1
drv msgbox "確認" 6 20000 >/dev/null
r=$(drv msgbox "エラー" 1 20000)
[ "$r" = "フォルダや0Byteのファイルは送信できません" ] && pass "a folder is refused" || fail "folder: '$r'"
long=$(printf 'あ%.0s' $(seq 1100))
drv settext "$sender" 1017 "" >/dev/null
drv settext "$sender" 1018 "$long" >/dev/null
drv command "$sender" 1
drv msgbox "確認" 6 20000 >/dev/null
r=$(drv msgbox "エラー" 1 20000)
[[ "$r" == メッセージが長すぎます。* && "$r" == *"今のメッセージは2200バイトです。" ]] && pass "a too long text is refused" ||
  fail "long text: '$r'"
drv visible "$sender" && [ "$(drv gettext "$sender" 1018 | tr -d '\r\n')" = "$long" ] &&
  pass "the dialog stays open with the text" || fail "the dialog did not stay with the text"

# An attachment with resumable sending on: hashed first (the waiting dialog
# stands in meanwhile), then sent; the console client fetches it whole.
mkdir -p "$data_unix/files"
head -c 300000 /dev/urandom > "$data_unix/files/添付.bin"
drv command "$main_title" 40096
drv settext "$sender" 1017 "$data_win\\files\\添付.bin" >/dev/null
drv settext "$sender" 1018 "ファイル付き" >/dev/null
from=$(lines_now)
drv command "$sender" 1
q=$(drv msgbox "確認" 6 20000)
[[ "$q" == *"--------＜送信ファイル＞--------"*添付.bin* ]] && pass "the question names the file" || fail "question: '$q'"
done_text=$(drv msgbox "確認" 1 30000)
[[ "$done_text" == 送信完了しました。* ]] && pass "message with attachment sent" || fail "after sending: '$done_text'"
drv gone "$sender" 10000 && drv gone "Quorvin...お待ちください" 10000 && pass "send and waiting dialogs closed" ||
  fail "a dialog stays open"
cli_wait "^\[メッセージ\] ${wname} \(${wtrip}\) からメッセージが届きました" 15 "$from" || fail "no message with the file"
from=$(lines_now)
say /inbox
cli_wait '添付: 添付\.bin' 10 "$from" || fail "the console's inbox shows no attachment"
no=$(tail -n +"$from" "$work/out" | grep -E '添付: 添付\.bin' | tail -1 | sed -E 's/^\[([0-9]+)\].*/\1/')
say /getfile "$no"
for ((i = 0; i < 100; i++)); do
  cmp -s "$work/download/添付.bin" "$data_unix/files/添付.bin" && break
  sleep 0.2
done
cmp -s "$work/download/添付.bin" "$data_unix/files/添付.bin" && pass "the console client fetched the attachment intact" ||
  fail "the attachment differs or is missing"

# --- an attachment from the console client, fetched in the viewer ---------------
# The viewer tells how the fetch ended, with a button that opens the file
# (".bin" has no program in the test prefix, which the button says).
head -c 150000 /dev/urandom > "$work/返送.bin"
drv visible "$mailbox" || { drv command "$main_title" 1009; drv wait "$mailbox" 20000 >/dev/null; }
before=$(rows)
from=$(lines_now)
say /msg "$user" --file "$work/返送.bin" "添付を返します"
cli_wait '送信完了しました' 30 "$from" || fail "the console client did not send the attachment"
wait_value $((before + 1)) 20 rows || fail "the attachment's message is not in the inbox (rows '$value')"
rdrv select "$mailbox" 1067 0 || fail "cannot select the attachment's message"
drv command "$mailbox" 1
wait_text "$mailbox" 1017 '^添付を返します$' 10 || fail "the viewer does not show the attachment's message"
rdrv click "$mailbox" 1008 "ファイルを受信する" || fail "no action button to fetch the attachment"
q=$(drv msgbox "確認" 6 20000)
[[ "$q" == *返送.bin* ]] && pass "the fetch question names the attachment" || fail "fetch question: '$q'"
wait_text "$mailbox" 1092 '^添付ファイルを受信しました: 返送\.bin$' 60 && pass "the viewer tells the attachment arrived" ||
  fail "viewer status: '$(rdrv text "$mailbox" 1092 | tr -d '\r')'"
cmp -s "$data_unix/download/返送.bin" "$work/返送.bin" && pass "Quorvin.exe fetched the attachment intact" ||
  fail "the fetched attachment differs or is missing"
shot messages-attachment-received
if wine reg query 'HKCR\.bin' >/dev/null 2>&1; then
  echo "skipped: the prefix has a program for .bin files, so the no-program message cannot be shown"
else
  rdrv click "$mailbox" 1093 "ファイルを開く" || fail "no button to open the attachment"
  q=$(drv msgbox "Quorvin" 7 20000)
  [[ "$q" == *"関連付けられたプログラムがありません"*返送.bin* ]] && pass "opening it says no program opens .bin" ||
    fail "after the open button: '$q'"
fi

# --- (b) a friend request from the console client, accepted in the viewer ---------
from=$(lines_now)
say /friend "$croom" 1
cli_wait "にフレンド申請を送信します" 10 "$from" || fail "the console client did not send the request"
# Nine messages, the one with the attachment, and the request.
wait_value 11 15 rows && pass "the request is listed" || fail "inbox rows after the request '$value'"
[ "$(cell 0 0)" = "システムメッセージ" ] && [ "$(cell 0 1)" = "システム" ] && pass "request row: システムメッセージ (システム)" ||
  fail "request row '$(cell 0 0)' '$(cell 0 1)'"
rdrv rowdblclick "$mailbox" 1067 0 || fail "cannot double-click the row"
wait_text "$mailbox" 1017 "からフレンド登録の申請が届いています" 10 && pass "viewer shows the request" || fail "viewer: no request"
[ "$(rdrv text "$mailbox" 1008 | tr -d '\r')" = "フレンド登録を許可する" ] && pass "action button: フレンド登録を許可する" ||
  fail "action button '$(rdrv text "$mailbox" 1008)'"
rdrv text "$mailbox" 1017 | grep -qF "下記の[フレンド登録を許可する]ボタンをクリックしてください。" &&
  pass "the request's text names the button as it reads" || fail "request text: '$(rdrv text "$mailbox" 1017 | head -c 300)'"
no_balloon
from=$(lines_now)
icons_before=$(drv trayicons - | tr -d '\r')
rdrv click "$mailbox" 1008
wait_text "$mailbox" 1008 '^実行済み$' 10 && pass "action button: 実行済み" || fail "action button after the click"
cli_wait "^\[フレンド\] ${wname} \(${wtrip}\) がオンラインです" 20 "$from" && pass "console client: Quorvin.exe is a friend" ||
  fail "the console client was not told"
balloon_reads messages-friend-balloon "Quorvin" "${cname}がインしました。" &&
  pass "the friend balloon shows" || fail "no friend balloon"
# The friend icon goes with its balloon (5 s), whether or not the shell says
# that the balloon timed out: the tray is back to the icons it had before.
wait_value "$icons_before" 15 drv trayicons - && pass "the friend icon left the tray with its balloon ($value icons)" ||
  fail "tray icons after the friend balloon: '$value' (were $icons_before before)"
expected=$'　オンライン\n  '"${cname} (${ctrip})"$'\n　オフライン'
wait_value "$expected" 20 rdrv tree "$main_title" 1012 && pass "friend tree: the console client on line" ||
  fail "friend tree: '$value'"
fq=$(find "$data_unix" -name friend.qrf | head -1)
[ -n "$fq" ] && [ "$(tr -d '\r' < "$fq" | sed -n 2p)" = "$ctrip" ] && [ "$(tr -d '\r' < "$fq" | wc -l)" = 7 ] &&
  pass "friend.qrf: one record with the console client's trip" || fail "friend.qrf: $(tr -d '\r' < "${fq:-/dev/null}" | head -2)"
from=$(lines_now)
say /friends
cli_wait "^1: ${wname} \(${wtrip}\)  オンライン$" 10 "$from" && pass "console client lists Quorvin.exe on line" ||
  fail "console /friends"
drv post "$main_title" 1034 1038 514
drv wait "$main_title" 10000 >/dev/null
sleep 1
shot messages-friend-tree

# --- a friend chat from the tree, then the friend deleted --------------------------
label="${cname} (${ctrip})"
from=$(lines_now)
rdrv treeclick "$main_title" 1012 "$label" double || fail "cannot double-click the friend"
q=$(drv msgbox "確認" 6 20000)
[ "$q" = "名前： ${label} とチャットを開始しますか？" ] && pass "friend chat question" || fail "friend chat question '$q'"
cli_wait "^\[#[0-9]+ ${cname} \(${ctrip}\)\] 人数: 2/2" 20 "$from" && pass "the console client came into the friend chat" ||
  fail "the console client did not come into the friend chat"
wait_value 1 10 drv count "${label} - Quorvin" && pass "a second chat window, titled with the friend" ||
  fail "friend chat windows: '$value'"
# The console client is now reached over two connections (the room's and the
# friend chat's): the send dialog lists it once.
drv command "$main_title" 40080
if drv wait "$sender" 20000 >/dev/null; then
  [ "$(rdrv items "$sender" 1004 | tr -d '\r')" = 1 ] && [ "$(drv gettext "$sender" 1004 | tr -d '\r')" = "${cname}(${ctrip})" ] &&
    pass "the send dialog lists the console client once" ||
    fail "send dialog recipients: $(rdrv items "$sender" 1004 | tr -d '\r') items, '$(drv gettext "$sender" 1004 | tr -d '\r')'"
  drv command "$sender" 2
  drv gone "$sender" 10000 || fail "the send dialog stays"
else
  fail "no send dialog with two connections"
fi
rdrv treeclick "$main_title" 1012 "$label" right || fail "cannot right-click the friend"
if items=$(rdrv menu "$main_title" 0 10000 | tr -d '\r'); then
  [ "$items" = $'enabled\tこのフレンドを削除する' ] && pass "friend menu 132" || fail "friend menu: '$items'"
else
  fail "no friend menu"
fi
rdrv escape "$main_title" 0
rdrv nomenu "$main_title" 0 5000 || fail "the friend menu stays open"
drv command "$main_title" 40099
q=$(drv msgbox "確認" 6 20000)
[ "$q" = "名前： ${label} をフレンドリストから削除しますか？" ] && pass "delete question" || fail "delete question '$q'"
wait_value $'　オンライン\n　オフライン' 10 rdrv tree "$main_title" 1012 && pass "the friend left the tree" ||
  fail "tree after deleting: '$value'"
[ -f "$fq" ] && [ ! -s "$fq" ] && pass "friend.qrf is empty" || fail "friend.qrf after deleting: $(head -c 200 "$fq")"

# --- Quorvin.exe asks the console client for friendship (dialog 107) ---------------
request="Quorvin...フレンド登録申請"
drv command "$chat" 40088
drv wait "$request" 20000 >/dev/null || fail "no friend request dialog"
labels "$request"
rname=$(drv gettext "$request" 1058 | tr -d '\r')
[ "$rname" = "伝言室" ] || [ "$rname" = "$label" ] && pass "request dialog: room '$rname'" || fail "request room '$rname'"
member=$(drv gettext "$request" 1004 | tr -d '\r')
[[ "$member" =~ ^[0-9]+:\ ${cname}\(${ctrip}\)$ ]] && pass "request dialog: member '$member'" || fail "member '$member'"
shot messages-request-dialog
from=$(lines_now)
drv command "$request" 1
q=$(drv msgbox "確認" 6 20000)
[ "$q" = "$member にフレンド登録を申し込みますか？" ] && pass "request question" || fail "request question '$q'"
drv gone "$request" 10000 && pass "request dialog closed" || fail "request dialog stays"
# The request travels as a simple message, whose sending is reported.
r=$(drv msgbox "確認" 1 20000)
[[ "$r" == 送信完了しました。* ]] && pass "request sent" || fail "after the request: '$r'"
cli_wait '^\[メッセージ\] システムメッセージ \(システム\) からメッセージが届きました' 15 "$from" &&
  pass "the console client got the request" || fail "the console client got no request"
from=$(lines_now)
say /inbox
cli_wait 'システムメッセージ \(システム\).*フレンド登録を許可する' 10 "$from" || fail "the request is not in the console's inbox"
no=$(tail -n +"$from" "$work/out" | grep -E 'システムメッセージ \(システム\).*フレンド登録を許可する' | tail -1 |
     sed -E 's/^\[([0-9]+)\].*/\1/')
say /accept "$no"
wait_value "$expected" 20 rdrv tree "$main_title" 1012 && pass "friend tree: the console client again, on line" ||
  fail "friend tree after the request: '$value'"
[ "$(tr -d '\r' < "$fq" | sed -n 2p)" = "$ctrip" ] && pass "friend.qrf holds the console client again" ||
  fail "friend.qrf after the request"

# --- "全て削除" empties the mailbox -----------------------------------------------------
drv command "$main_title" 1009
# Enter on the question takes its default button, which is "No": nothing goes.
before=$(rows)
drv command "$mailbox" 1066
q=$(drv msgboxkey "確認" 13 20000)
[ "$q" = "受信ボックスのメッセージを全て削除します。よろしいですか？" ] || fail "delete-all question: '$q'"
drv gone "確認" 10000 || fail "Enter did not answer the delete-all question"
settle
[ "${before:-0}" -gt 0 ] && [ "$(rows)" = "$before" ] && [ -n "$(mail_file)" ] &&
  pass "Enter on the delete-all question keeps the mailbox ($before rows)" ||
  fail "Enter on the delete-all question: rows $(rows) of $before, mail.em '$(mail_file | head -c 40)'"
drv command "$mailbox" 1066
q=$(drv msgbox "確認" 6 20000)
[ "$q" = "受信ボックスのメッセージを全て削除します。よろしいですか？" ] && pass "delete-all question" || fail "delete-all '$q'"
wait_value 0 10 rows && pass "inbox empty" || fail "inbox rows after deleting '$value'"
[ -z "$(mail_file)" ] && pass "mail.em removed" || fail "mail.em still there"

drv command "$main_title" 40021
wait_exit "$client_pid" 30
[ "$exit_code" = 0 ] && pass "Quorvin.exe exited" || fail "exit code $exit_code"
console_ends
peer_result
