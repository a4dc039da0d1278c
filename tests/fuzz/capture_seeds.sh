#!/usr/bin/env bash
# Refreshes the seed corpora of the fuzz targets from real traffic: runs the
# system tests rooms_protocol.sh and server_datagrams.sh while a small packet
# reader watches the loopback interface, and keeps a few distinct datagrams
# of each kind (and the start of each chat stream) under
# tests/fuzz/corpus/<target>/. Opt-in, not part of any test run; needs root
# (a packet socket on lo) and the Linux build.
# Usage: tests/fuzz/capture_seeds.sh [BIN_DIR]   (default build/linux/bin)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
bin=${1:-$root/build/linux/bin}
[ -x "$bin/quorvin-cli" ] && [ -x "$bin/quorvin-server" ] || { echo "no programs in $bin"; exit 1; }
work=$(mktemp -d)
trap 'kill "$reader" 2>/dev/null || true; rm -rf "$work"' EXIT

python3 - "$work/raw" <<'PY' &
# Reads every IPv4 packet on lo once (incoming copies only) and stores the
# UDP payloads and the TCP payloads of chat connections (port 58213).
import os, socket, struct, sys
out = sys.argv[1]
os.makedirs(out, exist_ok=True)
s = socket.socket(socket.AF_PACKET, socket.SOCK_DGRAM, socket.htons(0x0800))
s.bind(("lo", 0))
n = 0
streams = {}
while True:
    pkt, addr = s.recvfrom(65535)
    if addr[2] == socket.PACKET_OUTGOING:
        continue
    ihl = (pkt[0] & 15) * 4
    proto = pkt[9]
    src, dst = socket.inet_ntoa(pkt[12:16]), socket.inet_ntoa(pkt[16:20])
    body = pkt[ihl:]
    if proto == 17 and len(body) >= 8:
        sport, dport = struct.unpack("!HH", body[:4])
        payload = body[8:]
        n += 1
        with open(os.path.join(out, "udp-%06d" % n), "wb") as f:
            f.write(payload)
    elif proto == 6 and len(body) >= 20:
        sport, dport = struct.unpack("!HH", body[:4])
        off = (body[12] >> 4) * 4
        payload = body[off:]
        if payload and 58213 in (sport, dport):
            key = (src, sport, dst, dport)
            have = streams.get(key, b"")
            if len(have) < 1024:
                streams[key] = have + payload
                with open(os.path.join(out, "tcp-%s-%d-%s-%d" % key), "wb") as f:
                    f.write(streams[key][:1024])
PY
reader=$!
sleep 1
kill -0 "$reader" || { echo "the packet reader did not start (root is needed)"; exit 1; }
bash "$root/tests/system/rooms_protocol.sh" "$bin" >"$work/rooms.log" 2>&1 || echo "note: rooms_protocol.sh failed (see its output above the seeds)"
bash "$root/tests/system/server_datagrams.sh" "$bin" >"$work/server.log" 2>&1 || echo "note: server_datagrams.sh failed"
sleep 0.5
kill "$reader"

python3 - "$work/raw" "$root/tests/fuzz/corpus" <<'PY'
# Sorts the payloads by kind into the seeds of each target: at most three
# datagrams of each kind and length class, each as one record (selector byte
# 0, then the datagram); chat streams as packet_fuzz inputs (no session key,
# reads of 17 bytes).
import glob, hashlib, os, sys
raw, corpus = sys.argv[1], sys.argv[2]
client_kinds = {b"01", b"03", b"23", b"24", b"35", b"43"}
server_kinds = {b"22", b"25", b"26", b"27"}
kept = {}
def keep(target, data, cls):
    d = os.path.join(corpus, target)
    os.makedirs(d, exist_ok=True)
    k = (target, cls)
    if kept.get(k, 0) >= 3:
        return
    name = "cap-" + hashlib.sha1(data).hexdigest()[:12]
    path = os.path.join(d, name)
    if not os.path.exists(path):
        with open(path, "wb") as f:
            f.write(data)
    kept[k] = kept.get(k, 0) + 1
for p in sorted(glob.glob(os.path.join(raw, "udp-*"))):
    data = open(p, "rb").read()
    kind = data[:2]
    cls = (kind, len(data) // 32)
    if kind in client_kinds:
        keep("client_datagram_fuzz", b"\0" + data, cls)
    elif kind in server_kinds:
        keep("server_datagram_fuzz", b"\0" + data, cls)
for p in sorted(glob.glob(os.path.join(raw, "tcp-*"))):
    data = open(p, "rb").read()
    keep("packet_fuzz", b"\x00\x10" + data, ("tcp", data[:8]))
for (t, c), n in sorted(kept.items(), key=str):
    pass
for t in sorted({t for t, _ in kept}):
    print("%s: %d seeds" % (t, len(os.listdir(os.path.join(corpus, t)))))
PY
