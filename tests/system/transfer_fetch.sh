#!/bin/bash
# Publishing and fetching files between two console clients on loopback
# addresses: plain and encrypted data, with and without the hash of
# resumable sending; the received file equals the published one (SHA-256);
# a second download of the same name is saved as "(1)name"; an empty file and
# a folder are refused; a file changed after its hash was computed is
# refused by the receiver and keeps its incomplete name; the two options are
# saved at exit.
set -u
source "$(dirname "$0")/transfer_common.bash"
trap cleanup_clients EXIT

pick_addresses 100 119 2
IP_A=${ADDRS[0]}
IP_B=${ADDRS[1]}
start_client A "$IP_A" alice alicekey1
start_client B "$IP_B" bob bobkey11
# A room name of this run's own: a search also lists the rooms of other tests
# running at the same time.
ROOM="lounge$$"
RA=$(host_room A "$ROOM") || finish  # nothing to test without the room
join_room B A "$IP_A" "$ROOM" 2
DL=$(download_of B)

# Both options start off.
ask A /set | grep -qE '^resume +off ' || fail "resume is not off at first"
ask A /set | grep -qE '^encrypt +off ' || fail "encrypt is not off at first"

# fetch_and_check FILE WHAT: A publishes FILE, B fetches the offer and gets
# the same bytes under the same name.
# Every failure is told (fail) and the function returns 1; OFFER is the
# offer's number only when all went well.
fetch_and_check() {
    local file=$1 what=$2 name from pub offer
    OFFER=""
    name=$(basename "$file")
    from=$(lines_of B)
    pub=$(publish A "$RA" "$file") || { fail "$what: $name was not published"; return 1; }
    offer=$(wait_item B "$from" オファー "$name" 10) || { fail "$what: no offer of $name reached bob"; return 1; }
    say B /fetch "$offer"
    wait_since B "$from" "$(item_re オファー "$offer" "$name 受信完了")" 20 || { fail "$what: $name not received"; return 1; }
    wait_file "$DL/$name" 10 || { fail "$what: no $DL/$name"; return 1; }
    [ "$(sha_of "$DL/$name")" = "$(sha_of "$file")" ] || { fail "$what: $name differs from what was published"; return 1; }
    offers_line B オファー "$offer" | grep -qE "^#[0-9]+ $ROOM  alice  $name  [0-9,]+Byte  受信完了$" ||
        { fail "$what: /offers does not list offer $offer as received"; return 1; }
    offers_line A 公開 "$pub" | grep -qE "^#$RA $ROOM  alice  $name  [0-9,]+Byte  公開中$" ||
        { fail "$what: /offers of the publisher does not list publication $pub"; return 1; }
    OFFER=$offer
}

# Plain, without a hash.
make_file "$WORK/plain.bin" 300000
fetch_and_check "$WORK/plain.bin" "plain"
PLAIN_OFFER=$OFFER
transfers_line B alice 'plain\.bin' | grep -qE '^受信完了  300,000 / 300,000  100%' ||
    fail "bob's /transfers has no finished row for plain.bin"
transfers_line A bob 'plain\.bin' | grep -qE '^送信完了  300,000 / 300,000  100%' ||
    fail "alice's /transfers has no finished row for plain.bin"
expect A "^\\[#[0-9]+ $ROOM\\] 送信 plain\\.bin -> bob ■■■■■■■■■■" 5 "the sender's progress line at 100 %"
expect B "^\\[#[0-9]+ $ROOM\\] 受信 plain\\.bin <- alice ■■■■■■■■■■" 5 "the receiver's progress line at 100 %"
# Piped output shows a progress line only at its end.
[ "$(count_of B '受信 plain\.bin <- alice')" = 1 ] || fail "bob printed more than the final progress line"

# Encrypted, without a hash.
ask A /set encrypt on | grep -qE '^encrypt +on ' || fail "/set encrypt on did not take"
make_file "$WORK/secret.bin" 200000
fetch_and_check "$WORK/secret.bin" "encrypted"

# Encrypted, with the hash: the publisher computes it first, the receiver
# checks it and removes its marker.
ask A /set resume on | grep -qE '^resume +on ' || fail "/set resume on did not take"
make_file "$WORK/hashed.bin" 250000
from=$(lines_of A)
fetch_and_check "$WORK/hashed.bin" "encrypted with hash"
wait_since A "$from" '＞送信ファイルのハッシュ値を計算中' 1 || fail "no notice of the hash being computed"
wait_since A "$from" '＞ハッシュ値の計算完了' 1 || fail "no notice of the hash computed"
expect B '＞ハッシュ値の生成中' 1 "the receiver checks the hash"
empty_dir "$(data_of B)/hash" || fail "the hash folder is missing or kept a marker after the download"

