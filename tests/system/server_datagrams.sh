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
for tool in python3 timeout; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
mkdir -p "$work/a" "$work/b"
# Both answer every list request: the steps below ask after every step, and
# twice (the per-address limit has its own test, server_limits.sh).
for d in a b; do
  printf '[Option]\r\nListIntervalMs=1\r\nListBurst=1000\r\n' > "$work/$d/quorvinServer.ini"
done
# A: the datagram table (probes far away). B: probes every second.
( cd "$work/a" && exec timeout 60 "$bin/quorvin-server" -a 127.0.0.61 -p "$port" >out.log 2>err.log ) &
pids+=($!)
( cd "$work/b" && exec timeout 60 "$bin/quorvin-server" -a 127.0.0.62 -p "$port" --probe-interval 1 >out.log 2>err.log ) &
pids+=($!)
# Each daemon says when it serves (its log is written line by line).
for d in a b; do
  for _ in $(seq 100); do grep -q '^.* serving on ' "$work/$d/out.log" 2>/dev/null && break; sleep 0.1; done
  grep -q ' serving on ' "$work/$d/out.log" || { echo "FAIL daemon $d did not start"; cat "$work/$d/"*.log; exit 1; }
done

timeout 50 python3 - "$port" "$work/b/out.log" <<'PY'
import re, socket, sys, time
port = int(sys.argv[1])
log_b = sys.argv[2]
A = ("127.0.0.61", port)
B = ("127.0.0.62", port)
fails = []

# The test clients' addresses and ports are the test's own choice, so every
# expected "24" is written from them, not from what a socket reports.
def sock(ip, p=0):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((ip, p))
    return s

def receive(s, want, secs=3.0, until=None):
    """Datagrams for s until `want` have come (or `until` says the last one
    is the end), bounded by secs."""
    got = []
    end = time.time() + secs
    while len(got) < want:
        left = end - time.time()
        if left <= 0:
            break
        s.settimeout(left)
        try:
            got.append(s.recvfrom(4096)[0])
        except socket.timeout:
            break
        if until and until(got):
            break
    return got

def is_list(d):
    return d.startswith(b"24\n")

def barrier(s, server, entries):
    """Sends a "26" from s and returns what s received before its answers.
    The server handles datagrams one at a time, so whatever it sent to s
    before answering the "26" is queued ahead of the answers; `entries`, the
    number of registered clients, says when all of them have come."""
    s.sendto(b"26", server)
    got = receive(s, 10000, until=lambda g: sum(map(is_list, g)) >= entries)
    if sum(map(is_list, got)) < entries:
        check("the list request after the step is answered", False, got)
    return [d for d in got if not is_list(d)]

def listing(expect, server=A, s=None):
    """The answers to two "26" from one socket: the second round shows that
    the first one is complete (an extra or missing answer shifts it)."""
    own = s is None
    if own:
        s = sock("127.0.0.99")
    s.sendto(b"26", server)
    s.sendto(b"26", server)
    got = [d.decode("cp932") for d in receive(s, 2 * len(expect))]
    if own:
        s.close()
    return got

def check(what, cond, detail=""):
    print(("ok   " if cond else "FAIL ") + what + ("" if cond else "  " + repr(detail)))
    if not cond:
        fails.append(what)

def reg(s, trip, name, tcp="58213", server=A):
    s.sendto(("22\n%s\n%s\n%s\n" % (trip, name, tcp)).encode("cp932"), server)

def entry(ip, p):
    return "24\n%s\n%d\n" % (ip, p)

P1, P1B, P2, P3 = port + 1, port + 2, port + 3, port + 4
c1 = sock("127.0.0.71", P1)
c1b = sock("127.0.0.71", P1B)
c2 = sock("127.0.0.72", P2)
c3 = sock("127.0.0.73", P3)

# An empty registry answers a list request with nothing: anything it sent
# would come ahead of the answers to the requests after the first
# registration, from the same socket.
first = sock("127.0.0.99")
first.sendto(b"26", A)

