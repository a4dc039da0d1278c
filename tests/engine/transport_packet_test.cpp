// Packet framing, reassembly and dispatch: the builders against hand-made byte
// strings, one stream cut in every way, and malformed packets that must close
// the connection without reaching a handler.
#include <gtest/gtest.h>

#include <openssl/blowfish.h>

#include <cstring>
#include <string>
#include <vector>

#include "rooms/lists.h"
#include "rooms/purposes.h"
#include "transport/connections.h"
#include "transport/packet.h"
#include "transport/sockets.h"
#include "app/wiring.h"
#include "transport_support.h"

using namespace transport_test;

namespace {

std::string Bytes(const unsigned char* p, int n) { return std::string((const char*)p, (size_t)n); }

BF_KEY TestKey() {
    BF_KEY k;
    const unsigned char raw[] = "transport test key";
    BF_set_key(&k, (int)sizeof raw - 1, raw);
    return k;
}

std::string EncryptRaw(const BF_KEY& k, std::string plain) {
    plain.resize((plain.size() + 7) / 8 * 8, '\0');
    std::string out(plain.size(), '\0');
    unsigned char iv[8] = {0};
    BF_cbc_encrypt((const unsigned char*)plain.data(), (unsigned char*)&out[0], (long)plain.size(),
                   &k, iv, BF_ENCRYPT);
    return out;
}

// An encrypted packet around `plain`, framed by hand.
std::string EncPacket(const BF_KEY& k, const std::string& plain) {
    std::string enc = EncryptRaw(k, plain);
    char head[16];
    snprintf(head, sizeof head, "%04d\n1\n", (int)enc.size() + 7);
    return head + enc;
}

}  // namespace

TEST(TransportBuild, PlainPacketsMatchHandMadeBytes) {
    struct Case {
        const char* type;
        std::string body;
        std::string wire;
    } cases[] = {
        {"04", "abc", std::string("0017\n0\n0002\n04abc")},
        {"05", "", std::string("0014\n0\n0002\n05")},  // empty body
        {"4", "x", std::string("0014\n0\n0001\n4x")},
        {"31", std::string("a\0b", 3), std::string("0017\n0\n0002\n31a\0b", 17)},
    };
    for (const Case& c : cases) {
        unsigned char out[PACKET_MAX];
        int n = BuildPlainPacket(c.type, (int)strlen(c.type), c.body.data(), (int)c.body.size(), out);
        EXPECT_EQ(Bytes(out, n), c.wire) << c.type;
    }
}

TEST(TransportBuild, EncryptedThirtyBytePlaintextIsThirtyNineOnTheWire) {
    const BF_KEY k = TestKey();
    const std::string body = "nineteen bytes body";  // 9 + 2 + 19 = 30 bytes of plaintext
    ASSERT_EQ(body.size(), 19u);
    unsigned char out[PACKET_MAX];
    int n = BuildEncryptedPacket("12", 2, body.data(), (int)body.size(), &k, out);
    ASSERT_EQ(n, 39);
    EXPECT_EQ(Bytes(out, 7), std::string("0039\n1\n"));
    EXPECT_EQ(Bytes(out + 7, 32), EncryptRaw(k, "00020019\n12" + body));
}

TEST(TransportBuild, LimitsOfOnePacket) {
    const BF_KEY k = TestKey();
    std::string big(1500, 'z');
    unsigned char out[PACKET_MAX];
    EXPECT_EQ(BuildPlainPacket("12", 2, big.data(), 1486, out), 1500);
    EXPECT_EQ(BuildPlainPacket("12", 2, big.data(), 1487, out), -1);
    EXPECT_EQ(BuildEncryptedPacket("12", 2, big.data(), 1477, &k, out), 1495);
    EXPECT_EQ(BuildEncryptedPacket("12", 2, big.data(), 1478, &k, out), -1);
    EXPECT_EQ(BuildPlainPacket("12", 2, big.data(), -1, out), -1);
}

