#!/usr/bin/env bash
# Quorvin.exe under Wine behind a home router that maps ports (Debian's
# miniupnpd-nftables answering PCP, NAT-PMP and UPnP-IGD): it maps its ports
# by one of the ways, the main window's status line names the way and the
# router's outside address, a room created in it is found through the
# rendezvous daemon and entered by a console client on the outside, a line
# goes each way, and after "終了" the router holds no mapping of ours; then,
# with the router's PCP and NAT-PMP off, it maps by UPnP-IGD (the Windows
# build of libminiupnpc) and deletes that mapping at "終了" too.
#
# Namespaces, all made here and without a link to the host's network:
#   this one (home)  Quorvin.exe at 198.18.0.2, default route via the router
#   router           198.18.0.1 inside, 100.1.0.1 outside (masquerade)
#   internet         the daemon at 100.1.0.9, the console client at 100.1.0.51
# They need root; without it (or without the router daemon) the test is
# skipped (exit 77).
# $1 = the folder with Quorvin.exe; QUORVIN_LINUX_BIN = the folder with
# quorvin-cli and quorvin-server (default: $1/../../linux/bin).
set -u
here=$(cd "$(dirname "$0")" && pwd)

if [ -z "${QUORVIN_PORTMAP_NETNS:-}" ]; then
  if ! unshare -n true 2>/dev/null || ! command -v ip >/dev/null; then
    echo "SKIP: client_portmap.sh needs network namespaces (root)"
    exit 77
  fi
  for t in nft miniupnpd; do
    command -v "$t" >/dev/null || { echo "SKIP: $t is not installed"; exit 77; }
  done
  if [ -z "${DISPLAY:-}" ]; then
    root=$(cd "$here/../.." && pwd)
    source "$root/scripts/wine-env"
  fi
  exec env QUORVIN_PORTMAP_NETNS=1 timeout 300 unshare -n bash "$0" "$@"
fi

rns="qpmw-router-$$"
nns="qpmw-net-$$"
ip netns add "$rns" || { echo "FAIL: cannot create a network namespace"; exit 1; }
ip netns add "$nns" || { ip netns del "$rns"; echo "FAIL: cannot create a network namespace"; exit 1; }
trap 'ip netns del "$rns" 2>/dev/null; ip netns del "$nns" 2>/dev/null' EXIT
ip link set lo up
ip link add qpmh$$ type veth peer name in netns "$rns"
ip addr add 198.18.0.2/24 dev qpmh$$
ip link set qpmh$$ up
ip -n "$rns" link add ext type veth peer name eth0 netns "$nns"
for n in "$rns" "$nns"; do ip -n "$n" link set lo up; done
ip -n "$rns" addr add 198.18.0.1/24 dev in
ip -n "$rns" addr add 100.1.0.1/24 dev ext
ip -n "$rns" link set in up
ip -n "$rns" link set ext up
ip route add default via 198.18.0.1
ip netns exec "$rns" sysctl -qw net.ipv4.ip_forward=1
ip -n "$nns" addr add 100.1.0.9/24 dev eth0
ip -n "$nns" addr add 100.1.0.51/24 dev eth0
ip -n "$nns" link set eth0 up
# The router's tables (shared with the system tests).
source "$here/../system/home_router.bash"
router_tables "$rns" || { echo "SKIP: nftables cannot be set up here"; exit 77; }

bin_arg=${1:?usage: $0 BIN_DIR}
# A Wine prefix of this test's own: its wineserver, which owns the sockets of
# the Wine programs, has to live in this namespace.
export WINEPREFIX="$(cd "$bin_arg/.." && pwd)/wineprefix-portmap"
root=$(cd "$here/../.." && pwd)
source "$root/scripts/wine-env"
source "$here/client_lib.bash"

work=$(mktemp -d /tmp/quorvin-wine-portmap.XXXXXX)
stop_all() {
  [ -n "${cli_fd:-}" ] && { exec {cli_fd}>&-; } 2>/dev/null
  for p in ${cli_pid:-} ${daemon_pid:-} ${router_pid:-}; do kill "$p" 2>/dev/null; done
  cleanup
  wineserver -k 2>/dev/null || true
  rm -rf "$work"
  ip netns del "$rns" 2>/dev/null || true
  ip netns del "$nns" 2>/dev/null || true
}
trap stop_all EXIT

linux_bin=${QUORVIN_LINUX_BIN:-$bin/../../linux/bin}
cli="$linux_bin/quorvin-cli"
daemon="$linux_bin/quorvin-server"
[ -x "$cli" ] && [ -x "$daemon" ] || { echo "FAIL: no quorvin-cli or quorvin-server in $linux_bin"; exit 1; }

