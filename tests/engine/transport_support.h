// Helpers of the transport tests: a front-end that records message boxes, a
// scratch data directory, and a connected pair of loopback sockets.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/wiring.h"
#include "base/boundedcopy.h"
#include "base/frontend.h"
#include "base/myrecord.h"
#include "platform/platform.h"
#include "rooms/lists.h"
#include "transport/connections.h"
#include "transport/packet.h"

namespace transport_test {

struct Box {
    std::string text, title;
    unsigned flags;
};

class RecordingFrontend : public Frontend {
public:
    std::vector<Box> boxes;
    int MessageBox(const char* text, const char* title, unsigned flags) override {
        boxes.push_back(Box{text, title, flags});
        return QID_OK;
    }
};

// Every packet that reached the dispatcher.
struct Traced {
    PacketPort port;
    plat::Socket sock;
    bool encrypted;
    std::string type, body;
};
inline std::vector<Traced>& TraceLog() {
    static std::vector<Traced> log;
    return log;
}
inline void Trace(PacketPort port, plat::Socket s, bool encrypted, const char* type, int typeLen,
                  const char* body, int bodyLen) {
    TraceLog().push_back(Traced{port, s, encrypted, std::string(type, (size_t)typeLen),
                                std::string(body, (size_t)bodyLen)});
}

// Sets the recording front-end, a scratch data directory and the trace for a
// test, and puts everything back afterwards.
class TransportTest : public ::testing::Test {
protected:
    RecordingFrontend fe;
    Frontend* savedFe = nullptr;
    std::string savedDataDir;

    void SetUp() override {
        ASSERT_TRUE(plat::NetStartup());
        savedFe = g_frontend;
        g_frontend = &fe;
        savedDataDir = g_my.cDataDir;
        const std::string dir = "transport_test_data";
        ASSERT_TRUE(plat::MakeDir(dir.c_str()));
        CopyField(g_my.cDataDir, dir.c_str());
        TraceLog().clear();
        g_packetTrace = Trace;
        InstallClientWiring();  // the packet table and the hooks
    }
    void TearDown() override {
        g_packetTrace = nullptr;
        FreeAllCUL();
        FreeAllRooms();
        for (const char* f : {"conPubKey", "conPriKey", "anotherPubKey"})
            plat::RemoveFile((std::string(g_my.cDataDir) + "\\" + f).c_str());
        CopyField(g_my.cDataDir, savedDataDir.c_str());
        g_frontend = savedFe;
    }
};

// A connected pair of non-blocking loopback sockets: `a` connected to `b`.
struct SocketPair {
    plat::Socket a = 0, b = 0;
    bool Open() {
        static unsigned next = 42000 + (unsigned)(plat::NowMs() % 2000) * 3;
        for (int tries = 0; tries < 50; ++tries) {
            const unsigned port = next++;
            plat::Socket l = plat::TcpSocket();
            if (!l) return false;
            if (!plat::Bind(l, "127.0.0.1", port) || !plat::Listen(l, 4)) {
                plat::CloseSocket(l);
                continue;
            }
            std::uint32_t addr = 0;
            plat::ParseIPv4("127.0.0.1", &addr);
            a = plat::TcpSocket();
            plat::Connect(a, addr, port);
            char ip[41], p[10];
            int nameError = 0;
            for (int i = 0; i < 400 && !b; ++i) {
                b = plat::Accept(l, ip, sizeof ip, p, sizeof p, &nameError);
                if (!b) plat::SleepMs(5);
            }
            plat::CloseSocket(l);
            return b != 0;
        }
        return false;
    }
    void Close() {
        if (a) plat::CloseSocket(a);
        if (b) plat::CloseSocket(b);
        a = b = 0;
    }
};

// Calls `read(s)` until `done()` or about two seconds have passed.
template <typename Read, typename Done>
bool Pump(plat::Socket s, Read read, Done done) {
    for (int i = 0; i < 400; ++i) {
        if (done()) return true;
        read(s);
        if (done()) return true;
        plat::SleepMs(5);
    }
    return done();
}

}  // namespace transport_test
