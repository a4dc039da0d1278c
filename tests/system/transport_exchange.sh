#!/usr/bin/env bash
# Two clients on two loopback addresses: one connects to the other's chat
# port, both run the key exchange and an encrypted packet goes each way. Then
# refused connections: silent for friend, friend-chat and search-join
# connections, the connect-failure box (and the room entry removed) for others.
set -u
bin=${1:?bin directory}
peer="$bin/transport_peer"
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; for f in "$work"/*.out; do echo "== $f"; cat "$f"; done; exit 1; }

base=$((41000 + RANDOM % 8000))
portB=$base; portA=$((base + 1)); closed=$((base + 2))

# --- the exchange ---
timeout 20 "$peer" --ip 127.0.0.3 --port $portB --data "$work/b" --timeout 15000 > "$work/b.out" 2>&1 &
pids+=($!)
for _ in $(seq 100); do grep -q '^LISTENING' "$work/b.out" 2>/dev/null && break; sleep 0.05; done
grep -q '^LISTENING' "$work/b.out" || fail "the listening side did not start"
timeout 20 "$peer" --ip 127.0.0.2 --port $portA --data "$work/a" --connect 127.0.0.3 $portB 1 \
  --timeout 15000 > "$work/a.out" 2>&1 || fail "the connecting side ended with $?"
wait "${pids[0]}" || fail "the listening side ended with $?"
pids=()

grep -q '^RECV type=05 enc=0 len=128$' "$work/a.out" || fail "no 05 at the opening side"
grep -q '^RECV type=04 enc=0' "$work/b.out" || fail "no 04 at the accepting side"
grep -q '^RECV type=99 enc=1 len=20 body=hello from 127.0.0.3$' "$work/a.out" || fail "nothing encrypted from B"
grep -q '^RECV type=99 enc=1 len=20 body=hello from 127.0.0.2$' "$work/b.out" || fail "nothing encrypted from A"
grep -q 'TIMEOUT' "$work"/*.out && fail "timed out"
[ -f "$work/a/conPubKey" ] && fail "key files left behind"

# --- refused connections ---
for type in 6 7 8 1 3; do
  out="$work/refused$type.out"
  timeout 20 "$peer" --ip 127.0.0.2 --port $portA --data "$work/c" --connect 127.0.0.3 $closed $type \
    --room --refused --timeout 10000 > "$out" 2>&1 || fail "type $type ended with $?"
  grep -q '^GONE$' "$out" || fail "type $type: entry not deleted"
  case $type in
    6|7|8)
      grep -q '^BOX' "$out" && fail "type $type: a message was shown"
      ;;
    *)
      [ "$(grep -c '^BOX' "$out")" = 1 ] || fail "type $type: expected one message"
      grep -q '^BOX \[\[Nomal\]MSG_TCP FD_CONNECT 002\] 接続失敗しました。|相手がオフライン状態か、接続を拒否されました。||エラー番号	： 10061$' "$out" \
        || fail "type $type: wrong message"
      grep -q '^ROOM deleted$' "$out" || fail "type $type: the room of the socket was kept"
      ;;
  esac
done
echo "transport exchange: ok"
