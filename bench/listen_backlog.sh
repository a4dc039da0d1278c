#!/usr/bin/env bash
# How fast the console client's chat port takes connections opened one after
# another: starts quorvin-cli on loopback, opens N connections (default 300,
# from six 127.0.0.x source addresses, at most 50 each) as fast as connect()
# returns, keeps them open, and prints the total time, the slowest connect and
# how many connects took longer than 0.5 s (a dropped SYN costs 1 s).
# Usage: bench/listen_backlog.sh BINDIR [N]
set -u
bin=$(cd "${1:?usage: listen_backlog.sh BINDIR [N]}" && pwd)
n=${2:-300}
[ "$n" -le 300 ] || { echo "at most 300 connections"; exit 2; }
work=$(mktemp -d "${TMPDIR:-/tmp}/quorvin_backlog.XXXXXX")
pid=
cleanup() {
    [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
    exec 3>&- 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

ip=127.0.0.91
port=$(( 30000 + ($$ % 20000) ))
printf '[Option]\r\nIP=%s\r\nTCP_Port=%s\r\nTCP_PortFile=%s\r\nServerIp=0.0.0.0\r\n' \
    "$ip" "$port" $((port + 1)) > "$work/quorvin.ini"
mkfifo "$work/in"
exec 3<>"$work/in"
QUORVIN_DATA_DIR="$work" "$bin/quorvin-cli" --name bench --trip-key 'backlog12' --yes \
    <"$work/in" >"$work/out" 2>&1 &
pid=$!
for _ in $(seq 150); do
    ss -ltnH | awk '{print $4}' | grep -qx "$ip:$port" && break
    sleep 0.1
done
ss -ltnH | awk '{print $4}' | grep -qx "$ip:$port" || { echo "the client is not listening"; cat "$work/out"; exit 1; }

timeout 900 python3 - "$ip" "$port" "$n" <<'PY' || echo "bench failed: $?"
import socket, sys, time
ip, port, n = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
socks, lat, failed = [], [], 0
start = time.monotonic()
for i in range(n):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind(("127.0.0.%d" % (101 + i // 50), 0))
    s.settimeout(10)
    t = time.monotonic()
    try:
        s.connect((ip, port))
        socks.append(s)
    except OSError:
        failed += 1
        s.close()
    lat.append(time.monotonic() - t)
total = time.monotonic() - start
lat.sort()
print("connections %d  failed %d  total %.3f s  median %.2f ms  slowest %.1f ms  over 0.5 s: %d"
      % (n, failed, total, lat[len(lat) // 2] * 1000, lat[-1] * 1000, sum(1 for x in lat if x > 0.5)))
for s in socks:
    s.close()
PY
