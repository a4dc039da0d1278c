#!/bin/bash
# The chat history of console clients in one room on loopback addresses:
# Japanese, a multi-line text and a name whose characters end in the byte
# 0x5C ("ソ", "表") land in the day's file of both clients in order, one
# record per line, with the room's number and name, the speaker's name and
# trip; a file offer and a message (at both ends) land there too; /log and /log search read them back; a
# client with "ChatLog=false" writes nothing until /set chatlog on; a file of
# a day long past is deleted at start-up.
set -u
source "$(dirname "$0")/messages_common.bash"
trap cleanup_clients EXIT
need_tools iconv awk

pick_addresses 220 239 3
IP_A=${ADDRS[0]}
NAME_B=ソフト表示  # Shift-JIS 83 5C 83 74 83 67 95 5C 8E A6
DAY0=$(date +%F)

# Alice starts with a file of a day long past and one of yesterday.
mkdir -p "$WORK/A/log"
echo old >"$WORK/A/log/2001-01-01.txt"
YESTERDAY=$(date -d yesterday +%F)
echo recent >"$WORK/A/log/$YESTERDAY.txt"

start_client A "$IP_A" alice alicekey1
start_client B "${ADDRS[1]}" "$NAME_B" sonykey11
EXTRA_INI='ChatLog=false\r\n' start_client C "${ADDRS[2]}" carol carolkey1
[ ! -e "$WORK/A/log/2001-01-01.txt" ] || fail "the file of 2001-01-01 was not deleted at start-up"
[ -e "$WORK/A/log/$YESTERDAY.txt" ] || fail "yesterday's file was deleted at start-up"

TRIP_A=$(trip_of A)
TRIP_B=$(trip_of B)
[ -n "$TRIP_A" ] && [ -n "$TRIP_B" ] || fail "no trips shown"
RA=$(host_room A 歴史)
join_room B A "$IP_A" 歴史 2
join_room C A "$IP_A" 歴史 3
RB=$(room_of B 歴史)
RC=$(room_of C 歴史)
expect B 'carol\([^)]+\)さんが入室しました。' 10 "bob sees carol arrive"

say A /say "$RA" こんにちは、ソフトさん
expect B '\] alice : こんにちは、ソフトさん$' 10 "B got alice's line"
expect C '\] alice : こんにちは、ソフトさん$' 10 "C got alice's line"
say B /say "$RB" '一行目\n二行目 end'
expect A "\\] $NAME_B : 一行目\$" 10 "A got B's first line"
expect A '\] 二行目 end$' 10 "A got B's second line"
expect C '\] 二行目 end$' 10 "C got B's second line"

# A file offered in the room: its notice is a room line like the others.
printf 'offered\n' >"$WORK/offer file.txt"
from=$(lines_of B)
publish A "$RA" "$WORK/offer file.txt" || fail "A did not publish offer file.txt"
wait_item B "$from" オファー "offer file.txt" 10 >/dev/null || fail "no offer of offer file.txt reached B"

# A message from B to alice.
U=$(user_no B alice)
[ -n "$U" ] || fail "/users of B does not list alice"
say B /msg "$U" 'メッセージ\nです'
expect A "^\\[メッセージ\\] $NAME_B \\([^)]+\\) からメッセージが届きました" 10 "alice got B's message"

# Carol switches her history on while the room talks.
[ "$(ask C /set | grep '^chatlog')" = "chatlog off  チャットログをデータフォルダのlogに保存する（/log で表示）" ] ||
    fail "carol's chatlog is not off"
ask C /set chatlog on | grep -q '^chatlog on ' || fail "/set chatlog on was not taken"
say A /say "$RA" last line
expect B '\] alice : last line$' 10 "B got the last line"
expect C '\] alice : last line$' 10 "C got the last line"
say B /leave "$RB"
expect A "$NAME_B\\([^)]+\\)さんが退室しました。" 10 "A saw B leave"
expect C "$NAME_B\\([^)]+\\)さんが退室しました。" 10 "C saw B leave"

# today's file of a client (the day the test began, or the next one after midnight)
day_file() {
    local f
    for f in "$WORK/$1/log/$DAY0.txt" "$WORK/$1/log/$(date +%F).txt"; do
        [ -f "$f" ] && { echo "$f"; return 0; }
    done
    return 1
}
# records KEY KINDS: the records of those kinds (a regex) as "kind|no|room|name|trip|text", UTF-8.
records() {
    iconv -f CP932 -t UTF-8 "$(day_file "$1")" | tr -d '\r' |
        awk -F'\t' -v k="^($2)\$" '$2 ~ k {print $2 "|" $3 "|" $4 "|" $5 "|" $6 "|" $7}'
}

