// Set-up shared by the friend and message tests: the room tests' state (a
// scratch data directory, keyed loopback connections, a recording front-end)
// plus an open account, and a front-end that counts the friend and message
// events.
#pragma once

#include <gtest/gtest.h>

#include <openssl/rsa.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/memtrip.h"
#include "identity/account.h"
#include "rooms_support.h"

namespace messages_test {

class MessagesFrontend : public rooms_test::RoomsFrontend {
public:
    int friendsChanged = 0;
    std::vector<std::string> online;    // "name(trip)"
    std::vector<std::string> arrived;   // "name(trip)"
    std::vector<bool> sendFinished;
    void FriendsChanged() override { ++friendsChanged; }
    void FriendOnline(const char* name, const char* trip) override {
        online.push_back(std::string(name) + "(" + trip + ")");
    }
    void MessageArrived(const char* name, const char* trip) override {
        arrived.push_back(std::string(name) + "(" + trip + ")");
    }
    void MessageSendFinished(bool sent) override { sendFinished.push_back(sent); }
};

class MessagesTest : public rooms_test::RoomsTest {
protected:
    MessagesFrontend mfe;
    std::string myTrip;

    void SetUp() override {
        rooms_test::RoomsTest::SetUp();
        g_frontend = &mfe;  // RoomsTest::TearDown puts the saved one back
        char trip[32] = "";
        DecryptTrip(trip);
        myTrip = trip;
        ASSERT_EQ(SearchTripInFileAt(trip, std::time(nullptr)), 0);
        ASSERT_NE(g_my.cAccountDir[0], '\0');
    }

    // The account folder on disk.
    std::filesystem::path AccountDir() const {
        std::string d = g_my.cAccountDir;
        std::string base = g_my.cDataDir;
        return dir / d.substr(base.size() + 1);
    }
    static std::string ReadAll(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    static void WriteAll(const std::filesystem::path& p, const std::string& data) {
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out << data;
    }

    // A keyed connection of `nType` whose peer has the name and trip given
    // (as its name exchange would have set them). The index of the pair.
    int Peer(int nType, const char* name, const char* trip, const char* port = "50001") {
        int i = Connection(nType, "127.0.0.1", port);
        SetCULNameTripPort(pairs[i].a, name, trip, port);
        return i;
    }
    // True when the peer's end `s` sees the connection close without a byte
    // arriving first (waits about a second for the close).
    bool ClosedWithoutAPacket(plat::Socket s) {
        for (int i = 0; i < 200; ++i) {
            char tmp[64];
            int n = plat::Recv(s, tmp, sizeof tmp);
            if (n > 0) return false;
            if (n == 0) return true;
            plat::SleepMs(5);
        }
        return false;
    }
    // The connection was ended by the engine: its entry is gone (the socket
    // is closed, so the fixture must not close it again).
    bool Ended(int i) {
        bool gone = FindCUL(pairs[i].a) == nullptr;
        if (gone) pairs[i].a = 0;
        return gone;
    }
};

// A fresh RSA key pair as the two PEM blocks.
struct KeyPair {
    std::string pub, pri;
    KeyPair() {
        char p[1024], q[2048];
        if (MakeAccountKeyPair(p, sizeof p, q, sizeof q)) {
            pub = p;
            pri = q;
        }
    }
};

}  // namespace messages_test
