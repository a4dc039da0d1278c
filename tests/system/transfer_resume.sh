#!/bin/bash
# A resumable download survives the receiver being killed: bob is killed
# (kill -9) in the middle of a 200 MB file published with its hash; started
# again, he enters the room, alice publishes the file again and bob fetches
# it: the download goes on from what the incomplete file held (it never
# becomes smaller than it was) and the result equals the published file.
set -u
source "$(dirname "$0")/transfer_common.bash"
trap 'release_all; cleanup_clients' EXIT

pick_addresses 140 159 2
IP_A=${ADDRS[0]}
IP_B=${ADDRS[1]}
SIZE=200000000
start_client A "$IP_A" alice alicekey1
start_client B "$IP_B" bob bobkey11
RA=$(host_room A den)
join_room B A "$IP_A" den 2
ask A /set resume on | grep -qE '^resume +on ' || fail "/set resume on did not take"
make_file "$WORK/big.bin" $SIZE
WANT=$(sha_of "$WORK/big.bin")
PART="$(download_of B)/_Incomplete_big.bin"

# The first download, killed part way.
fromB=$(lines_of B)
fromA=$(lines_of A)
publish A "$RA" "$WORK/big.bin" >/dev/null
O=$(wait_item B "$fromB" オファー big.bin 10) || fail "no offer of big.bin"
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
[ "$HELD_BYTES" -gt 0 ] && [ "$HELD_BYTES" -lt $SIZE ] || fail "the killed download holds $HELD_BYTES bytes"
[ -n "$(ls -A "$(data_of B)/hash")" ] || fail "no hash marker after the killed download"
wait_since A "$fromA" '＞相手が受信を中止しました。|＞エラー発生: SendingFile' 10 || fail "alice's send did not end"
[ ! -e "$(download_of B)/big.bin" ] || fail "the killed download got the finished name"

# Bob again, in the same data directory.
rm -f "$(data_of B)/in"
start_client B "$IP_B" bob bobkey11
join_room B A "$IP_A" den 2
fromB=$(lines_of B)
publish A "$RA" "$WORK/big.bin" >/dev/null
O=$(wait_item B "$fromB" オファー big.bin 10) || fail "no second offer of big.bin"

# The incomplete file's size, sampled from before the fetch until it is
# renamed: the smallest size seen.
(
    min=$HELD_BYTES
    for ((i = 0; i < 6000; i++)); do
        s=$(stat -c %s "$PART" 2>/dev/null) || break
        [ "$s" -lt "$min" ] && min=$s
        read -r -t 0.005 -u "$NAP_FD" _ || true
    done
    echo "$min" >"$WORK/min_size"
) &
SAMPLER=$!
say B /fetch "$O"
wait_since B "$fromB" "\[オファー $O\] big\.bin 受信完了" 60 || fail "the resumed download did not finish"
wait "$SAMPLER"
MIN=$(cat "$WORK/min_size")
echo "killed with $HELD_BYTES bytes held; smallest size seen after: $MIN"
[ "$MIN" -ge "$HELD_BYTES" ] || fail "the incomplete file shrank from $HELD_BYTES to $MIN bytes: not resumed"
wait_file "$(download_of B)/big.bin" 10 || fail "no big.bin after the resumed download"
[ "$(sha_of "$(download_of B)/big.bin")" = "$WANT" ] || fail "the resumed big.bin differs from the published one"
[ ! -e "$PART" ] || fail "the incomplete file stayed"
[ -z "$(ls -A "$(data_of B)/hash")" ] || fail "the hash marker stayed after the download"

quit_all A B
finish
