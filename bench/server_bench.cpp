// Datagrams handled per second by the rendezvous server on loopback, next to
// a plain UDP echo loop on the same event loop and socket setup.
//
// The server core and the echo socket run on the platform event loop in a
// thread of their own, exactly as in the daemon; the clients are ordinary
// blocking sockets on other 127.x addresses. Datagrams go in windows of
// kWindow so that no socket buffer overflows.
//   BM_Echo               one datagram in, one out (the reference)
//   BM_Register/N         "22" from new source addresses, registry holding N
//   BM_List/N             one "26" answered by N "24" datagrams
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

void Enlarge(int fd) {
    int size = 16 << 20;
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

bool StartLoop() {
    if (g_server) return true;
    plat::NetStartup();
    static ServerView quiet;
    g_server = new RendezvousServer(&quiet);
    plat::SetSocketEventHandler(OnSocket);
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
        size_t before = RegistryCount();
        state.ResumeTiming();
        for (int fd : fds) SendTo(fd, d, kServerPort);
        uint64_t deadline = plat::NowMs() + 2000;
        while (RegistryCount() < before + fds.size() && plat::NowMs() < deadline) {
        }
        handled += (int64_t)fds.size();
    }
    for (int fd : fds) close(fd);
    state.SetItemsProcessed(handled);
    state.counters["registry"] = (double)RegistryCount();
}
BENCHMARK(BM_Register)->Arg(0)->Arg(100000)->UseRealTime();

void BM_List(benchmark::State& state) {
    if (!StartLoop()) {
        state.SkipWithError("cannot start");
        return;
    }
    const size_t n = (size_t)state.range(0);
    Prefill(n);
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
