#!/usr/bin/env bash
# Rooms between Quorvin.exe under Wine and the console client: a room created
# through the creation dialog, entered by the console client searching by
# address, a line typed each way (Enter in the Wine chat window), both lines
# in their colours on a screenshot of the chat window, the member count, the
# search dialog finding the console client's room by address and entering it,
# and leaving.
#
# Each client runs in a network namespace of its own, the two joined by a
# veth pair: Quorvin.exe at 198.18.0.2, the console client at 198.18.0.3.
# Wine binds the UDP socket of a unicast address to the whole interface, so
# the two programs cannot share the fixed UDP port on one loopback; in the
# namespaces nothing can leave the machine either. They need root; without it
# the test is skipped (exit 77).
# $1 = the folder with Quorvin.exe; QUORVIN_LINUX_BIN = the folder with
# quorvin-cli (default: $1/../../linux/bin).
set -u
here=$(cd "$(dirname "$0")" && pwd)

if [ -z "${QUORVIN_ROOMS_NETNS:-}" ]; then
  if ! unshare -n true 2>/dev/null || ! command -v ip >/dev/null; then
    echo "SKIP: client_rooms.sh needs network namespaces (root)"
    exit 77
  fi
  # The display belongs to the machine's own namespace, where others find it.
  if [ -z "${DISPLAY:-}" ]; then
    root=$(cd "$here/../.." && pwd)
    source "$root/scripts/wine-env"
  fi
  exec env QUORVIN_ROOMS_NETNS=1 timeout 300 unshare -n bash "$0" "$@"
fi

# This shell's namespace holds Quorvin.exe; the console client gets its own.
cns="quorvin-rooms-$$"
ip netns add "$cns" || { echo "FAIL: cannot create a network namespace"; exit 1; }
trap 'ip netns del "$cns" 2>/dev/null' EXIT
ip link add qvrw$$ type veth peer name qvrc$$
ip link set qvrc$$ netns "$cns"
ip link set lo up
ip addr add 198.18.0.2/24 dev qvrw$$
ip link set qvrw$$ up
ip netns exec "$cns" ip link set lo up
ip netns exec "$cns" ip addr add 198.18.0.3/24 dev qvrc$$
ip netns exec "$cns" ip link set qvrc$$ up

bin_arg=${1:?usage: $0 BIN_DIR}
# A Wine prefix of this test's own: its wineserver, which owns the sockets of
# the Wine programs, has to live in this namespace.
export WINEPREFIX="$(cd "$bin_arg/.." && pwd)/wineprefix-rooms"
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

linux_bin=${QUORVIN_LINUX_BIN:-$bin/../../linux/bin}
cli="$linux_bin/quorvin-cli"
[ -x "$cli" ] || { echo "FAIL: no quorvin-cli in $linux_bin"; exit 1; }

rdrv() { timeout 30 wine "$bin/rooms_driver.exe" "$@"; }

main="Quorvin 0.98.2β"
entry="Quorvin...Entry"
# A chat window is titled with its room's name.
chat="試験室 - Quorvin"
wname="ワイン"
cname="コンソール"

# --- the console client on 198.18.0.3, name colour RGB(200,0,0) -------------
work=$(mktemp -d /tmp/quorvin-wine-rooms.XXXXXX)
printf '[Option]\r\nIP=198.18.0.3\r\nTCP_Port=58213\r\nTCP_PortFile=58214\r\nServerIp=0.0.0.0\r\nServerPort=58215\r\nR=200\r\nG=0\r\nB=0\r\n' \
  > "$work/quorvin.ini"
mkfifo "$work/in"
QUORVIN_DATA_DIR="$work" ip netns exec "$cns" timeout 240 "$cli" --name "$cname" --trip-key consolekey1 --yes \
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
# The text of a control of the chat window, waiting until it matches REGEX.
wait_text() {  # TITLE ID REGEX SECONDS
  local i t=""
  for ((i = 0; i < $4 * 2; i++)); do
    t=$(drv gettext "$1" "$2" 2>/dev/null | tr -d '\r')
    grep -qE -- "$3" <<<"$t" && return 0
    sleep 0.5
  done
  echo "    control $2 of '$1' holds: $(head -c 600 <<<"$t")"
  return 1
}

cli_wait '\[名前\]' 20 || { fail "console client did not enter"; cat "$work/out"; exit 1; }

