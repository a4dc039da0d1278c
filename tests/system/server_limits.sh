#!/usr/bin/env bash
# The rendezvous daemon's limits per source address, on loopback: a flood of
# list requests from one address gets one answer in the interval (a minute
# here, so that no load on the machine lets it run out during the test; the
# answer after the interval is the engine test's, on an injected clock),
# another client is answered meanwhile; one address registers at most MaxClientsPerAddress
# clients; a relay skips the announcer's real address even when it claims
# another. Usage: server_limits.sh BINDIR
set -u
bin=$(cd "${1:?usage: $0 BINDIR}" && pwd)
work=$(mktemp -d)
spid=
cleanup() {
    [ -n "$spid" ] && kill -TERM "$spid" 2>/dev/null && wait "$spid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; cat "$work/out.log" "$work/err.log" 2>/dev/null; exit 1; }

port=$(( 20000 + ($$ % 20000) ))
printf '[Option]\r\nListIntervalMs=60000\r\nListBurst=1\r\nMaxClientsPerAddress=4\r\n' > "$work/quorvinServer.ini"
( cd "$work" && exec timeout 60 "$bin/quorvin-server" -a 127.0.0.41 -p "$port" >out.log 2>err.log ) &
spid=$!
for _ in $(seq 100); do grep -q 'serving on' "$work/out.log" 2>/dev/null && break; sleep 0.1; done
grep -q 'serving on' "$work/out.log" || fail "the server did not start"
grep -q 'one list answer every 60000 ms, burst 1, at most 4 clients' "$work/out.log" \
    || fail "the limits of the configuration were not taken"

timeout 40 python3 - "$port" <<'PY' || fail "datagram checks failed"
import socket, sys, time
server = ("127.0.0.41", int(sys.argv[1]))
fails = []

def check(what, cond, detail=""):
    print(("ok   " if cond else "FAIL ") + what + ("" if cond else "  " + repr(detail)))
    if not cond:
        fails.append(what)

def sock(ip):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((ip, 0))
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 20)
    return s

def drain(s, wait):
    got, end = [], time.time() + wait
    while True:
        left = end - time.time()
        if left <= 0:
            return got
        s.settimeout(left)
        try:
            got.append(s.recv(4096))
        except socket.timeout:
            return got

def answer(s, want, deadline=3.0):
    """Waits until `want` datagrams arrived (or the deadline), then a little longer for extras."""
    got, end = [], time.time() + deadline
    while len(got) < want and time.time() < end:
        got += drain(s, min(0.1, end - time.time()))
    return got + drain(s, 0.3)

# Three clients on their own addresses, six behind one address (a NAT).
singles = [sock("127.0.0.%d" % a) for a in (51, 52, 53)]
nat = [sock("127.0.0.54") for _ in range(6)]
for i, s in enumerate(singles + nat):
    s.sendto(("22\nTRIP%06d\nc%d\n58213\n" % (i, i)).encode(), server)
    time.sleep(0.02)
expected = 3 + 4  # the address behind the NAT keeps four
asker = sock("127.0.0.55")
asker.sendto(b"26", server)
rows = answer(asker, expected)
check("list holds the three clients and four of the six behind one address",
      len(rows) == expected and sum(b"127.0.0.54" in r for r in rows) == 4, rows)

# A forged flood in the name of 127.0.0.56: one answer in the interval.
victim = sock("127.0.0.56")
for _ in range(100):
    victim.sendto(b"26", server)
    time.sleep(0.005)
flood = answer(victim, expected, 5.0)
check("a flood of 100 list requests gets one answer (%d datagrams)" % expected,
      len(flood) == expected, len(flood))
# Another client's request is answered meanwhile.
singles[0].sendto(b"26", server)
check("another address is answered during the flood", len(answer(singles[0], expected)) == expected)
# Still within the interval: nothing more for the flooded address. The
# daemon takes datagrams in order, so once a request sent after it has been
# answered, an answer to this one would have come.
victim.sendto(b"26", server)
singles[1].sendto(b"26", server)
check("a request after it is answered", len(answer(singles[1], expected)) == expected)
check("no second answer within the interval", drain(victim, 0.1) == [])

# A relay that claims another address still skips the real sender.
for s in singles + nat:
    drain(s, 0.05)
singles[0].sendto(b"27\nTRIP000000\n203.0.113.9\n58213\nc0\n", server)
others = answer(singles[1], 3)
check("the other clients get the relay three times", len(others) == 3, others)
check("the announcer's own address gets nothing", drain(singles[0], 0.3) == [])
sys.exit(1 if fails else 0)
PY

kill -TERM "$spid"
wait "$spid"
rc=$?
spid=
[ "$rc" -eq 0 ] || fail "the server ended with $rc"
grep -q 'registrations refused' "$work/out.log" || fail "no stop line"
refused=$(sed -n 's/.* \([0-9]*\) registrations refused.*/\1/p' "$work/out.log")
[ "$refused" = 2 ] || fail "registrations refused: $refused, not 2"
grep -q '^ListIntervalMs=60000' "$work/quorvinServer.ini" || fail "ListIntervalMs not kept in the configuration"
echo "PASS"
