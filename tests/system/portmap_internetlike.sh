#!/bin/bash
# Rooms across an internet-like link: the network of portmap_router.sh with
# the router's outside link holding every frame 100 ms and dropping 1 % of
# them, each way. Alice behind the router hosts a room; carol on the outside
# finds it through the daemon and enters, bob behind the same router finds it
# by multicast and enters: the room of three forms, each member's lines
# reach the two others in order, a message with an attachment goes each way
# between alice and carol, and a 20 MiB file alice publishes reaches carol
# byte for byte. The time to enter and the transfer's rate are printed
# next to a raw TCP copy of the same size over the same link in the same run
# (figures to read, not checked: performance is measured, never asserted).
set -u
LINK_EMULATION=1
LINK_DELAY_S=0.1
LINK_LOSS=0.01
CLIENT_TIMEOUT=400
source "$(dirname "$0")/portmap_common.bash"

start_router yes yes || finish
now() { date +%s.%N; }
secs() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b - a }'; }

home_client A 198.18.0.2 alice alicekey1
expect_mapping A PCP 198.18.0.2
say A /create max=4 遠い部屋
expect A 'ルーム [0-9]+ を作成しました' 5 "alice created the room"
net_client C 100.1.0.54 carol carolkey

# Carol enters from outside: the time from /enter to her count of two.
start=$(lines_of C)
say C /search
if ! row=$(wait_found C "$start" 遠い部屋 60); then
    fail "carol did not find the room through the daemon"
    finish
fi
t0=$(now)
say C /enter "$row"
wait_since C "$start" '\[#[0-9]+ 遠い部屋\] 人数: 2/' 60 || { fail "carol did not enter"; finish; }
t_carol=$(secs "$t0" "$(now)")
say C /search stop

home_client B 198.18.0.3 bob bobkey11
expect_mapping B PCP 198.18.0.3
start=$(lines_of B)
say B /search
row=$(wait_found B "$start" 遠い部屋 60) || { fail "bob did not find the room on the home network"; finish; }
t0=$(now)
say B /enter "$row"
wait_since B "$start" '\[#[0-9]+ 遠い部屋\] 人数: 3/' 60 || { fail "bob did not enter the room of three"; finish; }
t_bob=$(secs "$t0" "$(now)")
say B /search stop
for k in A C; do expect "$k" 'bob\([^)]+\)さんが入室しました。' 30 "$k logs bob"; done

# Ten numbered lines from each member; each of the others gets them in order.
RA=$(room_of A 遠い部屋); RB=$(room_of B 遠い部屋); RC=$(room_of C 遠い部屋)
for n in 1 2 3 4 5 6 7 8 9 10; do
    say A /say "$RA" "alice $n"
    say B /say "$RB" "bob $n"
    say C /say "$RC" "carol $n"
done
for pair in "A bob" "A carol" "B alice" "B carol" "C alice" "C bob"; do
    read -r k who <<<"$pair"
    expect "$k" "\] $who : $who 10\$" 60 "$k got $who's last line"
    got=$(grep -E "\] $who : $who [0-9]+\$" "$WORK/$k/out" | sed -E 's/.* ([0-9]+)$/\1/' | tr '\n' ' ')
    [ "$got" = "1 2 3 4 5 6 7 8 9 10 " ] || fail "$k got $who's lines as '$got'"
done

# A message with an attachment each way between alice and carol.
attachments_each_way 300000 30 "A C alice carol" "C A carol alice"

# 20 MiB from alice to carol, and the same size as a raw TCP copy along the
# same path (out of the home network, through the router, to the outside).
make_file "$WORK/big.bin" $((20 * 1024 * 1024))
from=$(lines_of C)
if publish A "$RA" "$WORK/big.bin" >/dev/null && offer=$(wait_item C "$from" オファー big.bin 30); then
    t0=$(now)
    say C /fetch "$offer"
    if wait_since C "$from" "\[オファー $offer\] big.bin 受信完了" 300; then
        t_file=$(secs "$t0" "$(now)")
        wait_file "$(download_of C)/big.bin" 30 &&
            [ "$(sha_of "$(download_of C)/big.bin")" = "$(sha_of "$WORK/big.bin")" ] ||
            fail "the 20 MiB file differs at carol"
    else
        fail "carol did not receive the 20 MiB file"
    fi
else
    fail "no offer of the 20 MiB file reached carol"
fi
raw=$(
    ip netns exec "$NS_NET" timeout 300 python3 -c '
import socket, sys, time
s = socket.socket(); s.bind(("100.1.0.54", 47002)); s.listen(1)
open(sys.argv[1], "w").close()
c, _ = s.accept(); t, n = time.time(), 0
while True:
    d = c.recv(1 << 16)
    if not d: break
    n += len(d)
print("%d %.2f" % (n, time.time() - t))' "$WORK/raw2.ready" &
    for ((i = 0; i < 50; i++)); do [ -e "$WORK/raw2.ready" ] && break; sleep 0.1; done
    ip netns exec "$NS_HOME" timeout 300 python3 -c '
import socket, sys
s = socket.create_connection(("100.1.0.54", 47002))
with open(sys.argv[1], "rb") as f:
    while True:
        b = f.read(1 << 16)
        if not b: break
        s.sendall(b)
s.close()' "$WORK/big.bin"
    wait
)
read -r raw_bytes raw_secs <<<"$raw"
[ "${raw_bytes:-0}" = $((20 * 1024 * 1024)) ] || fail "the raw TCP copy moved ${raw_bytes:-nothing}"
rate() { awk -v b=$((20 * 1024 * 1024)) -v s="$1" 'BEGIN { if (s > 0) printf "%.0f KiB/s", b / 1024 / s; else print "-" }'; }
echo "FIGURES (link: 100 ms each way, 1 % loss each way; TCP congestion control: $(ip netns exec "$NS_HOME" sysctl -n net.ipv4.tcp_congestion_control)):"
echo "  carol enters from outside: ${t_carol} s; bob enters on the home network: ${t_bob} s"
echo "  20 MiB to carol: ${t_file:-?} s, $(rate "${t_file:-0}"); raw TCP copy: ${raw_secs:-?} s, $(rate "${raw_secs:-0}")"
quit_all A B C
finish