# start_router NATPMP: the router daemon, with NAT-PMP/PCP on or off (UPnP on).
start_router() {
  router_config "$work/miniupnpd.conf" "$1" yes 3d3cec3a-8cf0-11e0-98ee-001a6bd2d07c
  : >"$work/miniupnpd.log"
  ip netns exec "$rns" timeout 280 miniupnpd -d -f "$work/miniupnpd.conf" -P "$work/miniupnpd.pid" \
    >"$work/miniupnpd.log" 2>&1 &
  router_pid=$!
  router_listening "$work/miniupnpd.log"
}
start_router yes
mkdir -p "$work/daemon"
( cd "$work/daemon" && exec ip netns exec "$nns" timeout 280 "$daemon" -a 100.1.0.9 -p 58215 >out.log 2>&1 ) &
daemon_pid=$!
for ((i = 0; i < 100; i++)); do
  grep -q ' serving on ' "$work/daemon/out.log" && break
  sleep 0.1
done
grep -q 'HTTP listening on port' "$work/miniupnpd.log" || { fail "the router daemon did not start"; cat "$work/miniupnpd.log"; exit 1; }
grep -q ' serving on ' "$work/daemon/out.log" || { fail "the rendezvous daemon did not start"; exit 1; }

mapped() { ip netns exec "$rns" nft list chain inet filter prerouting_miniupnpd | grep -F 'dnat' | grep -F 198.18.0.2 || true; }

# quit_and_unmap WHAT: "終了" in the main window (yes to its question while
# rooms are open), the program ends, and the router keeps no mapping of it.
quit_and_unmap() {
  local i
  drv command "$main_title" 40021
  for ((i = 0; i < 100; i++)); do
    drv visible "確認" && drv msgbox "確認" 6 2000 >/dev/null
    kill -0 "$client_pid" 2>/dev/null || break
    sleep 0.2
  done
  wait_exit "$client_pid" 30 || fail "Quorvin.exe did not end after 終了 ($1)"
  for ((i = 0; i < 50; i++)); do [ -z "$(mapped)" ] && break; sleep 0.1; done
  [ -z "$(mapped)" ] && pass "$1: no mapping left after the exit" || fail "$1: the router still maps: $(mapped)"
}


# --- Quorvin.exe behind the router ---------------------------------------------
wineserver -p 60
timeout 120 wine "$bin/quorvin_driver.exe" visible "-" >/dev/null 2>&1
new_data_dir portmap
printf '[Option]\r\nIP=198.18.0.2\r\nTCP_Port=58213\r\nTCP_PortFile=58214\r\nServerIp=100.1.0.9\r\nServerPort=58215\r\n' \
  > "$data_unix/quorvin.ini"
start_client
drv wait "$entry_title" 60000 >/dev/null || { fail "no entry window"; shot portmap-failure; exit 1; }
enter_as "ワイン" "winekey123" || { fail "no main window"; shot portmap-failure; exit 1; }
pass "Quorvin.exe entered"
status_line=""
for ((i = 0; i < 100; i++)); do
  status_line=$(drv gettext "$main_title" 1090 2>/dev/null | tr -d '\r')
  grep -qE '^ポートマッピング: (PCP|NAT-PMP|UPnP) 100\.1\.0\.1:[0-9]+ ' <<<"$status_line" && break
  sleep 0.2
done
if grep -qE '^ポートマッピング: (PCP|NAT-PMP|UPnP) 100\.1\.0\.1:[0-9]+ ' <<<"$status_line"; then
  pass "the main window shows the mapping: $status_line"
else
  fail "the main window's status line: '$status_line'"
fi
rules=$(mapped)
for p in '0x6 th dport [0-9]+ dnat ip to 198.18.0.2:58213' '0x6 th dport [0-9]+ dnat ip to 198.18.0.2:58214' \
         '0x11 th dport [0-9]+ dnat ip to 198.18.0.2:51256'; do
  grep -qE -- "$p" <<<"$rules" && pass "the router forwards: $p" || fail "the router has no rule '$p': $rules"
done
shot portmap-main

# --- a room, entered from outside ----------------------------------------------
chat="家の部屋 - Quorvin"  # the chat window's title
drv command "$main_title" 1032
drv wait "ルーム開設" 20000 >/dev/null || { fail "no creation dialog"; shot portmap-failure; exit 1; }
drv settext "ルーム開設" 1016 "家の部屋" >/dev/null
drv settext "ルーム開設" 1017 "5" >/dev/null
drv command "ルーム開設" 1
drv msgbox "確認" 1 20000 >/dev/null || fail "no creation question"
drv wait "$chat" 20000 >/dev/null || { fail "no chat window"; shot portmap-failure; exit 1; }
# Reachable from the internet: no warning follows.
printf '[Option]\r\nIP=100.1.0.51\r\nTCP_Port=58213\r\nTCP_PortFile=58214\r\nServerIp=100.1.0.9\r\nServerPort=58215\r\n' \
  > "$work/quorvin.ini"
