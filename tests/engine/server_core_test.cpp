// The rendezvous server's handling of each datagram, with the sends captured.
#include "server/server.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One captured outgoing datagram: its bytes and the destination exactly as the server passed them
// to the sender.
struct Sent {
    std::string data, ip;
    unsigned port;
};

// Counts the view callbacks so tests can check how often each one fired. Msg keeps only the text.
struct Recorder : ServerView {
    std::vector<std::string> msgs;
    int registered = 0, removed = 0, relays = 0;
    void Msg(const char* text, const char* title) override { msgs.push_back(text); }
    void Registered(const ServerEntry&) override { ++registered; }
    void Removed(const ServerEntry&) override { ++removed; }
    void Relayed(const DgAnnounce&, const char*, const char*, size_t) override { ++relays; }
};

class ServerCore : public ::testing::Test {
protected:
    void SetUp() override {
        // Replaces real socket sends, so every datagram the server would send lands in `sent` in
        // order. The payload need not end in a zero byte, hence `std::string(d, n)`.
        server.SetSender([this](const char* d, int n, const char* ip, unsigned port) {
            sent.push_back({std::string(d, n), ip, port});
        });
        // Gives the server its own address, which the own-socket case of RegistrationTable uses as
        // a source.
        server.SetOwnEndpoint("10.9.9.9", 58215);
    }
    // Feeds a datagram as if it came from ip:port. The port is text, as the registry stores it.
    void From(const std::string& d, const char* ip, const char* port) {
        server.HandleDatagram(d.data(), (int)d.size(), ip, port);
    }
    // Walks the registry's linked list from Head, giving "ip:port" strings in list order, newest
    // first.
    std::vector<std::string> Order() {
        std::vector<std::string> v;
        for (ServerEntry* e = server.registry().Head(); e; e = e->next)
            v.push_back(std::string(e->ip) + ":" + e->port);
        return v;
    }
    // Keeps the captured sends addressed to exactly this ip and port, in send order.
    std::vector<Sent> To(const char* ip, unsigned port) {
        std::vector<Sent> v;
        for (const Sent& s : sent)
            if (s.ip == ip && s.port == port) v.push_back(s);
        return v;
    }

    // `view` is declared before `server` because `server` is built with `&view`, and members are
    // initialised in declaration order.
    Recorder view;
    RendezvousServer server{&view};
    std::vector<Sent> sent;
};

TEST_F(ServerCore, RegistrationTable) {
    struct Step {
        std::string wire;
        const char *ip, *port;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        std::vector<std::string> order;  // registry, newest first
    } cases[] = {
        {"duplicate from same address and port keeps the first",
         {{BuildRegister("AAAAAAAAAA", "alice", "58213"), "10.0.0.1", "51256"},
          {BuildRegister("BBBBBBBBBB", "mallory", "1"), "10.0.0.1", "51256"}},
         {"10.0.0.1:51256"}},
        {"same address from another port is a second entry",
         {{BuildRegister("AAAAAAAAAA", "alice", "58213"), "10.0.0.1", "51256"},
          {BuildRegister("AAAAAAAAAA", "alice", "58213"), "10.0.0.1", "40000"}},
         {"10.0.0.1:40000", "10.0.0.1:51256"}},
        {"missing fields, other kinds and oversized datagrams change nothing",
         {{"22\nAAAAAAAAAA\nalice\n", "10.0.0.1", "51256"},
          {"22", "10.0.0.2", "51256"},
          {"99\nAAAAAAAAAA\nalice\n58213\n", "10.0.0.3", "51256"},
          {"25", "10.0.0.4", "51256"},
          {"22\nAAAAAAAAAA\nalice\n58213\n" + std::string(1500, 'x'), "10.0.0.5", "51256"}},
         {}},
        {"a datagram from the server's own socket is dropped",
         {{BuildRegister("AAAAAAAAAA", "alice", "58213"), "10.9.9.9", "58215"}},
         {}},
    };
    // Each case starts from an empty registry, but only the registry is reset: `sent` keeps
    // growing across cases, so the final `sent.empty()` also checks that no datagram from any case
    // drew a reply.
    for (const Case& c : cases) {
        server.registry().Clear();
        for (const Step& s : c.steps) From(s.wire, s.ip, s.port);
        EXPECT_EQ(Order(), c.order) << c.what;
    }
    // The first case is repeated to inspect the stored fields: the second registration from the
    // same address and port is ignored, so trip, name and TCP port are still those of the first.
    server.registry().Clear();
    From(BuildRegister("AAAAAAAAAA", "alice", "58213"), "10.0.0.1", "51256");
    From(BuildRegister("BBBBBBBBBB", "mallory", "1"), "10.0.0.1", "51256");
    ServerEntry* e = server.registry().Find("10.0.0.1", "51256");
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->trip, "AAAAAAAAAA");
    EXPECT_STREQ(e->name, "alice");
    EXPECT_STREQ(e->tcpPort, "58213");
    // Registrations are never answered, even the duplicate.
    EXPECT_TRUE(sent.empty());
}

