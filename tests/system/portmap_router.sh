#!/bin/bash
# Rooms across the internet from behind a home router that maps ports: a
# real router daemon (Debian's miniupnpd-nftables, answering PCP, NAT-PMP
# and UPnP-IGD) in three network namespaces made here:
#   home      198.18.0.2, and home2 198.18.0.3: the clients behind the
#             router's NAT (two namespaces, as two machines on one network)
#   router    198.18.0.1 inside (a bridge to both), 100.1.0.1 outside;
#             masquerade on the outside
#   internet  100.1.0.9 the rendezvous daemon, 100.1.0.5x the outside clients
# (no outside address begins with the text of another: the client takes an
# address that is part of one of its own for its own)
# The router daemon refuses to map when its outside address lies in a
# reserved range, so the outside is 100.1.0.0/24. None of the namespaces has
# a link to the host's network: nothing sent here can leave them.
#
# Cases:
#   1 a client behind the router registers; an outside client finds its
#     room through the daemon, enters, both chat both ways, the outside
#     client fetches a published file, and a message with an attachment goes
#     each way
#   5 after /quit the router holds no mapping of ours
#   2 with "PortMapping" off the outside client cannot reach the room: its
#     search asks the router's address (named by the daemon) and gets nothing
#   3 each way alone: PCP (case 1: tried first), NAT-PMP (the router's PCP
#     datagrams dropped), UPnP-IGD (the router's PCP and NAT-PMP switched
#     off), each then entered from outside and unmapped at /quit
#   4 two clients behind the router and one outside in one room, all
#     talking; the two inside clients reach each other by local addresses
set -u
source "$(dirname "$0")/portmap_common.bash"

start_router yes yes || finish

# --- 1. One client behind the router ----------------------------------------
home_client H 198.18.0.2 home homekey1
expect_mapping H PCP 198.18.0.2
say H /create max=4 家の部屋
expect H 'ルーム [0-9]+ を作成しました' 5 "home created its room"
net_client N 100.1.0.51 outside outkey11
if enter_from_outside N 家の部屋; then
    expect H 'outside\([^)]+\)さんが入室しました。' 10 "home logs the outside client's arrival"
    RH=$(room_of H 家の部屋)
    RN=$(room_of N 家の部屋)
    say H /say "$RH" from home
    expect N '\] home : from home$' 10 "the outside client hears home"
    say N /say "$RN" from outside
    expect H '\] outside : from outside$' 10 "home hears the outside client"

    # A published file fetched from outside.
    make_file "$WORK/published.bin" 3000000
    from=$(lines_of N)
    if publish H "$RH" "$WORK/published.bin" >/dev/null &&
       offer=$(wait_item N "$from" オファー published.bin 10); then
        say N /fetch "$offer"
        wait_since N "$from" "\[オファー $offer\] published.bin 受信完了" 60 || fail "the outside client did not receive the file"
        wait_file "$(download_of N)/published.bin" 10 &&
            [ "$(sha_of "$(download_of N)/published.bin")" = "$(sha_of "$WORK/published.bin")" ] ||
            fail "the file fetched from outside differs from the one published"
    else
        fail "no offer of the published file reached the outside client"
    fi

    # A message with an attachment each way.
    attachments_each_way 200000 15 "H N home outside" "N H outside home"
fi

# --- 5. Clean exit ------------------------------------------------------------
[ -n "$(mapped_to 198.18.0.2)" ] || fail "the router held no mapping before /quit"
quit_all H N
wait_unmapped 198.18.0.2 5 || fail "the router still maps ports to home after /quit: $(mapped_to 198.18.0.2)"

# --- 2. The test can fail: "PortMapping" off -----------------------------------
home_client H2 198.18.0.2 home homekey1 'PortMapping=false\r\n'
expect H2 '^ポートマッピング: 設定でオフです$' 10 "the status says the setting is off"
say H2 /create max=4 閉じた部屋
expect H2 'ルーム [0-9]+ を作成しました' 5 "home created its room"
expect H2 'このルームにはインターネット上の相手は入室できません' 5 "home is warned that outside peers cannot enter"
[ -z "$(mapped_to 198.18.0.2)" ] || fail "the router maps ports although the setting is off"
sync_client H2  # home's registration went out at entry, before this answer
net_client N2 100.1.0.52 outside2 outkey12
start=$(lines_of N2)
say N2 /search
# The daemon names the router's address, and the search asks it: the
# router's connection entry for those datagrams counts three of them, each
# without an answer.
for ((i = 0; i < 300; i++)); do
    grep -qx '100.1.0.1' "$WORK/N2/SEARCH" 2>/dev/null && break
    sleep 0.1
done
grep -qx '100.1.0.1' "$WORK/N2/SEARCH" 2>/dev/null || fail "the daemon did not name home's router to the outside client"
asked() {
    ip netns exec "$NS_ROUTER" cat /proc/net/nf_conntrack 2>/dev/null |
        grep -E 'udp .* src=100\.1\.0\.52 dst=100\.1\.0\.1 sport=51256 dport=51256 ' | head -1
}
for ((i = 0; i < 150; i++)); do
    # The count of the first direction (before "[UNREPLIED]").
    n=$(asked | sed -nE 's/^[^[]*dport=51256 packets=([0-9]+) .*/\1/p')
    [ "${n:-0}" -ge 3 ] && break
    sleep 0.1
done
entry=$(asked)
[ -n "$entry" ] || fail "the outside client's search never asked the router"
if grep -q 'packets=' <<<"$entry"; then
    [ "${n:-0}" -ge 3 ] || fail "the outside client's search asked the router fewer than three times: $entry"