mkfifo "$work/in"
: > "$work/out"
QUORVIN_DATA_DIR="$work" ip netns exec "$nns" timeout 200 "$cli" --name outside --trip-key outkey11 --yes \
  < "$work/in" > "$work/out" 2>&1 &
cli_pid=$!
exec {cli_fd}> "$work/in"
say() { echo "$*" >&"$cli_fd"; }
cli_wait() {  # REGEX SECONDS
  local i
  for ((i = 0; i < $2 * 10; i++)); do
    grep -qE -- "$1" "$work/out" && return 0
    sleep 0.1
  done
  return 1
}
cli_wait '\[名前\]' 20 || { fail "the console client did not enter"; cat "$work/out"; exit 1; }
say /search
row=""
for ((i = 0; i < 100; i++)); do
  say /found
  sleep 0.3
  row=$(grep -E '^\[検索\] [0-9]+: 家の部屋  ' "$work/out" | tail -1 | sed -E 's/^\[検索\] ([0-9]+):.*/\1/')
  [ -n "$row" ] && break
done
if [ -n "$row" ]; then
  pass "the outside client found the room through the daemon"
  say /enter "$row"
  cli_wait '\[#[0-9]+ 家の部屋\] 人数: 2/5人' 20 && pass "the outside client entered" || fail "the outside client did not enter"
  say /search stop
  drv visible "確認" && fail "a warning came although the client is reachable"
  say /rooms
  cli_wait '^#[0-9]+ 家の部屋 ' 10 || fail "the outside client does not list the room"
  croom=$(grep -E '^#[0-9]+ 家の部屋 ' "$work/out" | tail -1 | sed -E 's/^#([0-9]+) .*/\1/')
  say /say "$croom" "hello from outside"
  for ((i = 0; i < 50; i++)); do
    drv gettext "$chat" 1013 2>/dev/null | grep -q 'outside : hello from outside' && break
    sleep 0.2
  done
  drv gettext "$chat" 1013 | grep -q 'outside : hello from outside' && pass "the line from outside is in the chat window" ||
    fail "the line from outside did not arrive"
  drv settext "$chat" 1014 "hello from home" >/dev/null
  timeout 30 wine "$bin/rooms_driver.exe" key "$chat" 1014 13
  cli_wait '\] ワイン : hello from home$' 10 && pass "the line from home reached outside" || fail "the line from home did not arrive"
  shot portmap-chat
else
  fail "the outside client did not find the room ($(grep -v 'まだ見つかっていません' "$work/out" | tail -5 | tr '\n' ' '))"
fi

# --- "終了" deletes the mappings -------------------------------------------------
[ -n "$(mapped)" ] || fail "the router held no mapping before the exit"
quit_and_unmap "NAT-PMP/PCP on"

# --- UPnP-IGD alone (the Windows build of libminiupnpc) ------------------------
kill "$router_pid" 2>/dev/null
wait "$router_pid" 2>/dev/null
start_router no || { fail "the router daemon did not start again"; exit 1; }
start_client
drv wait "$entry_title" 60000 >/dev/null || { fail "no entry window the second time"; exit 1; }
enter_as "ワイン" "winekey123" || { fail "no main window the second time"; exit 1; }
status_line=""
for ((i = 0; i < 150; i++)); do
  status_line=$(drv gettext "$main_title" 1090 2>/dev/null | tr -d '\r')
  grep -qE '^ポートマッピング: UPnP 100\.1\.0\.1:[0-9]+ ' <<<"$status_line" && break
  sleep 0.2
done
grep -qE '^ポートマッピング: UPnP 100\.1\.0\.1:[0-9]+ ' <<<"$status_line" &&
  pass "mapped by UPnP: $status_line" || fail "UPnP: the main window's status line: '$status_line'"
rules=$(mapped)
grep -qE '0x6 th dport [0-9]+ dnat ip to 198.18.0.2:58213' <<<"$rules" &&
  grep -qE '0x11 th dport [0-9]+ dnat ip to 198.18.0.2:51256' <<<"$rules" &&
  pass "UPnP: the router forwards the ports" || fail "UPnP: the router's rules: $rules"
quit_and_unmap UPnP
exit "$status"