TEST_F(ServerCore, ListRequestAnswersNewestFirstAndNothingWhenEmpty) {
    // With an empty registry a list request gets no datagram at all, not an empty marker.
    From("26", "10.0.0.50", "51256");
    EXPECT_TRUE(sent.empty());
    From(BuildRegister("AAAAAAAAAA", "a", "1"), "10.0.0.1", "51256");
    From(BuildRegister("BBBBBBBBBB", "b", "2"), "10.0.0.2", "51256");
    From(BuildRegister("CCCCCCCCCC", "c", "3"), "10.0.0.3", "5000");
    From("26", "10.0.0.50", "51256");
    std::vector<Sent> got = To("10.0.0.50", 51256);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].data, "24\n10.0.0.3\n5000\n");
    EXPECT_EQ(got[1].data, "24\n10.0.0.2\n51256\n");
    EXPECT_EQ(got[2].data, "24\n10.0.0.1\n51256\n");
    // Only the requester is sent anything; the registered clients get nothing.
    EXPECT_EQ(sent.size(), 3u);
}

TEST_F(ServerCore, RelayGoesThreeTimesToEveryOtherAddressWithTheRealSource) {
    From(BuildRegister("AAAAAAAAAA", "a", "58213"), "10.0.0.1", "51256");
    From(BuildRegister("BBBBBBBBBB", "b", "58213"), "10.0.0.2", "51256");
    From(BuildRegister("CCCCCCCCCC", "c", "58213"), "10.0.0.3", "51256");
    struct Case {
        const char* what;
        const char* field;  // the address the sender claims
        std::vector<std::string> receivers;
    } cases[] = {
        {"honest: the sender is skipped", "10.0.0.1", {"10.0.0.2", "10.0.0.3"}},
        {"claims another client's address: that one and the real sender are skipped",
         "10.0.0.2", {"10.0.0.3"}},
        {"claims an unknown address: everybody but the real sender gets it", "203.0.113.5",
         {"10.0.0.2", "10.0.0.3"}},
    };
    for (const Case& c : cases) {
        sent.clear();
        From(BuildAnnounce("AAAAAAAAAA", c.field, "58213", "a"), "10.0.0.1", "51256");
        // Every registered address is checked, including the real sender, which must get nothing.
        for (const char* ip : {"10.0.0.1", "10.0.0.2", "10.0.0.3"}) {
            bool expected = false;
            // `expected` is true only when this ip is among the case's receivers.
            for (const std::string& r : c.receivers) expected |= r == ip;
            std::vector<Sent> got = To(ip, 51256);
            ASSERT_EQ(got.size(), expected ? 3u : 0u) << c.what << " " << ip;
            // The relayed announcement names where it really came from.
            for (const Sent& s : got) EXPECT_EQ(s.data, "35\nAAAAAAAAAA\n10.0.0.1\n58213\na\n");
        }
        // For example, the second case has one receiver, so three datagrams are sent in all.
        EXPECT_EQ(sent.size(), 3 * c.receivers.size()) << c.what;
    }
    sent.clear();
    // An announcement lacking its name field is not relayed at all.
    From("27\nAAAAAAAAAA\n10.0.0.1\n58213\n", "10.0.0.1", "51256");  // no name
    EXPECT_TRUE(sent.empty());
}