fi
grep -q UNREPLIED <<<"$entry" || fail "the router let an answer through without a mapping: $entry"
ask N2 /found | grep -q '閉じた部屋' && fail "the room of home was found from outside without a mapping"
quit_all H2 N2

# --- 3. Each way alone ------------------------------------------------------
# NAT-PMP: the router drops the PCP datagrams (version 2), so the client's
# PCP requests go unanswered and it falls back.
ip netns exec "$NS_ROUTER" nft add table inet nopcp
ip netns exec "$NS_ROUTER" nft add chain inet nopcp input '{ type filter hook input priority -10; }'
ip netns exec "$NS_ROUTER" nft add rule inet nopcp input udp dport 5351 @th,64,8 != 0 drop
home_client H3 198.18.0.2 home homekey1
expect_mapping H3 NAT-PMP 198.18.0.2
say H3 /create max=4 NATPMPの部屋
expect H3 'ルーム [0-9]+ を作成しました' 5 "home created its room"
net_client N3 100.1.0.53 outside3 outkey13
enter_from_outside N3 NATPMPの部屋 && expect H3 'outside3\([^)]+\)さんが入室しました。' 10 "home logs the arrival (NAT-PMP)"
quit_all H3 N3
wait_unmapped 198.18.0.2 5 || fail "NAT-PMP: the router still maps ports to home after /quit"
ip netns exec "$NS_ROUTER" nft delete table inet nopcp
# UPnP-IGD: the router daemon with PCP and NAT-PMP switched off.
stop_router
start_router no yes || finish
home_client H4 198.18.0.2 home homekey1
expect_mapping H4 UPnP 198.18.0.2
say H4 /create max=4 UPnPの部屋
expect H4 'ルーム [0-9]+ を作成しました' 5 "home created its room"
net_client N4 100.1.0.55 outside4 outkey15
enter_from_outside N4 UPnPの部屋 && expect H4 'outside4\([^)]+\)さんが入室しました。' 10 "home logs the arrival (UPnP)"
quit_all H4 N4
wait_unmapped 198.18.0.2 5 || fail "UPnP: the router still maps ports to home after /quit"
stop_router
start_router yes yes || finish

# --- 4. Two clients behind the same router, one outside -----------------------
home_client A 198.18.0.2 alice alicekey1
expect_mapping A PCP 198.18.0.2
home_client B 198.18.0.3 bob bobkey11
expect_mapping B PCP 198.18.0.3
# The router gave bob other outside ports than alice's. His registration and
# presence announcement waited for the mapping: the daemon lists him with
# the outside chat port, not his own.
bob_port=$(grep -E '^ポートマッピング: PCP ' "$WORK/B/out" | head -1 | sed -E 's/^[^:]*: PCP 100\.1\.0\.1:([0-9]+) .*/\1/')
[ -n "$bob_port" ] && [ "$bob_port" != 58213 ] || fail "bob's outside chat port is '$bob_port'"
for ((i = 0; i < 50; i++)); do
    grep -qE "registered 100\.1\.0\.1:[0-9]+ trip=[^ ]+ name=bob tcp=$bob_port " "$WORK/daemon/out.log" && break
    sleep 0.1
done
grep -qE "registered 100\.1\.0\.1:[0-9]+ trip=[^ ]+ name=bob tcp=$bob_port " "$WORK/daemon/out.log" ||
    fail "the daemon did not register bob with his outside port $bob_port"
grep -qE "name=bob tcp=58213 " "$WORK/daemon/out.log" && fail "bob was registered or announced with his inside port"
say A /create max=4 三人の部屋
expect A 'ルーム [0-9]+ を作成しました' 5 "alice created the room"
net_client C 100.1.0.54 carol carolkey
enter_from_outside C 三人の部屋 && expect A 'carol\([^)]+\)さんが入室しました。' 10 "alice logs carol"
# Bob finds the room by multicast on the home network.
start=$(lines_of B)
say B /search
if row=$(wait_found B "$start" 三人の部屋 30); then
    say B /enter "$row"
    wait_since B "$start" '\[#[0-9]+ 三人の部屋\] 人数: 3/' 15 || fail "bob did not enter the room of three"
    say B /search stop
    for k in A C; do expect "$k" 'bob\([^)]+\)さんが入室しました。' 10 "$k logs bob"; done
    RA=$(room_of A 三人の部屋); RB=$(room_of B 三人の部屋); RC=$(room_of C 三人の部屋)
    say A /say "$RA" alice here
    say B /say "$RB" bob here
    say C /say "$RC" carol here
    for k in B C; do expect "$k" '\] alice : alice here$' 10 "$k hears alice"; done
    for k in A C; do expect "$k" '\] bob : bob here$' 10 "$k hears bob"; done
    for k in A B; do expect "$k" '\] carol : carol here$' 10 "$k hears carol"; done
    # Alice and bob talk by their local addresses: each holds a connection
    # to the other's local address, none to the router's.
    conns=$(ip netns exec "$NS_HOME" ss -Htn state established; ip netns exec "$NS_HOME2" ss -Htn state established)
    grep -qE '198\.18\.0\.2:[0-9]+ +198\.18\.0\.3:58213|198\.18\.0\.3:[0-9]+ +198\.18\.0\.2:58213' <<<"$conns" ||
        fail "alice and bob hold no connection by their local addresses: $conns"
    grep -qE '100\.1\.0\.1:' <<<"$conns" && fail "an inside client connected to the router's outside address: $conns"
else
    fail "bob did not find the room on the home network"
fi
quit_all A B C
wait_unmapped 198.18.0. 5 || fail "the router still maps ports after alice and bob quit"

stop_router
finish