// A body given in two parts (the file data after its "19" line) is framed as
// the whole body would be, up to the same limits.
TEST(TransportBuild, BodyInTwoPartsIsFramedAsOne) {
    const BF_KEY k = TestKey();
    const std::string data(1500, 'd');
    struct Case {
        std::string head;
        int restLen;
        bool fitsPlain, fitsEncrypted;
    } cases[] = {
        {"2222\n", 1416, true, true},   // a full "19"
        {"2222\n", 1, true, true},
        {"", 5, true, true},             // no head
        {"17\n", 0, true, true},        // no rest
        {"2222\n", 1481, true, false},  // 1486 bytes: the plain limit
        {"2222\n", 1482, false, false},
        {"2222\n", 1472, true, true},   // 1477 bytes: the encrypted limit
        {"2222\n", 1473, true, false},
    };
    for (const Case& c : cases) {
        const std::string body = c.head + data.substr(0, (size_t)c.restLen);
        unsigned char out[PACKET_MAX];
        int n = BuildPlainPacket("19", 2, c.head.data(), (int)c.head.size(), data.data(), c.restLen, out);
        if (c.fitsPlain) {
            char head[16];
            snprintf(head, sizeof head, "%04d\n0\n0002\n", (int)body.size() + 14);
            EXPECT_EQ(Bytes(out, n), head + std::string("19") + body) << body.size();
        } else {
            EXPECT_EQ(n, -1) << body.size();
        }
        n = BuildEncryptedPacket("19", 2, c.head.data(), (int)c.head.size(), data.data(), c.restLen, &k, out);
        if (c.fitsEncrypted) {
            char inner[16];
            snprintf(inner, sizeof inner, "0002%04d\n19", (int)body.size());
            EXPECT_EQ(Bytes(out, n), EncPacket(k, inner + body)) << body.size();
        } else {
            EXPECT_EQ(n, -1) << body.size();
        }
    }
}

TEST(TransportDispatch, TypesMatchAsWholeStrings) {
    InstallClientWiring();
    EXPECT_NE(FindPacketHandler(PORT_CHAT, "04"), nullptr);
    EXPECT_NE(FindPacketHandler(PORT_CHAT, "05"), nullptr);
    for (const char* t : {"4", "0", "004", "045", "", "04 "})
        EXPECT_EQ(FindPacketHandler(PORT_CHAT, t), nullptr) << "'" << t << "'";
    EXPECT_EQ(FindPacketHandler(PORT_FILE, "04"), nullptr);
}

// ---------------------------------------------------------------------------
// Reassembly
// ---------------------------------------------------------------------------

namespace {

struct Collected {
    std::vector<std::string> packets;
};

FeedResult Collect(void* ctx, const unsigned char* pkt, int len) {
    static_cast<Collected*>(ctx)->packets.push_back(Bytes(pkt, len));
    return FEED_OK;
}

// Three packets back to back: plain with a body, plain with an empty body, and
// an encrypted one.
std::vector<std::string> SamplePackets() {
    const BF_KEY k = TestKey();
    unsigned char out[PACKET_MAX];
    std::vector<std::string> v;
    v.push_back(Bytes(out, BuildPlainPacket("04", 2, "public key text", 15, out)));
    v.push_back(Bytes(out, BuildPlainPacket("05", 2, "", 0, out)));
    std::string body(700, 'q');
    v.push_back(Bytes(out, BuildEncryptedPacket("12", 2, body.data(), (int)body.size(), &k, out)));
    return v;
}

std::vector<std::string> FeedInPieces(const std::string& stream, const std::vector<size_t>& cuts) {
    RecvState st;
    ResetRecvState(&st);
    Collected c;
    size_t from = 0;
    for (size_t i = 0; i <= cuts.size(); ++i) {
        size_t to = i < cuts.size() ? cuts[i] : stream.size();
        EXPECT_EQ(FeedReceived(&st, (const unsigned char*)stream.data() + from, (int)(to - from),
                               Collect, &c),
                  FEED_OK);
        from = to;
    }
    EXPECT_EQ(st.recvHeld, 0);
    return c.packets;
}

}  // namespace

