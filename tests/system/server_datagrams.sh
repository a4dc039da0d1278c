#!/usr/bin/env bash
# The rendezvous daemon on loopback, datagram by datagram: test clients are
# UDP sockets on other 127.0.0.x addresses. Usage: server_datagrams.sh BINDIR
set -u
bin=${1:?usage: $0 BINDIR}
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

port=$(( 20000 + ($$ % 20000) ))
mkdir -p "$work/a" "$work/b"
# A answers every list request: the table below asks after every step (the
# per-address limit has its own test, server_limits.sh).
printf '[Option]\r\nListIntervalMs=1\r\n' > "$work/a/quorvinServer.ini"
# A: the datagram table (probes far away). B: probes every second.
( cd "$work/a" && exec timeout 60 "$bin/quorvin-server" -a 127.0.0.61 -p "$port" >out.log 2>err.log ) &
pids+=($!)
( cd "$work/b" && exec timeout 60 "$bin/quorvin-server" -a 127.0.0.62 -p "$port" --probe-interval 1 >out.log 2>err.log ) &
pids+=($!)
sleep 0.5

timeout 50 python3 - "$port" <<'PY'
import socket, sys, time
port = int(sys.argv[1])
A = ("127.0.0.61", port)
B = ("127.0.0.62", port)
fails = []

def sock(ip, p=0):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((ip, p))
    return s

def drain(s, wait=0.3):
    got = []
    end = time.time() + wait
    while True:
        left = end - time.time()
        if left <= 0:
            return got
        s.settimeout(left)
        try:
            got.append(s.recvfrom(4096)[0])
        except socket.timeout:
            return got

def listing(server=A):
    s = sock("127.0.0.99")
    s.sendto(b"26", server)
    out = [d.decode("cp932") for d in drain(s)]
    s.close()
    return out

def check(what, cond, detail=""):
    print(("ok   " if cond else "FAIL ") + what + ("" if cond else "  " + repr(detail)))
    if not cond:
        fails.append(what)

def reg(s, trip, name, tcp="58213", server=A):
    s.sendto(("22\n%s\n%s\n%s\n" % (trip, name, tcp)).encode("cp932"), server)

# An empty registry answers a list request with nothing.
check("26 with an empty registry sends nothing", listing() == [], listing())

c1 = sock("127.0.0.71")
c1b = sock("127.0.0.71")
c2 = sock("127.0.0.72")
c3 = sock("127.0.0.73")
p1, p1b = c1.getsockname()[1], c1b.getsockname()[1]

cases = [
    ("first registration", lambda: reg(c1, "AAAAAAAAAA", "たろう"),
     ["24\n127.0.0.71\n%d\n" % p1]),
    ("duplicate 22 from the same address and port changes nothing",
     lambda: reg(c1, "ZZZZZZZZZZ", "じろう", "1"),
     ["24\n127.0.0.71\n%d\n" % p1]),
    ("the same client from another port is a second entry",
     lambda: reg(c1b, "AAAAAAAAAA", "たろう"),
     ["24\n127.0.0.71\n%d\n" % p1b, "24\n127.0.0.71\n%d\n" % p1]),
    ("25 from an unknown sender changes nothing",
     lambda: c2.sendto(b"25", A),
     ["24\n127.0.0.71\n%d\n" % p1b, "24\n127.0.0.71\n%d\n" % p1]),
    ("a datagram over 1500 bytes is dropped",
     lambda: c2.sendto(("22\nBBBBBBBBBB\nbig\n58213\n" + "x" * 1600).encode(), A),
     ["24\n127.0.0.71\n%d\n" % p1b, "24\n127.0.0.71\n%d\n" % p1]),
    ("a 22 missing its port is ignored",
     lambda: c2.sendto(b"22\nBBBBBBBBBB\nshort\n", A),
     ["24\n127.0.0.71\n%d\n" % p1b, "24\n127.0.0.71\n%d\n" % p1]),
    ("unknown kinds are ignored",
     lambda: c2.sendto(b"99\nBBBBBBBBBB\nx\n58213\n", A),
     ["24\n127.0.0.71\n%d\n" % p1b, "24\n127.0.0.71\n%d\n" % p1]),
    ("more clients, newest first",
     lambda: (reg(c2, "BBBBBBBBBB", "b"), time.sleep(0.05), reg(c3, "CCCCCCCCCC", "c")),
     ["24\n127.0.0.73\n%d\n" % c3.getsockname()[1], "24\n127.0.0.72\n%d\n" % c2.getsockname()[1],
      "24\n127.0.0.71\n%d\n" % p1b, "24\n127.0.0.71\n%d\n" % p1]),
]
for what, act, expect in cases:
    act()
    time.sleep(0.1)
    got = listing()
    check(what, got == expect, got)
