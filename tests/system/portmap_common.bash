# The network of the port mapping system tests (sourced by portmap_router.sh
# and portmap_internetlike.sh; not a test by itself): two home networks
# (198.18.0.2 and .3, two namespaces on one bridge) behind a router namespace
# that masquerades onto 100.1.0.0/24, where the rendezvous daemon (100.1.0.9)
# and the outside clients live. The router runs Debian's miniupnpd-nftables
# (start_router). None of the namespaces has a link to the host's network:
# nothing sent here can leave them. With LINK_EMULATION set, the router's
# outside link delays and drops frames (start_link_emulation).
source "$(dirname "${BASH_SOURCE[0]}")/messages_common.bash"
source "$(dirname "${BASH_SOURCE[0]}")/home_router.bash"
need_tools ip nft python3 miniupnpd sha256sum
[ "$(id -u)" = 0 ] || skip "network namespaces need root"

ID=$$
NS_HOME=qpm-home-$ID
NS_HOME2=qpm-home2-$ID
NS_ROUTER=qpm-router-$ID
NS_NET=qpm-net-$ID
DAEMON=$(cd "$BIN" && pwd)/quorvin-server
DPID=""
MPID=""
LPID=""
teardown() {
    cleanup_clients
    [ -n "$LPID" ] && kill "$LPID" 2>/dev/null && wait "$LPID" 2>/dev/null
    [ -n "$MPID" ] && kill "$MPID" 2>/dev/null && wait "$MPID" 2>/dev/null
    [ -n "$DPID" ] && kill "$DPID" 2>/dev/null && wait "$DPID" 2>/dev/null
    for n in "$NS_HOME" "$NS_HOME2" "$NS_ROUTER" "$NS_NET"; do ip netns del "$n" 2>/dev/null || true; done
    rm -rf "$WORK"
}
trap teardown EXIT

# start_link_emulation: the router's outside link as an internet-like one:
# two TAP devices, "ext" in the router and "eth0" outside, joined by a small
# relay that holds every frame $LINK_DELAY_S seconds and drops the share
# $LINK_LOSS of them, each way. (The kernel here has no netem queueing
# discipline, so the relay stands in for it.)
start_link_emulation() {
    ip netns exec "$NS_ROUTER" timeout 900 python3 - ext "$NS_NET" eth0 "${LINK_DELAY_S:-0.1}" \
        "${LINK_LOSS:-0.01}" >"$WORK/link.log" 2>&1 <<'PY' &
import collections, ctypes, fcntl, os, random, select, struct, sys, time
TUNSETIFF, IFF_TAP, IFF_NO_PI, CLONE_NEWNET = 0x400454CA, 0x0002, 0x1000, 0x40000000
libc = ctypes.CDLL("libc.so.6", use_errno=True)
def tap(name):
    fd = os.open("/dev/net/tun", os.O_RDWR)
    fcntl.ioctl(fd, TUNSETIFF, struct.pack("16sH", name.encode(), IFF_TAP | IFF_NO_PI))
    return fd
here, there_ns, there, delay, loss = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4]), float(sys.argv[5])
a = tap(here)
if libc.setns(os.open("/var/run/netns/" + there_ns, os.O_RDONLY), CLONE_NEWNET) != 0:
    sys.exit("setns failed")
b = tap(there)
print("ready", flush=True)
other, queue, rng = {a: b, b: a}, collections.deque(), random.Random()
while True:
    timeout = max(0.0, queue[0][0] - time.monotonic()) if queue else 1.0
    ready, _, _ = select.select([a, b], [], [], timeout)
    now = time.monotonic()
    for fd in ready:
        frame = os.read(fd, 65536)
        if rng.random() >= loss:
            queue.append((now + delay, other[fd], frame))
    while queue and queue[0][0] <= now:
        _, dst, frame = queue.popleft()
        try:
            os.write(dst, frame)
        except OSError:
            pass
PY
    LPID=$!
    local i
    for ((i = 0; i < 50; i++)); do grep -q ready "$WORK/link.log" && return 0; sleep 0.1; done
    skip "no TAP devices here for the internet-like link: $(cat "$WORK/link.log")"
}

if ! ip netns add "$NS_ROUTER" 2>/dev/null; then
    skip "network namespaces are not permitted here (ip netns add failed)"