TEST(TransportReassembly, SameStreamCutEveryWay) {
    const std::vector<std::string> packets = SamplePackets();
    std::string stream;
    for (const auto& p : packets) stream += p;

    // Whole, and one cut anywhere (which covers two packets in one read).
    EXPECT_EQ(FeedInPieces(stream, {}), packets);
    for (size_t cut = 0; cut <= stream.size(); ++cut)
        ASSERT_EQ(FeedInPieces(stream, {cut}), packets) << "cut at " << cut;
    // One byte at a time.
    std::vector<size_t> every;
    for (size_t i = 1; i < stream.size(); ++i) every.push_back(i);
    EXPECT_EQ(FeedInPieces(stream, every), packets);
    // 1, 2 and the rest, starting at each packet boundary.
    size_t at = 0;
    for (const auto& p : packets) {
        EXPECT_EQ(FeedInPieces(stream, {at + 1, at + 3}), packets);
        at += p.size();
    }
}

TEST(TransportReassembly, FewerThanFourBytesWait) {
    RecvState st;
    ResetRecvState(&st);
    Collected c;
    EXPECT_EQ(FeedReceived(&st, (const unsigned char*)"00x", 3, Collect, &c), FEED_OK);
    EXPECT_TRUE(c.packets.empty());
    EXPECT_EQ(st.recvHeld, 3);
    EXPECT_TRUE(st.lenPending);
}

// ---------------------------------------------------------------------------
// Malformed packets
// ---------------------------------------------------------------------------

class TransportMalformed : public TransportTest {};

TEST_F(TransportMalformed, NeverDispatched) {
    const BF_KEY k = TestKey();
    const plat::Socket sock = 7001;  // a connection of the list; nothing is sent on it
    CULNode* node = AddCUL("58213", "127.0.0.9", sock, CUL_MEMBER);
    ASSERT_NE(node, nullptr);
    node->schedule = k;
    node->hasSchedule = true;

    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"length not digits", std::string("00a7\n0\n0002\n04abc")},
        {"length with a blank", std::string(" 017\n0\n0002\n04abc")},
        {"length below 7", std::string("0006\n1\n")},
        {"plain below 12", std::string("0011\n0\n0002\n")},
        {"above 1500", std::string("1501\n0\n0002\n04") + std::string(1487, 'x')},
        {"9999", std::string("9999\n0\n0002\n04")},
        {"plain type length beyond", std::string("0014\n0\n0009\n05")},
        {"plain type length not digits", std::string("0016\n0\n00x2\n0512")},
        {"ciphertext not whole blocks", std::string("0020\n1\n") + std::string(13, 'c')},
        {"ciphertext one block", EncPacket(k, "00020000")},
        {"inner lengths beyond", EncPacket(k, "00020030\n12" + std::string(28, 'b'))},
        {"inner type length beyond", EncPacket(k, "00400000\n12")},
        {"inner length not digits", EncPacket(k, "00x20000\n12")},
    };
    for (const Case& c : cases) {
        TraceLog().clear();
        ResetRecvState(&node->recv);
        struct Ctx {
            plat::Socket s;
        } ctx{sock};
        auto sink = [](void* p, const unsigned char* pkt, int len) {
            return DispatchPacket(PORT_CHAT, static_cast<Ctx*>(p)->s, pkt, len);
        };
        EXPECT_EQ(FeedReceived(&node->recv, (const unsigned char*)c.bytes.data(), (int)c.bytes.size(),
                               sink, &ctx),
                  FEED_BAD)
            << c.what;
        EXPECT_TRUE(TraceLog().empty()) << c.what;
    }
    EXPECT_TRUE(fe.boxes.empty());

    // Sanity: the same connection takes a well-formed encrypted packet.
    unsigned char out[PACKET_MAX];
    int n = BuildEncryptedPacket("99", 2, "ok", 2, &k, out);
    ResetRecvState(&node->recv);
    plat::Socket s = sock;
    auto sink = [](void* p, const unsigned char* pkt, int len) {
        return DispatchPacket(PORT_CHAT, *static_cast<plat::Socket*>(p), pkt, len);
    };
    EXPECT_EQ(FeedReceived(&node->recv, out, n, sink, &s), FEED_OK);
    ASSERT_EQ(TraceLog().size(), 1u);
    EXPECT_EQ(TraceLog()[0].body, "ok");
    EXPECT_TRUE(TraceLog()[0].encrypted);
}

