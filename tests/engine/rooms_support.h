// Set-up shared by the room tests: a clean client state with a scratch data
// directory, a front-end that records everything (and answers the password
// question from a queue), and helpers that read the packets a handler sent.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "app/entry.h"
#include "base/boundedcopy.h"
#include "base/myrecord.h"
#include "engine_state.h"
#include "fake_frontend.h"
#include "platform/platform.h"
#include "rooms/lists.h"
#include "rooms/rooms_ui.h"
#include "transport/connections.h"
#include "transport/packet.h"
#include "transport_support.h"

namespace rooms_test {

struct Row {
    int no;
    std::string name, count, lock, response;
};

class RoomsFrontend : public fake::FakeFrontend {
public:
    std::vector<Row> rows;
    std::deque<std::string> passwords;  // "" = the user cancels
    int passwordAsks = 0;
    void SearchAddRow(std::int32_t no, const char* name, const char* count, const char* lock,
                      const char* response) override {
        rows.push_back({no, name, count, lock, response});
    }
    bool AskRoomPassword(std::int32_t, char* out, std::size_t size) override {
        ++passwordAsks;
        if (passwords.empty()) return false;
        std::string p = passwords.front();
        passwords.pop_front();
        if (p.empty()) return false;
        CopyBounded(out, size, p.c_str(), 14);
        return true;
    }
};

// One packet read back from a socket.
struct Packet {
    std::string type, body;
};

class RoomsTest : public ::testing::Test {
protected:
    RoomsFrontend fe;
    Frontend* savedFrontend = nullptr;
    std::filesystem::path dir;
    std::vector<transport_test::SocketPair> pairs;
    BF_KEY key;

    void SetUp() override {
        ASSERT_TRUE(plat::NetStartup());
        dir = engine_test::MakeScratchDir("rooms");
        engine_test::ResetEngineState(dir);
        CopyField(g_my.name, "host");
        CopyField(g_my.ip, "127.0.0.1");
        CopyField(g_my.tcpPort, "58213");
        CopyField(g_my.serverIp, "0.0.0.0");
        StoreTripOf("hostkey1");
        savedFrontend = g_frontend;
        g_frontend = &fe;
        static const unsigned char k[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        BF_set_key(&key, 16, k);
    }
    void TearDown() override {
        FreeAllCUL();
        for (auto& p : pairs) p.Close();
        g_frontend = savedFrontend;
        engine_test::ClearEngineState(dir);
    }

    // A keyed connection: `a` is ours (with a connected-user entry of
    // `nType`, address and port), `b` the peer's end. Returns the index.
    int Connection(int nType, const char* ip, const char* port) {
        transport_test::SocketPair p;
        EXPECT_TRUE(p.Open());
        pairs.push_back(p);
        CULNode* c = AddCUL(port, ip, p.a, nType);
        EXPECT_NE(c, nullptr);
        if (c) {
            c->schedule = key;
            c->hasSchedule = true;
        }
        return (int)pairs.size() - 1;
    }

    // The packets that arrive at `s` within about a second (at least `want`).
    std::vector<Packet> Read(plat::Socket s, size_t want = 1) {
        std::vector<Packet> out;
        std::string buf;
        for (int i = 0; i < 200 && out.size() < want; ++i) {
            char tmp[1500];
            int n = plat::Recv(s, tmp, sizeof tmp);
            if (n > 0) buf.append(tmp, (size_t)n);
            while (buf.size() >= 4) {
                int len = std::atoi(buf.substr(0, 4).c_str());
                if (len <= 0 || (size_t)len > buf.size()) break;
                unsigned char work[PACKET_MAX];
                PacketView v;
                if (OpenPacket((const unsigned char*)buf.data(), len, &key, work, &v) == 1)
                    out.push_back({std::string((const char*)v.type, (size_t)v.typeLen),
                                   std::string((const char*)v.body, (size_t)v.bodyLen)});
                buf.erase(0, (size_t)len);
            }
            if (out.size() < want) plat::SleepMs(5);
        }
        return out;
    }

    // A room hosted here; its number.
    std::int32_t HostRoom(const char* name, const char* maxuser, const char* pass = "") {
        std::int32_t no = CreateRoomFromForm(name, maxuser, pass[0] != 0, pass, pass);
        EXPECT_GT(no, 0);
        return no;
    }

    int LogsContaining(const std::string& part) const {
        int n = 0;
        for (const auto& l : fe.logs)
            if (l.entry.find(part) != std::string::npos) ++n;
        return n;
    }
};

}  // namespace rooms_test
