#!/bin/bash
# Simple messages and friends between two console clients in one room on
# loopback addresses: a message sent to a connected user arrives with its
# notice and is listed and read; a friend request sent to a room member is
# accepted and both sides list each other as friends on line; a friend chat
# is started with the friend; a message with an attachment is fetched and
# equals the file sent (SHA-256); the mailbox is emptied and the friend
# deleted.
set -u
source "$(dirname "$0")/messages_common.bash"
trap cleanup_clients EXIT

pick_addresses 160 179 2
IP_A=${ADDRS[0]}
IP_B=${ADDRS[1]}
start_client A "$IP_A" alice alicekey1
start_client B "$IP_B" bob bobkey11
RA=$(host_room A lounge) || finish  # nothing to test without the room
join_room B A "$IP_A" lounge 2
RB=$(room_of B lounge)

# Nothing yet.
ask A /inbox | grep -q '^メッセージはありません。$' || fail "alice's mailbox is not empty at first"
ask B /friends | grep -q '^フレンドはいません。$' || fail "bob has friends at first"

# A message from bob to alice.
U=$(user_no B alice)
[ -n "$U" ] || fail "/users of bob does not list alice"
fromA=$(lines_of A)
fromB=$(lines_of B)
say B /msg "$U" hello from bob
wait_since B "$fromB" '送信完了しました' 10 || fail "bob was not told the message was sent"
wait_since A "$fromA" '^\[メッセージ\] bob \([^)]+\) からメッセージが届きました' 10 ||
    fail "alice got no notice of bob's message"
ask A /inbox | grep -qE '^\[1\] [0-9]{4}/[0-9]{2}/[0-9]{2} .* bob \([^)]+\)  hello from bob$' ||
    fail "alice's /inbox does not list bob's message"
ask A /read 1 | grep -q 'hello from bob' || fail "/read 1 does not show the text"
ask A /read 9 | grep -q 'その番号のメッセージはありません' || fail "/read of a missing number is not refused"
ask A /accept 1 | grep -q 'フレンド申請ではありません' || fail "/accept of a plain message is not refused"

# A friend request from alice to bob (the first other member of the room).
fromB=$(lines_of B)
ask A /friend "$RA" 1 | grep -q 'bob (.*) にフレンド申請を送信します' || fail "alice did not send the request"
wait_since B "$fromB" '^\[メッセージ\] システムメッセージ \(システム\) からメッセージが届きました' 10 ||
    fail "bob got no friend request"
ask B /inbox | grep -qE '^\[1\] .* システムメッセージ \(システム\)  フレンド登録を許可する' ||
    fail "bob's /inbox does not list the request"
fromA=$(lines_of A)
fromB=$(lines_of B)
say B /accept 1
wait_since B "$fromB" '^\[フレンド\] alice \([^)]+\) がオンラインです' 10 || fail "bob was not told alice is a friend"
wait_since A "$fromA" '^\[フレンド\] bob \([^)]+\) がオンラインです' 10 || fail "alice was not told bob is a friend"
ask A /friends | grep -qE '^1: bob \([^)]+\)  オンライン$' || fail "alice does not list bob as a friend on line"
# Bob shows alice on line once his own check of her key (toward her address)
# has passed, a moment after her check of his.
for ((i = 0; i < 50; i++)); do
    ask B /friends | grep -qE '^1: alice \([^)]+\)  オンライン$' && break
    sleep 0.2
done
ask B /friends | grep -qE '^1: alice \([^)]+\)  オンライン$' || fail "bob does not list alice as a friend on line"
ask B /inbox | grep -qE '^\[1\] .*  実行済み' || fail "the accepted request is not marked done"
ask B /accept 1 | grep -q '実行済み' || fail "a second /accept is not refused"

# A friend chat: alice invites bob, who comes into the two-person room.
ask A /invite 5 | grep -q 'その番号のフレンドはいません' || fail "/invite of a missing friend is not refused"
fromA=$(lines_of A)
fromB=$(lines_of B)
say A /invite 1
wait_since A "$fromA" '^\[#[0-9]+ bob \([^)]+\)\] チャットを開きました' 10 || fail "alice opened no friend chat"
wait_since B "$fromB" '^\[#[0-9]+ bob \([^)]+\)\] チャットを開きました' 10 || fail "bob did not come into the friend chat"
wait_since A "$fromA" '^\[#[0-9]+ bob \([^)]+\)\] 人数: 2/2' 10 || fail "the friend chat does not count two"
FC=$(ask A /rooms | grep -E '^#[0-9]+ bob \(' | tail -1 | sed -E 's/^#([0-9]+) .*/\1/')
say A /say "$FC" hi friend
wait_since B "$fromB" '^\[#[0-9]+ bob \([^)]+\)\] alice : hi friend$' 10 || fail "bob did not get alice's line in the friend chat"

