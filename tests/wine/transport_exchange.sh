#!/usr/bin/env bash
# The key exchange between the Windows build under Wine and the native build:
# each side in turn listens on 127.0.0.2 / 127.0.0.3 while the other connects,
# and an encrypted packet goes each way. Needs the native tree next to the
# Windows one (build/linux/bin), or its bin directory as $2; skipped (exit 77)
# without it.
set -u
winbin=$(cd "${1:?windows bin directory}" && pwd)
linbin=${2:-$winbin/../../linux/bin}
[ -x "$linbin/transport_peer" ] || { echo "SKIP: no native transport_peer in $linbin"; exit 77; }
linbin=$(cd "$linbin" && pwd)
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; for f in "$work"/*.out; do echo "== $f"; cat "$f"; done; exit 1; }
cd "$work"

win() { timeout 60 wine "$winbin/transport_peer.exe" "$@"; }
lin() { timeout 60 "$linbin/transport_peer" "$@"; }

base=$((43000 + RANDOM % 8000))
round=0
for listener in win lin; do
  round=$((round + 1))
  if [ $listener = win ]; then connector=lin; else connector=win; fi
  portL=$((base + round * 2)); portC=$((portL + 1))
  $listener --ip 127.0.0.2 --port $portL --data "d$round-l" --timeout 40000 --linger 1500 > "l$round.out" 2>&1 &
  pids=($!)
  for _ in $(seq 300); do grep -q '^LISTENING' "l$round.out" 2>/dev/null && break; sleep 0.1; done
  grep -q '^LISTENING' "l$round.out" || fail "$listener did not start listening"
  $connector --ip 127.0.0.3 --port $portC --data "d$round-c" --connect 127.0.0.2 $portL 1 \
    --timeout 30000 --linger 1500 > "c$round.out" 2>&1 || fail "$connector (connecting) ended with $?"
  wait "${pids[0]}" || fail "$listener (listening) ended with $?"
  pids=()
  tr -d '\r' < "c$round.out" > c.txt; tr -d '\r' < "l$round.out" > l.txt
  grep -q '^RECV type=05 enc=0 len=128$' c.txt || fail "round $round: no 05 at the connecting side"
  grep -q '^RECV type=99 enc=1 len=20 body=hello from 127.0.0.2$' c.txt || fail "round $round: nothing from the listener"
  grep -q '^RECV type=99 enc=1 len=20 body=hello from 127.0.0.3$' l.txt || fail "round $round: nothing from the connector"
  echo "round $round ($listener listening, $connector connecting): ok"
done
# Refused connections from the Windows build: silent for a search join (8),
# the connect-failure box for a member connection (1).
closed=$((base + 9))
for type in 8 1; do
  win --ip 127.0.0.3 --port $((base + 10)) --data "dr" --connect 127.0.0.2 $closed $type --room --refused \
    --timeout 30000 --linger 100 > "r$type.out" 2>&1 || fail "refused type $type ended with $?"
  tr -d '\r' < "r$type.out" > r.txt
  grep -q '^GONE$' r.txt || fail "type $type: entry not deleted"
  if [ $type = 8 ]; then
    grep -q '^BOX' r.txt && fail "type 8: a message was shown"
  else
    grep -q '^BOX \[\[Nomal\]MSG_TCP FD_CONNECT 002\] 接続失敗しました。' r.txt || fail "type 1: no connect-failure box"
    grep -q '^ROOM deleted$' r.txt || fail "type 1: the room of the socket was kept"
  fi
done
echo "transport exchange with Wine: ok"
