#!/bin/bash
# What the client says when the port mapping does not give it a way in, each
# reason apart, against a gateway that this test plays itself (a small PCP and
# NAT-PMP answerer on 198.18.0.1:5351 in a namespace of its own, the client's
# default route pointing at it; no link to the host's network):
#   silent    nothing answers             -> no answer from the gateway
#   refuse    every request refused (2)   -> the gateway refused, with the code
#   lie       success naming 0.0.0.0 / loopback and port 0 -> not believed:
#             no answer, never a mapping to such an address
#   cgnat     success naming 100.64.0.5   -> the gateway's address is private:
#             not reachable from the internet; deleted again at /quit
#   otherport success naming 100.1.0.1 with other outside ports than asked
#             -> the client keeps and shows the ports granted
set -u
source "$(dirname "$0")/rooms_common.bash"
need_tools ip python3
[ "$(id -u)" = 0 ] || skip "network namespaces need root"

ID=$$
NS_HOME=qpr-home-$ID
NS_GW=qpr-gw-$ID
GPID=""
teardown() {
    cleanup_clients
    [ -n "$GPID" ] && kill "$GPID" 2>/dev/null && wait "$GPID" 2>/dev/null
    for n in "$NS_HOME" "$NS_GW"; do ip netns del "$n" 2>/dev/null || true; done
    rm -rf "$WORK"
}
trap teardown EXIT
if ! ip netns add "$NS_GW" 2>/dev/null; then
    skip "network namespaces are not permitted here (ip netns add failed)"
fi
ip netns add "$NS_HOME"
ip -n "$NS_GW" link add in type veth peer name eth0 netns "$NS_HOME"
for n in "$NS_HOME" "$NS_GW"; do ip -n "$n" link set lo up; done
ip -n "$NS_GW" addr add 198.18.0.1/24 dev in
ip -n "$NS_GW" link set in up
ip -n "$NS_HOME" addr add 198.18.0.2/24 dev eth0
ip -n "$NS_HOME" link set eth0 up
ip -n "$NS_HOME" route add default via 198.18.0.1
RUN_PREFIX=(ip netns exec "$NS_HOME")

# gateway MODE: the answerer, logging each request it gets to gw.log.
gateway() {
    : >"$WORK/gw.log"
    ip netns exec "$NS_GW" timeout 60 python3 - "$1" >"$WORK/gw.log" 2>&1 <<'PY' &
import socket, struct, sys
mode = sys.argv[1]
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("198.18.0.1", 5351))
print("ready", flush=True)
def v4mapped(a):
    return b"\0" * 10 + b"\xff\xff" + socket.inet_aton(a)
offset = {"otherport": 1000}.get(mode, 0)
while True:
    data, src = s.recvfrom(1500)
    if len(data) == 60 and data[0] == 2 and data[1] == 1:
        lifetime = struct.unpack(">I", data[4:8])[0]
        nonce, proto, iport = data[24:36], data[36], struct.unpack(">H", data[40:42])[0]
        print("pcp proto=%d port=%d lifetime=%d" % (proto, iport, lifetime), flush=True)
        result, ext, eport, life = 0, "100.1.0.1", iport + offset, lifetime
        if mode == "refuse":
            result = 2
        elif mode == "lie":
            ext, eport = ("0.0.0.0", iport) if proto == 6 else ("127.0.0.1", 0)
        elif mode == "cgnat":
            ext = "100.64.0.5"
        if lifetime == 0:
            eport = 0
        body = nonce + bytes([proto, 0, 0, 0]) + struct.pack(">HH", iport, eport) + v4mapped(ext)
        s.sendto(struct.pack(">BBBBII", 2, 0x81, 0, result, life, 7) + b"\0" * 12 + body, src)
    elif len(data) == 2 and data == b"\0\0":
        print("natpmp address", flush=True)
        result, ext = (2, "0.0.0.0") if mode == "refuse" else (0, {"lie": "127.0.0.1", "cgnat": "100.64.0.5"}.get(mode, "100.1.0.1"))
        s.sendto(struct.pack(">BBHI", 0, 128, result, 7) + socket.inet_aton(ext), src)
    elif len(data) == 12 and data[0] == 0 and data[1] in (1, 2):
        op, iport, lifetime = data[1], struct.unpack(">H", data[4:6])[0], struct.unpack(">I", data[8:12])[0]
        print("natpmp op=%d port=%d lifetime=%d" % (op, iport, lifetime), flush=True)
        result, eport = (2, 0) if mode == "refuse" else (0, 0 if mode == "lie" or lifetime == 0 else iport + offset)
        s.sendto(struct.pack(">BBHIHHI", 0, 128 + op, result, 7, iport, eport, lifetime), src)
PY
    GPID=$!
    local i
    for ((i = 0; i < 50; i++)); do grep -q ready "$WORK/gw.log" && return 0; sleep 0.1; done
    fail "the gateway of mode $1 did not start"
}
stop_gateway() {
    [ -n "$GPID" ] && kill "$GPID" 2>/dev/null && wait "$GPID" 2>/dev/null
    GPID=""
}

# case KEY MODE REGEX: a client behind the gateway in MODE shows the status
# line REGEX (and no mapping before it).
case_of() {
    local key=$1 mode=$2 re=$3
    [ "$mode" = silent ] || gateway "$mode"
    start_client "$key" 198.18.0.2 "$key" "${key}key12" 0.0.0.0
    expect "$key" "$re" 20 "$mode: the status line"
    local got
    got=$(grep -E '^ポートマッピング: ' "$WORK/$key/out" | grep -v '問い合わせ中')
    [ "$(wc -l <<<"$got")" = 1 ] || fail "$mode: more than one outcome shown: $got"
}

case_of silent silent '^ポートマッピング: ゲートウェイ 198\.18\.0\.1 から応答がありません$'
quit_all silent

case_of refuse refuse '^ポートマッピング: ゲートウェイ 198\.18\.0\.1 が拒否しました \(結果 2\)$'
grep -q '^pcp ' "$WORK/gw.log" && grep -q '^natpmp ' "$WORK/gw.log" || fail "refuse: not both ways were asked: $(cat "$WORK/gw.log")"
quit_all refuse
stop_gateway

case_of lie lie '^ポートマッピング: ゲートウェイ 198\.18\.0\.1 から応答がありません$'
grep -q '^pcp ' "$WORK/gw.log" && grep -q '^natpmp ' "$WORK/gw.log" || fail "lie: not both ways were asked: $(cat "$WORK/gw.log")"
quit_all lie
stop_gateway

case_of cgnat cgnat '^ポートマッピング: ゲートウェイの外部アドレス 100\.64\.0\.5 はプライベートアドレスです。インターネットからは接続できません$'
quit_all cgnat
# The mappings it holds are deleted at /quit: a lifetime-0 request for each
# of the three ports, by the way that mapped them.
for p in "proto=6 port=58213" "proto=6 port=58214" "proto=17 port=51256"; do
    grep -q "^pcp $p lifetime=0$" "$WORK/gw.log" || fail "cgnat: no deletion of $p at /quit: $(cat "$WORK/gw.log")"
done
stop_gateway

case_of other otherport '^ポートマッピング: PCP 100\.1\.0\.1:59213 \(ファイル 59214, UDP 52256\)$'
quit_all other
stop_gateway
finish
