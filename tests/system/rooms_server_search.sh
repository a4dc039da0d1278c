#!/bin/bash
# A room found through the rendezvous daemon, on loopback (where multicast
# does not carry): the host registers, the searcher's list request is answered
# with the host's address, which goes into the searcher's SEARCH file and is
# asked directly from the next pass on; the rooms are listed and one entered. An
# address datagram from anyone but the configured server adds nothing.
set -u
source "$(dirname "$0")/rooms_common.bash"
need_tools python3
SERVER=127.0.0.91
DAEMON=$(cd "$BIN" && pwd)/quorvin-server
DPID=""
teardown() {
    cleanup_clients
    [ -n "$DPID" ] && kill "$DPID" 2>/dev/null && wait "$DPID" 2>/dev/null
    rm -rf "$WORK"
}
trap teardown EXIT

mkdir -p "$WORK/daemon"
( cd "$WORK/daemon" && exec timeout 120 "$DAEMON" -a "$SERVER" -p 58215 >out.log 2>err.log ) &
DPID=$!
for ((i = 0; i < 100; i++)); do
    grep -q ' serving on ' "$WORK/daemon/out.log" 2>/dev/null && break
    sleep 0.1
done
grep -q ' serving on ' "$WORK/daemon/out.log" || { cat "$WORK/daemon/"*.log; fail "the daemon did not start"; finish; }

start_client A 127.0.0.92 alice alicekey1 "$SERVER"
start_client B 127.0.0.93 bob bobkey11 "$SERVER"
say A /create max=4 遠くの部屋
expect A 'ルーム [0-9]+ を作成しました' 5 "alice's room"

# A host known only to the server: a socket that registers and answers the
# "01" that bob's search sends to it once the server has named it. Multicast
# cannot reach it (it is bound to its own address), so its room in bob's list
# shows the whole path through the server.
timeout 40 python3 - >"$WORK/fakehost.log" 2>&1 <<'PY' &
import socket, time
def room(name, count):
    name = name.encode("cp932")
    return (b"03\n58213\n778\n" + str(len(name) + len(count) + 3).encode() + b"\n" + name + b"\n" +
            count + b"\n-")
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.96", 51256))
s.sendto(b"22\nFakeHost..\nfake\n58213\n", ("127.0.0.91", 58215))
print("registered", flush=True)
end = time.time() + 35
while time.time() < end:
    s.settimeout(max(0.01, end - time.time()))
    try:
        data, src = s.recvfrom(1500)
    except socket.timeout:
        break
    if data.startswith(b"01") and src[0] == "127.0.0.93":
        print("asked", flush=True)
        s.sendto(room("サーバー経由の部屋", b"1/2"), src)
PY
FAKE=$!
for ((i = 0; i < 50; i++)); do grep -q registered "$WORK/fakehost.log" && break; sleep 0.1; done

# A forged address datagram, then a room answer from the same forger: once bob
# lists the forger's room, he has handled the address datagram before it.
start=$(lines_of B)
say B /search
sync_client B
timeout 20 python3 - <<'PY'
import socket
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.94", 0))
s.sendto(b"24\n127.0.0.95\n58213\n", ("127.0.0.93", 51256))
name = "偽の部屋".encode("cp932")
count = b"1/9"
body = b"58213\n777\n" + str(len(name) + len(count) + 3).encode() + b"\n" + name + b"\n" + count + b"\n-"
s.sendto(b"03\n" + body, ("127.0.0.93", 51256))
PY
wait_found B "$start" 偽の部屋 10 >/dev/null || fail "bob did not list the forger's room answer"
wait_found B "$start" サーバー経由の部屋 20 >/dev/null ||
    fail "bob did not list the room of the host that only the server knows ($(cat "$WORK/fakehost.log"))"
search=$(cat "$WORK/B/SEARCH" 2>/dev/null)
grep -qx '127.0.0.96' <<<"$search" || fail "the server's answer did not reach the SEARCH file: '$search'"
grep -qx '127.0.0.92' <<<"$search" || fail "the server's answer did not reach the SEARCH file: '$search'"
grep -q '127.0.0.95' <<<"$search" && fail "an address from a non-server source went into the SEARCH file"
grep -q '127.0.0.93' <<<"$search" && fail "bob's own address went into his SEARCH file"

if row=$(wait_found B "$start" 遠くの部屋 20); then
    say B /enter "$row"
    expect B '\[#[0-9]+ 遠くの部屋\] 人数: 2/4人' 10 "bob enters a room it found"
    expect A 'bob\([^)]+\)さんが入室しました。' 5 "alice logs bob"
else
    fail "bob's search did not find alice's room"
fi
kill "$FAKE" 2>/dev/null
quit_all A B
finish
