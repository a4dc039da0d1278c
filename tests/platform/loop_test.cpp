// The event loop on loopback: accept, connect, read and close events, refused
// connections, timers, calls from other threads, and the multicast socket.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace {

// One socket notification packed from the callback's four arguments into a single value, so a
// test's handler takes one argument and RefusedConnectionReportsConnRefused can store whole events
// in a vector.
struct Event {
    int channel;
    plat::Socket s;
    int event;
    int error;
};

// Handlers of the running test, reached through the two thunks below; RunFor resets both to null
// when it returns, so each test installs its own lambdas before calling RunFor.
std::function<void(const Event&)> g_onSocket;
std::function<void(int)> g_onTimer;

// Registered with the platform in SetUp; an event that arrives while no handler is installed is
// dropped.
void SocketThunk(int channel, plat::Socket s, int event, int error) {
    if (g_onSocket) g_onSocket(Event{channel, s, event, error});
}
void TimerThunk(int id) {
    if (g_onTimer) g_onTimer(id);
}

// Timer id kept apart from the ids 1 to 8 that the tests start, so a test's own timer can never be
// taken for the guard.
constexpr int kGuardTimer = 9001;

// Runs the loop until Quit, or at most `limitMs` (the guard timer quits).
int RunFor(unsigned limitMs) {
    // The test's handler is copied into the wrapper because g_onTimer is overwritten on the next
    // line; the guard id is checked first and quits with -1, and every other id still reaches the
    // test.
    auto inner = g_onTimer;
    g_onTimer = [inner](int id) {
        if (id == kGuardTimer) plat::Quit(-1);
        else if (inner) inner(id);
    };
    plat::StartTimer(kGuardTimer, limitMs);
    int code = plat::RunLoop();
    // Stopping the guard and clearing both handlers keeps a late tick or event from reaching
    // lambdas whose by-reference captures belong to a finished test.
    plat::StopTimer(kGuardTimer);
    g_onSocket = nullptr;
    g_onTimer = nullptr;
    return code;
}

class PlatformLoop : public ::testing::Test {
protected:
    // Every test starts with networking up and both thunks registered.
    void SetUp() override {
        ASSERT_TRUE(plat::NetStartup());
        plat::SetSocketEventHandler(SocketThunk);
        plat::SetTimerHandler(TimerThunk);
    }
};

// A port on 127.0.0.1 that nobody listens on.
unsigned FreePort() {
    // Binding to port 0 lets the system pick a port; the socket is closed again, so nothing
    // listens there. Returns 0 when creating or binding fails, and callers assert against that.
    plat::Socket s = plat::TcpSocket();
    if (s == plat::kNoSocket) return 0;
    unsigned port = 0;
    if (plat::Bind(s, "127.0.0.1", 0)) port = plat::LocalPort(s);
    plat::CloseSocket(s);
    return port;
}

std::uint32_t Loopback() {
    std::uint32_t a = 0;
    // Connect takes the address as this number, while Bind and SendTo take it as text.
    plat::ParseIPv4("127.0.0.1", &a);
    return a;
}