FA=$(day_file A) || fail "alice has no file of today"
FB=$(day_file B) || fail "B has no file of today"
FC=$(day_file C) || fail "carol has no file of today"
if [ "$FAILED" = 0 ]; then
    for f in "$FA" "$FB" "$FC"; do
        [ "$(stat -c %a "$f")" = 600 ] || fail "$f is not private: $(stat -c %a "$f")"
        [ "$(stat -c %a "$(dirname "$f")")" = 700 ] || fail "$(dirname "$f") is not private"
        # One record per line: seven fields, a time of the file's day first.
        LC_ALL=C awk -F'\t' -v d="$(basename "$f" .txt)" \
            'NF != 7 || substr($1, 1, 10) != d || $1 !~ /^....-..-.. ..:..:..$/ {bad = 1} END {exit bad}' "$f" ||
            fail "$f has a line that is not a record: $(iconv -f CP932 -t UTF-8 "$f")"
    done
    want_a="member|$RA|歴史|$NAME_B|$TRIP_B|さんが入室しました。
member|$RA|歴史|carol|$(trip_of C)|さんが入室しました。
chat|$RA|歴史|alice|$TRIP_A|こんにちは、ソフトさん
chat|$RA|歴史|$NAME_B|$TRIP_B|一行目\\n二行目 end
message|||$NAME_B|$TRIP_B|メッセージ\\nです
chat|$RA|歴史|alice|$TRIP_A|last line
member|$RA|歴史|$NAME_B|$TRIP_B|さんが退室しました。"
    got_a=$(records A 'chat|member|message')
    [ "$got_a" = "$want_a" ] || fail "alice's history:
$got_a
---- expected:
$want_a"
    want_b="member|$RB|歴史|carol|$(trip_of C)|さんが入室しました。
chat|$RB|歴史|alice|$TRIP_A|こんにちは、ソフトさん
chat|$RB|歴史|$NAME_B|$TRIP_B|一行目\\n二行目 end
message|||$NAME_B|$TRIP_B|[送信] alice($TRIP_A) へ\\nメッセージ\\nです
chat|$RB|歴史|alice|$TRIP_A|last line"
    got_b=$(records B 'chat|member|message')
    [ "$got_b" = "$want_b" ] || fail "B's history:
$got_b
---- expected:
$want_b"
    # The offer: one notice record of the room, its text naming the file.
    [ "$(records B notice | grep -c "^notice|$RB|歴史|||.*offer file\.txt")" = 1 ] ||
        fail "B's history lacks the offer of offer file.txt: $(records B notice)"
    # Carol wrote only what came after /set chatlog on.
    got_c=$(records C 'chat|member|message|notice')
    [ "$got_c" = "chat|$RC|歴史|alice|$TRIP_A|last line
member|$RC|歴史|$NAME_B|$TRIP_B|さんが退室しました。" ] || fail "carol's history: $got_c"
    # The name's bytes stand in the file as they are, its trail bytes 0x5C not doubled.
    raw=$(printf '\t%s\t%s\t' "$NAME_B" "$TRIP_B" | iconv -f UTF-8 -t CP932)
    [ "$(LC_ALL=C grep -cF -- "$raw" "$FA")" = 4 ] || fail "B's name is not written byte for byte in alice's file"
fi

# Reading it back from the console.
out=$(ask A /log 2)
echo "$out" | grep -qE "^[0-9]{2}:[0-9]{2}:[0-9]{2} \[#$RA 歴史\] alice\(.{10}\): last line$" ||
    fail "/log 2 does not show the last line: $out"
echo "$out" | grep -qF "[#$RA 歴史] $NAME_B($TRIP_B)さんが退室しました。" || fail "/log 2 does not show B leaving: $out"
[ "$(echo "$out" | wc -l)" = 2 ] || fail "/log 2 printed other than 2 lines: $out"
out=$(ask B /log search 二行目)
echo "$out" | grep -qE "^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8} \[#$RB 歴史\] .*: 一行目$" ||
    fail "/log search does not show the line with its date: $out"
echo "$out" | grep -qxF "  二行目 end" || fail "/log search does not show the second line: $out"
echo "$out" | grep -qxF "[ログ] 1件見つかりました。" || fail "/log search does not count 1: $out"
out=$(ask A /log search recent)
echo "$out" | grep -qxF "[ログ] 1件見つかりました。" || fail "/log search does not read yesterday's file: $out"

# The setting is kept in the configuration at the end.
quit_all A B C
grep -q $'^ChatLog=true\r$' "$WORK/A/quorvin.ini" || fail "alice's ini does not keep ChatLog=true"
grep -q $'^ChatLogDays=365\r$' "$WORK/A/quorvin.ini" || fail "alice's ini does not keep ChatLogDays"
grep -q $'^ChatLog=true\r$' "$WORK/C/quorvin.ini" || fail "carol's ini does not keep ChatLog=true"
finish