# --- Quorvin.exe on 198.18.0.2 -------------------------------------------------
# The prefix's wineserver and services start once, before the programs race.
wineserver -p 60
timeout 120 wine "$bin/quorvin_driver.exe" visible "-" >/dev/null 2>&1
new_data_dir rooms
printf '[Option]\r\nIP=198.18.0.2\r\nTCP_Port=%s\r\nTCP_PortFile=%s\r\nServerIp=0.0.0.0\r\nServerPort=58215\r\n' \
  "$tcp_port" "$file_port" > "$data_unix/quorvin.ini"
start_client
drv wait "$entry" 60000 >/dev/null || { fail "no entry window"; shot rooms-failure; exit 1; }
drv settext "$entry" 1002 "$wname" >/dev/null
drv settext "$entry" 1068 "winekey123" >/dev/null
drv command "$entry" 1
drv msgbox "確認" 6 60000 >/dev/null || fail "no new-account question"
drv wait "$main" 60000 >/dev/null || { fail "no main window"; shot rooms-failure; exit 1; }
pass "Quorvin.exe entered"
ss -tln | grep -q "198.18.0.2:$tcp_port" && pass "Quorvin.exe listens on 198.18.0.2:$tcp_port" ||
  fail "Quorvin.exe does not listen on 198.18.0.2 ($(ss -tln | tr '\n' ' '))"

# --- creating a room through dialog 110 -----------------------------------------
drv command "$main" 1032
drv wait "ルーム開設" 20000 >/dev/null || { fail "no creation dialog"; shot rooms-failure; exit 1; }
preset=$(drv gettext "ルーム開設" 1016)
[[ "$preset" == "${wname}の部屋 ("*")" ]] && pass "room name preset '$preset'" || fail "room name preset '$preset'"
[ "$(drv gettext "ルーム開設" 1017)" = 10 ] && pass "maximum preset 10" || fail "maximum preset"
drv settext "ルーム開設" 1016 "試験室" >/dev/null
drv settext "ルーム開設" 1017 "1" >/dev/null
drv command "ルーム開設" 1
text=$(drv msgbox "エラー" 1 20000)
[ "$text" = "最大人数が無効な値です" ] && pass "maximum 1 refused" || fail "maximum 1: '$text'"
drv settext "ルーム開設" 1017 "5" >/dev/null
drv command "ルーム開設" 1
text=$(drv msgbox "確認" 1 20000)
[[ "$text" == 次の設定でルームを作成します。* && "$text" == *試験室* && "$text" == *なし* ]] &&
  pass "creation confirmed" || fail "confirmation: '$text'"
drv wait "$chat" 20000 >/dev/null || { fail "no chat window"; shot rooms-failure; exit 1; }
drv gone "ルーム開設" 10000 && pass "creation dialog closed" || fail "creation dialog still open"
[ "$(drv gettext "$chat" 1016)" = "試験室" ] && pass "chat window shows the room name" || fail "room name in the chat window"
wait_text "$chat" 1034 '^1/5人$' 5 && pass "member count 1/5人" || fail "member count of a new room"

# --- the console client finds the room by address and enters it ----------------
start=$(wc -l < "$work/out")
say /searchip 198.18.0.2
row=""
for ((i = 0; i < 40; i++)); do
  say /found
  sleep 0.3
  row=$(tail -n +"$((start + 1))" "$work/out" | grep -E '^\[検索\] [0-9]+: 試験室  ' | tail -1 |
        sed -E 's/^\[検索\] ([0-9]+):.*/\1/')
  [ -n "$row" ] && break
done
[ -n "$row" ] && pass "console client found the room" || { fail "console client did not find the room"; cat "$work/out"; exit 1; }
say /enter "$row"
cli_wait '人数: 2/5人' 15 && pass "console client entered" || fail "console client did not enter"
wait_text "$chat" 1034 '^2/5人$' 10 && pass "member count 2/5人 in Quorvin.exe" || fail "member count after the entry"
wait_text "$chat" 1013 "^${cname}\([./0-9A-Za-z]{10}\)さんが入室しました。" 10 &&
  pass "arrival line in the log" || fail "no arrival line"
say /rooms
cli_wait '^#[0-9]+ 試験室 ' 10 || fail "the console client does not list the room"
croom=$(grep -E '^#[0-9]+ 試験室 ' "$work/out" | tail -1 | sed -E 's/^#([0-9]+) .*/\1/')

# --- a line typed in the chat window, sent with Enter ----------------------------
drv settext "$chat" 1014 "こんにちは from Wine" >/dev/null
rdrv key "$chat" 1014 13
cli_wait "\] ${wname} : こんにちは from Wine$" 10 && pass "console client got the Wine line" ||
  fail "the Wine line did not arrive"
