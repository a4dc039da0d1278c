#!/usr/bin/env bash
# Quorvin.exe under Wine: first start, the single-instance rule, closing the
# entry window, and the files left behind.
source "$(dirname "$0")/client_lib.bash"

new_data_dir smoke
start_client
first=$client_pid

if drv wait "Quorvin...Entry" 60000 >/dev/null; then
  pass "entry window shown"
else
  fail "no entry window"; shot smoke-failure; exit 1
fi
shot entry-window

for f in download hash; do
  [ -d "$data_unix/$f" ] && pass "folder $f" || fail "folder $f missing"
done
if iconv -f CP932 -t UTF-8 "$data_unix/myip.txt" 2>/dev/null | grep -q '^IPアドレス: 127\.0\.0\.1'; then
  pass "myip.txt lists the loopback address"
else
  fail "myip.txt missing or without 127.0.0.1"
fi
[ "$(drv gettext "Quorvin...Entry" 1002)" = "YourName" ] && pass "default name" || fail "default name"
[ "$(drv checked "Quorvin...Entry" 1006)" = 1 ] && pass "key hidden by default" || fail "隠す not checked"
[ "$(drv checked "Quorvin...Entry" 1016)" = 0 ] && pass "no automatic entry" || fail "自動Entry checked"

# A second start while the first runs: the message, then exit code 0.
start_client
second=$client_pid
text=$(drv msgbox "確認" 1 30000)
[ "$text" = "Quorvinは既に起動中です。" ] && pass "second start refused" || fail "second start: '$text'"
wait_exit "$second" 30
[ "$exit_code" = 0 ] && pass "second instance exit 0" || fail "second instance exit $exit_code"
drv visible "Quorvin...Entry" && pass "first instance unaffected" || fail "entry window gone"

# Closing the entry window keeps what was typed and ends the program.
drv settext "Quorvin...Entry" 1002 "閉じる前の名前" >/dev/null
drv settext "Quorvin...Entry" 1068 "abc" >/dev/null
drv click "Quorvin...Entry" 1006   # show the key: kept as HideTripPass=false
wait_value 0 10 drv checked "Quorvin...Entry" 1006 && pass "隠す unchecked" || fail "隠す still checked"
drv close "Quorvin...Entry"
wait_exit "$first" 30
[ "$exit_code" = 0 ] && pass "exit 0 after closing" || fail "exit $exit_code after closing"

[ -f "$data_unix/quorvin.ini" ] || fail "quorvin.ini not written"
for k in Name TripPass HideTripPass SavePass SaveName R G B TopWindow ChatTopWindow \
         WindowHideLevel WindowCHideLevel MainDlgRectTop MainDlgRectLeft MainDlgRectRight \
         MainDlgRectBottom IP TCP_Port TCP_PortFile ServerIp ServerPort FileEncrypt FileRejume \
         AutoEntry ChatLog ChatLogDays EncryptFlag; do
  ini_has "$k" || fail "quorvin.ini lacks $k"
done
while read -r key want; do
  got=$(ini_value "$key")
  [ "$got" = "$want" ] && pass "$key=$want" || fail "$key is '$got', expected '$want'"
done <<LIST
Name 閉じる前の名前
HideTripPass false
SavePass true
SaveName true
R 0
G 128
B 255
TopWindow false
WindowHideLevel HIDE_LEVEL_4
WindowCHideLevel HIDE_LEVEL_4
MainDlgRectTop 50
MainDlgRectLeft 50
MainDlgRectRight 302
MainDlgRectBottom 387
IP 127.0.0.1
TCP_Port $tcp_port
TCP_PortFile $file_port
ServerIp 0.0.0.0
ServerPort 0
FileEncrypt false
FileRejume false
AutoEntry false
ChatLog true
ChatLogDays 365
EncryptFlag true
LIST
[ -z "$(ini_value TripPass)" ] && pass "TripPass empty" || fail "TripPass written"
[ ! -e "$data_unix/trip" ] && pass "a 3-character key is not kept" || fail "trip file for a short key"
for f in conPriKey conPubKey SEARCH; do
  [ ! -e "$data_unix/$f" ] || fail "$f left behind"
done


# The chat port is taken: the network settings open, a changed port is stored
# after "Yes", and the client ends without running.
new_data_dir port-taken
command -v python3 >/dev/null || skip "python3 is not installed"
python3 -c 'import socket,sys,time
s=socket.socket(); s.bind(("127.0.0.1", int(sys.argv[1]))); s.listen(1)
open(sys.argv[3], "w").close()
time.sleep(int(sys.argv[2]))' "$tcp_port" 90 "$data_unix/.holder-ready" &
holder=$!
started_pids+=("$holder")
for _ in $(seq 100); do [ -e "$data_unix/.holder-ready" ] && break; sleep 0.1; done
[ -e "$data_unix/.holder-ready" ] || fail "the port holder did not start"
rm -f "$data_unix/.holder-ready"
start_client
third=$client_pid
net="ネットワーク設定"
text=$(drv msgbox "Bind Error!" 1 60000)
[[ "$text" == *10048* ]] && pass "bind failure reported" || fail "bind failure: '$text'"
if drv wait "$net" 30000 >/dev/null; then
  pass "network settings opened for a taken port"
  shot network-settings-port-taken
  moved=$((tcp_port + 20))
  drv settext "$net" 1017 "$moved" >/dev/null
  drv command "$net" 1
  drv msgbox "確認" 6 20000 >/dev/null || fail "no confirmation"
  wait_exit "$third" 30
  [ "$exit_code" = 0 ] && pass "client ended after the settings" || fail "exit code $exit_code"
  [ "$(ini_value TCP_Port)" = "$moved" ] && pass "new chat port stored" || fail "TCP_Port is '$(ini_value TCP_Port)'"
else
  fail "no network settings for a taken port"
  shot port-taken-failure
fi
kill "$holder" 2>/dev/null

exit $status