TEST_F(ServerCore, ListRequestsAreAnsweredOncePerIntervalPerAddress) {
    // The injected clock lets the test set time in milliseconds, starting at 1000000.
    std::uint64_t now = 1000000;
    server.SetClock([&] { return now; });
    ServerLimits limits;
    // A 5000 ms interval with a burst of 1 allows one answer per address per 5 s.
    limits.listIntervalMs = 5000;
    limits.listBurst = 1;
    server.SetLimits(limits);
    From(BuildRegister("AAAAAAAAAA", "a", "1"), "10.0.0.1", "51256");
    From(BuildRegister("BBBBBBBBBB", "b", "2"), "10.0.0.2", "51256");
    // A flood from one address within the interval: one answer (two entries).
    for (int i = 0; i < 100; ++i) {
        // 100 requests 40 ms apart span 3960 ms, under one interval. Only the first is answered,
        // with two entries, so 2 datagrams are sent and 99 requests are dropped.
        From("26", "198.51.100.7", "51256");
        now += 40;  // 100 requests in 4 s
    }
    EXPECT_EQ(To("198.51.100.7", 51256).size(), 2u);
    EXPECT_EQ(server.ListsDropped(), 99u);
    // Another address is answered meanwhile.
    From("26", "10.0.0.9", "51256");
    EXPECT_EQ(To("10.0.0.9", 51256).size(), 2u);
    // The flooder's bucket refills one answer per interval, even while it
    // keeps asking.
    now += 1000;  // 5 s after its first answer
    From("26", "198.51.100.7", "51256");
    EXPECT_EQ(To("198.51.100.7", 51256).size(), 4u);
    From("26", "198.51.100.7", "51256");
    EXPECT_EQ(To("198.51.100.7", 51256).size(), 4u);

    // A burst of three: three answers at once, then one per interval.
    limits.listBurst = 3;
    server.SetLimits(limits);
    sent.clear();
    for (int i = 0; i < 10; ++i) From("26", "10.0.0.8", "4000");
    EXPECT_EQ(To("10.0.0.8", 4000).size(), 6u);
    // 4999 ms later no token has come back. One ms more makes a full interval, giving one answer
    // (8 datagrams).
    now += 4999;
    From("26", "10.0.0.8", "4000");
    EXPECT_EQ(To("10.0.0.8", 4000).size(), 6u);
    now += 1;
    From("26", "10.0.0.8", "4000");
    EXPECT_EQ(To("10.0.0.8", 4000).size(), 8u);
}

// A big registry is answered a slice at a time; what arrives between the
// slices is handled, and every answer is whole: the registry as it was when
// that answer began, newest first.
TEST_F(ServerCore, BigListsGoOutInSlicesAndStayWhole) {
    // A 1 ms interval and a burst of 1000 keep rate limiting out of the way. The per-address cap
    // is raised because every client shares 10.1.0.1.
    ServerLimits limits;
    limits.listIntervalMs = 1;
    limits.listBurst = 1000;
    limits.maxClientsPerAddress = 100000;
    server.SetLimits(limits);
    // Two full slices plus 77, so an answer needs three slices and the last one is partial.
    const int kClients = (int)kServerListSlice * 2 + 77;
    std::vector<std::string> newestFirst;
    for (int i = 0; i < kClients; ++i) {
        const std::string port = std::to_string(20000 + i);
        From(BuildRegister("AAAAAAAAAA", "c", "58213"), "10.1.0.1", port.c_str());
        // Inserting at the front builds the expected answer newest first.
        newestFirst.insert(newestFirst.begin(), "24\n10.1.0.1\n" + port + "\n");
    }
    auto texts = [&](const char* ip, unsigned port) {
        std::vector<std::string> v;
        for (const Sent& s : To(ip, port)) v.push_back(s.data);
        return v;
    };

    // The first slice goes out inside HandleDatagram; the rest of the answer waits in the queue.
    From("26", "10.0.0.50", "51256");
    EXPECT_EQ(To("10.0.0.50", 51256).size(), kServerListSlice);
    EXPECT_EQ(server.ListsWaiting(), 1u);
    // Between slices: a registration is taken, a second request waits.
    From(BuildRegister("BBBBBBBBBB", "late", "58213"), "10.2.0.2", "51256");
    EXPECT_NE(server.registry().Find("10.2.0.2", "51256"), nullptr);
    // This request queues behind the unfinished one and gets nothing yet.
    From("26", "10.0.0.60", "4000");
    EXPECT_TRUE(To("10.0.0.60", 4000).empty());
    EXPECT_EQ(server.ListsWaiting(), 2u);

    // The turn cap makes a queue that never drains fail the test instead of hanging it.
    for (int turns = 0; server.ListsWaiting() > 0 && turns < 100; ++turns) {
        const size_t before = sent.size();
        server.SendListSlice();
        EXPECT_LE(sent.size() - before, kServerListSlice);
    }
    EXPECT_EQ(server.ListsWaiting(), 0u);
    // The first answer began before the late registration, the second after.
    EXPECT_EQ(texts("10.0.0.50", 51256), newestFirst);
    newestFirst.insert(newestFirst.begin(), "24\n10.2.0.2\n51256\n");
    EXPECT_EQ(texts("10.0.0.60", 4000), newestFirst);
    // kClients datagrams for the first answer plus kClients+1 for the second.
    EXPECT_EQ(sent.size(), 2 * (size_t)kClients + 1);

    // A registry emptied by the probe before a waiting answer began: that
    // answer is empty, and nothing is left waiting.
    sent.clear();
    // The first request gets its first slice at once and the second waits. The two ticks then
    // remove every entry, since none answered a probe, and their probes are cleared from `sent`.
    From("26", "10.0.0.50", "51256");
    From("26", "10.0.0.60", "4000");
    server.Tick();
    server.Tick();
    EXPECT_EQ(server.registry().Count(), 0u);
    sent.clear();
    for (int turns = 0; server.ListsWaiting() > 0 && turns < 100; ++turns) server.SendListSlice();
    EXPECT_EQ(server.ListsWaiting(), 0u);
    // The answer that had begun still sends its remaining slices from the registry as it was when
    // it began.
    EXPECT_EQ(To("10.0.0.50", 51256).size(), kClients + 1 - kServerListSlice);
    EXPECT_TRUE(To("10.0.0.60", 4000).empty());
}

