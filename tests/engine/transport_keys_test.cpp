// Connection keys and the session-key exchange, run in one process over
// loopback socket pairs.
#include <gtest/gtest.h>

#include <openssl/blowfish.h>

#include <cstring>
#include <string>

#include "rooms/lists.h"
#include "rooms/purposes.h"
#include "transport/connections.h"
#include "transport/keys.h"
#include "transport/packet.h"
#include "transport_support.h"

using namespace transport_test;

namespace {

std::string FileText(const char* name) {
    std::string path = std::string(g_my.cDataDir) + "\\" + name;
    FILE* f = plat::OpenFile(path.c_str(), "r");
    if (!f) return "";
    std::string s;
    char buf[256];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    fclose(f);
    return s;
}

bool Opens(const BF_KEY& sender, const BF_KEY& receiver, const std::string& body) {
    unsigned char pkt[PACKET_MAX], work[PACKET_MAX];
    int n = BuildEncryptedPacket("12", 2, body.data(), (int)body.size(), &sender, pkt);
    PacketView v;
    if (OpenPacket(pkt, n, &receiver, work, &v) != 1) return false;
    return std::string((const char*)v.body, (size_t)v.bodyLen) == body &&
           std::string((const char*)v.type, (size_t)v.typeLen) == "12";
}

}  // namespace

TEST(TransportKeys, TheTwoScheduleLengthsInteroperate) {
    unsigned char key[SESSION_KEY_LEN];
    for (int i = 0; i < SESSION_KEY_LEN; ++i) key[i] = (unsigned char)(1 + (i * 37) % 255);
    // The opening side sees the decrypted bytes: the key, then nothing.
    unsigned char decrypted[SESSION_KEY_LEN + 11] = {0};
    memcpy(decrypted, key, sizeof key);
    BF_KEY accepting, opening;
    SessionScheduleAccepting(key, &accepting);
    SessionScheduleOpening(decrypted, SESSION_KEY_LEN, &opening);
    const std::string body = "two different buffer lengths, one key";
    EXPECT_TRUE(Opens(accepting, opening, body));
    EXPECT_TRUE(Opens(opening, accepting, body));

    // A different key does not open it.
    key[0] ^= 0x55;
    BF_KEY other;
    SessionScheduleAccepting(key, &other);
    EXPECT_FALSE(Opens(accepting, other, body));
}

class TransportExchange : public TransportTest {
protected:
    void SetUp() override {
        TransportTest::SetUp();
        CreateConnectionKeys("conPriKey", "conPubKey");
        ASSERT_TRUE(CreateRSAKeyFromFileToBuf(g_my.ConPriKey, g_my.ConPubKey));
    }

    // Runs "04"/"05" over a new pair: `open` is the opening side's socket,
    // `accept` the accepting side's, both with entries in the list.
    void Exchange(SocketPair* pair) {
        ASSERT_TRUE(pair->Open());
        ASSERT_NE(AddCUL("1", "127.0.0.1", pair->a, CUL_MEMBER), nullptr);
        ASSERT_NE(AddCUL("2", "127.0.0.1", pair->b, CUL_ACCEPTED), nullptr);
        ASSERT_GT(SendPlainPacket(pair->a, "04", g_my.ConPubKey, (int)strlen(g_my.ConPubKey)), 0);
        const plat::Socket a = pair->a, b = pair->b;
        ASSERT_TRUE(Pump(b, OnChatRead, [&] { return FindCUL(b)->hasSchedule; }));
        ASSERT_TRUE(Pump(a, OnChatRead, [&] { return FindCUL(a)->hasSchedule; }));
    }

    // Sends an encrypted "99" from `from` and reads it at `to`.
    // Other packets (the name exchange that follows the keys) are passed by.
    std::string Deliver(plat::Socket from, plat::Socket to, const std::string& body) {
        TraceLog().clear();
        EXPECT_GT(SendEncryptedPacket(from, "99", body.data(), (int)body.size()), 0);
        const Traced* got = nullptr;
        Pump(to, OnChatRead, [&] {
            for (const Traced& t : TraceLog())
                if (t.type == "99" && t.sock == to) got = &t;
            return got != nullptr;
        });
        if (!got) return "<nothing>";
        EXPECT_TRUE(got->encrypted);
        return got->body;
    }
};

