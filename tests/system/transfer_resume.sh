#!/bin/bash
# A resumable download survives the receiver being killed: bob is killed
# (kill -9) in the middle of a 200 MB file published with its hash; started
# again, he enters the room, alice publishes the file again and bob fetches
# it: the download goes on from what the incomplete file held. Bob's data
# request asks for the rest from exactly that many bytes (read off the
# loopback interface, which needs root: without it the test ends as skipped
# once all else passed); the incomplete file is the same file throughout (its
# inode), is never missing and never smaller than it was, and becomes the
# finished one by its rename; the result equals the published file.
set -u
source "$(dirname "$0")/transfer_common.bash"
trap 'release_all; cleanup_clients' EXIT

pick_addresses 140 159 2
IP_A=${ADDRS[0]}
IP_B=${ADDRS[1]}
SIZE=200000000
start_client A "$IP_A" alice alicekey1
start_client B "$IP_B" bob bobkey11
# A room name of this run's own: a search also lists the rooms of other tests
# running at the same time.
ROOM="den$$"
RA=$(host_room A "$ROOM") || finish  # nothing to test without the room
join_room B A "$IP_A" "$ROOM" 2
ask A /set resume on | grep -qE '^resume +on ' || fail "/set resume on did not take"
make_file "$WORK/big.bin" $SIZE
WANT=$(sha_of "$WORK/big.bin")
PART="$(download_of B)/_Incomplete_big.bin"

# The first download, killed part way.
fromB=$(lines_of B)
fromA=$(lines_of A)
publish A "$RA" "$WORK/big.bin" >/dev/null || finish
O=$(wait_item B "$fromB" オファー big.bin 10) || { fail "no offer of big.bin"; finish; }
throttle A
say B /fetch "$O"
wait_size "$PART" 20000000 30 || fail "bob did not receive the first 20 MB"
pid=$(cli_pid B)
disown "${CLIENT_PID[B]}"  # its end is expected, not a job to report
kill -9 "$pid"
wait_gone "$pid" 5 || fail "bob did not die"
unthrottle A
wait_gone "${CLIENT_PID[B]}" 5 || fail "bob's timeout did not end"
eval "exec ${CLIENT_FD[B]}>&-"
unset 'CLIENT_PID[B]' 'CLIENT_FD[B]'
HELD_BYTES=$(size_of "$PART")
HELD_INODE=$(stat -c %i "$PART" 2>/dev/null)
[ "$HELD_BYTES" -gt 0 ] && [ "$HELD_BYTES" -lt $SIZE ] || fail "the killed download holds $HELD_BYTES bytes"
[ -d "$(data_of B)/hash" ] && ! empty_dir "$(data_of B)/hash" || fail "no hash marker after the killed download"
wait_since A "$fromA" '＞相手が受信を中止しました。|＞エラー発生: SendingFile' 10 || fail "alice's send did not end"
[ ! -e "$(download_of B)/big.bin" ] || fail "the killed download got the finished name"

# Bob again, in the same data directory.
rm -f "$(data_of B)/in"
start_client B "$IP_B" bob bobkey11
# This test resumes by hand; resuming by itself is transfer_autoresume's.
ask B /set autoresume off | grep -qE '^autoresume +off ' || fail "/set autoresume off did not take"
join_room B A "$IP_A" "$ROOM" 2
fromB=$(lines_of B)
publish A "$RA" "$WORK/big.bin" >/dev/null || finish
O=$(wait_item B "$fromB" オファー big.bin 10) || { fail "no second offer of big.bin"; finish; }

# The incomplete file, sampled from before the fetch until the finished file
# exists: the smallest size seen, whether it was ever missing (looked at
# again after the finished name, since the rename may fall between the two
# looks) or another file (inode).
FINAL="$(download_of B)/big.bin"
(
    min=$HELD_BYTES missing=0 other=0
    for ((i = 0; i < 24000; i++)); do
        [ -e "$FINAL" ] && break
        if st=$(stat -c '%s %i' "$PART" 2>/dev/null); then
            [ "${st% *}" -lt "$min" ] && min=${st% *}
            [ "${st#* }" = "$HELD_INODE" ] || other=1
        elif [ ! -e "$FINAL" ]; then
            missing=1
        fi
        read -r -t 0.005 -u "$NAP_FD" _ || true
    done
    echo "$min $missing $other" >"$WORK/samples"
) &
SAMPLER=$!
watch_request "$IP_B" "$IP_A" 58214 "$WORK/request" 60
say B /fetch "$O"
wait_since B "$fromB" "$(item_re オファー "$O" 'big\.bin 受信完了')" 60 || fail "the resumed download did not finish"
wait_file "$FINAL" 10 || fail "no big.bin after the resumed download"
wait "$SAMPLER"
read -r MIN MISSING OTHER <"$WORK/samples"
wait "$WATCH_PID"
REQUEST=$(cat "$WORK/request" 2>/dev/null)
echo "killed with $HELD_BYTES bytes held; smallest size seen after: $MIN; data request: $REQUEST"
[ "$MIN" -ge "$HELD_BYTES" ] || fail "the incomplete file shrank from $HELD_BYTES to $MIN bytes: not resumed"
[ "$MISSING" = 0 ] || fail "the incomplete file was missing before the finished one came"
[ "$OTHER" = 0 ] || fail "the incomplete file was replaced by another file (inode)"
[ "$(stat -c %i "$FINAL" 2>/dev/null)" = "$HELD_INODE" ] ||
    fail "big.bin is not the incomplete file renamed (inode $(stat -c %i "$FINAL" 2>/dev/null), was $HELD_INODE)"
[ "$(sha_of "$FINAL")" = "$WANT" ] || fail "the resumed big.bin differs from the published one"
[ ! -e "$PART" ] || fail "the incomplete file stayed"
empty_dir "$(data_of B)/hash" || fail "the hash folder is missing or kept a marker after the download"
REQUEST_SKIPPED=0
case $REQUEST in
    "no privilege") REQUEST_SKIPPED=1 ;;
    *" $HELD_BYTES") ;;
    *) fail "bob's data request did not ask from byte $HELD_BYTES: ${REQUEST:-nothing written}" ;;
esac

quit_all A B
if [ "$REQUEST_SKIPPED" = 1 ] && [ ! -e "$WORK/failed" ] && [ "$FAILED" = 0 ]; then
    cleanup_clients
    rm -rf "$WORK"
    echo "SKIP: the offset of the data request was not checked: reading the loopback interface needs root"
    exit "$SKIP"
fi
finish
