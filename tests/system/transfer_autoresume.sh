#!/bin/bash
# Downloads that finish themselves. A download of a 50 MB file published with
# its hash stops short three ways, and each time the file is published again
# by the same publisher:
#  1. the publisher is killed part way and comes back: the receiver asks for
#     the file by itself, from what its incomplete file holds (the data
#     request carries that offset, as both sides print), and the result
#     equals the published file;
#  2. the receiver is killed part way: started again, it lists the download as
#     waiting, and resumes it by itself when the file is offered again;
#  3. with "autoresume" off, nothing is asked for by itself.
set -u
source "$(dirname "$0")/transfer_common.bash"
trap 'release_all; cleanup_clients' EXIT

pick_addresses 220 239 2
IP_A=${ADDRS[0]}
IP_B=${ADDRS[1]}
SIZE=50000000

# kill_client KEY: kills the client at once (kill -9), as a crash would.
kill_client() {
    local pid
    pid=$(cli_pid "$1")
    [ -n "$pid" ] || { fail "no process of $1 to kill"; return 1; }
    disown "${CLIENT_PID[$1]}"  # its end is expected, not a job to report
    kill -9 "$pid"
    wait_gone "$pid" 5 || fail "$1 did not die"
    wait_gone "${CLIENT_PID[$1]}" 5 || fail "$1's timeout did not end"
    eval "exec ${CLIENT_FD[$1]}>&-"
    unset "CLIENT_PID[$1]" "CLIENT_FD[$1]"
    rm -f "$(data_of "$1")/in"
}

# offset_of KEY FROM WHAT: the resume offset the client printed for WHAT
# ("受信 big.bin <- alice" ...) after its first FROM lines, without commas.
offset_of() {
    since "$1" "$2" | sed -nE "s/.*$3 を ([0-9,]+)Byte から再開します。.*/\1/p" | tail -1 | tr -d ,
}

# fetch_part KEY_PUB KEY_RECV ROOM FILE: KEY_PUB publishes FILE, KEY_RECV
# fetches it, slowly, until 5 MB are in its incomplete file; the offer's
# number in O. (Not run in a subshell: it starts the throttle and may fail.)
fetch_part() {
    local from pub
    O=""
    from=$(lines_of "$2")
    pub=$(publish "$1" "$3" "$4") || { fail "$1 did not publish $4"; return 1; }
    O=$(wait_item "$2" "$from" オファー "$(basename "$4")" 10) || { fail "no offer of $4"; return 1; }
    throttle "$1"
    say "$2" /fetch "$O"
    wait_size "$(download_of "$2")/_Incomplete_$(basename "$4")" 5000000 30 ||
        { fail "$2 did not receive the first 5 MB of $4"; return 1; }
}

start_client A "$IP_A" alice alicekey1
start_client B "$IP_B" bob bobkey11
RB=$(host_room B den)
join_room A B "$IP_B" den 2
RA=$(room_of A den)  # each client numbers its rooms itself
ask A /set resume on | grep -qE '^resume +on ' || fail "/set resume on did not take"
ask B /set | grep -qE '^autoresume +on ' || fail "autoresume is not on at first"

# --- 1. The publisher killed and back. ----------------------------------------
make_file "$WORK/big.bin" $SIZE
PART="$(download_of B)/_Incomplete_big.bin"
fromB=$(lines_of B)
fetch_part A B "$RA" "$WORK/big.bin" || fail "the first download did not start"
kill_client A
unthrottle A
wait_since B "$fromB" "\[オファー $O\] big\.bin 中断（再開待ち）" 20 || fail "bob's download did not wait to resume"
HELD=$(size_of "$PART")
[ "$HELD" -gt 0 ] && [ "$HELD" -lt $SIZE ] || fail "the interrupted download holds $HELD bytes"