fi
ip netns add "$NS_HOME"
ip netns add "$NS_HOME2"
ip netns add "$NS_NET"
ip -n "$NS_ROUTER" link add in type bridge
ip -n "$NS_ROUTER" link set in type bridge mcast_snooping 0
if [ -z "${LINK_EMULATION:-}" ]; then
    ip -n "$NS_ROUTER" link add ext type veth peer name eth0 netns "$NS_NET"
else
    start_link_emulation
fi
for n in "$NS_HOME" "$NS_HOME2" "$NS_ROUTER" "$NS_NET"; do ip -n "$n" link set lo up; done
i=0
for pair in "$NS_HOME 198.18.0.2" "$NS_HOME2 198.18.0.3"; do
    read -r ns addr <<<"$pair"
    ip -n "$NS_ROUTER" link add "h$i" type veth peer name eth0 netns "$ns"
    ip -n "$NS_ROUTER" link set "h$i" master in up
    ip -n "$ns" addr add "$addr/24" dev eth0
    ip -n "$ns" link set eth0 up
    ip -n "$ns" route add default via 198.18.0.1
    i=$((i + 1))
done
ip -n "$NS_ROUTER" addr add 198.18.0.1/24 dev in
ip -n "$NS_ROUTER" addr add 100.1.0.1/24 dev ext
ip -n "$NS_ROUTER" link set in up
ip -n "$NS_ROUTER" link set ext up
ip netns exec "$NS_ROUTER" sysctl -qw net.ipv4.ip_forward=1
# Packet counts on the router's connection entries (case 2 reads them).
ip netns exec "$NS_ROUTER" sysctl -qw net.netfilter.nf_conntrack_acct=1 2>/dev/null || true
ip -n "$NS_NET" addr add 100.1.0.9/24 dev eth0
for x in 51 52 53 54 55; do ip -n "$NS_NET" addr add "100.1.0.$x/24" dev eth0; done
ip -n "$NS_NET" link set eth0 up

# The router's tables (home_router.bash).
router_tables "$NS_ROUTER" || skip "nftables cannot be set up here"

# start_router NATPMP UPNP: the router daemon with NAT-PMP/PCP and UPnP-IGD
# on ("yes") or off ("no"); waits until it listens.
start_router() {
    local conf="$WORK/miniupnpd.conf"
    router_config "$conf" "$1" "$2" 3d3cec3a-8cf0-11e0-98ee-001a6bd2d07b
    : >"$WORK/miniupnpd.log"
    ip netns exec "$NS_ROUTER" timeout 600 miniupnpd -d -f "$conf" -P "$WORK/miniupnpd.pid" \
        >"$WORK/miniupnpd.log" 2>&1 &
    MPID=$!
    router_listening "$WORK/miniupnpd.log" && return 0
    fail "the router daemon did not start: $(cat "$WORK/miniupnpd.log")"
    return 1
}

stop_router() {
    [ -n "$MPID" ] || return 0
    kill "$MPID" 2>/dev/null
    wait "$MPID" 2>/dev/null
    MPID=""
}

# mapped_to IP: the router's forwarding rules (DNAT) towards IP, one a line.
mapped_to() {
    ip netns exec "$NS_ROUTER" nft list chain inet filter prerouting_miniupnpd | grep -F "dnat" |
        grep -F "$1" || true
}

# wait_unmapped IP SECONDS: waits until the router forwards nothing to IP.
wait_unmapped() {
    local i
    for ((i = 0; i < $2 * 10; i++)); do
        [ -z "$(mapped_to "$1")" ] && return 0
        sleep 0.1
    done
    return 1
}

# home_client KEY IP NAME KEY [EXTRA_INI]: a client behind the router (in
# the home namespace of its address) with the daemon as its server.
home_client() {
    local ns=$NS_HOME
    [ "$2" = 198.18.0.3 ] && ns=$NS_HOME2
    RUN_PREFIX=(ip netns exec "$ns")
    EXTRA_INI=${5:-} start_client "$1" "$2" "$3" "$4" 100.1.0.9
}
net_client() {
    RUN_PREFIX=(ip netns exec "$NS_NET")
    EXTRA_INI="" start_client "$1" "$2" "$3" "$4" 100.1.0.9
}

