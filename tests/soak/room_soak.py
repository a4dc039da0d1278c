"""The two parts of tests/soak/room_soak.sh (see there). Everything runs on
127.0.x.y addresses of this machine and stops by itself."""
import os, random, re, select, socket, subprocess, sys, time

ANSI = re.compile(r"\x1b\[[0-9;]*m")


def rss_kb(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        return None
    return None


def udp_rcvbuf_errors():
    """The machine's count of datagrams dropped for a full receive buffer."""
    with open("/proc/net/snmp") as f:
        rows = [l.split() for l in f if l.startswith("Udp:")]
    return int(rows[1][rows[0].index("RcvbufErrors")])


def text_of(path):
    with open(path, "rb") as f:
        return ANSI.sub("", f.read().decode("utf-8", "replace"))


def wait_until(pred, secs, step=0.1):
    end = time.time() + secs
    while time.time() < end:
        v = pred()
        if v:
            return v
        time.sleep(step)
    return pred()


class Client:
    def __init__(self, bin_dir, work, i):
        self.i = i
        self.ip = "127.0.5.%d" % (i + 1)
        self.name = "s%02d" % i
        self.dir = os.path.join(work, self.name)
        os.makedirs(self.dir)
        with open(os.path.join(self.dir, "quorvin.ini"), "w", newline="") as f:
            f.write("[Option]\r\nIP=%s\r\nTCP_Port=58213\r\nTCP_PortFile=58214\r\n"
                    "ServerIp=0.0.0.0\r\nServerPort=58215\r\n" % self.ip)
        self.out = os.path.join(self.dir, "out")
        env = dict(os.environ, QUORVIN_DATA_DIR=self.dir)
        self.proc = subprocess.Popen(
            [os.path.join(bin_dir, "quorvin-cli"), "--name", self.name, "--trip-key",
             "soakkey%02dq" % i, "--yes"],
            stdin=subprocess.PIPE, stdout=open(self.out, "wb"), stderr=subprocess.STDOUT, env=env)
        self.room = None

    def say(self, line):
        self.proc.stdin.write((line + "\n").encode("utf-8"))
        self.proc.stdin.flush()

    def text(self):
        return text_of(self.out)

    def ask(self, cmd, secs=10):
        """The lines printed in answer to cmd (up to the answer of /whoami)."""
        before = self.text()
        n = before.count("[名前] ")
        self.say(cmd)
        self.say("/whoami")
        t = wait_until(lambda: self.text() if self.text().count("[名前] ") > n else None, secs)
        if not t:
            return ""
        rest = t[len(before):]
        return rest.split("[名前] ")[0]


def room_part(bin_dir, work, minutes, lines, nclients):
    duration = minutes * 60.0
    os.makedirs(work)
    print("== room: %d clients, %d lines over %.1f minutes" % (nclients, lines, minutes), flush=True)
    cs = [Client(bin_dir, work, i) for i in range(nclients)]
    failures = []
    try:
        for c in cs:
            if not wait_until(lambda: "[名前]" in c.text(), 60):
                raise SystemExit("FAIL: %s did not enter" % c.name)
        host = cs[0]
        host.say("/create max=%d soakroom" % nclients)
        if not wait_until(lambda: re.search(r"ルーム [0-9]+ を作成しました", host.text()), 10):
            raise SystemExit("FAIL: the room was not created")
        for c in cs:
            if c is not host:
                start = len(c.text())
                c.say("/searchip %s" % host.ip)
                row = None
                for _ in range(60):
                    c.say("/found")
                    time.sleep(0.3)
                    m = re.findall(r"^\[検索\] ([0-9]+): soakroom  ", c.text()[start:], re.M)
                    if m:
                        row = m[-1]
                        break
                if row is None:
                    raise SystemExit("FAIL: %s did not find the room" % c.name)
                c.say("/enter %s" % row)
                want = "人数: %d/%d人" % (c.i + 1, nclients)
                if not wait_until(lambda: want in c.text(), 30):
                    raise SystemExit("FAIL: %s did not enter the room (%s)" % (c.name, want))
            m = re.findall(r"^#([0-9]+) soakroom ", c.ask("/rooms"), re.M)
            if not m:
                raise SystemExit("FAIL: %s does not list the room" % c.name)
            c.room = m[-1]
        full = "%d/%d" % (nclients, nclients)

        def all_full():
            for c in cs:
                m = re.findall(r"^#%s .*  ([0-9]+/[0-9]+)人" % c.room, c.ask("/rooms"), re.M)
                if not m or m[-1] != full:
                    return False
            return True
        if not wait_until(all_full, 60, 1):
            failures.append("not every client counts %s members" % full)
        print("   all %d clients in the room" % nclients, flush=True)

        pids = [c.proc.pid for c in cs]
        samples = [[] for _ in cs]

        def sample():
            for k, pid in enumerate(pids):
                v = rss_kb(pid)
                if v is not None:
                    samples[k].append(v)
        sample()
        sent = [0] * nclients
        t0 = time.time()
        next_sample = t0 + 10
        for k in range(lines):
            due = t0 + k * duration / lines
            now = time.time()
            if due > now:
                time.sleep(due - now)
            s = k % nclients
            cs[s].say("/say %s soak %02d %06d" % (cs[s].room, s, sent[s]))
            sent[s] += 1
            if time.time() >= next_sample:
                sample()
                next_sample += 10
        print("   %d lines said in %.0f s" % (lines, time.time() - t0), flush=True)
        pat = re.compile(r"\] s([0-9]{2}) : soak ([0-9]{2}) ([0-9]{6})$", re.M)
        expected = {c.i: lines - sent[c.i] for c in cs}

        def all_arrived():
            return all(len(pat.findall(c.text())) - sent[c.i] >= expected[c.i] for c in cs)
        # Lines said to oneself print too; arrival ends when every client has
        # at least everything the others said.
        wait_until(all_arrived, 180, 1)
        sample()
        missing = dup = disorder = received = 0
        for c in cs:
            seqs = {}
            for who, sender, seq in pat.findall(c.text()):
                if int(sender) == c.i:
                    continue
                seqs.setdefault(int(sender), []).append(int(seq))
            for s in range(nclients):
                if s == c.i:
                    continue
                got = seqs.get(s, [])
                received += len(got)
                missing += len(set(range(sent[s])) - set(got))
                dup += len(got) - len(set(got))
                disorder += sum(1 for a, b in zip(got, got[1:]) if b <= a)
        print("   deliveries: %d received of %d expected; missing %d, duplicates %d, out of order %d"
              % (received, sum(sent) * (nclients - 1), missing, dup, disorder))
        if missing or dup or disorder:
            failures.append("lines lost, doubled or reordered")
        grow = []
        for c, smp in zip(cs, samples):
            if smp:
                grow.append((smp[-1] - smp[0], c.name, smp[0], smp[-1], max(smp)))
        grow.sort(reverse=True)
        firsts = [g[2] for g in grow]
        lasts = [g[3] for g in grow]
        print("   VmRSS (kB) per client over %d samples: first %d..%d, last %d..%d, max %d; "
              "largest growth %s %+d kB" % (len(samples[0]), min(firsts), max(firsts), min(lasts),
                                            max(lasts), max(g[4] for g in grow), grow[0][1], grow[0][0]))
        for g in grow[:3]:
            print("     %s: first %d, last %d, max %d" % (g[1], g[2], g[3], g[4]))
        if grow[0][0] > max(8192, grow[0][2] // 5):
            failures.append("a client's memory grew by %d kB" % grow[0][0])
    finally:
        for c in cs:
            try:
                c.say("/quit")
                c.proc.stdin.close()
            except OSError:
                pass
        for c in cs:
            try:
                c.proc.wait(10)
            except subprocess.TimeoutExpired:
                c.proc.kill()
                c.proc.wait()
    for f in failures:
        print("FAIL: room: " + f)
    print("room: %s" % ("PASS" if not failures else "FAIL"), flush=True)
    return not failures


REREGISTER_SECS = 60


def server_part(bin_dir, work, minutes, regs):
    duration = minutes * 60.0
    os.makedirs(work)
    interval = 5
    port = 30000 + os.getpid() % 20000
    ip = "127.0.0.90"
    with open(os.path.join(work, "quorvinServer.ini"), "w", newline="") as f:
        f.write("[Option]\r\nListIntervalMs=1\r\nListBurst=1000\r\nMaxClientsPerAddress=1000\r\n")
    log = os.path.join(work, "log")
    print("== server: %d registrations, probes every %d s, %.1f minutes" % (regs, interval, minutes),
          flush=True)
    proc = subprocess.Popen([os.path.join(bin_dir, "quorvin-server"), "-a", ip, "-p", str(port),
                             "--probe-interval", str(interval)], cwd=work,
                            stdout=open(log, "wb"), stderr=subprocess.STDOUT)
    failures = []
    socks = []
    try:
        if not wait_until(lambda: "serving on" in text_of(log), 10):
            raise SystemExit("FAIL: the daemon did not start")
        ep = select.epoll()
        fdmap = {}
        for i in range(regs):
            s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            s.bind(("127.0.6.%d" % (1 + i // 100), 41000 + i % 100))
            s.setblocking(False)
            socks.append(s)
            fdmap[s.fileno()] = i
            ep.register(s.fileno(), select.EPOLLIN)
        lister = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        lister.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 16 << 20)
        lister.bind(("127.0.7.1", 0))
        lister.setblocking(False)
        ep.register(lister.fileno(), select.EPOLLIN)
        silent = lambda i: i % 10 == 0
        probes = [0] * regs
        rounds_log = re.compile(r"probe round: ([0-9]+) probed, ([0-9]+) removed, ([0-9]+) registered")
        reg_log = re.compile(r"\(([0-9]+) registered\)")
        dest = (ip, port)

        # As a real client, each answering one registers again every 60 s
        # (the server keeps the first registration); the clients' turns are
        # spread evenly over the minute. A silent client stands for one that
        # is gone and sends nothing.
        rereg = {"t0": None, "sent": 0, "count": 0}

        def reregister():
            if rereg["t0"] is None:
                return
            due = int((time.time() - rereg["t0"]) / REREGISTER_SECS * regs)
            while rereg["sent"] < due:
                i = rereg["sent"] % regs
                rereg["sent"] += 1
                if not silent(i):
                    socks[i].sendto(b"22\nT%09d\nc%d\n58213\n" % (i, i), dest)
                    rereg["count"] += 1

        def pump(secs):
            end = time.time() + secs
            while True:
                reregister()
                left = end - time.time()
                if left <= 0:
                    return
                for fd, _ in ep.poll(min(left, 0.05)):
                    if fd == lister.fileno():
                        while True:
                            try:
                                d = lister.recv(2048)
                            except BlockingIOError:
                                break
                            if d[:2] == b"24":
                                list_answers[-1] += 1
                        continue
                    i = fdmap[fd]
                    s = socks[i]
                    while True:
                        try:
                            d = s.recv(2048)
                        except BlockingIOError:
                            break
                        if d[:2] == b"23":
                            probes[i] += 1
                            if not silent(i):
                                for _ in range(3):  # as a client answers
                                    s.sendto(b"25", dest)

        list_answers = [0]
        for attempt in range(5):
            for i, s in enumerate(socks):
                if probes[i] == 0:
                    s.sendto(b"22\nT%09d\nc%d\n58213\n" % (i, i), dest)
                if i % 200 == 199:
                    pump(0.01)
            pump(2)
            counts = [int(x) for x in reg_log.findall(text_of(log))]
            if counts and max(counts) >= regs:
                break
        registered = max([int(x) for x in reg_log.findall(text_of(log))] or [0])
        print("   %d registered (%d registration passes)" % (registered, attempt + 1), flush=True)
        if registered < regs:
            failures.append("only %d of %d registered" % (registered, regs))
        rounds_before = len(rounds_log.findall(text_of(log)))

        rss = []
        lists = []
        drops0 = udp_rcvbuf_errors()
        t0 = time.time()
        rereg["t0"] = t0
        next_list = t0
        while time.time() - t0 < duration:
            v = rss_kb(proc.pid)
            if v is not None:
                rss.append(v)
            if time.time() >= next_list and time.time() - t0 < duration - 15:
                if lists:
                    lists[-1] = list_answers[-1]
                list_answers.append(0)
                lister.sendto(b"26", dest)
                lists.append(None)
                next_list += 30
            pump(5)
        pump(3)
        if lists:
            lists[-1] = list_answers[-1]
        alive = proc.poll() is None
        drops = udp_rcvbuf_errors() - drops0
        rounds = rounds_log.findall(text_of(log))
        after = rounds[rounds_before:]
        final_count = int(rounds[-1][2]) if rounds else -1
        answering = [probes[i] for i in range(regs) if not silent(i)]
        quiet = [probes[i] for i in range(regs) if silent(i)]
        print("   %d probe rounds while soaking; registered after the last: %d (answering clients %d)"
              % (len(after), final_count, len(answering)))
        print("   probes received: answering clients %d..%d, silent clients %d..%d"
              % (min(answering), max(answering), min(quiet), max(quiet)))
        print("   registrations sent again while soaking (every %d s per answering client): %d"
              % (REREGISTER_SECS, rereg["count"]))
        print("   datagrams dropped on this machine for a full receive buffer while soaking: %d"
              % drops)
        print("   list answers per request (every 30 s): %s" % lists)
        print("   daemon VmRSS (kB) over %d samples: first %d, last %d, max %d; %s at the end"
              % (len(rss), rss[0], rss[-1], max(rss), "running" if alive else "NOT running"))
        if not alive:
            failures.append("the daemon stopped")
        if final_count != len(answering):
            failures.append("%d registered after the last round, not the %d that answer"
                            % (final_count, len(answering)))
        if max(quiet) > 1:
            failures.append("a silent client was probed more than once")
        if len(after) >= 2 and min(answering) < len(after) - 1:
            failures.append("an answering client missed probes")
        if not lists or any(x != len(answering) for x in lists[1:]):
            failures.append("list requests were not answered with the whole list")
        if rss and rss[-1] - rss[len(rss) // 4] > max(8192, rss[len(rss) // 4] // 5):
            failures.append("the daemon's memory kept growing")
    finally:
        for s in socks:
            s.close()
        proc.terminate()
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
    for f in failures:
        print("FAIL: server: " + f)
    print("server: %s" % ("PASS" if not failures else "FAIL"), flush=True)
    return not failures


if __name__ == "__main__":
    what, bin_dir, work = sys.argv[1], sys.argv[2], sys.argv[3]
    minutes = float(sys.argv[4])
    if what == "room":
        ok = room_part(bin_dir, work, minutes, int(sys.argv[5]), int(sys.argv[6]))
    else:
        ok = server_part(bin_dir, work, minutes, int(sys.argv[5]))
    sys.exit(0 if ok else 1)