wait_text "$chat" 1013 "^${wname} : こんにちは from Wine$" 5 && pass "own line in the log" || fail "own line not logged"
[ -z "$(drv gettext "$chat" 1014 | tr -d '\r\n')" ] && pass "input cleared" || fail "input not cleared"

# A line with a file-link core is neither sent nor logged. The line typed
# after it goes out after it, so once that one has arrived and is logged, the
# first one would have been too.
drv settext "$chat" 1014 'x\[[Click]]\y' >/dev/null
rdrv key "$chat" 1014 13
drv settext "$chat" 1014 "後の行" >/dev/null
rdrv key "$chat" 1014 13
cli_wait "\] ${wname} : 後の行$" 10 || fail "the line after the [Click] line did not arrive"
wait_text "$chat" 1013 "^${wname} : 後の行$" 5 || fail "the line after the [Click] line was not logged"
grep -q 'Click' "$work/out" && fail "a [Click] line went out" || pass "[Click] line not sent"
drv gettext "$chat" 1013 | grep -q 'Click' && fail "a [Click] line was logged" || pass "[Click] line not logged"

# --- a character that Shift-JIS cannot carry: asked before anything goes -------------
# "No" (the default) goes back to the input with the text; "Yes" sends it
# with "?" in its place.
drv settext "$chat" 1014 "晴れ☀です" >/dev/null
rdrv key "$chat" 1014 13
q=$(drv msgbox "確認" 7 10000 | tr -d '\r')
[[ "$q" == *"☀"* && "$q" == *"置き換えて送信しますか"* ]] && pass "the unsendable-character question names ☀" ||
  fail "unsendable question: '$q'"
drv gone "確認" 10000 || fail "the question stays"
[ "$(drv gettext "$chat" 1014 | tr -d '\r\n')" = "晴れ☀です" ] && pass "No keeps the text for editing" ||
  fail "input after No: '$(drv gettext "$chat" 1014)'"
rdrv key "$chat" 1014 13
drv msgbox "確認" 6 10000 >/dev/null || fail "no question the second time"
cli_wait "\] ${wname} : 晴れ\?です$" 10 && pass "Yes sends the line with ? for ☀" || fail "the line with ? did not arrive"
grep -q "晴れ☀" "$work/out" && fail "the console got ☀ itself"

# --- Escape keeps the room and the typed text ----------------------------------------
# Escape typed into the input, and the dialog's cancel command (what Escape
# sends from the other controls). The line typed afterwards goes out, so both
# were handled while the window stayed.
drv settext "$chat" 1014 "まだ送らない下書き" >/dev/null
rdrv key "$chat" 1014 27
drv command "$chat" 2
rdrv key "$chat" 1013 27
drv settext "$chat" 1014 "エスケープの後" >/dev/null
rdrv key "$chat" 1014 13
cli_wait "\] ${wname} : エスケープの後$" 10 && drv visible "$chat" &&
  pass "Escape and command 2 leave the window and the room open" || fail "Escape closed the chat window"
cli_wait "${wname}\([./0-9A-Za-z]{10}\)さんが退室しました。" 1 && fail "Escape left the room at the console"
drv settext "$chat" 1014 "まだ送らない下書き" >/dev/null
rdrv key "$chat" 1014 27
drv command "$chat" 1034
rdrv menu "$chat" 0 10000 >/dev/null || fail "no member menu after Escape"
rdrv escape "$chat" 0
rdrv nomenu "$chat" 0 5000 || fail "the member menu stays open"
[ "$(drv gettext "$chat" 1014 | tr -d '\r\n')" = "まだ送らない下書き" ] && pass "Escape keeps the typed text" ||
  fail "input after Escape: '$(drv gettext "$chat" 1014)'"
drv settext "$chat" 1014 "" >/dev/null

# --- lines from the console client: two lines in one, then one -------------------
say /say "$croom" "一行目\\n二行目"
wait_text "$chat" 1013 "^二行目$" 10 && pass "two-line text in the Wine log" || fail "two-line text not in the Wine log"
say /say "$croom" "やあ from the console"
wait_text "$chat" 1013 "^${cname} : やあ from the console$" 10 && pass "console line in the Wine log" ||
  fail "console line not in the Wine log"

