#!/usr/bin/env bash
# The client part of the transfer benchmark (run by bench/transfer_bench.sh):
# two real console clients, one publishing FILE in a room and the other
# fetching it, plain and then encrypted ("/set encrypt on" on the publisher),
# REPEAT times each. Each run is timed from the /fetch command until the
# final file exists in the receiver's download folder, and checked against
# FILE. Runs in a private network namespace of its own (its loopback only),
# so it never meets other clients on 127.0.0.x:
#   unshare -n bench/transfer_clients.sh BIN_DIR FILE REPEAT
# Prints one line per run, "clients mode=plain|enc mib_s=... seconds=...",
# and at the end each client's peak resident size.
set -u
bin=${1:?usage: $0 BIN_DIR FILE REPEAT}
src=${2:?}
repeat=${3:-3}
ip link set lo up || exit 77
here=$(cd "$(dirname "$0")" && pwd)
# The helpers of the system tests drive the clients; a run of a big file
# lasts longer than a test.
CLIENT_TIMEOUT=3600
source "$here/../tests/system/transfer_common.bash" "$bin"
trap cleanup_clients EXIT

IP_A=127.0.0.1
IP_B=127.0.0.2
start_client A "$IP_A" alice alicekey1
start_client B "$IP_B" bob bobkey11
RA=$(host_room A bench) || exit 1
join_room B A "$IP_A" bench 2 || exit 1
name=$(basename "$src")
DL=$(download_of B)
from=$(lines_of B)
pub=$(publish A "$RA" "$src") || exit 1
offer=$(wait_item B "$from" オファー "$name" 10) || { echo "no offer of $name reached bob" >&2; exit 1; }
size=$(size_of "$src")

# fetch_once MODE: one download, timed; the file goes again afterwards.
fetch_once() {
    local mode=$1 fromA fromB t0 t1 i got
    rm -f "$DL/$name"
    fromA=$(lines_of A)
    fromB=$(lines_of B)
    t0=$EPOCHREALTIME
    say B /fetch "$offer"
    # Looks every 2 ms without starting a process.
    for ((i = 0; i < 600000; i++)); do
        [ -e "$DL/$name" ] && break
        read -r -t 0.002 -u "$NAP_FD" _ || true
    done
    t1=$EPOCHREALTIME
    [ -e "$DL/$name" ] || { echo "$mode: $name did not arrive" >&2; return 1; }
    cmp -s "$src" "$DL/$name" || { echo "$mode: $name differs" >&2; return 1; }
    # Both ends are through with it before the next run.
    wait_since B "$fromB" "\[オファー $offer\] $name 受信完了" 30 || { echo "$mode: no end on bob" >&2; return 1; }
    wait_since A "$fromA" "送信 $name -> bob ■■■■■■■■■■ 送信完了" 30 || { echo "$mode: no end on alice" >&2; return 1; }
    got=$(echo "$t1 - $t0" | bc -l)
    printf 'clients mode=%s seconds=%.3f mib_s=%.1f\n' "$mode" "$got" "$(echo "$size / 1048576 / $got" | bc -l)"
}

for ((r = 0; r < repeat; r++)); do fetch_once plain || exit 1; done
ask A /set encrypt on | grep -qE '^encrypt +on ' || { echo "/set encrypt on did not take" >&2; exit 1; }
for ((r = 0; r < repeat; r++)); do fetch_once enc || exit 1; done
rm -f "$DL/$name"
hwm() { sed -n 's/^VmHWM:[[:space:]]*\([0-9]*\) kB/\1/p' "/proc/$(cli_pid "$1")/status"; }
echo "clients-hwm sender_kib=$(hwm A) receiver_kib=$(hwm B)"
quit_all A B
cleanup_clients
rm -rf "$WORK"