# A message with an attachment from alice to bob, fetched by bob.
make_file "$WORK/attached copy.bin" 150000
U=$(user_no A bob)
[ -n "$U" ] || fail "/users of alice does not list bob"
USERS_BEFORE=$(ask A /users | grep -c 'bob(')
fromB=$(lines_of B)
ask A /msg "$U" --file "$WORK/missing.bin" no file | grep -q 'ファイルが見つかりません' ||
    fail "a missing attachment is not refused"
# A quoted path may hold spaces.
say A /msg "$U" --file "'$WORK/attached copy.bin'" here is the file
wait_since B "$fromB" '^\[メッセージ\] alice \([^)]+\) からメッセージが届きました' 10 ||
    fail "bob got no message with the attachment"
N=$(ask B /inbox | grep -E '添付: attached copy\.bin' | head -1 | sed -E 's/^\[([0-9]+)\].*/\1/')
[ -n "$N" ] || fail "bob's /inbox does not list the attachment"
ask B /read "$N" | grep -q 'here is the file' || fail "/read does not show the text of the attachment's message"
say B /getfile "$N"
DL=$(download_of B)
wait_file "$DL/attached copy.bin" 20 || fail "the attachment was not saved as $DL/attached copy.bin"
[ "$(sha_of "$DL/attached copy.bin")" = "$(sha_of "$WORK/attached copy.bin")" ] || fail "the attachment differs from the file sent"

# An encrypted attachment with its hash: bob's side closes the message
# connection right after the answer "32", before it connects to alice's file
# port, so alice must encrypt with the key she kept from that connection.
ask A /set encrypt on | grep -qE '^encrypt +on ' || fail "/set encrypt on did not take"
ask A /set resume on | grep -qE '^resume +on ' || fail "/set resume on did not take"
make_file "$WORK/sealed.bin" 400000
fromA=$(lines_of A)
fromB=$(lines_of B)
say A /msg "$U" --file "$WORK/sealed.bin" sealed file
wait_since B "$fromB" '^\[メッセージ\] alice \([^)]+\) からメッセージが届きました' 20 ||
    fail "bob got no message with the encrypted attachment"
N=$(ask B /inbox | grep -E '添付: sealed\.bin' | head -1 | sed -E 's/^\[([0-9]+)\].*/\1/')
[ -n "$N" ] || fail "bob's /inbox does not list sealed.bin"
say B /getfile "$N"
wait_since B "$fromB" "^\[メッセージ\] 受信 sealed\.bin <- alice ■■■■■■■■■■ 受信完了 \(400,000Byte\) 保存先: .*/download/sealed\.bin$" 20 ||
    fail "bob was not told where the encrypted attachment was saved"
[ "$(sha_of "$DL/sealed.bin")" = "$(sha_of "$WORK/sealed.bin")" ] || fail "the encrypted attachment differs from the file sent"
wait_since A "$fromA" '^\[メッセージ\] 送信 sealed\.bin -> bob ■■■■■■■■■■ 送信完了' 10 ||
    fail "alice was not told the attachment was sent"
since A "$fromA" | grep -q 'SetSockFromTFID' && fail "alice reported an internal error for the attachment"
# No message connection lingers: alice's users are bob's connections of the
# room and the friend chat, as before the message.
[ "$(ask A /users | grep -c 'bob(')" = "$USERS_BEFORE" ] ||
    fail "a message connection lingers after the attachment: $(ask A /users)"
ask A /set encrypt off >/dev/null
ask A /set resume off >/dev/null

# Deleting all messages empties the mailbox.
ask B /delmail | grep -q '全て削除しました' || fail "/delmail did not say it deleted"
ask B /inbox | grep -q '^メッセージはありません。$' || fail "bob's mailbox is not empty after /delmail"

# Bob deletes his friend (the question is answered by --yes).
ask B /unfriend 1 | grep -qE '^\[フレンド\] alice \([^)]+\) を削除しました。$' || fail "/unfriend did not delete alice"
ask B /friends | grep -q '^フレンドはいません。$' || fail "bob still lists a friend after /unfriend"

quit_all A B
finish
