// A room of many members, all console clients on this machine (one loopback
// address each): how long the last joiner takes from its "43" to its last
// "14", and how long one chat line takes to reach every other member. The
// machine's plain TCP connect and round-trip times are measured in the same
// run as the reference, and so is the floor of the join: one program doing,
// one after another on the members' addresses, the connects, RSA-1024
// operations and round trips the last joiner needs ("floor_ms"; the join
// against it is "join_over_floor").
//
// Texts matched in the clients' output are UTF-8 (u8 literals).
// QUORVIN_BENCH_MEMBERS (default 100) sets the room size; the clients are the
// quorvin-cli next to this program.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

std::string SelfDir() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    buf[n] = 0;
    std::string p = buf;
    return p.substr(0, p.rfind('/'));
}

struct Client {
    std::string dir, ip;
    pid_t pid = -1;
    int in = -1;
    size_t readPos = 0;

    bool Start(const std::string& cli, const std::string& root, int index, const std::string& name) {
        ip = "127.0.1." + std::to_string(index + 1);
        dir = root + "/c" + std::to_string(index);
        mkdir(dir.c_str(), 0700);
        std::ofstream ini(dir + "/quorvin.ini");
        ini << "[Option]\r\nIP=" << ip << "\r\nTCP_Port=58213\r\nTCP_PortFile=58214\r\n"
            << "ServerIp=0.0.0.0\r\nServerPort=58215\r\n";
        ini.close();
        int fds[2];
        if (pipe(fds) != 0) return false;
        pid = fork();
        if (pid == 0) {
            dup2(fds[0], 0);
            int out = open((dir + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(out, 1);
            dup2(out, 2);
            close(fds[1]);
            setenv("QUORVIN_DATA_DIR", dir.c_str(), 1);
            std::string key = "benchkey" + std::to_string(index);
            execl(cli.c_str(), cli.c_str(), "--name", name.c_str(), "--trip-key", key.c_str(),
                  "--yes", (char*)nullptr);
            _exit(127);
        }
        close(fds[0]);
        in = fds[1];
        return pid > 0;
    }
    void Say(const std::string& line) {
        std::string l = line + "\n";
        if (write(in, l.data(), l.size()) < 0) {
        }
    }
    std::string Output() const {
        std::ifstream f(dir + "/out");
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    // Waits until the output holds `what`; false after `ms`.
    bool WaitFor(const std::string& what, int ms) const {
        auto t = Clock::now();
        while (MsSince(t) < ms) {
            if (Output().find(what) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
    void Stop() {
        if (in >= 0) close(in);
        in = -1;
        if (pid > 0) {
            kill(pid, SIGTERM);
            int st;
            for (int i = 0; i < 100 && waitpid(pid, &st, WNOHANG) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            kill(pid, SIGKILL);
            waitpid(pid, &st, 0);
        }
        pid = -1;
    }
};

// The row number of `room` in a client's found list, or -1.
int FoundRow(Client& c, const std::string& room) {
    std::string out = c.Output();
    std::string key = ": " + room + "  ";
    size_t at = out.rfind(key);
    if (at == std::string::npos) return -1;
    size_t line = out.rfind('\n', at);
    line = line == std::string::npos ? 0 : line + 1;
    const char* tag = u8"[検索] ";  // the console writes UTF-8
    if (out.compare(line, std::strlen(tag), tag) != 0) return -1;
    return std::atoi(out.c_str() + line + std::strlen(tag));
}

bool Enter(Client& c, const std::string& host, const std::string& room, Clock::time_point* sent) {
    c.Say("/searchip " + host);
    int row = -1;
    for (int i = 0; i < 200 && row < 0; ++i) {
        c.Say("/found");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        row = FoundRow(c, room);
    }
    if (row < 0) return false;
    *sent = Clock::now();
    c.Say("/enter " + std::to_string(row));
    return true;
}

// The least the last joiner of a room of `members` must do, done one step
// after another without any of the client: for each of the other members
// (all but the host, whose connection the entry itself uses) a TCP connect
// to that member's address, the joiner's public key sent and read as PEM,
// one public-key operation on the member's side, the answer back and one
// private-key operation on the joiner's side (keys of RSA-1024, as the
// clients use), then the round trips of the names and of "14". Milliseconds,
// or a negative value when it could not be measured.
double JoinFloorMs(int members) {
    constexpr int kMoreRoundTrips = 2;  // "08"/"09" and "14" with its echo
    RSA* joinerKey = RSA_generate_key(1024, RSA_F4, nullptr, nullptr);
    if (!joinerKey) return -1;
    std::string pubPem;
    {
        BIO* b = BIO_new(BIO_s_mem());
        PEM_write_bio_RSAPublicKey(b, joinerKey);
        char* data = nullptr;
        long len = BIO_get_mem_data(b, &data);
        pubPem.assign(data, (size_t)len);
        BIO_free(b);
    }
    const int others = members - 2;
    std::vector<int> listeners;
    std::vector<sockaddr_in> addrs;
    for (int i = 1; i <= others; ++i) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(0x7F000100u + (unsigned)i);  // 127.0.1.(i+1): member i
        int l = socket(AF_INET, SOCK_STREAM, 0);
        socklen_t len = sizeof a;
        if (l < 0 || bind(l, (sockaddr*)&a, sizeof a) != 0 || listen(l, 8) != 0 ||
            getsockname(l, (sockaddr*)&a, &len) != 0) {
            if (l >= 0) close(l);
            break;
        }
        listeners.push_back(l);
        addrs.push_back(a);
    }
    bool ok = (int)listeners.size() == others;
    unsigned char session[117], cipher[256], plain[256];
    for (size_t i = 0; i < sizeof session; ++i) session[i] = (unsigned char)(i + 1);
    char buf[4096];
    auto t = Clock::now();
    for (int i = 0; i < others && ok; ++i) {
        int c = socket(AF_INET, SOCK_STREAM, 0);
        ok = connect(c, (sockaddr*)&addrs[(size_t)i], sizeof addrs[(size_t)i]) == 0;
        int a = ok ? accept(listeners[(size_t)i], nullptr, nullptr) : -1;
        int one = 1;
        setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        setsockopt(a, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // "04": the key goes over and is read on the member's side.
        ok = ok && write(c, pubPem.data(), pubPem.size()) == (ssize_t)pubPem.size();
        size_t got = 0;
        while (ok && got < pubPem.size()) {
            ssize_t n = read(a, buf + got, sizeof buf - got);
            ok = n > 0;
            got += n > 0 ? (size_t)n : 0;
        }
        BIO* bio = ok ? BIO_new_mem_buf(buf, (int)got) : nullptr;
        RSA* peer = bio ? PEM_read_bio_RSAPublicKey(bio, nullptr, nullptr, nullptr) : nullptr;
        BIO_free(bio);
        int n = peer ? RSA_public_encrypt(sizeof session, session, cipher, peer, RSA_PKCS1_PADDING)
                     : -1;
        RSA_free(peer);
        // "05": the session key comes back and is opened by the joiner.
        ok = ok && n > 0 && write(a, cipher, (size_t)n) == n;
        got = 0;
        while (ok && (int)got < n) {
            ssize_t r = read(c, cipher + got, (size_t)n - got);
            ok = r > 0;
            got += r > 0 ? (size_t)r : 0;
        }
        ok = ok && RSA_private_decrypt(n, cipher, plain, joinerKey, RSA_PKCS1_PADDING) > 0;
        for (int k = 0; k < kMoreRoundTrips && ok; ++k) {
            char b = 'x';
            ok = write(c, &b, 1) == 1 && read(a, &b, 1) == 1 && write(a, &b, 1) == 1 &&
                 read(c, &b, 1) == 1;
        }
        if (a >= 0) close(a);
        close(c);
    }
    double ms = MsSince(t);
    for (int l : listeners) close(l);
    RSA_free(joinerKey);
    return ok ? ms : -1;
}

void BM_RoomOfManyMembers(benchmark::State& state) {
    const char* env = std::getenv("QUORVIN_BENCH_MEMBERS");
    int members = env ? std::atoi(env) : 100;
    if (members < 2 || members > 100) members = 100;
    std::string cli = SelfDir() + "/quorvin-cli";
    char tmpl[] = "/tmp/quorvin-bench.XXXXXX";
    std::string root = mkdtemp(tmpl) ? tmpl : "/tmp";

    for (auto _ : state) {
        std::vector<Client> clients((size_t)members);
        bool ok = true;
        for (int i = 0; i < members && ok; ++i)
            ok = clients[(size_t)i].Start(cli, root, i, "m" + std::to_string(i)) &&
                 clients[(size_t)i].WaitFor(u8"[名前]", 20000);
        const std::string room = "bench";
        if (ok) {
            clients[0].Say("/create max=100 " + room);
            ok = clients[0].WaitFor(u8"を作成しました", 5000);
        }
        double joinMs = 0;
        for (int i = 1; i < members && ok; ++i) {
            Clock::time_point sent;
            ok = Enter(clients[(size_t)i], clients[0].ip, room, &sent);
            std::string count = u8"人数: " + std::to_string(i + 1) + u8"/100人";
            ok = ok && clients[(size_t)i].WaitFor(count, 30000);
            if (i == members - 1) joinMs = MsSince(sent);
        }
        double chatMs = 0;
        if (ok) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            clients[1].Say("/rooms");
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            std::string out = clients[1].Output();
            size_t at = out.rfind("\n#");
            std::string no = at == std::string::npos ? "" : out.substr(at + 2, out.find(' ', at) - at - 2);
            std::string line = "m1 : benchmark line";
            auto t = Clock::now();
            clients[1].Say("/say " + no + " benchmark line");
            for (int i = 0; i < members && ok; ++i)
                if (i != 1) ok = clients[(size_t)i].WaitFor(line, 20000);
            chatMs = MsSince(t);
        }
        for (auto& c : clients) c.Stop();
        double floorMs = ok ? JoinFloorMs(members) : -1;
        if (!ok) {
            state.SkipWithError("the room could not be built (see the clients' output)");
            break;
        }
        state.SetIterationTime((joinMs + chatMs) / 1000.0);
        state.counters["members"] = members;
        state.counters["last_join_ms"] = joinMs;
        state.counters["chat_to_all_ms"] = chatMs;
        state.counters["floor_ms"] = floorMs;
        if (floorMs > 0) state.counters["join_over_floor"] = joinMs / floorMs;
    }
    std::string rm = "rm -rf '" + root + "'";
    if (std::system(rm.c_str()) != 0) {
    }
}
BENCHMARK(BM_RoomOfManyMembers)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Reference: a plain TCP connect on loopback, and one byte there and back.
struct Listener {
    int fd = -1;
    sockaddr_in addr{};
    Listener() {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(0x7F000001);
        addr.sin_port = 0;
        bind(fd, (sockaddr*)&addr, sizeof addr);
        socklen_t len = sizeof addr;
        getsockname(fd, (sockaddr*)&addr, &len);
        listen(fd, 128);
    }
    ~Listener() { close(fd); }
};

void BM_PlainTcpConnect(benchmark::State& state) {
    Listener l;
    for (auto _ : state) {
        int c = socket(AF_INET, SOCK_STREAM, 0);
        connect(c, (sockaddr*)&l.addr, sizeof l.addr);
        int a = accept(l.fd, nullptr, nullptr);
        close(a);
        close(c);
    }
}
BENCHMARK(BM_PlainTcpConnect)->Unit(benchmark::kMicrosecond);

void BM_PlainTcpRoundTrip(benchmark::State& state) {
    Listener l;
    int c = socket(AF_INET, SOCK_STREAM, 0);
    connect(c, (sockaddr*)&l.addr, sizeof l.addr);
    int a = accept(l.fd, nullptr, nullptr);
    int one = 1;
    setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(a, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    char b = 'x';
    for (auto _ : state) {
        if (write(c, &b, 1) != 1 || read(a, &b, 1) != 1 || write(a, &b, 1) != 1 ||
            read(c, &b, 1) != 1)
            state.SkipWithError("loopback failed");
    }
    close(a);
    close(c);
}
BENCHMARK(BM_PlainTcpRoundTrip)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