// The requests that wait are bounded: beyond the bound they are dropped and
// counted, and answered again once the queue has room.
TEST_F(ServerCore, WaitingListRequestsAreBounded) {
    ServerLimits limits;
    limits.listIntervalMs = 1;
    limits.listBurst = 1000;
    limits.maxClientsPerAddress = 100000;
    server.SetLimits(limits);
    // One entry more than a slice, so each answer stays waiting after its first slice.
    for (int i = 0; i < (int)kServerListSlice + 1; ++i)
        From(BuildRegister("AAAAAAAAAA", "c", "58213"), "10.1.0.1", std::to_string(20000 + i).c_str());
    char ip[32];
    // Distinct addresses keep the per-address limits out of play. With i/200 and i%200+1, the last
    // octet stays in 1..200.
    for (size_t i = 0; i < kServerListQueueMax + 5; ++i) {
        snprintf(ip, sizeof ip, "10.3.%zu.%zu", i / 200, i % 200 + 1);
        From("26", ip, "51256");
    }
    EXPECT_EQ(server.ListsWaiting(), kServerListQueueMax);
    EXPECT_EQ(server.ListsDropped(), 5u);
    // After one slice the waiting count falls by one, and the next request fits without a drop.
    server.SendListSlice();
    EXPECT_EQ(server.ListsWaiting(), kServerListQueueMax - 1);
    From("26", "10.4.0.1", "51256");
    EXPECT_EQ(server.ListsWaiting(), kServerListQueueMax);
    EXPECT_EQ(server.ListsDropped(), 5u);
}

TEST_F(ServerCore, RegistrationsPerAddressAreBounded) {
    ServerLimits limits;
    limits.maxClientsPerAddress = 3;
    server.SetLimits(limits);
    for (int port = 5000; port < 5010; ++port)
        From(BuildRegister("AAAAAAAAAA", "nat", "58213"), "10.0.0.1", std::to_string(port).c_str());
    From(BuildRegister("BBBBBBBBBB", "other", "58213"), "10.0.0.2", "5000");
    EXPECT_EQ(server.registry().CountFrom("10.0.0.1"), 3u);
    EXPECT_EQ(server.registry().CountFrom("10.0.0.2"), 1u);
    EXPECT_EQ(server.registry().Count(), 4u);
    EXPECT_EQ(server.RegistrationsRefused(), 7u);
    // Once the probe has removed them, the address may register again.
    server.Tick();
    server.Tick();
    EXPECT_EQ(server.registry().Count(), 0u);
    EXPECT_EQ(server.registry().CountFrom("10.0.0.1"), 0u);
    From(BuildRegister("AAAAAAAAAA", "nat", "58213"), "10.0.0.1", "6000");
    EXPECT_EQ(server.registry().CountFrom("10.0.0.1"), 1u);
}