for s in (c1, c1b, c2, c3):
    drain(s, 0.1)

# Relay: the client at 127.0.0.71 announces itself; both of its entries are
# skipped, every other entry gets three "35".
c1.sendto("27\nAAAAAAAAAA\n127.0.0.71\n58213\nたろう\n".encode("cp932"), A)
time.sleep(0.3)
r1, r1b, r2, r3 = drain(c1, 0.1), drain(c1b, 0.1), drain(c2, 0.1), drain(c3, 0.1)
want = "35\nAAAAAAAAAA\n127.0.0.71\n58213\nたろう\n".encode("cp932")
check("27 is not echoed to the address named in it", r1 == [] and r1b == [], (r1, r1b))
check("every other entry gets three 35", r2 == [want] * 3 and r3 == [want] * 3, (r2, r3))

# A forged address field does not spare the real sender, and the relay names
# the real source.
c2.sendto(b"27\nBBBBBBBBBB\n203.0.113.9\n58213\nb\n", A)
time.sleep(0.3)
r1, r2, r3 = drain(c1, 0.1), drain(c2, 0.1), drain(c3, 0.1)
real = b"35\nBBBBBBBBBB\n127.0.0.72\n58213\nb\n"
check("a forged address field is not relayed", r1 == [real] * 3 and r3 == [real] * 3 and r2 == [],
      (r1, r2, r3))

# Probe rounds on B (every second): the silent client is probed once and
# removed at the next round; the one that answers stays.
quiet = sock("127.0.0.81")
talker = sock("127.0.0.82")
reg(quiet, "QQQQQQQQQQ", "quiet", server=B)
reg(talker, "TTTTTTTTTT", "talker", server=B)
probes_quiet = 0
end = time.time() + 3.6
talker.setblocking(False)
while time.time() < end:
    for d in drain(quiet, 0.05):
        if d == b"23":
            probes_quiet += 1
    try:
        while True:
            d = talker.recv(100)
            if d == b"23":
                for _ in range(3):
                    talker.sendto(b"25", B)
    except BlockingIOError:
        pass
got = listing(B)
check("a silent client gets exactly one 23", probes_quiet == 1, probes_quiet)
check("and is gone after the second round while the answering one stays",
      got == ["24\n127.0.0.82\n%d\n" % talker.getsockname()[1]], got)
sys.exit(1 if fails else 0)
PY
rc=$?

# Clean stop on SIGTERM: configuration written, nothing reported as an error.
for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null; done
for p in "${pids[@]}"; do wait "$p"; s=$?; [ $s -eq 0 ] || { echo "FAIL daemon exit $s"; rc=1; }; done
pids=()
for d in a b; do
  grep -q '^ServerPort=58215' "$work/$d/quorvinServer.ini" || { echo "FAIL $d: configuration not written"; rc=1; }
  grep -q 'stopped' "$work/$d/out.log" || { echo "FAIL $d: no stop line"; rc=1; }
  if [ -s "$work/$d/err.log" ]; then echo "FAIL $d: errors reported:"; cat "$work/$d/err.log"; rc=1; fi
done
grep -q 'removed 127.0.0.81' "$work/b/out.log" || { echo "FAIL removal not logged"; rc=1; }
grep -q 'relayed presence from 127.0.0.71' "$work/a/out.log" || { echo "FAIL relay not logged"; rc=1; }
[ $rc -eq 0 ] && echo "server datagrams: all passed"
exit $rc
