#!/bin/bash
# Refused entries between console clients on loopback: a full room, a wrong
# password, and a locked room whose password question is cancelled; none of
# them leaves a trace on the joiner.
set -u
source "$(dirname "$0")/rooms_common.bash"
need_tools ss
trap cleanup_clients EXIT

start_client A 127.0.0.71 alice alicekey1
start_client B 127.0.0.72 bob bobkey11
start_client C 127.0.0.73 carol carolkey1

no_trace() {  # KEY WHAT: the joiner holds no room (/rooms says so)
    local rooms
    rooms=$(ask "$1" /rooms)
    [ "$rooms" = "参加しているルームはありません。" ] || fail "$1 kept a room: $2 (/rooms: $rooms)"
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
# The refusal came from the host, so the host has handled the attempt.
[ "$(count_of A 'carol\(')" = 0 ] || fail "host logged carol in the full room"
say C /search stop
sync_client C

# A locked room: a wrong password is refused; no password given (the question
# cancelled) sends nothing; the right one enters.
say A /create max=5 pass=himitsu 鍵部屋
expect A 'ルーム [0-9]+ を作成しました' 5 "locked room created"
enter_by_address C 127.0.0.71 鍵部屋 wrongpass
expect C '入室パスワードが違います。' 10 "wrong password refused"
no_trace C "wrong password"
say C /search stop
sync_client C

# Without a password on the line the console cannot ask (its input is not a
# terminal), so the question is cancelled and nothing may go out. The
# question comes with the host's room information, after the /enter.
# The host connects to carol's chat port (from whichever loopback address the
# kernel picks), and carol closes that connection first, so it stays in
# TIME-WAIT for a minute after: a new TIME-WAIT on her chat port shows that
# the attempt has ended.
carol_host() {  # STATE lines of the TCP connections to carol's chat port
    ss -tanH 2>/dev/null | awk '$1 != "LISTEN" && ($4 == "127.0.0.73:58213" || $5 == "127.0.0.73:58213") {print $1, $4, $5}'
}
settled() { ! carol_host | grep -qv '^TIME-WAIT '; }
time_waits() { carol_host | grep -c '^TIME-WAIT ' || true; }
for ((i = 0; i < 100; i++)); do settled && break; sleep 0.1; done
settled || fail "earlier connections between carol and the host did not end: $(carol_host | tr '\n' ';')"
tw0=$(time_waits)
before_a=$(lines_of A)
before_c=$(lines_of C)
enter_by_address C 127.0.0.71 鍵部屋
for ((i = 0; i < 150; i++)); do
    [ "$(time_waits)" -gt "$tw0" ] && settled && break
    sleep 0.1
done
[ "$(time_waits)" -gt "$tw0" ] && settled || fail "the cancelled entry did not end its connection: $(carol_host | tr '\n' ';')"
say C /search stop
sync_client C

# The right password enters. Its arrival at the host comes after anything the
# cancelled attempt could have sent, so only now is the host's silence about
# the cancelled attempt a fact; and carol holds this one room only.
enter_by_address C 127.0.0.71 鍵部屋 himitsu
expect C '\[#[0-9]+ 鍵部屋\] 人数: 2/5人' 10 "the right password enters"
expect A '\[#[0-9]+ 鍵部屋\] carol\([^)]+\)さんが入室しました。' 5 "host logs carol in the locked room"
host_between=$(since A "$before_a" | sed -n '/鍵部屋\] carol(.*)さんが入室しました。/q;p')
[ "$(grep -c 'carol' <<<"$host_between")" = 0 ] || fail "host saw the cancelled entry: $host_between"
echo "$host_between" | grep -vE '^\[#|^#' | grep -q '^\[' && fail "host showed a message for the cancelled entry"
joiner_between=$(since C "$before_c" | sed -n '/鍵部屋\] 人数: 2\/5人/q;p')
grep -q '入室できませんでした' <<<"$joiner_between" && fail "cancelled entry reported a refusal"
rooms=$(ask C /rooms)
[ "$(grep -c '^#' <<<"$rooms")" = 1 ] && grep -qE '^#[0-9]+ 鍵部屋  2/5人  ' <<<"$rooms" ||
    fail "the cancelled entry left a trace on carol (/rooms: $rooms)"

quit_all A B C
finish