TEST_F(TransportExchange, KeyFilesHoldPkcs1Pem) {
    EXPECT_EQ(FileText("conPubKey").rfind("-----BEGIN RSA PUBLIC KEY-----", 0), 0u);
    EXPECT_EQ(FileText("conPriKey").rfind("-----BEGIN RSA PRIVATE KEY-----", 0), 0u);
    EXPECT_EQ(std::string(g_my.ConPubKey), FileText("conPubKey"));
    EXPECT_EQ(std::string(g_my.ConPriKey), FileText("conPriKey"));
}

TEST_F(TransportExchange, BothSidesAgreeAndTalk) {
    SocketPair p;
    Exchange(&p);
    EXPECT_TRUE(fe.boxes.empty());
    // The peer's key is read from the packet: no scratch file.
    EXPECT_EQ(FileText("anotherPubKey"), "");
    EXPECT_EQ(Deliver(p.a, p.b, "from the opening side"), "from the opening side");
    EXPECT_EQ(Deliver(p.b, p.a, "and back"), "and back");
    p.Close();
}

TEST_F(TransportExchange, SecondExchangeLeavesTheFirstKeyAlone) {
    SocketPair first, second;
    Exchange(&first);
    BF_KEY keyA, keyB;
    ASSERT_TRUE(CULSchedule(first.a, &keyA));
    ASSERT_TRUE(CULSchedule(first.b, &keyB));

    Exchange(&second);
    BF_KEY now;
    ASSERT_TRUE(CULSchedule(first.a, &now));
    EXPECT_EQ(memcmp(&now, &keyA, sizeof now), 0);
    ASSERT_TRUE(CULSchedule(first.b, &now));
    EXPECT_EQ(memcmp(&now, &keyB, sizeof now), 0);
    // Every exchange draws its own key.
    ASSERT_TRUE(CULSchedule(second.b, &now));
    EXPECT_NE(memcmp(&now, &keyB, sizeof now), 0);

    EXPECT_EQ(Deliver(first.a, first.b, "still the first key"), "still the first key");
    EXPECT_EQ(Deliver(second.b, second.a, "the second key"), "the second key");
    first.Close();
    second.Close();
}

// A new pair (a new entry) is used from then on, not the one parsed before.
TEST_F(TransportExchange, NewPairIsUsedAtOnce) {
    SocketPair first, second;
    Exchange(&first);
    EXPECT_EQ(Deliver(first.a, first.b, "old pair"), "old pair");
    const std::string oldPub = g_my.ConPubKey;
    CreateConnectionKeys("conPriKey", "conPubKey");
    ASSERT_TRUE(CreateRSAKeyFromFileToBuf(g_my.ConPriKey, g_my.ConPubKey));
    ASSERT_NE(oldPub, std::string(g_my.ConPubKey));
    fe.boxes.clear();
    Exchange(&second);
    for (const auto& b : fe.boxes) EXPECT_NE(b.text.rfind("PACKET_0", 0), 0u);
    EXPECT_EQ(Deliver(second.a, second.b, "new pair"), "new pair");
    first.Close();
    second.Close();
}

TEST_F(TransportExchange, ShortOrForeignAnswersAreRefused) {
    SocketPair p;
    ASSERT_TRUE(p.Open());
    ASSERT_NE(AddCUL("1", "127.0.0.1", p.a, CUL_MEMBER), nullptr);
    // A "05" shorter than the key size, and one that is 128 bytes of noise.
    const std::string shortBody(60, 'x'), noise(128, '\x5a');
    for (const std::string& body : {shortBody, noise}) {
        fe.boxes.clear();
        EXPECT_FALSE(PACKET_05(body.data(), (int)body.size(), p.a));
        ASSERT_EQ(fe.boxes.size(), 1u);
        EXPECT_EQ(fe.boxes[0].text, "PACKET_05：(3)RSA_private_decrypt()が失敗しました。");
        EXPECT_EQ(fe.boxes[0].title, "エラー");
        EXPECT_FALSE(FindCUL(p.a)->hasSchedule);
    }
    // A "04" that is not a public key.
    fe.boxes.clear();
    ASSERT_NE(AddCUL("2", "127.0.0.1", p.b, CUL_ACCEPTED), nullptr);
    EXPECT_FALSE(PACKET_04("not a key", 9, p.b));
    ASSERT_EQ(fe.boxes.size(), 1u);
    EXPECT_EQ(fe.boxes[0].text, "PACKET_04：(3)PEM_read_RSAPublicKey()が失敗しました。");
    EXPECT_FALSE(FindCUL(p.b)->hasSchedule);
    p.Close();
}
