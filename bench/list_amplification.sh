#!/usr/bin/env bash
# Bytes out per byte in for forged list requests: starts quorvin-server on
# loopback, registers N clients (default 20, one per 127.0.0.x address), then
# sends 200 list requests ("26") within about a second from one address, as a
# forger would in the name of a victim, and counts what reaches that address.
# Usage: bench/list_amplification.sh BINDIR [N]
set -u
bin=$(cd "${1:?usage: list_amplification.sh BINDIR [N]}" && pwd)
n=${2:-20}
[ "$n" -le 100 ] || { echo "at most 100 clients"; exit 2; }
work=$(mktemp -d "${TMPDIR:-/tmp}/quorvin_amp.XXXXXX")
spid=
cleanup() {
    [ -n "$spid" ] && kill -TERM "$spid" 2>/dev/null && wait "$spid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
port=$(( 20000 + ($$ % 20000) ))
( cd "$work" && exec timeout 60 "$bin/quorvin-server" -a 127.0.0.31 -p "$port" >out.log 2>err.log ) &
spid=$!
for _ in $(seq 100); do grep -q 'serving on' "$work/out.log" 2>/dev/null && break; sleep 0.1; done
grep -q 'serving on' "$work/out.log" || { echo "the server did not start"; cat "$work/err.log"; exit 1; }

timeout 40 python3 - "$port" "$n" <<'PY'
import socket, sys, time
port, n = int(sys.argv[1]), int(sys.argv[2])
server = ("127.0.0.31", port)
clients = []
for i in range(n):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.1.%d" % (10 + i), 0))
    s.sendto(("22\nTRIP%06d\nc%d\n58213\n" % (i, i)).encode(), server)
    clients.append(s)
victim = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
victim.bind(("127.0.0.32", 0))
victim.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
time.sleep(0.3)
requests, sent_bytes = 200, 0
start = time.monotonic()
for i in range(requests):
    sent_bytes += victim.sendto(b"26", server)
    time.sleep(0.005)
got, got_bytes = 0, 0
end = time.monotonic() + 1.0
while True:
    left = end - time.monotonic()
    if left <= 0:
        break
    victim.settimeout(left)
    try:
        d = victim.recv(4096)
    except socket.timeout:
        break
    got += 1
    got_bytes += len(d)
print("registered %d, requests %d (%d bytes in %.2f s), answers %d datagrams (%d bytes): "
      "amplification %.1f bytes out per byte in"
      % (n, requests, sent_bytes, time.monotonic() - start - 1.0, got, got_bytes,
         got_bytes / float(sent_bytes)))
PY
