// One end of a file transfer for the transfer benchmark (bench/transfer_bench.sh),
// driving the engine's own sending and receiving workers without rooms, plus
// the references they are measured against. Two engine instances cannot share
// a process, so each end is a process of its own.
//
//   transfer_peer send FILE PORT [enc]     publish FILE, accept one file
//                                          connection on 127.0.0.1:PORT (or
//                                          $BENCH_IP) and serve it
//   transfer_peer recv DIR SIZE PORT [enc] connect, receive into DIR/download
//   transfer_peer ref-send FILE PORT       raw TCP copy: send FILE as it is
//   transfer_peer ref-recv OUT PORT        raw TCP copy: write what comes to OUT
//   transfer_peer bf SECONDS               Blowfish-CBC over packet-sized blocks
//   transfer_peer hash FILE                FileHashSHA256
//
// Each prints one line "key=value ..." with the seconds of the data phase, the
// rate, the peak resident size (VmHWM) and the processor seconds of the
// process (cpu_s: what the machine's load does not change). The two ends share a fixed
// Blowfish key in their transfer entries, as two chat peers keep their
// connection's session key there.
#include <openssl/blowfish.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "app/wiring.h"
#include "base/boundedcopy.h"
#include "base/frontend.h"
#include "base/myrecord.h"
#include "platform/mainthread.h"
#include "platform/platform.h"
#include "transfer/engines.h"
#include "transfer/fileconns.h"
#include "transfer/hash.h"
#include "transfer/downloads.h"
#include "transfer/transfers.h"
#include "transport/packet.h"

