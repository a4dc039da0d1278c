#!/bin/bash
# A room of three console clients on loopback addresses: an offer reaches
# exactly the two others; a receiver stops its download; the publisher stops
# publishing while both others download (both are told the sender stopped);
# the publisher leaves the room while a member downloads (the send stops).
# While a transfer must still be running when the test acts on it, the
# publisher is slowed down (stopped most of the time) and the receivers are
# held (stopped) once they have started.
set -u
source "$(dirname "$0")/transfer_common.bash"
trap 'release_all; cleanup_clients' EXIT

pick_addresses 120 139 3
IP_A=${ADDRS[0]}
start_client A "$IP_A" alice alicekey1
start_client B "${ADDRS[1]}" bob bobkey11
start_client C "${ADDRS[2]}" carol carolkey1
RA=$(host_room A hall) || finish  # nothing to test without the room
join_room B A "$IP_A" hall 2
join_room C A "$IP_A" hall 3
expect B 'carol\([^)]+\)さんが入室しました。' 5 "bob sees carol arrive"
RB=$(room_of B hall)
SIZE=32000000

# --- an offer reaches the two others, once each --------------------------
make_file "$WORK/one.bin" 1000
make_file "$WORK/two.bin" 1000
fromA=$(lines_of A)
fromB=$(lines_of B)
fromC=$(lines_of C)
publish A "$RA" "$WORK/one.bin" >/dev/null
publish B "$RB" "$WORK/two.bin" >/dev/null
for k in B C; do
    wait_item $k "$(eval echo \$from$k)" オファー one.bin 10 >/dev/null || fail "$k got no offer of one.bin"
done
for k in A C; do
    wait_item $k "$(eval echo \$from$k)" オファー two.bin 10 >/dev/null || fail "$k got no offer of two.bin"
done
# A chat line said after both offers has arrived everywhere: no offer is late.
say C /say "$(room_of C hall)" offers are out
for k in A B; do
    wait_since $k "$(eval echo \$from$k)" '\] carol : offers are out$' 5 || fail "$k did not hear carol"
done
[ "$(since A "$fromA" | grep -cE 'オファー [0-9]+\] alice: one\.bin')" = 0 ] || fail "alice got her own offer"
[ "$(since B "$fromB" | grep -cE 'オファー [0-9]+\] alice: one\.bin')" = 1 ] || fail "bob did not get one.bin exactly once"
[ "$(since C "$fromC" | grep -cE 'オファー [0-9]+\] alice: one\.bin')" = 1 ] || fail "carol did not get one.bin exactly once"
[ "$(since B "$fromB" | grep -cE 'オファー [0-9]+\] bob: two\.bin')" = 0 ] || fail "bob got his own offer"
[ "$(since A "$fromA" | grep -cE 'オファー [0-9]+\] bob: two\.bin')" = 1 ] || fail "alice did not get two.bin exactly once"
[ "$(since C "$fromC" | grep -cE 'オファー [0-9]+\] bob: two\.bin')" = 1 ] || fail "carol did not get two.bin exactly once"

# started KEY FILE: waits until the client's incomplete FILE holds something.
started() {
    wait_begun "$(download_of "$1")/_Incomplete_$2" 10 || fail "$1 did not start receiving $2"
}

# --- bob stops his download ---------------------------------------------
make_file "$WORK/stopme.bin" $SIZE
fromA=$(lines_of A)
fromB=$(lines_of B)
PUB=$(publish A "$RA" "$WORK/stopme.bin")
O=$(wait_item B "$fromB" オファー stopme.bin 10) || fail "no offer of stopme.bin"
throttle A
say B /fetch "$O"
started B stopme.bin
say B /stop "$O"
wait_since B "$fromB" "\[オファー $O\] stopme\.bin 受信を中止しました。" 5 || fail "bob's stop was not taken"
wait_since B "$fromB" '＞受信中止' 10 || fail "bob's download did not stop"
unthrottle A
wait_since A "$fromA" '＞相手が受信を中止しました。|＞エラー発生: SendingFile' 10 || fail "alice did not notice bob stopped"
ask B /offers | grep -qE "^\[オファー $O\] .*stopme\.bin  [0-9,]+Byte  受信中止$" || fail "/offers does not show offer $O stopped"
[ ! -e "$(download_of B)/stopme.bin" ] || fail "the stopped download got the finished name"
[ "$(size_of "$(download_of B)/_Incomplete_stopme.bin")" -lt $SIZE ] || fail "the stopped download is whole"
# Stopped is stopped: a second /stop is refused.
ask B /stop "$O" | grep -q '受信中ではありません' || fail "a second /stop was not refused"

