// The rendezvous server on a real loopback socket: stop and start keep the
// registry, oversized datagrams are dropped silently.
#include "server/server.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Keeps only the titles of messages, which the bind-failure check compares.
struct Quiet : ServerView {
    std::vector<std::string> msgs;
    void Msg(const char* text, const char* title) override { msgs.push_back(title); }
};

// Lets the server read what has arrived (the event loop would do this).
void Pump(RendezvousServer& s) {
    // The pause lets the loopback datagram arrive before the read event is delivered by hand.
    plat::SleepMs(50);
    s.OnSocketEvent(kServerSocketChannel, s.Sock(), plat::EV_READ, 0);
}

// Reads datagrams until RecvFrom returns a negative value, which ends the loop.
std::vector<std::string> Receive(plat::Socket c) {
    std::vector<std::string> got;
    char buf[2048], ip[128], port[32];
    int ne;
    plat::SleepMs(50);
    for (;;) {
        int n = plat::RecvFrom(c, buf, sizeof buf, ip, sizeof ip, port, sizeof port, &ne);
        if (n < 0) break;
        got.emplace_back(buf, n);
    }
    return got;
}

TEST(ServerSocket, EntriesSurviveStopAndStartAndOversizedIsDropped) {
    ASSERT_TRUE(plat::NetStartup());
    Quiet view;
    RendezvousServer server(&view);
    // The port is chosen from the clock within 30000..49999, so repeated runs tend to use
    // different ports.
    unsigned port = 30000 + (unsigned)(plat::NowMs() % 20000);
    // On failure the first message title is printed.
    ASSERT_TRUE(server.Start("127.0.0.64", port)) << (view.msgs.empty() ? "" : view.msgs[0]);

    plat::Socket c = plat::UdpSocket();
    ASSERT_NE(c, plat::kNoSocket);
    // The client uses another loopback address, so its datagrams do not come from the server's own
    // endpoint.
    ASSERT_TRUE(plat::Bind(c, "127.0.0.65", 0));

    std::string big = "22\nAAAAAAAAAA\nbig\n58213\n" + std::string(1500, 'x');
    plat::SendTo(c, big.data(), (int)big.size(), "127.0.0.64", port);
    Pump(server);
    EXPECT_EQ(server.registry().Count(), 0u);

    std::string r = BuildRegister("AAAAAAAAAA", "alice", "58213");
    plat::SendTo(c, r.data(), (int)r.size(), "127.0.0.64", port);
    Pump(server);
    ASSERT_EQ(server.registry().Count(), 1u);

    // Stopping and starting again keeps the registry.
    ASSERT_TRUE(server.Stop());
    EXPECT_FALSE(server.Running());
    ASSERT_TRUE(server.Start("127.0.0.64", port));
    EXPECT_EQ(server.registry().Count(), 1u);

    std::string l = BuildListRequest();
    plat::SendTo(c, l.data(), (int)l.size(), "127.0.0.64", port);
    Pump(server);
    // One entry in the registry gives exactly one datagram.
    std::vector<std::string> got = Receive(c);
    ASSERT_EQ(got.size(), 1u);
    const ServerEntry* e = server.registry().Head();
    EXPECT_EQ(got[0], BuildAddress(e->ip, e->port));
    EXPECT_TRUE(view.msgs.empty());

    // Another server on the same address and port cannot start; it says why.
    Quiet view2;
    RendezvousServer other(&view2);
    // The address and port are already bound, so the start fails and exactly one message is
    // reported.
    EXPECT_FALSE(other.Start("127.0.0.64", port));
    ASSERT_EQ(view2.msgs.size(), 1u);
    EXPECT_EQ(view2.msgs[0], "UDP bind エラー");
    // An address that cannot be parsed also fails to start.
    EXPECT_FALSE(other.Start("no address", port));

    server.Stop();
    plat::CloseSocket(c);
}

}  // namespace