namespace {

enum { kSenderTfid = 2222, kReceiverTfid = 1111 };

class QuietFrontend : public Frontend {
public:
    int MessageBox(const char* text, const char* title, unsigned) override {
        std::fprintf(stderr, "message: %s: %s\n", title, text);
        return QID_OK;
    }
};
QuietFrontend g_quiet;

const char* Ip() {
    const char* ip = std::getenv("BENCH_IP");
    return ip && *ip ? ip : "127.0.0.1";
}

// Processor seconds of this process so far (user and system).
double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

long HwmKiB() {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long kib = -1;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
    std::fclose(f);
    return kib;
}

void SessionKey(BF_KEY* key) {
    static const unsigned char raw[72] = "the benchmark's shared session key, 72 bytes like a real one......";
    BF_set_key(key, 72, raw);
}

// The key of an encrypted transfer goes into its entry, as the engine keeps
// the chat connection's session key there while the request and its answer
// pass on it.
void GiveKey(std::int32_t tfid) {
    std::lock_guard<std::recursive_mutex> lk(FileListsLock());
    FNode* n = RetNodeFromTFID(tfid);
    SessionKey(&n->key);
    n->haveKey = true;
}

void Setup(const char* dataDir) {
    g_frontend = &g_quiet;
    InstallClientWiring();
    plat::NetStartup();
    CopyField(g_my.cDataDir, dataDir);
    CopyField(g_my.name, "bench");
}

void SetTfid(std::int32_t from, std::int32_t to) {
    std::lock_guard<std::recursive_mutex> lk(FileListsLock());
    RetNodeFromTFID(from)->nTFIDa = to;
}

// Stands in for the progress tick until the workers are gone: marks the
// transfer done once all bytes moved (the moment the data phase ends).
double WaitWorkers(std::uint32_t size, bool sending, std::uint64_t start) {
    std::uint64_t doneAt = 0;
    while (WorkersRunning() > 0) {
        {
            std::lock_guard<std::recursive_mutex> lk(FileListsLock());
            for (FNode* n = g_fileHead; n; n = n->next) {
                std::uint32_t moved = sending ? n->dwSSize : n->dwRSize;
                if (moved >= size && !n->bDone) {
                    n->bDone = true;
                    if (!doneAt) doneAt = plat::NowMs();
                }
            }
        }
        plat::mainthread::RunCalls();
        plat::SleepMs(1);
    }
    plat::mainthread::RunCalls();
    if (!doneAt) doneAt = plat::NowMs();
    return (doneAt - start) / 1000.0;
}

int Send(const char* path, unsigned port, bool enc) {
    Setup("/tmp");
    g_my.fileEncrypt = enc;
    long long size = plat::FileSize(path);
    if (size <= 0) return 2;
    std::int32_t fid = MyFileInsertFront("bench.bin", path, (std::uint32_t)size, ROOM_NONE, nullptr);
    const char* peerIp = std::getenv("BENCH_PEER_IP");  // the receiver's address
    std::int32_t t = InsertSendFNode(ROOM_NONE, "recv", ROOM_NONE, fid, kReceiverTfid,
                                     peerIp && *peerIp ? peerIp : Ip(), 0, nullptr);
    if (t < 0) return 2;
    if (enc) GiveKey(t);
    SetTfid(t, kSenderTfid);
    plat::Socket l = plat::TcpSocket();
    if (!plat::Bind(l, Ip(), port) || !plat::Listen(l, 1)) return 3;
    plat::SetBlocking(l, true);
    std::printf("listening\n");
    std::fflush(stdout);
    char ip[41], p[10];
    int err = 0;
    plat::Socket s = 0;
    while (!(s = plat::Accept(l, ip, sizeof ip, p, sizeof p, &err))) plat::SleepMs(1);
    plat::CloseSocket(l);
    TempInsertFront(s, ip);
    // The data request "31", read whole.
    plat::SetBlocking(s, true);
    unsigned char pkt[PACKET_MAX];
    int have = 0, want = 4;
    while (have < want) {
        int n = plat::Recv(s, pkt + have, want - have);
        if (n <= 0) return 4;
        have += n;
        if (have == 4) want = std::atoi(std::string((char*)pkt, 4).c_str());
    }
    PacketView v;
    unsigned char work[PACKET_MAX];
    if (OpenPacket(pkt, want, nullptr, work, &v) != 1) return 4;
    std::string body((const char*)v.body, (size_t)v.bodyLen);
    std::uint64_t start = plat::NowMs();
    if (!RecvDataRequest(body.c_str(), (int)body.size(), s)) return 5;
    double secs = WaitWorkers((std::uint32_t)size, true, start);
    std::printf("side=send bytes=%lld seconds=%.3f mib_s=%.1f hwm_kib=%ld cpu_s=%.3f\n", size, secs,
                size / 1048576.0 / secs, HwmKiB(), CpuSeconds());
    return 0;
}

int Recv(const char* dir, std::uint32_t size, unsigned port, bool enc) {
    Setup(dir);
    plat::MakeDir((std::string(dir) + "\\download").c_str());
    plat::MakeDir((std::string(dir) + "\\hash").c_str());
    std::int32_t t = InsertRecvFNode("send", ROOM_NONE, ROOM_NONE, 1, 0);
    if (enc) GiveKey(t);
    SetTfid(t, kReceiverTfid);
    std::uint32_t addr = 0;
    plat::ParseIPv4(Ip(), &addr);
    plat::Socket s = plat::TcpSocket();
    plat::SetBlocking(s, true);
    if (plat::Connect(s, addr, port) != 0) return 3;
    std::uint64_t start = plat::NowMs();
    if (!RecvFileSideAddInfo(Ip(), std::to_string(port).c_str(), size, kReceiverTfid, "bench.bin",
                             kSenderTfid, s, "no hash"))
        return 4;
    OnFileConnected(s, 0);
    double secs = WaitWorkers(size, false, start);
    long long got = plat::FileSize((std::string(dir) + "\\download\\bench.bin").c_str());
    std::printf("side=recv bytes=%lld seconds=%.3f mib_s=%.1f hwm_kib=%ld cpu_s=%.3f\n", got, secs,
                got / 1048576.0 / secs, HwmKiB(), CpuSeconds());
    return got == (long long)size ? 0 : 6;
}

// The references: a raw TCP stream copy of the same bytes, what the machine
// can do. The sender reads 64 KiB at a time and sends each block whole; the
// receiver gathers 64 KiB before each write to the file (not one write per
// receive, which may be packet-sized).
enum { kRefBlock = 1 << 16 };

int RefSend(const char* path, unsigned port) {
    int l = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(l, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((unsigned short)port);
    inet_pton(AF_INET, Ip(), &a.sin_addr);
    if (bind(l, (sockaddr*)&a, sizeof a) != 0 || listen(l, 1) != 0) return 3;
    std::printf("listening\n");
    std::fflush(stdout);
    int s = accept(l, nullptr, nullptr);
    close(l);
    int fd = open(path, O_RDONLY);
    if (fd < 0 || s < 0) return 2;
    std::vector<char> buf(kRefBlock);
    ssize_t n;
    while ((n = read(fd, buf.data(), buf.size())) > 0) {
        for (ssize_t at = 0; at < n;) {
            ssize_t w = ::send(s, buf.data() + at, (size_t)(n - at), 0);
            if (w <= 0) return 4;
            at += w;
        }
    }
    close(fd);
    close(s);
    std::printf("side=ref-send hwm_kib=%ld\n", HwmKiB());
    return n == 0 ? 0 : 4;
}

int RefRecv(const char* out, unsigned port) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((unsigned short)port);
    inet_pton(AF_INET, Ip(), &a.sin_addr);
    if (connect(s, (sockaddr*)&a, sizeof a) != 0) return 3;
    std::uint64_t start = plat::NowMs();
    int fd = open(out, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return 2;
    std::vector<char> buf(kRefBlock);
    long long total = 0;
    size_t have = 0;
    auto flush = [&]() {
        for (size_t at = 0; at < have;) {
            ssize_t w = write(fd, buf.data() + at, have - at);
            if (w <= 0) return false;
            at += (size_t)w;
        }
        total += (long long)have;
        have = 0;
        return true;
    };
    ssize_t n;
    while ((n = ::recv(s, buf.data() + have, buf.size() - have, 0)) > 0) {
        have += (size_t)n;
        if (have == buf.size() && !flush()) return 4;
    }
    if (n < 0 || !flush()) return 4;
    close(fd);
    close(s);
    double secs = (plat::NowMs() - start) / 1000.0;
    std::printf("side=ref-recv bytes=%lld seconds=%.3f mib_s=%.1f hwm_kib=%ld\n", total, secs,
                total / 1048576.0 / secs, HwmKiB());
    return 0;
}

// Blowfish-CBC as the packets use it: 1488-byte blocks, a fresh zero IV each.
int Blowfish(double seconds) {
    BF_KEY key;
    SessionKey(&key);
    std::vector<unsigned char> in(1488, 0x5A), out(1488);
    std::uint64_t start = plat::NowMs();
    long long bytes = 0;
    while ((plat::NowMs() - start) < seconds * 1000) {
        for (int i = 0; i < 1000; ++i) {
            unsigned char iv[8] = {0};
            BF_cbc_encrypt(in.data(), out.data(), (long)in.size(), &key, iv, BF_ENCRYPT);
        }
        bytes += 1000LL * 1488;
    }
    double secs = (plat::NowMs() - start) / 1000.0;
    std::printf("side=bf-cbc bytes=%lld seconds=%.3f mib_s=%.1f cpu_mib_s=%.1f\n", bytes, secs,
                bytes / 1048576.0 / secs, bytes / 1048576.0 / CpuSeconds());
    return 0;
}

int Hash(const char* path) {
    std::string h;
    std::uint64_t start = plat::NowMs();
    if (FileHashSHA256(path, &h) != 0) return 2;
    double secs = (plat::NowMs() - start) / 1000.0;
    long long size = plat::FileSize(path);
    std::printf("side=sha256 bytes=%lld seconds=%.3f mib_s=%.1f hash=%s hwm_kib=%ld\n", size, secs,
                size / 1048576.0 / secs, h.c_str(), HwmKiB());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string m = argc > 1 ? argv[1] : "";
    auto enc = [&](int i) { return argc > i && std::strcmp(argv[i], "enc") == 0; };
    if (m == "send" && argc >= 4) return Send(argv[2], (unsigned)std::atoi(argv[3]), enc(4));
    if (m == "recv" && argc >= 5)
        return Recv(argv[2], (std::uint32_t)std::strtoul(argv[3], nullptr, 10), (unsigned)std::atoi(argv[4]), enc(5));
    if (m == "ref-send" && argc >= 4) return RefSend(argv[2], (unsigned)std::atoi(argv[3]));
    if (m == "ref-recv" && argc >= 4) return RefRecv(argv[2], (unsigned)std::atoi(argv[3]));
    if (m == "bf" && argc >= 3) return Blowfish(std::atof(argv[2]));
    if (m == "hash" && argc >= 3) return Hash(argv[2]);
    std::fprintf(stderr, "usage: see the top of bench/tools/transfer_peer.cpp\n");
    return 1;
}