TEST_F(TransportMalformed, OverrunIsRefused) {
    RecvState st;
    ResetRecvState(&st);
    Collected c;
    std::string junk(RECV_BUF_SIZE + 1, '0');
    EXPECT_EQ(FeedReceived(&st, (const unsigned char*)junk.data(), (int)junk.size(), Collect, &c),
              FEED_BAD);
    EXPECT_TRUE(c.packets.empty());
    EXPECT_EQ(st.recvHeld, 0);
}

TEST_F(TransportMalformed, EncryptedWithoutKeyIsReportedAndDropped) {
    const BF_KEY k = TestKey();
    const plat::Socket sock = 7002;
    ASSERT_NE(AddCUL("1", "127.0.0.9", sock, CUL_ACCEPTED), nullptr);
    unsigned char out[PACKET_MAX];
    int n = BuildEncryptedPacket("12", 2, "hi", 2, &k, out);
    EXPECT_EQ(DispatchPacket(PORT_CHAT, sock, out, n), FEED_OK);
    EXPECT_TRUE(TraceLog().empty());
    ASSERT_EQ(fe.boxes.size(), 1u);
    EXPECT_EQ(fe.boxes[0].title, "エラー");
    EXPECT_EQ(fe.boxes[0].text,
              "エラー発生：SearchDESscheduleFromSocket()が失敗しました。\n"
              "ソケットからDESスケジュールを取得できません。");
}

// Through the socket: a malformed packet after a good one closes the
// connection, deletes its entry and frees the member's slot.
TEST_F(TransportMalformed, ClosesTheConnectionLikeAPeerClose) {
    SocketPair pair;
    ASSERT_TRUE(pair.Open());
    CULNode* node = AddCUL("58213", "127.0.0.1", pair.b, CUL_MEMBER);
    ASSERT_NE(node, nullptr);
    node->nRIDa = 321;
    SetCULNameTripPort(pair.b, "peer", "ABCDEFGHIJ", "58213");
    RoomNode room{};
    CopyField(room.cRID, "321");
    CopyField(room.maxuser, "5");
    CopyField(room.curuser, "2");
    room.bHostme = true;
    room.members[1].user = node;
    room.members[1].sock = pair.b;
    ASSERT_NE(InsertRoom(room), nullptr);

    unsigned char out[PACKET_MAX];
    int n = BuildPlainPacket("99", 2, "fine", 4, out);
    std::string wire = Bytes(out, n) + "0014\n0\n0009\n05";  // then a type length beyond the packet
    ASSERT_EQ(plat::Send(pair.a, wire.data(), (int)wire.size()), (int)wire.size());

    const plat::Socket b = pair.b;
    EXPECT_TRUE(Pump(b, OnChatRead, [&] { return FindCUL(b) == nullptr; }));
    pair.b = 0;  // closed by the transport
    ASSERT_EQ(TraceLog().size(), 1u);
    EXPECT_EQ(TraceLog()[0].body, "fine");
    RoomNode* r = FindRoom(321);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->curuser, "1");
    EXPECT_EQ(r->members[1].user, nullptr);

    // The peer sees the end of the stream.
    char buf[16];
    int got = -1;
    for (int i = 0; i < 400 && got < 0; ++i) {
        got = plat::Recv(pair.a, buf, sizeof buf);
        if (got < 0) plat::SleepMs(5);
    }
    EXPECT_EQ(got, 0);
    pair.Close();
}