# Plain with the hash.
ask A /set encrypt off | grep -qE '^encrypt +off ' || fail "/set encrypt off did not take"
make_file "$WORK/resumable.bin" 180000
fetch_and_check "$WORK/resumable.bin" "plain with hash"

# The same offer fetched again: the name is taken, so "(1)plain.bin".
[ -n "$PLAIN_OFFER" ] || fail "no offer of plain.bin to fetch again"
from=$(lines_of B)
say B /fetch "$PLAIN_OFFER"
wait_since B "$from" "$(item_re オファー "$PLAIN_OFFER" 'plain\.bin 受信完了')" 20 || fail "second download of plain.bin"
wait_file "$DL/(1)plain.bin" 10 || fail "the second download is not saved as (1)plain.bin"
[ "$(sha_of "$DL/(1)plain.bin")" = "$(sha_of "$WORK/plain.bin")" ] || fail "(1)plain.bin differs"
[ "$(sha_of "$DL/plain.bin")" = "$(sha_of "$WORK/plain.bin")" ] || fail "the first plain.bin changed"

# A file changed after its hash was computed: the receiver finds out.
make_file "$WORK/changed.bin" 400000
from=$(lines_of B)
publish A "$RA" "$WORK/changed.bin" >/dev/null
printf 'XXXXXXXXXXXXXXXX' | dd of="$WORK/changed.bin" bs=1 seek=200000 conv=notrunc status=none
offer=$(wait_item B "$from" オファー changed.bin 10) || fail "no offer of changed.bin"
say B /fetch "$offer"
wait_since B "$from" '＞受信失敗。ハッシュ値が一致しません。' 20 || fail "the changed file was not refused"
wait_since B "$from" "$(item_re オファー "$offer" 'changed\.bin 受信失敗')" 5 || fail "offer $offer not marked failed"
offers_line B オファー "$offer" | grep -qE " 受信失敗 \(ハッシュ値が一致しません。\)$" ||
    fail "/offers does not say why offer $offer failed"
# Once its row has ended, the broken download has no finished name.
for ((i = 0; i < 50; i++)); do
    transfers_line B alice 'changed\.bin' | grep -qE '\(終了\)$' && break
    sleep 0.1
done
transfers_line B alice 'changed\.bin' | grep -qE '^受信失敗。ハッシュ値が一致しません。  .*\(終了\)$' ||
    fail "bob's row of changed.bin did not end as refused"
[ ! -e "$DL/changed.bin" ] || fail "the broken download got the finished name"
[ -f "$DL/_Incomplete_changed.bin" ] || fail "the broken download is not kept as incomplete"

# An empty file and a folder are refused; bob gets no offer for them (a
# chat line said after them arrives first).
: >"$WORK/empty.bin"
mkdir -p "$WORK/folder.bin"
from=$(lines_of B)
fromA=$(lines_of A)
say A /publish "$RA" "$WORK/empty.bin"
say A /publish "$RA" "$WORK/folder.bin"
sync_client A
[ "$(since A "$fromA" | grep -c 'フォルダや0Byteのファイルは送信できません')" = 2 ] ||
    fail "the empty file and the folder were not both refused"
say A /say "$RA" after the refusals
wait_since B "$from" '\] alice : after the refusals$' 5 || fail "bob did not get the chat line"
since B "$from" | grep -qE "$(item_re オファー '[0-9]+' '.*(empty|folder)\.bin')" && fail "bob got an offer for a refused file"
since A "$fromA" | grep -qE "$(item_re 公開 '[0-9]+' '(empty|folder)\.bin')" && fail "alice published a refused file"

# A missing file is told, not handed on.
ask A /publish "$RA" "$WORK/missing.bin" | grep -q 'ファイルが見つかりません' || fail "no hint for a missing file"

quit_all A B
grep -q '^FileEncrypt=false' "$(data_of A)/quorvin.ini" || fail "FileEncrypt not saved as off"
grep -q '^FileRejume=true' "$(data_of A)/quorvin.ini" || fail "FileRejume not saved as on"
finish