start_client A "$IP_A" alice alicekey1
join_room A B "$IP_B" den 2
RA=$(room_of A den)
ask A /set resume on >/dev/null
fromA=$(lines_of A)
fromB=$(lines_of B)
publish A "$RA" "$WORK/big.bin" >/dev/null
wait_since B "$fromB" '＞中断したダウンロードを再開します。' 20 || fail "bob did not resume by himself"
wait_since B "$fromB" "\[オファー [0-9]+\] big\.bin 受信完了" 60 || fail "the resumed download did not finish"
[ "$(sha_of "$(download_of B)/big.bin")" = "$(sha_of "$WORK/big.bin")" ] || fail "the resumed big.bin differs"
FROM_B=$(offset_of B "$fromB" '受信 big\.bin <- alice')
FROM_A=$(offset_of A "$fromA" '送信 big\.bin -> bob')
echo "interrupted with $HELD bytes held; bob resumed from ${FROM_B:-?}, alice's data request said ${FROM_A:-?}"
[ -n "$FROM_B" ] && [ "$FROM_B" -ge "$HELD" ] || fail "bob did not resume from what he held ($HELD): '$FROM_B'"
[ "$FROM_A" = "$FROM_B" ] || fail "alice's data request offset '$FROM_A' is not bob's '$FROM_B'"
[ -z "$(ls -A "$(data_of B)/hash")" ] || fail "a hash marker stayed"

# --- 2. The receiver killed and back. -----------------------------------------
make_file "$WORK/big2.bin" $SIZE
PART2="$(download_of B)/_Incomplete_big2.bin"
fetch_part A B "$RA" "$WORK/big2.bin" || fail "the second download did not start"
kill_client B
unthrottle A
HELD=$(size_of "$PART2")
[ "$HELD" -gt 0 ] && [ "$HELD" -lt $SIZE ] || fail "the killed download holds $HELD bytes"
start_client B "$IP_B" bob bobkey11
ask B /transfers | grep -qE '^[0-9]+  alice  big2\.bin  中断（再開待ち）' ||
    fail "bob restarted does not list big2.bin as waiting: $(ask B /transfers)"
RB=$(host_room B den2)
join_room A B "$IP_B" den2 2
RA=$(room_of A den2)
fromB=$(lines_of B)
publish A "$RA" "$WORK/big2.bin" >/dev/null
wait_since B "$fromB" '＞中断したダウンロードを再開します。' 20 || fail "bob restarted did not resume by himself"
wait_since B "$fromB" "\[オファー [0-9]+\] big2\.bin 受信完了" 60 || fail "the download resumed after a restart did not finish"
[ "$(sha_of "$(download_of B)/big2.bin")" = "$(sha_of "$WORK/big2.bin")" ] || fail "big2.bin differs"
FROM_B=$(offset_of B "$fromB" '受信 big2\.bin <- alice')
[ -n "$FROM_B" ] && [ "$FROM_B" -ge "$HELD" ] || fail "bob restarted did not resume from $HELD: '$FROM_B'"

# --- 3. With the setting off nothing resumes. ---------------------------------
ask B /set autoresume off | grep -qE '^autoresume +off ' || fail "/set autoresume off did not take"
make_file "$WORK/big3.bin" $SIZE
fromB=$(lines_of B)
fetch_part A B "$RA" "$WORK/big3.bin" || fail "the third download did not start"
kill_client A
unthrottle A
wait_since B "$fromB" "\[オファー $O\] big3\.bin 中断（再開待ち）" 20 || fail "bob's third download did not stop"
start_client A "$IP_A" alice alicekey1
join_room A B "$IP_B" den2 2
RA=$(room_of A den2)
ask A /set resume on >/dev/null
fromB=$(lines_of B)
publish A "$RA" "$WORK/big3.bin" >/dev/null
O2=$(wait_item B "$fromB" オファー big3.bin 10) || fail "no new offer of big3.bin"
# Something later than the offer: another file's offer, so that a request
# made by itself would have had its time.
make_file "$WORK/later.bin" 1000
publish A "$RA" "$WORK/later.bin" >/dev/null
wait_item B "$fromB" オファー later.bin 10 >/dev/null || fail "no offer of later.bin"
since B "$fromB" | grep -q '＞中断したダウンロードを再開します。' && fail "bob resumed with autoresume off"
ask B /offers | grep -qE "^\[オファー $O2\] .*big3\.bin  [0-9,]+Byte  未受信$" || fail "the new offer of big3.bin is not untouched"

quit_all A B
finish
