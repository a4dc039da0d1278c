#!/bin/bash
# Connections that never finish the key and name exchange: one address may
# hold 50 of them, the 51st is closed at once, a real joiner from elsewhere is
# served meanwhile, and the idle ones are closed after the timeout (shortened
# here to 8 s through QUORVIN_HANDSHAKE_TIMEOUT_MS). No message is shown for
# any of it.
set -u
source "$(dirname "$0")/rooms_common.bash"
trap cleanup_clients EXIT

# The host, the joiner, the address of the 51 idle connections and another.
pick_addresses 80 99 4
IP_A=${ADDRS[0]}
IP_B=${ADDRS[1]}
IP_IDLE=${ADDRS[2]}
IP_OTHER=${ADDRS[3]}
timeout_ms=8000
export QUORVIN_HANDSHAKE_TIMEOUT_MS=$timeout_ms
start_client A "$IP_A" alice alicekey1
unset QUORVIN_HANDSHAKE_TIMEOUT_MS
start_client B "$IP_B" bob bobkey11

say A /create max=5 待合室
expect A 'ルーム [0-9]+ を作成しました' 5 "room created"

before=$(wc -l <"$WORK/A/out")
# The idle connections, from IP_IDLE (51) and IP_OTHER (1).
timeout 60 python3 - "$timeout_ms" "$IP_A" "$IP_IDLE" "$IP_OTHER" >"$WORK/flood.log" 2>&1 <<'PY' &
import socket, sys, time
timeout = int(sys.argv[1]) / 1000.0
host = (sys.argv[2], 58213)
idle_ip, other_ip = sys.argv[3], sys.argv[4]

def conn(src):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind((src, 0))
    s.settimeout(5)
    s.connect(host)
    return s

def state(s, wait):
    """'closed' when the peer ended the connection within `wait` seconds, else 'open'."""
    s.settimeout(wait)
    try:
        data = s.recv(1)
        return "closed" if data == b"" else "data"
    except socket.timeout:
        return "open"
    except ConnectionResetError:
        return "closed"

idle, opened = [], []
for i in range(50):
    idle.append(conn(idle_ip))
    opened.append(time.monotonic())
extra = conn(idle_ip)
print("51st:", state(extra, 3.0), flush=True)
# The 50 are still held (the 51st was already refused, so they were accepted).
held = sum(1 for s in idle if state(s, 0.01) == "open")
print("held:", held, flush=True)
other = conn(other_ip)
print("other address:", state(other, 1.0), flush=True)
print("READY", flush=True)
# Each idle one must be closed by the client, not before the timeout.
early = late = 0
for s, t in zip(idle, opened):
    left = t + timeout + 4.0 - time.monotonic()
    st = state(s, max(left, 0.01))
    gone = time.monotonic() - t
    if st != "closed":
        late += 1
    elif gone < timeout - 0.5:
        early += 1
print("closed early:", early, flush=True)
print("not closed in time:", late, flush=True)
print("other:", state(other, 6.0), flush=True)
print("DONE", flush=True)
PY
flood=$!

for _ in $(seq 200); do grep -q READY "$WORK/flood.log" && break; sleep 0.1; done
grep -q '^51st: closed$' "$WORK/flood.log" || fail "the 51st connection was not refused: $(cat "$WORK/flood.log")"
grep -q '^held: 50$' "$WORK/flood.log" || fail "the 50 were not held: $(cat "$WORK/flood.log")"
grep -q '^other address: open$' "$WORK/flood.log" || fail "another address was refused"

# A real joiner is served while the 50 are held.
enter_by_address B "$IP_A" 待合室
expect B '人数: 2/5人' 10 "bob enters while the idle connections are held"
expect A 'bob\([^)]+\)さんが入室しました。' 5 "host logs bob's arrival"

wait "$flood" || fail "the idle-connection script ended with $?"
grep -q '^DONE$' "$WORK/flood.log" || fail "the idle-connection script did not finish"
grep -q '^closed early: 0$' "$WORK/flood.log" || fail "idle connections closed before the timeout: $(cat "$WORK/flood.log")"
grep -q '^not closed in time: 0$' "$WORK/flood.log" || fail "idle connections kept past the timeout: $(cat "$WORK/flood.log")"
grep -q '^other: closed$' "$WORK/flood.log" || fail "the idle connection from the other address was kept"

# bob's finished connection was left alone: the room still talks.
RB=$(room_of B 待合室)
say B /say "$RB" still connected
expect A '\] bob : still connected$' 5 "bob still talks after the sweep"
# Not one message for any of it on the host: since the flood began it printed
# room lines ("[#N room] ...") and nothing in the "[title] text" form of a box.
boxes=$(tail -n +"$((before + 1))" "$WORK/A/out" | grep -E '^\[[^#]')
[ -z "$boxes" ] || fail "the host showed messages: $boxes"

quit_all A B
finish