TEST_F(PlatformLoop, AcceptConnectReadClose) {
    plat::Socket listener = plat::TcpSocket();
    ASSERT_NE(listener, plat::kNoSocket);
    // The channel given here comes back in every event for this socket; the handler checks it is
    // 1026.
    ASSERT_TRUE(plat::SelectEvents(listener, 1026, plat::EV_ACCEPT));
    ASSERT_TRUE(plat::Bind(listener, "127.0.0.1", 0));
    ASSERT_TRUE(plat::Listen(listener, 0));
    unsigned port = plat::LocalPort(listener);
    ASSERT_NE(port, 0u);

    plat::Socket client = plat::TcpSocket();
    ASSERT_NE(client, plat::kNoSocket);
    ASSERT_TRUE(plat::SelectEvents(client, 1026, 0x33));
    // A result of 0 is expected before the connection is complete; the outcome arrives later as
    // EV_CONNECT with its error.
    ASSERT_EQ(plat::Connect(client, Loopback(), port), 0);

    plat::Socket server = plat::kNoSocket;
    std::string received, peerIp;
    int accepts = 0, connects = 0, connectError = -1, closes = 0, closeError = -1;
    std::vector<int> clientEvents;
    g_onSocket = [&](const Event& e) {
        EXPECT_EQ(e.channel, 1026);
        if (e.s == listener) {
            ASSERT_EQ(e.event, plat::EV_ACCEPT);
            char ip[41], prt[10];
            int nameError = -1;
            // An EV_ACCEPT may come with no connection pending; Accept then fails with
            // ERR_WOULDBLOCK and the handler just returns.
            plat::Socket a = plat::Accept(listener, ip, sizeof ip, prt, sizeof prt, &nameError);
            if (a == plat::kNoSocket) {
                EXPECT_EQ(plat::SockError(), plat::ERR_WOULDBLOCK);
                return;
            }
            ++accepts;
            EXPECT_EQ(nameError, 0);
            peerIp = ip;
            server = a;
            // The accepted socket gets its own events on the same channel; its reads are handled
            // by the third branch.
            EXPECT_TRUE(plat::SelectEvents(a, 1026, 0x33));
        } else if (e.s == client) {
            clientEvents.push_back(e.event);
            if (e.event == plat::EV_CONNECT) {
                ++connects;
                connectError = e.error;
                // Sending only after EV_CONNECT, so the data goes over an established connection.
                EXPECT_EQ(plat::Send(client, "hello", 5), 5);
            } else if (e.event == plat::EV_CLOSE) {
                ++closes;
                closeError = e.error;
                // No second EV_CLOSE may follow: let the loop run a little more.
                plat::StartTimer(1, 300);
            }
        } else if (e.s == server && e.event == plat::EV_READ) {
            char buf[64];
            int n = plat::Recv(server, buf, sizeof buf);
            if (n > 0) received.append(buf, n);
            // Once the whole "hello" is in, the server closes both directions, which should give
            // the client exactly one EV_CLOSE with error 0; resetting server stops later events
            // from matching the third branch.
            if (received == "hello") {
                plat::Shutdown(server, plat::SHUT_BOTH);
                plat::CloseSocket(server);
                server = plat::kNoSocket;
            }
        }
    };
    g_onTimer = [&](int id) {
        // Code 7 tells a normal end from the guard's -1.
        if (id == 1) plat::Quit(7);
    };
    EXPECT_EQ(RunFor(5000), 7);
    // Timer 1 is stopped here as well, so that if the guard ended the run first, timer 1 cannot
    // tick during a later test.
    plat::StopTimer(1);
    EXPECT_EQ(accepts, 1);
    EXPECT_EQ(peerIp, "127.0.0.1");
    EXPECT_EQ(connects, 1);
    EXPECT_EQ(connectError, 0);
    EXPECT_EQ(received, "hello");
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(closeError, 0);
    ASSERT_FALSE(clientEvents.empty());
    // Besides the counts, order matters: the connect event comes first and the close event last.
    EXPECT_EQ(clientEvents.front(), plat::EV_CONNECT);
    EXPECT_EQ(clientEvents.back(), plat::EV_CLOSE);
    plat::CloseSocket(client);
    plat::CloseSocket(listener);
}

TEST_F(PlatformLoop, ReadEventsFollowTheReader) {
    // Data bigger than one read, then the peer closes: the reader gets
    // EV_READ until everything is read, and only then EV_CLOSE.
    plat::Socket listener = plat::TcpSocket();
    ASSERT_TRUE(plat::Bind(listener, "127.0.0.1", 0));
    ASSERT_TRUE(plat::Listen(listener, 0));
    ASSERT_TRUE(plat::SelectEvents(listener, 1027, plat::EV_ACCEPT));
    plat::Socket client = plat::TcpSocket();
    ASSERT_TRUE(plat::SelectEvents(client, 1027, 0x33));
    ASSERT_EQ(plat::Connect(client, Loopback(), plat::LocalPort(listener)), 0);

    // 3000 bytes read 500 at a time take at least six EV_READ events before the close may be
    // reported.
    const std::string payload(3000, 'x');
    std::string got;
    bool closedAfterAll = false;
    int closes = 0;
    g_onSocket = [&](const Event& e) {
        if (e.s == listener && e.event == plat::EV_ACCEPT) {
            plat::Socket a = plat::Accept(listener, nullptr, 0, nullptr, 0, nullptr);
            if (a == plat::kNoSocket) return;
            // Sending everything, half-closing and closing all happen inside the accept handler,
            // so the close is queued right behind the data.
            EXPECT_EQ(plat::Send(a, payload.data(), (int)payload.size()), (int)payload.size());
            plat::Shutdown(a, plat::SHUT_SEND);
            plat::CloseSocket(a);
        } else if (e.s == client && e.event == plat::EV_READ) {
            char buf[500];  // small reads: several events are needed
            int n = plat::Recv(client, buf, sizeof buf);
            if (n > 0) got.append(buf, n);
        } else if (e.s == client && e.event == plat::EV_CLOSE) {
            ++closes;
            // True only if all 3000 bytes had already been read when EV_CLOSE came.
            closedAfterAll = got.size() == payload.size();
            plat::StartTimer(2, 200);
        }
    };
    g_onTimer = [&](int id) {
        if (id == 2) plat::Quit(0);
    };
    EXPECT_EQ(RunFor(5000), 0);
    plat::StopTimer(2);
    EXPECT_EQ(got, payload);
    EXPECT_EQ(closes, 1);
    EXPECT_TRUE(closedAfterAll);
    plat::CloseSocket(client);
    plat::CloseSocket(listener);
}

