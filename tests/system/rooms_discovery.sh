#!/bin/bash
# Room discovery across hosts: three clients in three network namespaces on
# one bridge (198.18.0.0/24, the bridge in a namespace of its own). A room is
# found by multicast and entered; a host with two rooms answers one "01" with
# two "03"; repeated answers add no rows; the threefold "43" makes one
# connection. Needs root for the namespaces; skipped (exit 77) when they are
# refused.
set -u
source "$(dirname "$0")/rooms_common.bash"
need_tools ip python3

TAG=qv$$
NS_BR=$TAG-br
NS=("$TAG-a" "$TAG-b" "$TAG-c")
ADDR=(198.18.0.1 198.18.0.2 198.18.0.3)

teardown() {
    cleanup_clients
    for n in "${NS[@]}" "$NS_BR"; do ip netns del "$n" 2>/dev/null || true; done
    rm -rf "$WORK"
}
trap teardown EXIT

if ! ip netns add "$NS_BR" 2>/dev/null; then
    skip "network namespaces are not permitted here (ip netns add failed; run as root)"
fi
ip -n "$NS_BR" link add br0 type bridge
ip -n "$NS_BR" link set br0 type bridge mcast_snooping 0
ip -n "$NS_BR" link set br0 up
for i in 0 1 2; do
    ip netns add "${NS[$i]}"
    ip -n "$NS_BR" link add "v$i" type veth peer name eth0 netns "${NS[$i]}"
    ip -n "$NS_BR" link set "v$i" master br0 up
    ip -n "${NS[$i]}" link set lo up
    ip -n "${NS[$i]}" addr add "${ADDR[$i]}/24" dev eth0
    ip -n "${NS[$i]}" link set eth0 up
    ip -n "${NS[$i]}" route add 224.0.0.0/4 dev eth0
done
# Two spare addresses in the third namespace for the raw datagram probe.
ip -n "${NS[2]}" addr add 198.18.0.30/24 dev eth0
ip -n "${NS[2]}" addr add 198.18.0.31/24 dev eth0
links_up() {
    local i
    for i in 0 1 2; do
        ip -n "${NS[$i]}" link show eth0 | grep -q 'LOWER_UP' || return 1
        ip -n "$NS_BR" link show "v$i" | grep -q 'LOWER_UP' || return 1
    done
}
for ((i = 0; i < 50; i++)); do links_up && break; sleep 0.1; done
links_up || fail "the links of the bridge did not come up"

RUN_PREFIX=(ip netns exec "${NS[0]}")
start_client A "${ADDR[0]}" alice alicekey1
RUN_PREFIX=(ip netns exec "${NS[1]}")
start_client B "${ADDR[1]}" bob bobkey11
RUN_PREFIX=(ip netns exec "${NS[2]}")
start_client C "${ADDR[2]}" carol carolkey1

say A /create max=5 一号室
expect A 'ルーム [0-9]+ を作成しました' 5 "first room"
say A /create max=3 pass=pw 二号室
expect A 'ルーム [0-9]+ を作成しました' 5 "second room"

# One "01" gets one "03" per hosted room. The host answers one datagram at a
# time, so once a second prober's "01" has its first answer, every answer to
# the first one has arrived as well: only then is the count final.
answers=$(ip netns exec "${NS[2]}" timeout 20 python3 - <<'PY'
import socket, time
def prober(ip):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((ip, 51256))
    return s
def answers(s, want, secs=5.0):
    got, end = [], time.time() + secs
    while len(got) < want and time.time() < end:
        s.settimeout(max(0.01, end - time.time()))
        try:
            data, src = s.recvfrom(1500)
        except socket.timeout:
            break
        if data.startswith(b"03"):
            got.append(data)
    return got
first, later = prober("198.18.0.30"), prober("198.18.0.31")
first.sendto(b"01", ("198.18.0.1", 51256))
got = answers(first, 2)
later.sendto(b"01", ("198.18.0.1", 51256))
if not answers(later, 1):
    print("no answer to the second 01")
first.setblocking(False)
try:
    while True:
        data = first.recv(1500)
        if data.startswith(b"03"):
            got.append(data)
except BlockingIOError:
    pass
print(len(got))
for d in got:
    print(d.decode("cp932").replace("\n", "|"))
PY
)
n=$(echo "$answers" | head -1)
[ "$n" = 2 ] || fail "one 01 got $n answers, not 2: $answers"
echo "$answers" | grep -q '|一号室|1/5|-$' || fail "answer for the first room: $answers"
echo "$answers" | grep -q '|二号室|1/3|\*$' || fail "answer for the locked room: $answers"