# --- alice stops publishing while bob and carol download -------------------
make_file "$WORK/both.bin" $SIZE
fromA=$(lines_of A)
fromB=$(lines_of B)
fromC=$(lines_of C)
PUB=$(publish A "$RA" "$WORK/both.bin")
OB=$(wait_item B "$fromB" オファー both.bin 10) || fail "bob got no offer of both.bin"
OC=$(wait_item C "$fromC" オファー both.bin 10) || fail "carol got no offer of both.bin"
throttle A
say B /fetch "$OB"
started B both.bin
hold B
say C /fetch "$OC"
started C both.bin
hold C
say A /unpublish "$PUB"
wait_since A "$fromA" "\[公開 $PUB\] both\.bin 公開をやめました。" 10 || fail "alice's /unpublish was not taken"
unthrottle A
release B
release C
for k in B C; do
    wait_since $k "$(eval echo \$from$k)" '＞受信失敗　相手が送信を中止しました。' 15 ||
        fail "$k was not told that the sender stopped"
    [ ! -e "$(download_of $k)/both.bin" ] || fail "$k's stopped download got the finished name"
done
ask B /offers | grep -qE "^\[オファー $OB\] .*both\.bin  [0-9,]+Byte  受信失敗 \(相手が送信を中止しました。\)$" ||
    fail "bob's /offers does not say the sender stopped"
wait_since A "$fromA" '＞送信中止' 5 || fail "alice shows no stopped send"
[ "$(since A "$fromA" | grep -c '＞送信中止')" = 2 ] || fail "alice did not stop exactly two sends"
ask A /offers | grep -qE "^\[公開 $PUB\] .*both\.bin  [0-9,]+Byte  公開終了$" || fail "/offers still lists both.bin as published"
ask A /unpublish "$PUB" | grep -q '公開中ではありません' || fail "a second /unpublish was not refused"
# A withdrawn file is not given out any more.
fromB=$(lines_of B)
say B /fetch "$OB"
wait_since B "$fromB" '^\[#[0-9]+ hall\] ＞受信失敗$' 10 || fail "the withdrawn file was given out"

# --- alice leaves the room while bob downloads ------------------------------
make_file "$WORK/leave.bin" $SIZE
fromB=$(lines_of B)
PUB=$(publish A "$RA" "$WORK/leave.bin")
O=$(wait_item B "$fromB" オファー leave.bin 10) || fail "no offer of leave.bin"
throttle A
say B /fetch "$O"
started B leave.bin
hold B
fromA=$(lines_of A)
say A /leave "$RA"
wait_since A "$fromA" 'チャットを閉じました。' 10 || fail "alice did not leave"
unthrottle A
release B
wait_since B "$fromB" 'alice\([^)]+\)さんが退室しました。' 10 || fail "bob did not see alice leave"
wait_since B "$fromB" '＞受信失敗　相手が送信を中止しました。|＞受信失敗　相手が通信を閉じました。' 15 ||
    fail "bob's download did not end when alice left"
wait_since B "$fromB" "\[オファー $O\] leave\.bin 受信失敗" 5 || fail "offer $O not marked failed"
[ ! -e "$(download_of B)/leave.bin" ] || fail "the download from the leaver got the finished name"
# Alice's publications went with the room.
ask A /offers | grep -qE "^\[公開 $PUB\] #$RA -  alice  leave\.bin  [0-9,]+Byte  退室済み$" ||
    fail "alice's publication in the room she left is still usable"

quit_all A B C
finish