TEST_F(PlatformLoop, RefusedConnectionReportsConnRefused) {
    // Nobody listens on this port, so a loopback connect is refused.
    unsigned port = FreePort();
    ASSERT_NE(port, 0u);
    plat::Socket s = plat::TcpSocket();
    ASSERT_TRUE(plat::SelectEvents(s, 1026, 0x33));
    ASSERT_EQ(plat::Connect(s, Loopback(), port), 0);
    std::vector<Event> seen;
    g_onSocket = [&](const Event& e) {
        seen.push_back(e);
        // Every event is recorded, whatever socket it is for; the test then demands exactly one.
        if (e.event == plat::EV_CONNECT) plat::StartTimer(3, 200);  // nothing may follow
    };
    g_onTimer = [&](int id) {
        if (id == 3) plat::Quit(0);
    };
    // The exit code is not checked: if the guard ends the run, the assertions on seen report it.
    RunFor(8000);
    plat::StopTimer(3);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].s, s);
    EXPECT_EQ(seen[0].event, plat::EV_CONNECT);
    EXPECT_EQ(seen[0].error, plat::ERR_CONNREFUSED);
    plat::CloseSocket(s);
}

TEST_F(PlatformLoop, HandlerMayCloseOtherSockets) {
    // Two readable sockets; the first handler closes both. The second must
    // not be reported after it was closed.
    plat::Socket a = plat::UdpSocket(), b = plat::UdpSocket(), tx = plat::UdpSocket();
    ASSERT_TRUE(plat::Bind(a, "127.0.0.1", 0));
    ASSERT_TRUE(plat::Bind(b, "127.0.0.1", 0));
    ASSERT_TRUE(plat::SelectEvents(a, 1025, plat::EV_READ));
    ASSERT_TRUE(plat::SelectEvents(b, 1025, plat::EV_READ));
    // One datagram for each socket, so both would be readable in the same loop round.
    ASSERT_EQ(plat::SendTo(tx, "1", 1, "127.0.0.1", plat::LocalPort(a)), 1);
    ASSERT_EQ(plat::SendTo(tx, "2", 1, "127.0.0.1", plat::LocalPort(b)), 1);
    plat::SleepMs(50);  // both datagrams are waiting before the loop starts
    int events = 0;
    g_onSocket = [&](const Event& e) {
        ++events;
        // Whichever socket is reported first, both are closed here; the other one's waiting
        // datagram must then produce no event.
        plat::CloseSocket(a);
        plat::CloseSocket(b);
        plat::StartTimer(4, 200);
    };
    g_onTimer = [&](int id) {
        if (id == 4) plat::Quit(0);
    };
    RunFor(3000);
    plat::StopTimer(4);
    EXPECT_EQ(events, 1);
    plat::CloseSocket(tx);
}

TEST_F(PlatformLoop, TimersTickAndStop) {
    int ticks5 = 0, ticks6 = 0;
    g_onTimer = [&](int id) {
        // Timer 5 (20 ms) stops itself on its third tick. Timer 6 first ticks at about 60 ms and
        // is then restarted with a 40 ms period, so its fourth tick, and Quit, come near 180 ms;
        // by then timer 5 would have ticked about nine times had StopTimer not held.
        if (id == 5 && ++ticks5 == 3) plat::StopTimer(5);
        if (id == 6 && ++ticks6 == 1) plat::StartTimer(6, 40);  // restart
        if (id == 6 && ticks6 == 4) plat::Quit(0);
    };
    ASSERT_TRUE(plat::StartTimer(5, 20));
    ASSERT_TRUE(plat::StartTimer(6, 60));
    EXPECT_EQ(RunFor(3000), 0);
    plat::StopTimer(6);
    EXPECT_EQ(ticks5, 3);
    EXPECT_EQ(ticks6, 4);
}

TEST_F(PlatformLoop, CallsFromOtherThreadsRunOnTheMainThread) {
    std::thread::id mainId = std::this_thread::get_id();
    std::atomic<int> value{0};
    std::atomic<bool> sendReturnedAfterRun{false};
    std::vector<int> order;
    bool onMain = true;
    // The worker thread posts five calls, then blocks in SendAndWait, then posts Quit; all of them
    // must run on the main thread inside RunLoop.
    ASSERT_TRUE(plat::StartThread([&] {
        for (int i = 0; i < 5; ++i)
            plat::PostToMain([&, i] {
                // onMain and order are written only inside calls that run on the main thread.
                onMain = onMain && std::this_thread::get_id() == mainId;
                order.push_back(i);
            });
        plat::SendAndWait([&] {
            onMain = onMain && std::this_thread::get_id() == mainId;
            value = 42;
        });
        // True only if SendAndWait returned after its call had set value.
        sendReturnedAfterRun = value.load() == 42;
        // Quit is posted last, so the loop ends with code 3 only after the five posted calls and
        // the SendAndWait call have run.
        plat::PostToMain([] { plat::Quit(3); });
    }));
    EXPECT_EQ(RunFor(5000), 3);
    EXPECT_TRUE(onMain);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_TRUE(sendReturnedAfterRun);
    // On the main thread itself SendAndWait runs the call at once.
    int direct = 0;
    plat::SendAndWait([&] { direct = 1; });
    EXPECT_EQ(direct, 1);
}