two = [entry("127.0.0.71", P1B), entry("127.0.0.71", P1)]
cases = [
    ("first registration", lambda: reg(c1, "AAAAAAAAAA", "たろう"),
     [entry("127.0.0.71", P1)]),
    ("duplicate 22 from the same address and port changes nothing",
     lambda: reg(c1, "ZZZZZZZZZZ", "じろう", "1"),
     [entry("127.0.0.71", P1)]),
    ("the same client from another port is a second entry",
     lambda: reg(c1b, "AAAAAAAAAA", "たろう"), two),
    ("25 from an unknown sender changes nothing",
     lambda: c2.sendto(b"25", A), two),
    ("a datagram over 1500 bytes is dropped",
     lambda: c2.sendto(("22\nBBBBBBBBBB\nbig\n58213\n" + "x" * 1600).encode(), A), two),
    ("a 22 missing its port is ignored",
     lambda: c2.sendto(b"22\nBBBBBBBBBB\nshort\n", A), two),
    ("unknown kinds are ignored",
     lambda: c2.sendto(b"99\nBBBBBBBBBB\nx\n58213\n", A), two),
    ("more clients, newest first",
     lambda: (reg(c2, "BBBBBBBBBB", "b"), reg(c3, "CCCCCCCCCC", "c")),
     [entry("127.0.0.73", P3), entry("127.0.0.72", P2)] + two),
]
for i, (what, act, expect) in enumerate(cases):
    act()
    # The list request goes out after the datagram of the step, so the
    # server has handled that one when it answers.
    got = listing(expect, s=first if i == 0 else None)
    if i == 0:
        check("26 with an empty registry sends nothing", got == expect * 2, got)
        first.close()
    check(what, got == expect * 2, got)
four = cases[-1][2]

# Relay: the client at 127.0.0.71 announces itself; both of its entries are
# skipped, every other entry gets three "35".
c1.sendto("27\nAAAAAAAAAA\n127.0.0.71\n58213\nたろう\n".encode("cp932"), A)
want = "35\nAAAAAAAAAA\n127.0.0.71\n58213\nたろう\n".encode("cp932")
r2, r3 = receive(c2, 3), receive(c3, 3)
r1, r1b = barrier(c1, A, 4), barrier(c1b, A, 4)
r2 += barrier(c2, A, 4)
r3 += barrier(c3, A, 4)
check("27 is not echoed to the address named in it", r1 == [] and r1b == [], (r1, r1b))
check("every other entry gets three 35", r2 == [want] * 3 and r3 == [want] * 3, (r2, r3))

# A forged address field does not spare the real sender, and the relay names
# the real source.
c2.sendto(b"27\nBBBBBBBBBB\n203.0.113.9\n58213\nb\n", A)
real = b"35\nBBBBBBBBBB\n127.0.0.72\n58213\nb\n"
r = {}
for name, s in (("c1", c1), ("c1b", c1b), ("c3", c3)):
    r[name] = receive(s, 3)
r["c2"] = []
for name, s in (("c1", c1), ("c1b", c1b), ("c2", c2), ("c3", c3)):
    r[name] += barrier(s, A, 4)
check("a forged address field is not relayed, nor sent back to the real sender",
      r["c2"] == [] and all(r[n] == [real] * 3 for n in ("c1", "c1b", "c3")), r)

# Probe rounds on B (every second): the silent client is probed once and
# removed at the next round; the one that answers stays. The daemon logs the
# removal and then the end of that round.
quiet = sock("127.0.0.81", port + 5)
talker = sock("127.0.0.82", port + 6)
reg(quiet, "QQQQQQQQQQ", "quiet", server=B)
reg(talker, "TTTTTTTTTT", "talker", server=B)
talker.setblocking(False)

def answer_probes():
    try:
        while True:
            if talker.recv(100) == b"23":
                for _ in range(3):
                    talker.sendto(b"25", B)
    except BlockingIOError:
        pass

def round_after_removal():
    with open(log_b, encoding="utf-8", errors="replace") as f:
        text = f.read()
    at = text.find("removed 127.0.0.81:%d " % (port + 5))
    return at >= 0 and re.search(r"probe round: ", text[at:]) is not None

end = time.time() + 15
while time.time() < end and not round_after_removal():
    answer_probes()
    time.sleep(0.05)
answer_probes()
check("the silent client is removed at a probe round", round_after_removal())
talker.setblocking(True)
probes_quiet = [d for d in barrier(quiet, B, 1) if d == b"23"]
check("a silent client gets exactly one 23", len(probes_quiet) == 1, probes_quiet)
got = listing([entry("127.0.0.82", port + 6)], server=B)
check("and is gone after the second round while the answering one stays",
      got == [entry("127.0.0.82", port + 6)] * 2, got)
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