# B searches by multicast only and sees both rooms once, however many passes
# run. Repeated answers are not printed, so rooms that carol opens one after
# the other, each only once bob lists the one before, mark later passes: bob's
# socket hands him the datagrams in order, and the second of carol's rooms
# can only be answered in a pass after the one that found the first, which the
# host answered too.
say B /search
for ((i = 0; i < 50; i++)); do
    say B /found
    sleep 0.2
    grep -q '^\[検索\] [0-9]: 二号室  1/3  \*  ' "$WORK/B/out" &&
        grep -q '^\[検索\] [0-9]: 一号室  1/5  -  ' "$WORK/B/out" && break
done
for marker in 三号室 四号室; do
    say C /create max=4 "$marker"
    wait_found B 0 "$marker" 15 >/dev/null || fail "bob's search did not find carol's $marker"
done
rows=$(ask B /found | grep -E '^\[検索\] [0-9]+:')
[ "$(wc -l <<<"$rows")" = 4 ] || fail "bob lists $(wc -l <<<"$rows") rows, not 4: $rows"
[ "$(grep -c '一号室' <<<"$rows")" = 1 ] && [ "$(grep -c '二号室' <<<"$rows")" = 1 ] ||
    fail "a repeated answer added a row: $rows"
[ "$(grep -cE '^\[検索\] [4-9]:|^\[検索\] [0-9]{2,}:' "$WORK/B/out")" = 0 ] || fail "a repeated answer added a row"
row=$(grep -E '^\[検索\] [0-9]+: 一号室  ' <<<"$rows" | tail -1 | sed -E 's/^\[検索\] ([0-9]+):.*/\1/')
say B /enter "$row"
expect B '\[#[0-9]+ 一号室\] 人数: 2/5人' 10 "bob enters the room found by multicast"
expect A '\[#[0-9]+ 一号室\] bob\([^)]+\)さんが入室しました。' 5 "host logs bob"

# Carol enters too: the threefold "43" of each joiner made one connection each.
say C /search
for ((i = 0; i < 50; i++)); do
    say C /found
    sleep 0.2
    grep -q '^\[検索\] [0-9]: 一号室  2/5' "$WORK/C/out" && break
done
row=$(grep -E '^\[検索\] [0-9]+: 一号室  ' "$WORK/C/out" | tail -1 | sed -E 's/^\[検索\] ([0-9]+):.*/\1/')
say C /enter "$row"
expect C '\[#[0-9]+ 一号室\] 人数: 3/5人' 10 "carol enters"
expect B '\[#[0-9]+ 一号室\] carol\([^)]+\)さんが入室しました。' 5 "bob logs carol"

RC=$(room_of C 一号室)
say C /say "$RC" across the bridge
expect A '\] carol : across the bridge$' 5 "host hears carol"
expect B '\] carol : across the bridge$' 5 "bob hears carol"

# Carol's line left her after her threefold "43"; the host has heard it, so
# any second connection from those datagrams would have shown by now.
RA=$(room_of A 一号室)
[ "$(members_count A "$RA")" = "3/5" ] || fail "host counts $(members_count A "$RA"), not 3/5"
[ "$(count_of A 'bob\([^)]+\)さんが入室しました。')" = 1 ] || fail "bob arrived more than once"
[ "$(count_of A 'carol\([^)]+\)さんが入室しました。')" = 1 ] || fail "carol arrived more than once"
[ "$(count_of A '^\[(エラー|エラー発生|Error|ERROR!)\]')" = 0 ] || fail "host showed an error"

quit_all A B C
cleanup_clients
for n in "${NS[@]}" "$NS_BR"; do ip netns del "$n" 2>/dev/null || true; done
trap - EXIT
finish