TEST_F(ServerCore, ProbeRoundsRemoveClientsThatDoNotAnswer) {
    From(BuildRegister("AAAAAAAAAA", "quiet", "1"), "10.0.0.1", "51256");
    From(BuildRegister("BBBBBBBBBB", "talks", "2"), "10.0.0.2", "51256");

    // Each registered client gets one probe datagram, "23".
    server.Tick();  // first tick: both probed once, both kept
    EXPECT_EQ(To("10.0.0.1", 51256).size(), 1u);
    EXPECT_EQ(To("10.0.0.2", 51256).size(), 1u);
    EXPECT_EQ(To("10.0.0.1", 51256)[0].data, "23");
    EXPECT_EQ(server.registry().Count(), 2u);

    // A "25" from a registered address marks it as having answered; from an unknown port it is
    // ignored.
    From("25", "10.0.0.2", "51256");  // only the second answers
    From("25", "10.0.0.2", "9999");   // an unknown sender changes nothing
    sent.clear();
    // Entries that did not answer since the last tick are removed without another probe, while the
    // survivor is probed again.
    server.Tick();  // second tick: the silent one goes without another probe
    EXPECT_EQ(To("10.0.0.1", 51256).size(), 0u);
    EXPECT_EQ(To("10.0.0.2", 51256).size(), 1u);
    EXPECT_EQ(Order(), std::vector<std::string>{"10.0.0.2:51256"});
    EXPECT_EQ(view.removed, 1);
    EXPECT_EQ(server.registry().Find("10.0.0.1", "51256"), nullptr);

    // The index forgets removed entries: the client may register again.
    From(BuildRegister("AAAAAAAAAA", "quiet", "1"), "10.0.0.1", "51256");
    EXPECT_EQ(Order(), (std::vector<std::string>{"10.0.0.1:51256", "10.0.0.2:51256"}));
}

TEST_F(ServerCore, TimerWorksOnlyWhileRunning) {
    From(BuildRegister("AAAAAAAAAA", "a", "1"), "10.0.0.1", "51256");
    // The server was never started, so these timer events neither probe nor remove.
    server.OnTimer(kServerTimerId);
    server.OnTimer(kServerTimerId);
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(server.registry().Count(), 1u);
}

TEST(ServerRegistry, IndexFollowsTheListThroughManyEntries) {
    Registry reg;
    char ip[32], port[16];
    for (int i = 0; i < 5000; ++i) {
        snprintf(ip, sizeof ip, "10.%d.%d.%d", i / 65536, (i / 256) % 256, i % 256);
        snprintf(port, sizeof port, "%d", 1024 + i % 7);
        ASSERT_NE(reg.Add(ip, port, "1", "t", "n", "0:0:0"), nullptr);
    }
    EXPECT_EQ(reg.Count(), 5000u);
    // Every other entry answers; a sweep then removes the rest.
    int i = 0;
    // Head is the newest entry, so list position p holds i = 4999 - p. Even positions answered;
    // odd positions did not.
    for (ServerEntry* e = reg.Head(); e; e = e->next) e->alive = (i++ % 2) == 0;
    size_t probed = 0;
    // Across 5000 entries the callback ran 2500 times and Sweep returned 2500 removals.
    size_t gone = reg.Sweep([&](ServerEntry&) { ++probed; }, nullptr);
    EXPECT_EQ(gone, 2500u);
    EXPECT_EQ(probed, 2500u);
    EXPECT_EQ(reg.Count(), 2500u);
    size_t walked = 0;
    for (ServerEntry* e = reg.Head(); e; e = e->next) {
        ++walked;
        // Find through the index returns the very node reached by the walk, for every entry left.
        EXPECT_EQ(reg.Find(e->ip, e->port), e);
    }
    EXPECT_EQ(walked, 2500u);
    // The first one added is the last in the list (odd position): removed.
    EXPECT_EQ(reg.Find("10.0.0.0", "1024"), nullptr);
    EXPECT_NE(reg.Find("10.0.0.1", "1025"), nullptr);
}

}  // namespace
