// Datagrams handled per second by the rendezvous server on loopback, next to
// a plain UDP echo loop on the same event loop and socket setup.
//
// The server core and the echo socket run on the platform event loop in a
// thread of their own, exactly as in the daemon; the clients are ordinary
// blocking sockets on other 127.x addresses. Datagrams go in windows of
// kWindow so that no socket buffer overflows.
//   BM_Echo               one datagram in, one out (the reference)
//   BM_Register/N         "22" from new source addresses, registry holding N
//   BM_Alive/N            "25" from registered addresses, registry holding N
//   BM_List/N             one "26" answered by N "24" datagrams (a slice at a
//                         time from the server's list timer)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "server/server.h"

namespace {

constexpr int kWindow = 128;
constexpr unsigned kServerPort = 47215;
constexpr unsigned kEchoPort = 47216;
const char kServerIp[] = "127.0.0.201";

// Counts the registrations as the server reports them, so that the clients
// can wait for them without calling into the loop.
class CountingView : public ServerView {
public:
    void Registered(const ServerEntry&) override { registered.fetch_add(1); }
    std::atomic<long> registered{0};
};
CountingView g_view;

RendezvousServer* g_server = nullptr;
plat::Socket g_echo = plat::kNoSocket;
std::thread g_loop;

void Echo() {
    char buf[kDatagramMax + 2], ip[128], port[32];
    int ne;
    for (int i = 0; i < 64; ++i) {
        int n = plat::RecvFrom(g_echo, buf, kDatagramMax + 1, ip, sizeof ip, port, sizeof port,
                               &ne);
        if (n < 0) return;
        plat::SendTo(g_echo, buf, n, ip, (unsigned)atoi(port));
    }
}

void OnSocket(int channel, plat::Socket s, int event, int error) {
    if (s == g_echo) {
        if (event & plat::EV_READ) Echo();
        return;
    }
    if (g_server) g_server->OnSocketEvent(channel, s, event, error);
}

// The server's timers: a big list answer goes on from one.
void OnTimerTick(int id) {
    if (g_server) g_server->OnTimer(id);
}

void Enlarge(int fd) {
    int size = 16 << 20;
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

bool StartLoop() {
    if (g_server) return true;
    plat::NetStartup();
    g_server = new RendezvousServer(&g_view);
    plat::SetSocketEventHandler(OnSocket);
    plat::SetTimerHandler(OnTimerTick);
    if (!g_server->Start(kServerIp, kServerPort)) return false;
    g_echo = plat::UdpSocket();
    if (g_echo == plat::kNoSocket || !plat::Bind(g_echo, kServerIp, kEchoPort) ||
        !plat::SelectEvents(g_echo, kServerSocketChannel, plat::EV_READ))
        return false;
    Enlarge((int)g_server->Sock());
    Enlarge((int)g_echo);
    g_loop = std::thread([] { plat::RunLoop(); });
    plat::SleepMs(50);
    return true;
}

// Runs on the loop's thread and waits for it.
template <typename F>
void OnLoop(F f) {
    plat::SendAndWait(std::function<void()>(f));
}

size_t RegistryCount() {
    size_t n = 0;
    OnLoop([&] { n = g_server->registry().Count(); });
    return n;
}

// Fills the registry directly with `n` entries on 10.x addresses.
void Prefill(size_t n) {
    OnLoop([n] {
        Registry& r = g_server->registry();
        r.Clear();
        char ip[32];
        for (size_t i = 0; i < n; ++i) {
            snprintf(ip, sizeof ip, "10.%zu.%zu.%zu", i >> 16, (i >> 8) & 255, i & 255);
            r.Add(ip, "51256", "58213", "AAAAAAAAAA", "bench", "0:0:0");
        }
    });
}

int ClientSocket(const char* ip) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    inet_pton(AF_INET, ip, &sa.sin_addr);
    if (bind(fd, (sockaddr*)&sa, sizeof sa) != 0) {
        close(fd);
        return -1;
    }
    timeval tv = {1, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    Enlarge(fd);
    return fd;
}

void SendTo(int fd, const std::string& d, unsigned port) {
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons((uint16_t)port);
    inet_pton(AF_INET, kServerIp, &to.sin_addr);
    sendto(fd, d.data(), d.size(), 0, (sockaddr*)&to, sizeof to);
}

void BM_Echo(benchmark::State& state) {
    if (!StartLoop()) {
        state.SkipWithError("cannot start");
        return;
    }
    int fd = ClientSocket("127.0.0.202");
    std::string d = BuildRegister("AAAAAAAAAA", "bench", "58213");
    char buf[2048];
    int64_t handled = 0;
    for (auto _ : state) {
        for (int i = 0; i < kWindow; ++i) SendTo(fd, d, kEchoPort);
        for (int i = 0; i < kWindow; ++i) {
            if (recv(fd, buf, sizeof buf, 0) < 0) {
                state.SkipWithError("echo lost");
                break;
            }
            ++handled;
        }
    }
    state.SetItemsProcessed(handled);
    close(fd);
}
BENCHMARK(BM_Echo)->UseRealTime();

void BM_Register(benchmark::State& state) {
    if (!StartLoop()) {
        state.SkipWithError("cannot start");
        return;
    }
    const size_t base = (size_t)state.range(0);
    Prefill(base);
    // Sockets on distinct addresses: every "22" comes from a new client.
    std::vector<int> fds;
    int64_t handled = 0;
    size_t next = 0;
    std::string d = BuildRegister("AAAAAAAAAA", "bench", "58213");
    for (auto _ : state) {
        state.PauseTiming();
        for (int fd : fds) close(fd);
        fds.clear();
        for (int i = 0; i < kWindow; ++i, ++next) {
            char ip[32];
            snprintf(ip, sizeof ip, "127.%zu.%zu.%zu", 10 + ((next >> 16) & 63),
                     (next >> 8) & 255, (next & 255) | 1);
            int fd = ClientSocket(ip);
            if (fd < 0) break;
            fds.push_back(fd);
        }
        long before = g_view.registered.load();
        state.ResumeTiming();
        for (int fd : fds) SendTo(fd, d, kServerPort);
        uint64_t deadline = plat::NowMs() + 2000;
        while (g_view.registered.load() < before + (long)fds.size() && plat::NowMs() < deadline)
            std::this_thread::yield();
        handled += (int64_t)fds.size();
    }
    for (int fd : fds) close(fd);
    state.SetItemsProcessed(handled);
    state.counters["registry"] = (double)RegistryCount();
}
BENCHMARK(BM_Register)->Arg(0)->Arg(100000)->UseRealTime();

// A window of "25" from registered clients, then one "22" from a new address:
// the datagrams are queued in the order sent, so the registration of the
// last one tells that every "25" before it was handled.
void BM_Alive(benchmark::State& state) {
    if (!StartLoop()) {
        state.SkipWithError("cannot start");
        return;
    }
    Prefill((size_t)state.range(0));
    std::vector<int> fds;
    for (int i = 0; i < kWindow; ++i) {
        char ip[32];
        snprintf(ip, sizeof ip, "127.0.%d.%d", 100 + i / 200, 1 + i % 200);
        int fd = ClientSocket(ip);
        if (fd < 0) break;
        fds.push_back(fd);
    }
    std::string reg = BuildRegister("AAAAAAAAAA", "bench", "58213");
    std::string alive = BuildAlive();
    for (int fd : fds) SendTo(fd, reg, kServerPort);
    uint64_t deadline = plat::NowMs() + 2000;
    while (RegistryCount() < (size_t)state.range(0) + fds.size() && plat::NowMs() < deadline)
        plat::SleepMs(1);
    int64_t handled = 0;
    size_t next = 0;
    for (auto _ : state) {
        state.PauseTiming();
        char ip[32];
        snprintf(ip, sizeof ip, "127.%zu.%zu.%zu", 80 + ((next >> 16) & 15), (next >> 8) & 255,
                 (next & 255) | 1);
        ++next;
        int sentinel = ClientSocket(ip);
        long before = g_view.registered.load();
        state.ResumeTiming();
        for (int fd : fds) SendTo(fd, alive, kServerPort);
        if (sentinel >= 0) SendTo(sentinel, reg, kServerPort);
        deadline = plat::NowMs() + 2000;
        while (sentinel >= 0 && g_view.registered.load() < before + 1 && plat::NowMs() < deadline)
            std::this_thread::yield();
        handled += (int64_t)fds.size();
        state.PauseTiming();
        if (sentinel >= 0) close(sentinel);
        state.ResumeTiming();
    }
    for (int fd : fds) close(fd);
    state.SetItemsProcessed(handled);
}
BENCHMARK(BM_Alive)->Arg(0)->Arg(100000)->UseRealTime();

void BM_List(benchmark::State& state) {
    if (!StartLoop()) {
        state.SkipWithError("cannot start");
        return;
    }
    const size_t n = (size_t)state.range(0);
    Prefill(n);
    // The list limit would answer one request in five seconds: lifted, so
    // that the run measures the answers and not the limit.
    OnLoop([] {
        ServerLimits limits = g_server->Limits();
        limits.listIntervalMs = 1;
        limits.listBurst = 1000;
        g_server->SetLimits(limits);
    });
    int fd = ClientSocket("127.0.0.203");
    std::string req = BuildListRequest();
    char buf[2048];
    int64_t replies = 0, lost = 0;
    for (auto _ : state) {
        SendTo(fd, req, kServerPort);
        size_t got = 0;
        while (got < n && recv(fd, buf, sizeof buf, 0) >= 0) ++got;
        replies += (int64_t)got;
        lost += (int64_t)(n - got);
    }
    close(fd);
    state.SetItemsProcessed(replies);
    state.counters["lost"] = (double)lost;
    state.counters["requests/s"] =
        benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_List)->Arg(10000)->Arg(100000)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_loop.joinable()) {
        plat::Quit(0);
        g_loop.join();
    }
    return 0;
}