// The address parameter selects which loopback address the client socket uses; SetUp is inherited
// from PlatformLoop.
class PlatformMulticast : public PlatformLoop, public ::testing::WithParamInterface<const char*> {};

TEST_P(PlatformMulticast, UdpSocketReceivesUnicastAndGroup) {
    // The client's socket on its own loopback address: unicast datagrams to
    // (ip, port) arrive as EV_READ, with the sender's address; on POSIX the
    // group's datagrams arrive on the same socket too, except its own.
    const char* ip = GetParam();
    unsigned port = 0;
    {
        // A throwaway socket finds a free UDP port on ip; it is closed so that OpenMulticastUdp
        // can bind the same ip and port.
        plat::Socket probe = plat::UdpSocket();
        ASSERT_TRUE(plat::Bind(probe, ip, 0));
        port = plat::LocalPort(probe);
        plat::CloseSocket(probe);
    }
    int step = -1;
    // On failure, step tells which stage of opening failed, and the assertion prints it with the
    // socket error.
    plat::Socket u = plat::OpenMulticastUdp(ip, port, "239.192.1.2", 1, 1025, &step);
    ASSERT_NE(u, plat::kNoSocket) << "step " << step << " error " << plat::SockError();

    plat::Socket tx = plat::UdpSocket();
    ASSERT_TRUE(plat::Bind(tx, "127.0.0.1", 0));
    unsigned txPort = plat::LocalPort(tx);
    // The group datagram leaves through loopback only.
    ASSERT_TRUE(plat::SetMulticastInterface(tx, "127.0.0.1"));
    ASSERT_TRUE(plat::SetMulticastLoop(tx, true));
    ASSERT_TRUE(plat::SetMulticastTtl(tx, 0));
    // The unicast datagram goes first; its arrival is what triggers the group sends in the
    // handler.
    ASSERT_EQ(plat::SendTo(tx, "unicast", 7, ip, port), 7);

    std::vector<std::string> got;
    std::string from;
    bool sentGroup = false;
    g_onSocket = [&](const Event& e) {
        // Under Wine a socket bound to one address listens on the whole
        // interface: sockets other tests left registered may hear the group.
        if (e.s != u) return;
        EXPECT_EQ(e.channel, 1025);
        EXPECT_EQ(e.event, plat::EV_READ);
        char buf[1500], fip[41], fport[10];
        int ne = -1;
        int n = plat::RecvFrom(u, buf, sizeof buf, fip, sizeof fip, fport, sizeof fport, &ne);
        // A failed read is ignored; the datagram is simply not recorded.
        if (n < 0) return;
        got.emplace_back(buf, n);
        // from keeps the sender of the last datagram; since "self" must never arrive, that is tx
        // whether the last one is "unicast" or "group".
        from = std::string(fip) + ":" + fport;
        if (!sentGroup) {
            sentGroup = true;
#ifndef _WIN32
            // Our own datagram to the group never comes back to us.
            plat::SendTo(u, "self", 4, "239.192.1.2", port);
#endif
            plat::SendTo(tx, "group", 5, "239.192.1.2", port);
            // Timer 8 ends the run one second later, leaving time for the group datagram, and for
            // a "self" datagram that must not come.
            plat::StartTimer(8, 1000);
        }
    };
    g_onTimer = [&](int id) {
        if (id == 8) plat::Quit(0);
    };
    RunFor(4000);
    plat::StopTimer(8);
    // On Windows only the unicast datagram is required.
    ASSERT_GE(got.size(), 1u);
    EXPECT_EQ(got[0], "unicast");
    EXPECT_EQ(from, "127.0.0.1:" + std::to_string(txPort));
#ifndef _WIN32
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1], "group");
#endif
    plat::CloseSocket(tx);
    plat::CloseSocket(u);
}

#ifdef _WIN32
INSTANTIATE_TEST_SUITE_P(Loopback, PlatformMulticast, ::testing::Values("127.0.0.1"));
#else
// Several clients on one host each take an address of 127.0.0.0/8.
INSTANTIATE_TEST_SUITE_P(Loopback, PlatformMulticast, ::testing::Values("127.0.0.1", "127.0.0.2"));
#endif

}  // namespace