# The colours are counted on screenshots, taken until the window shows all
# three (it repaints on its own time), for at most 10 s.
png="$shots/rooms-chat.png"
count_of_colour() { grep -i "$1" <<<"$hist" | sed -E 's/^ *([0-9]+):.*/\1/' | head -1; }
for ((i = 0; i < 20; i++)); do
  import -window root "$png" 2>/dev/null
  hist=$(convert "$png" -format %c histogram:info:- 2>/dev/null)
  own=$(count_of_colour '#0080FF')
  peer=$(count_of_colour '#C80000')
  grey=$(count_of_colour '#B4B4B4')
  [ "${own:-0}" -gt 20 ] && [ "${peer:-0}" -gt 20 ] && [ "${grey:-0}" -gt 20 ] && break
  sleep 0.5
done
echo "screenshot (colours checked): $png"
[ "${own:-0}" -gt 20 ] && pass "own name in RGB(0,128,255) ($own px)" || fail "own name colour missing (${own:-0} px)"
[ "${peer:-0}" -gt 20 ] && pass "console name in RGB(200,0,0) ($peer px)" || fail "console name colour missing (${peer:-0} px)"
[ "${grey:-0}" -gt 20 ] && pass "arrival line in grey ($grey px)" || fail "arrival line colour missing (${grey:-0} px)"

# The member menu at the member button: its title item, this user (the host,
# marked [*]), then the console client, with the trips the test computes from
# their keys, and what the mark means.
drv command "$chat" 1034
if items=$(rdrv menu "$chat" 0 10000 | tr -d '\r'); then
  echo "$items" | sed 's/^/    /'
  want=$(printf 'enabled\t-UserList-\nenabled\t%s ( %s )[*]\nenabled\t%s( %s )\ngrayed\t[*]：ルームのホスト' \
         "$wname" "$(trip_of winekey123)" "$cname" "$(trip_of consolekey1)")
  [ "$items" = "$want" ] && pass "member menu: this user, then the console client" ||
    fail "member menu items differ from: $want"
else
  fail "no member menu"
fi
shot rooms-members
rdrv escape "$chat" 0
rdrv nomenu "$chat" 0 5000 || fail "the member menu stays open"

# The log's context menu with nothing selected: copy and the searches greyed.
rdrv rclick "$chat" 1013
if items=$(rdrv menu "$chat" 0 10000 | tr -d '\r'); then
  echo "$items" | sed 's/^/    /'
  for want in "grayed	コピー" "enabled	すべて選択" "grayed	Googleで検索する" "grayed	Wikipediaで検索する"; do
    grep -qxF "$want" <<<"$items" || fail "log menu lacks '$want'"
  done
  [ "$(grep -cxE 'grayed	(コピー|Googleで検索する|Wikipediaで検索する)' <<<"$items")" = 3 ] &&
    pass "log menu: copy and the searches greyed, select-all enabled"
else
  fail "no log menu"
fi
shot rooms-log-menu
rdrv escape "$chat" 0
rdrv nomenu "$chat" 0 5000 || fail "the log menu stays open"

# The name colour: the colour dialog (full, red/green/blue fields 706-708) and a
# line afterwards in the new colour, here and at the console client.
drv command "$chat" 40036
picker=""
for t in "色の設定" "Color" "Colour"; do
  drv wait "$t" 3000 >/dev/null 2>&1 && { picker=$t; break; }
done
if [ -n "$picker" ]; then
  drv settext "$picker" 706 0 >/dev/null
  drv settext "$picker" 707 160 >/dev/null
  drv settext "$picker" 708 0 >/dev/null
  drv command "$picker" 1
  drv gone "$picker" 5000 || fail "colour dialog stays"
  drv settext "$chat" 1014 "緑の名前" >/dev/null
  rdrv key "$chat" 1014 13
  wait_text "$chat" 1013 "^${wname} : 緑の名前$" 5 || fail "line after the colour change"
  # Screenshots until the new colour shows (the window repaints on its own
  # time), for at most 10 s.
  for ((i = 0; i < 20; i++)); do
    import -window root "$shots/rooms-colour.png" 2>/dev/null
    green=$(convert "$shots/rooms-colour.png" -format %c histogram:info:- | grep -i '#00A000' |
            sed -E 's/^ *([0-9]+):.*/\1/' | head -1)
    [ "${green:-0}" -gt 20 ] && break
    sleep 0.5
  done
  echo "screenshot (colour checked): $shots/rooms-colour.png"
  [ "${green:-0}" -gt 20 ] && pass "name in the chosen colour RGB(0,160,0) ($green px)" ||
    fail "chosen colour missing (${green:-0} px)"
else
  fail "no colour dialog"
fi

