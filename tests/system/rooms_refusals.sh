#!/bin/bash
# Refused entries between console clients on loopback: a full room, a wrong
# password, and a locked room whose password question is cancelled; none of
# them leaves a trace on the joiner.
set -u
source "$(dirname "$0")/rooms_common.bash"
trap cleanup_clients EXIT

start_client A 127.0.0.71 alice alicekey1
start_client B 127.0.0.72 bob bobkey11
start_client C 127.0.0.73 carol carolkey1

no_trace() {  # KEY: the joiner holds no room
    say "$1" /rooms
    sleep 0.5
    [ "$(tail -1 "$WORK/$1/out")" = "参加しているルームはありません。" ] || fail "$1 kept a room: $2"
}

# A room of 2: the second joiner is refused.
say A /create max=2 二人部屋
expect A 'ルーム [0-9]+ を作成しました' 5 "room of 2 created"
enter_by_address B 127.0.0.71 二人部屋
expect B '人数: 2/2人' 10 "bob enters the room of 2"
enter_by_address C 127.0.0.71 二人部屋
expect C '^\[確認\] 入室できませんでした。$' 10 "carol is refused"
expect C '^ルームの接続人数がいっぱいです。$' 2 "the refusal says the room is full"
no_trace C "full room"
[ "$(count_of A 'carol\(')" = 0 ] || fail "host logged carol in the full room"
say C /search stop

# A locked room: a wrong password is refused; no password given (the question
# cancelled) sends nothing; the right one enters.
say A /create max=5 pass=himitsu 鍵部屋
expect A 'ルーム [0-9]+ を作成しました' 5 "locked room created"
enter_by_address C 127.0.0.71 鍵部屋 wrongpass
expect C '入室パスワードが違います。' 10 "wrong password refused"
no_trace C "wrong password"
say C /search stop
sleep 0.3

before=$(wc -l <"$WORK/A/out")
enter_by_address C 127.0.0.71 鍵部屋
sleep 3
no_trace C "cancelled password"
after=$(tail -n +"$((before + 1))" "$WORK/A/out")
echo "$after" | grep -q 'carol' && fail "host saw the cancelled entry"
echo "$after" | grep -vE '^\[#|^#' | grep -q '^\[' && fail "host showed a message for the cancelled entry"
grep -q '入室できませんでした' <(tail -5 "$WORK/C/out") && fail "cancelled entry reported a refusal"
say C /search stop
sleep 0.3

enter_by_address C 127.0.0.71 鍵部屋 himitsu
expect C '\[#[0-9]+ 鍵部屋\] 人数: 2/5人' 10 "the right password enters"
expect A '\[#[0-9]+ 鍵部屋\] carol\([^)]+\)さんが入室しました。' 5 "host logs carol in the locked room"

say A /quit
say B /quit
say C /quit
sleep 0.5
finish