# expect_mapping KEY METHOD: the client's status line names the method and
# the router's outside address, and the router forwards the three ports to
# the client's address IP.
expect_mapping() {
    local key=$1 method=$2 ip=$3
    expect "$key" "^ポートマッピング: $method 100\.1\.0\.1:[0-9]+ \(ファイル [0-9]+, UDP [0-9]+\)$" 15 \
        "$key mapped its ports by $method"
    local rules
    rules=$(mapped_to "$ip")
    # nft shows the protocol as the IP header's byte (6 TCP, 0x11 UDP).
    for p in "0x6 th dport [0-9]+ dnat ip to $ip:58213" "0x6 th dport [0-9]+ dnat ip to $ip:58214" \
             "0x11 th dport [0-9]+ dnat ip to $ip:51256"; do
        grep -qE -- "$p" <<<"$rules" || fail "the router has no rule '$p' for $key: $rules"
    done
    local from
    from=$(lines_of "$key")
    say "$key" /whoami
    wait_since "$key" "$from" "^\[名前\] .*" 5 &&
        wait_since "$key" "$from" "^ポートマッピング: $method 100\.1\.0\.1:" 5 ||
        fail "/whoami of $key does not show the mapping"
}

# enter_from_outside OUTKEY ROOM: the outside client searches (the daemon
# names the router's address), finds ROOM and enters it.
enter_from_outside() {
    local key=$1 room=$2 start row
    start=$(lines_of "$key")
    say "$key" /search
    if ! row=$(wait_found "$key" "$start" "$room" 30); then
        fail "$key did not find $room through the daemon (its SEARCH file: $(tr '\n' ' ' <"$WORK/$key/SEARCH" 2>/dev/null); the daemon: $(tail -5 "$WORK/daemon/out.log" | tr '\n' ' '))"
        return 1
    fi
    say "$key" /enter "$row"
    wait_since "$key" "$start" "\[#[0-9]+ $room\] 人数: [0-9]+/" 15 || { fail "$key did not enter $room"; return 1; }
    say "$key" /search stop
}

# The rendezvous daemon on the outside.
mkdir -p "$WORK/daemon"
( cd "$WORK/daemon" && exec ip netns exec "$NS_NET" timeout 600 "$DAEMON" -a 100.1.0.9 -p 58215 \
      >out.log 2>err.log ) &
DPID=$!
for ((i = 0; i < 100; i++)); do
    grep -q ' serving on ' "$WORK/daemon/out.log" 2>/dev/null && break
    sleep 0.1
done
grep -q ' serving on ' "$WORK/daemon/out.log" || { cat "$WORK/daemon/"*.log; fail "the daemon did not start"; finish; }

# attachments_each_way SIZE SECS "FROMKEY TOKEY FROMNAME TONAME"...: for each
# direction, a message with an attachment of SIZE random bytes, told to the
# receiver within SECS seconds and fetched with /getfile within twice that,
# byte for byte.
attachments_each_way() {
    local size=$1 secs=$2 dir from_key to_key from_name to_name U M start
    shift 2
    for dir in "$@"; do
        read -r from_key to_key from_name to_name <<<"$dir"
        make_file "$WORK/att-$from_key.bin" "$size"
        U=$(user_no "$from_key" "$to_name")
        [ -n "$U" ] || { fail "/users of $from_name does not list $to_name"; continue; }
        start=$(lines_of "$to_key")
        say "$from_key" /msg "$U" --file "$WORK/att-$from_key.bin" attachment from "$from_name"
        wait_since "$to_key" "$start" "^\[メッセージ\] $from_name \([^)]+\) からメッセージが届きました" "$secs" ||
            { fail "$to_name got no message from $from_name"; continue; }
        M=$(ask "$to_key" /inbox | grep -E "添付: att-$from_key\.bin" | head -1 | sed -E 's/^\[([0-9]+)\].*/\1/')
        [ -n "$M" ] || { fail "$to_name's inbox does not list the attachment"; continue; }
        say "$to_key" /getfile "$M"
        wait_file "$(download_of "$to_key")/att-$from_key.bin" $((secs * 2)) &&
            [ "$(sha_of "$(download_of "$to_key")/att-$from_key.bin")" = "$(sha_of "$WORK/att-$from_key.bin")" ] ||
            fail "the attachment from $from_name to $to_name did not arrive whole"
    done
}