# --- the search dialog finds the console client's locked room by address ----------
say /create max=3 pass=himitsu コンソール室
cli_wait 'ルーム [0-9]+ を作成しました' 10 || fail "console room not created"
drv command "$main" 1008
drv wait "ルーム検索" 20000 >/dev/null || { fail "no search dialog"; shot rooms-failure; exit 1; }
drv command "ルーム検索" 4
addr="ホストのIPアドレスを入力してください。"
drv wait "$addr" 20000 >/dev/null || fail "no search-by-address dialog"
drv settext "$addr" 1004 "198.18.0.3" >/dev/null
drv command "$addr" 1
drv gone "$addr" 10000 && pass "search-by-address dialog closed" || fail "search-by-address dialog stays"
rows=0
for ((i = 0; i < 20; i++)); do
  rows=$(rdrv rows "ルーム検索" 1021 | tr -d '\r')
  [ "${rows:-0}" -ge 1 ] && break
  sleep 0.5
done
[ "${rows:-0}" = 1 ] && pass "search lists the console room once" || fail "search rows: $rows"
# Repeated answers add nothing to see, so rooms the console client opens one
# after the other, each once the dialog lists the one before, mark later
# passes. The console client answers a pass with its rooms newest first, so
# the third room's row only comes after the second room's pass was answered
# whole, repeats of the first room included.
for marker in 後の部屋 最後の部屋; do
  say /create max=4 "$marker"
  cli_wait "ルーム名.*： ${marker}\$" 10 || fail "console room $marker not created"
  want=$(( $(rdrv rows "ルーム検索" 1021 | tr -d '\r') + 1 ))
  for ((i = 0; i < 30; i++)); do
    rows=$(rdrv rows "ルーム検索" 1021 | tr -d '\r')
    [ "${rows:-0}" -ge "$want" ] && break
    sleep 0.5
  done
done
[ "$rows" = 3 ] && pass "repeated answers add no row (the two later rooms make three)" ||
  fail "rows after more passes: $rows"
shot rooms-search
grep -q '^198.18.0.3' "$data_unix/ip_table.txt" 2>/dev/null && pass "address kept in ip_table.txt" ||
  fail "ip_table.txt without the address"

# The Wine client leaves its own room first, so that one chat window is open.
drv command "$chat" 40037
cli_wait "${wname}\([./0-9A-Za-z]{10}\)さんが退室しました。" 10 && pass "leaving reported at the console" ||
  fail "no departure at the console"
drv gone "$chat" 10000 && pass "chat window closed" || fail "chat window still open"

rdrv pick "ルーム検索" 1021
wait_value 0 10 rdrv selected "ルーム検索" 1021 || fail "the first row is not selected ($value)"
drv command "ルーム検索" 1
drv gone "ルーム検索" 10000 && pass "search dialog closed after entering" || fail "search dialog still open"
lock="この部屋はロックされています。"
drv wait "$lock" 15000 >/dev/null && pass "password dialog for the locked room" || fail "no password dialog"
labels "$lock"
drv command "$lock" 1
text=$(drv msgbox "確認" 1 10000)
[ "$text" = "パスワードが入力されていません。" ] && pass "empty password refused" || fail "empty password: '$text'"
drv settext "$lock" 1003 "himitsu" >/dev/null
drv command "$lock" 1
drv gone "$lock" 10000 || fail "password dialog stays"
cli_wait "${wname}\([./0-9A-Za-z]{10}\)さんが入室しました。" 15 && pass "Quorvin.exe entered the console room" ||
  fail "Quorvin.exe did not enter the console room"
chat="コンソール室 - Quorvin"
drv wait "$chat" 15000 >/dev/null && [ "$(drv gettext "$chat" 1016)" = "コンソール室" ] &&
  pass "chat window of the entered room" || fail "no chat window for the entered room"
wait_text "$chat" 1034 '^2/3人$' 10 && pass "member count 2/3人" || fail "member count in the entered room"

# --- closing ------------------------------------------------------------------
drv close "$chat"
drv gone "$chat" 10000 && pass "closing the window leaves the room" || fail "chat window stays after closing"
drv command "$main" 40021
wait_exit "$client_pid" 30
[ "$exit_code" = 0 ] && pass "Quorvin.exe exited" || fail "exit code $exit_code"
[ "$(ini_value R),$(ini_value G),$(ini_value B)" = "0,160,0" ] && pass "name colour saved" ||
  fail "name colour saved as $(ini_value R),$(ini_value G),$(ini_value B)"
say /quit
for ((i = 0; i < 100; i++)); do kill -0 "$cli_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$cli_pid" 2>/dev/null && fail "the console client did not end after /quit"
if [ "$status" != 0 ]; then
  echo "---- console client"
  tail -40 "$work/out"
fi
exit $status
