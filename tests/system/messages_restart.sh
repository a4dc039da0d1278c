#!/bin/bash
# Friends and the mailbox across restarts of a console client, on loopback
# addresses. Alice and bob become friends in a room, and bob fetches one of
# two attachments alice sends him. Then:
# - bob quits (alice lists him off line) and starts again in the same data
#   directory with the same trip key: his presence announcement makes alice
#   check him, she prints that he is on line, and both list each other on
#   line; his mailbox still marks the accepted request and the fetched
#   attachment "実行済み" (and only those);
# - bob starts again holding another account's keys under his trip: alice's
#   check fails (told on her standard output, no message box), and both list
#   each other off line;
# - with his own keys back, bob comes on line again.
set -u
source "$(dirname "$0")/messages_common.bash"
trap cleanup_clients EXIT

pick_addresses 180 199 3
IP_A=${ADDRS[0]}
IP_B=${ADDRS[1]}
IP_C=${ADDRS[2]}
start_client A "$IP_A" alice alicekey1
start_client B "$IP_B" bob bobkey11
TRIP_A=$(trip_of A)
TRIP_B=$(trip_of B)
[ -n "$TRIP_A" ] && [ -n "$TRIP_B" ] || fail "no trips in the entry lines"
RA=$(host_room A lounge) || finish  # nothing to test without the room
join_room B A "$IP_A" lounge 2

# The friendship.
fromA=$(lines_of A)
fromB=$(lines_of B)
say A /friend "$RA" bob
wait_since B "$fromB" '^\[メッセージ\] システムメッセージ \(システム\) からメッセージが届きました' 10 ||
    fail "bob got no friend request"
say B /accept 1
wait_since A "$fromA" "^\[フレンド\] bob \($TRIP_B\) がオンラインです。$" 10 || fail "alice was not told bob is a friend"
wait_friend_line B "1: alice ($TRIP_A)  オンライン" 10 || fail "bob does not list alice on line"

# Two attachments from alice; bob fetches the first only.
make_file "$WORK/first.bin" 40000
make_file "$WORK/second.bin" 1000
U=$(user_no A bob)
[ -n "$U" ] || fail "/users of alice does not list bob"
for f in first second; do
    fromB=$(lines_of B)
    say A /msg "$U" --file "$WORK/$f.bin" the $f file
    wait_since B "$fromB" "^\[メッセージ\] alice \($TRIP_A\) からメッセージが届きました" 10 ||
        fail "bob got no message with $f.bin"
done
say B /getfile 2
wait_file "$(download_of B)/first.bin" 20 || fail "the first attachment was not saved"
[ "$(sha_of "$(download_of B)/first.bin")" = "$(sha_of "$WORK/first.bin")" ] ||
    fail "the first attachment differs from the file sent"

# Bob quits: off line at alice.
stop_client B
wait_friend_line A "1: bob ($TRIP_B)  オフライン" 10 || fail "alice still lists bob on line after he quit"

# Bob again, same data directory and trip key: checked and on line.
fromA=$(lines_of A)
start_client B "$IP_B" bob bobkey11
[ "$(trip_of B)" = "$TRIP_B" ] || fail "bob's trip changed across the restart"
wait_since A "$fromA" "^\[フレンド\] bob \($TRIP_B\) がオンラインです。$" 10 ||
    fail "alice did not see bob come on line after his restart"
ask A /friends | grep -qxF "1: bob ($TRIP_B)  オンライン" || fail "alice does not list bob on line after the notice"
wait_friend_line B "1: alice ($TRIP_A)  オンライン" 10 || fail "the restarted bob does not list alice on line"

# The done state came through the restart: the request and the fetched
# attachment are done, the other attachment is not.
inbox=$(ask B /inbox)
grep -qE "^\[3\] .*  alice \($TRIP_A\)  添付: second\.bin  ファイルを受信する  the second file$" <<<"$inbox" ||
    fail "the attachment not fetched is not offered after the restart"
grep -qE "^\[2\] .*  alice \($TRIP_A\)  添付: first\.bin  実行済み  the first file$" <<<"$inbox" ||
    fail "the fetched attachment is not marked done after the restart"
grep -qE '^\[1\] .*  システムメッセージ \(システム\)  実行済み' <<<"$inbox" ||
    fail "the accepted request is not marked done after the restart"
ask B /accept 1 | grep -q '実行済み' || fail "the accepted request can be accepted again after the restart"
ask B /getfile 2 | grep -q '実行済み' || fail "the fetched attachment can be fetched again after the restart"

# Another account's keys under bob's trip: carol's account, made once in a
# data directory of her own, lends its key blocks (lines 2 to 21) to bob's
# account file, whose first line (bob's trip) stays.
start_client C "$IP_C" carol carolkey1
stop_client C
BOB_QOR=$(account_file B)
CAROL_QOR=$(account_file C)
[ -f "$BOB_QOR" ] && [ -f "$CAROL_QOR" ] || fail "no account files ($BOB_QOR, $CAROL_QOR)"
[ "$(sed -n 2,6p "$BOB_QOR")" != "$(sed -n 2,6p "$CAROL_QOR")" ] || fail "bob and carol have the same key"
cp "$BOB_QOR" "$WORK/bob.qor"
stop_client B
wait_friend_line A "1: bob ($TRIP_B)  オフライン" 10 || fail "alice still lists bob on line after he quit again"
{ sed -n 1p "$WORK/bob.qor"; sed -n 2,21p "$CAROL_QOR"; } >"$BOB_QOR"

fromA=$(lines_of A)
start_client B "$IP_B" bob bobkey11
# Alice connects on his announcement and drops the connection at the
# signature; afterwards nobody is on line.
wait_since A "$fromA" "a signature that the friend's key does not prove dropped" 10 ||
    fail "alice did not tell of the signature made with another key"
ask A /friends | grep -qxF "1: bob ($TRIP_B)  オフライン" || fail "alice lists bob on line with another key"
ask B /friends | grep -qxF "1: alice ($TRIP_A)  オフライン" || fail "bob lists alice on line with another key"
since A "$fromA" | grep -q '^\[フレンド\] bob ' && fail "alice printed bob on line with another key"
since A "$fromA" | grep -q '^\[エラー\]' && fail "the failed check showed alice a message box"

# His own keys back: on line again.
stop_client B
cp "$WORK/bob.qor" "$BOB_QOR"
fromA=$(lines_of A)
start_client B "$IP_B" bob bobkey11
wait_since A "$fromA" "^\[フレンド\] bob \($TRIP_B\) がオンラインです。$" 10 ||
    fail "alice did not see bob come on line with his own keys back"
wait_friend_line B "1: alice ($TRIP_A)  オンライン" 10 || fail "bob with his own keys does not list alice on line"

quit_all A B
finish
