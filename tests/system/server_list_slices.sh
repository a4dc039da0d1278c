#!/usr/bin/env bash
# The rendezvous daemon answering a list request with 10,000 "24" datagrams
# keeps reading its socket: registrations sent while the answer goes out are
# all taken, and the answer is the whole registry as it was when it began.
# On loopback only. Usage: server_list_slices.sh BINDIR
set -u
bin=$(cd "${1:?usage: $0 BINDIR}" && pwd)
command -v python3 >/dev/null || { echo "SKIP: python3 is not installed"; exit 77; }
work=$(mktemp -d)
spid=
cleanup() {
    [ -n "$spid" ] && kill -TERM "$spid" 2>/dev/null && wait "$spid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; tail -5 "$work/out.log"; cat "$work/err.log" 2>/dev/null; exit 1; }

port=$(( 20000 + ($$ % 20000) ))
printf '[Option]\r\nListIntervalMs=1\r\nListBurst=1000\r\nMaxClientsPerAddress=1000\r\n' > "$work/quorvinServer.ini"
( cd "$work" && exec timeout 120 "$bin/quorvin-server" -a 127.0.0.43 -p "$port" >out.log 2>err.log ) &
spid=$!
for _ in $(seq 100); do grep -q 'serving on' "$work/out.log" 2>/dev/null && break; sleep 0.1; done
grep -q 'serving on' "$work/out.log" || fail "the server did not start"

timeout 100 python3 - "$port" "$work/out.log" <<'PY'

import re, socket, sys, time
server = ("127.0.0.43", int(sys.argv[1]))
log_path = sys.argv[2]
REGS, BURST = 10000, 1000
reg_re = re.compile(rb"registered ([0-9.]+):([0-9]+) ")
seen = set()
log_at = 0

def read_log():
    """Adds the registrations the daemon logged since the last call."""
    global log_at
    with open(log_path, "rb") as f:
        f.seek(log_at)
        data = f.read()
    end = data.rfind(b"\n") + 1  # a line still being written waits
    log_at += end
    for ip, p in reg_re.findall(data[:end]):
        seen.add((ip.decode(), int(p)))

def register(ep):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(ep)
    s.sendto(b"22\nTRIPTRIPTR\nsoak\n58213\n", server)
    s.close()

def wait_seen(eps, secs):
    end = time.time() + secs
    while time.time() < end:
        read_log()
        if all(ep in seen for ep in eps):
            return True
        time.sleep(0.05)
    return False

# The listing socket must hold the whole answer (10,000 datagrams arrive
# faster than this script reads them): 16 MB of receive buffer. As root the
# buffer is forced past net.core.rmem_max (SO_RCVBUFFORCE); without that
# privilege the system's maximum may be too small, and the test cannot run.
lister = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
try:
    lister.setsockopt(socket.SOL_SOCKET, getattr(socket, "SO_RCVBUFFORCE", 33), 16 << 20)
except PermissionError:
    lister.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 16 << 20)
have = lister.getsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF)
if have < 4 << 20:
    print("SKIP: the listing socket gets only %d bytes of receive buffer (net.core.rmem_max; "
          "as root the test forces it)" % have)
    sys.exit(77)
lister.bind(("127.0.0.44", 0))
lister.settimeout(0.5)

# 10,000 clients, 100 at a time, each batch taken before the next is sent.
first = [("127.0.9.%d" % (1 + i // 100), 43000 + i % 100) for i in range(REGS)]
for b in range(0, REGS, 100):
    batch = first[b:b + 100]
    for attempt in range(3):
        for ep in batch:
            if ep not in seen:
                register(ep)
        if wait_seen(batch, 5):
            break
    else:
        print("FAIL setting up: a batch of registrations was not taken")
        sys.exit(1)
print("ok   %d clients registered" % REGS)

# The list request, then at once a burst of new clients: they reach the
# daemon while it sends the answer.
burst = [("127.0.10.%d" % (1 + i // 100), 44000 + i % 100) for i in range(BURST)]
lister.sendto(b"26", server)
for ep in burst:
    register(ep)

answers = []
end = time.time() + 30
while len(answers) < REGS and time.time() < end:
    try:
        answers.append(lister.recv(2048))
    except socket.timeout:
        pass
fails = []
taken = wait_seen(burst, 10)
missing = sum(ep not in seen for ep in burst)
print(("ok   " if taken else "FAIL ") + "registrations sent during the answer: %d of %d taken"
      % (BURST - missing, BURST))
if not taken:
    fails.append("burst")
# Whatever came after the 10,000 (nothing should) is read too.
lister.settimeout(0.3)
try:
    while True:
        answers.append(lister.recv(2048))
except socket.timeout:
    pass
got = set()
bad = 0
for a in answers:
    m = re.fullmatch(rb"24\n([0-9.]+)\n([0-9]+)\n", a)
    if m:
        got.add((m.group(1).decode(), int(m.group(2))))
    else:
        bad += 1
whole = len(answers) == REGS and bad == 0 and got == set(first)
print(("ok   " if whole else "FAIL ") + "the answer: %d datagrams, %d distinct clients of the %d "
      "registered before it, %d malformed" % (len(answers), len(got & set(first)), REGS, bad))
if not whole:
    fails.append("answer")
sys.exit(1 if fails else 0)
PY
rc=$?
[ "$rc" -eq 77 ] && exit 77
[ "$rc" -eq 0 ] || fail "list answer checks failed"
kill -TERM "$spid"
wait "$spid"
rc=$?
spid=
[ "$rc" -eq 0 ] || fail "the server ended with $rc"
echo "PASS"
