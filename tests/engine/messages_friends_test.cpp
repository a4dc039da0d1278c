// The friend list "friend.qrf" and the friend protocol: the key swap "33"/"34",
// the identity check "36"/"39"/"40" and the invitation "37".
#include <gtest/gtest.h>

#include <openssl/rsa.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "messages/friends.h"
#include "messages/purposes.h"
#include "messages/requests.h"
#include "messages_support.h"
#include "transport/connections.h"
#include "transport/chatconns.h"
#include "transport/sockets.h"

namespace {

using messages_test::KeyPair;
using messages_test::MessagesTest;

const char kTripA[] = "AbCdEfGhIj";
const char kTripB[] = "kLmN0p/.Qr";

std::string Record(const std::string& name, const std::string& trip, const std::string& key) {
    return name + "\n" + trip + "\n" + key;
}

// The friend list as the engine reads it: the file with "\r\n" taken as "\n".
std::string ListText(const std::string& disk) {
    std::string out;
    for (size_t i = 0; i < disk.size(); ++i)
        if (!(disk[i] == '\r' && i + 1 < disk.size() && disk[i + 1] == '\n')) out += disk[i];
    return out;
}

class FriendsTest : public MessagesTest {
protected:
    std::filesystem::path ListPath() const { return AccountDir() / "friend.qrf"; }
    std::string List() const { return ListText(ReadAll(ListPath())); }
};

TEST_F(FriendsTest, AppendsOnlyForANewTrip) {
    KeyPair a, b;
    ASSERT_FALSE(a.pub.empty());
    EXPECT_EQ(AddFriendRecord("alice", kTripA, a.pub.c_str()), 1);
    EXPECT_EQ(AddFriendRecord("alice again", kTripA, b.pub.c_str()), 0);
    EXPECT_EQ(AddFriendRecord("bob", kTripB, b.pub.c_str()), 1);
    EXPECT_EQ(List(), Record("alice", kTripA, a.pub) + Record("bob", kTripB, b.pub));

    std::vector<FriendRecord> records;
    ASSERT_TRUE(ReadFriendList(&records));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].name, "alice");
    EXPECT_EQ(records[0].trip, kTripA);
    EXPECT_EQ(records[0].key, a.pub);
    EXPECT_EQ(records[1].trip, kTripB);

    char key[512] = {0};
    ASSERT_TRUE(GetPubKeyFromTrip(kTripB, key));
    EXPECT_EQ(std::string(key), b.pub);
}

TEST_F(FriendsTest, DeletingTheLastFriendLeavesAnEmptyFile) {
    KeyPair a, b;
    ASSERT_EQ(AddFriendRecord("alice", kTripA, a.pub.c_str()), 1);
    ASSERT_EQ(AddFriendRecord("bob", kTripB, b.pub.c_str()), 1);

    EXPECT_TRUE(DeleteFriend(kTripA));
    EXPECT_EQ(List(), Record("bob", kTripB, b.pub));
    EXPECT_FALSE(std::filesystem::exists(AccountDir() / "temp.qrf"));

    EXPECT_TRUE(DeleteFriend(kTripB));
    ASSERT_TRUE(std::filesystem::exists(ListPath()));
    EXPECT_EQ(std::filesystem::file_size(ListPath()), 0u);
    EXPECT_GE(mfe.friendsChanged, 2);
}

TEST_F(FriendsTest, DeletingKeepsTheOtherRecordsByteForByte) {
    // A list edited by hand or damaged: CR LF and LF line ends mixed, a line
    // that ends in a CR of its own, a NUL, a tail cut short. Deleting one
    // friend leaves everything else exactly as it was, on every system.
    const std::string first = "alice\r\n" + std::string(kTripA) + "\r\nk1\r\nk2\nk3\r\r\nk4\nk5\n";
    const std::string second = "bob\n" + std::string(kTripB) + "\nk" + std::string(1, '\0') + "1\nk2\nk3\nk4\nk5\r\n";
    const std::string third = std::string("carol\r\r\n") + "ZyXwVuTsRq\nk1\nk2\nk3\nk4\nk5\n";
    const std::string tail = "dave\nAbCd";
    WriteAll(ListPath(), first + second + third + tail);
    std::vector<FriendRecord> before;
    ASSERT_TRUE(ReadFriendList(&before));
    ASSERT_EQ(before.size(), 3u);
    EXPECT_EQ(before[2].name, "carol\r");

    EXPECT_TRUE(DeleteFriend(kTripB));
    EXPECT_EQ(ReadAll(ListPath()), first + third + tail);
    std::vector<FriendRecord> after;
    ASSERT_TRUE(ReadFriendList(&after));
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0].key, before[0].key);
    EXPECT_EQ(after[1].name, "carol\r");
}

TEST_F(FriendsTest, ANameLineEqualToTheTripIsNotMatched) {
    KeyPair a;
    // The friend is called like another trip.
    ASSERT_EQ(AddFriendRecord(kTripB, kTripA, a.pub.c_str()), 1);
    EXPECT_TRUE(FriendTripFind(kTripA));
    EXPECT_FALSE(FriendTripFind(kTripB));
    EXPECT_TRUE(DeleteFriend(kTripB));  // nothing matches: the list stays
    EXPECT_EQ(List(), Record(kTripB, kTripA, a.pub));
}

TEST_F(FriendsTest, FieldChecks) {
    KeyPair a;
    struct Case {
        std::string text;
        bool name, trip;
    } cases[] = {
        {"alice", true, false},
        {"", false, false},
        {std::string(31, 'n'), true, false},
        {std::string(32, 'n'), false, false},
        {"ali\rce", false, false},
        {"AbCdEfGhIj", true, true},
        {"AbCdEfGhI", true, false},
        {"AbCdEfGhIjK", true, false},
        {"AbCdEfGh!j", true, false},
        {"AbCd fGhIj", true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FriendNameOk(c.text.data(), c.text.size()), c.name) << c.text;
        EXPECT_EQ(TripTextOk(c.text.data(), c.text.size()), c.trip) << c.text;
    }
    EXPECT_TRUE(FriendKeyOk(a.pub.data(), a.pub.size()));
}

// --- the key swap ----------------------------------------------------------

// Bodies of "33"/"34" that must never reach the file (the peer's trip is kTripA).
std::vector<std::pair<const char*, std::string>> BadRecords(const KeyPair& a, const KeyPair& b) {
    std::string pub = a.pub;
    std::string sixLines = pub;
    sixLines.insert(pub.find('\n') + 1, "QUJD\n");
    std::string garbled = pub;
    garbled[pub.find('\n') + 5] = '*';
    std::string broken = pub;
    broken.replace(pub.find('\n') + 1, 8, "AAAAAAAA");
    std::string crlf = pub;
    crlf.insert(pub.find('\n'), "\r");
    return {
        {"no line break at all", "alice"},
        {"no key part", "alice\n" + std::string(kTripA)},
        {"name too long", std::string(32, 'n') + "\n" + kTripA + "\n" + pub},
        {"empty name", std::string("\n") + kTripA + "\n" + pub},
        {"name with a carriage return", "ali\rce\n" + std::string(kTripA) + "\n" + pub},
        {"trip too short", "alice\nAbCdEfGhI\n" + pub},
        {"trip outside the alphabet", "alice\nAbCdEf#hIj\n" + pub},
        {"trip not the peer's", "alice\n" + std::string(kTripB) + "\n" + pub},
        {"empty key", "alice\n" + std::string(kTripA) + "\n"},
        {"key of six lines", "alice\n" + std::string(kTripA) + "\n" + sixLines},
        {"key with a character outside base64", "alice\n" + std::string(kTripA) + "\n" + garbled},
        {"key that does not parse", "alice\n" + std::string(kTripA) + "\n" + broken},
        {"two key blocks", "alice\n" + std::string(kTripA) + "\n" + pub + b.pub},
        {"key lines ending in CR LF", "alice\n" + std::string(kTripA) + "\n" + crlf},
        {"key without its last line break", "alice\n" + std::string(kTripA) + "\n" +
                                                pub.substr(0, pub.size() - 1)},
        {"a private key", "alice\n" + std::string(kTripA) + "\n" + a.pri},
    };
}

TEST_F(FriendsTest, MalformedRecordsAreDroppedWithoutTouchingTheList) {
    KeyPair a, b, old;
    ASSERT_EQ(AddFriendRecord("old friend", kTripB, old.pub.c_str()), 1);
    ASSERT_TRUE(NoteFriendRequest(kTripA));  // so that only the record's faults drop it
    const std::string before = ReadAll(ListPath());
    for (const auto& c : BadRecords(a, b)) {
        SCOPED_TRACE(c.first);
        // "33" at the requester, on the connection the accepter opened.
        int i = Peer(CUL_ACCEPTED, "alice", kTripA);
        EXPECT_TRUE(RecvFriendData(c.second.data(), (int)c.second.size(), pairs[i].a));
        EXPECT_TRUE(Ended(i));
        EXPECT_TRUE(ClosedWithoutAPacket(pairs[i].b)) << "no \"34\" answers a bad record";
        // "34" at the accepter, after its own "33".
        int k = Peer(CUL_FRIEND_REQUEST, "alice", kTripA);
        ASSERT_TRUE(StartAddFriend(pairs[k].a));
        EXPECT_TRUE(RecvFriendDataEnd(c.second.data(), (int)c.second.size(), pairs[k].a));
        EXPECT_TRUE(Ended(k));
        EXPECT_EQ(ReadAll(ListPath()), before);
    }
    EXPECT_TRUE(mfe.online.empty());
}

TEST_F(FriendsTest, KeySwapStoresEachSideOnce) {
    KeyPair a;
    const std::string body = Record("alice", kTripA, a.pub);
    char ownKey[512] = {0};
    ASSERT_TRUE(GetPubKeyFromQor(ownKey, sizeof ownKey));
    const std::string own = Record("host", myTrip, ownKey);

    // The requester (who asked alice): stores the accepter and answers with
    // its own record; a second swap stores nothing more but still answers.
    ASSERT_TRUE(NoteFriendRequest(kTripA));
    for (int round = 0; round < 2; ++round) {
        int i = Peer(CUL_ACCEPTED, "alice", kTripA);
        EXPECT_FALSE(RecvFriendData(body.data(), (int)body.size(), pairs[i].a));
        std::vector<rooms_test::Packet> got = Read(pairs[i].b);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].type, "34");
        EXPECT_EQ(got[0].body, own);
    }
    EXPECT_EQ(List(), body);

    // The accepter: "33" on its connection, then the answer "34".
    ASSERT_TRUE(DeleteFriend(kTripA));
    int k = Peer(CUL_FRIEND_REQUEST, "alice", kTripA);
    ASSERT_TRUE(StartAddFriend(pairs[k].a));
    std::vector<rooms_test::Packet> sent = Read(pairs[k].b);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, "33");
    EXPECT_EQ(sent[0].body, own);
    EXPECT_TRUE(RecvFriendDataEnd(body.data(), (int)body.size(), pairs[k].a));
    EXPECT_TRUE(Ended(k));
    EXPECT_EQ(List(), body);
    ASSERT_EQ(mfe.online.size(), 1u);
    EXPECT_EQ(mfe.online[0], "alice(" + std::string(kTripA) + ")");

    // A "34" on a connection that sent no "33" is not taken.
    int m = Peer(CUL_FRIEND_REQUEST, "bob", kTripB);
    KeyPair b;
    const std::string other = Record("bob", kTripB, b.pub);
    EXPECT_TRUE(RecvFriendDataEnd(other.data(), (int)other.size(), pairs[m].a));
    EXPECT_TRUE(Ended(m));
    EXPECT_FALSE(FriendTripFind(kTripB));
}

TEST_F(FriendsTest, OnlyAskedForRecordsAreTaken) {
    KeyPair a, b;
    // Nobody was asked: alice's record is dropped, nothing answers it.
    const std::string body = Record("alice", kTripA, a.pub);
    int i = Peer(CUL_ACCEPTED, "alice", kTripA);
    EXPECT_TRUE(RecvFriendData(body.data(), (int)body.size(), pairs[i].a));
    EXPECT_TRUE(ClosedWithoutAPacket(pairs[i].b));
    EXPECT_FALSE(FriendTripFind(kTripA));

    // The note of a request is kept on disk: the answer is taken, after which
    // the note is gone.
    ASSERT_TRUE(NoteFriendRequest(kTripA));
    ASSERT_TRUE(NoteFriendRequest(kTripB));
    std::string notes = ReadAll(AccountDir() / "request.qrf");
    notes.erase(std::remove(notes.begin(), notes.end(), '\r'), notes.end());  // CR LF on Windows
    EXPECT_EQ(notes, std::string(kTripA) + "\n" + kTripB + "\n");
    int k = Peer(CUL_ACCEPTED, "alice", kTripA);
    EXPECT_FALSE(RecvFriendData(body.data(), (int)body.size(), pairs[k].a));
    EXPECT_TRUE(FriendTripFind(kTripA));
    EXPECT_FALSE(FriendRequestSent(kTripA));
    EXPECT_TRUE(FriendRequestSent(kTripB));

    // Texts that are not a trip are not noted; the list keeps only the newest.
    EXPECT_FALSE(NoteFriendRequest("short"));
    EXPECT_FALSE(NoteFriendRequest("bad trip!!"));
    for (int n = 0; n < kMaxFriendRequests; ++n) {
        char trip[11];
        std::snprintf(trip, sizeof trip, "req%07d", n);
        ASSERT_TRUE(NoteFriendRequest(trip));
    }
    EXPECT_FALSE(FriendRequestSent(kTripB)) << "the oldest note falls out";
    EXPECT_TRUE(FriendRequestSent("req0000000"));
    EXPECT_TRUE(FriendRequestSent("req0000063"));
}

// --- the identity check ------------------------------------------------------

// The "39" body signing `challenge` with `pri`.
std::string Signed(const std::string& challenge, const std::string& pri) {
    RSA* rsa = PriKeyFromText(pri.c_str());
    if (!rsa) return std::string();
    unsigned char sig[512];
    int n = RSA_private_encrypt((int)challenge.size(), (const unsigned char*)challenge.data(), sig, rsa,
                                RSA_PKCS1_PADDING);
    RSA_free(rsa);
    if (n <= 0) return std::string();
    return challenge + "\n" + std::to_string(n) + "\n" + std::string((const char*)sig, (size_t)n);
}

TEST_F(FriendsTest, FriendSignsALongRandomChallenge) {
    // The connector alice is our friend: "36" gets "39" with 32 hex digits
    // signed with our account key.
    KeyPair a;
    ASSERT_EQ(AddFriendRecord("alice", kTripA, a.pub.c_str()), 1);
    std::vector<std::string> challenges;
    for (int round = 0; round < 2; ++round) {
        int i = Peer(CUL_ACCEPTED, "alice", kTripA);
        EXPECT_FALSE(RecvFriendRes(kTripA, 10, pairs[i].a));
        EXPECT_EQ(CULType(pairs[i].a), CUL_FRIEND);
        EXPECT_FALSE(IsCheckedFriendConnection(pairs[i].a)) << "on line only after the check";
        std::vector<rooms_test::Packet> got = Read(pairs[i].b);
        ASSERT_EQ(got.size(), 1u);
        ASSERT_EQ(got[0].type, "39");
        const std::string& b = got[0].body;
        size_t nl1 = b.find('\n'), nl2 = b.find('\n', nl1 + 1);
        ASSERT_NE(nl2, std::string::npos);
        std::string challenge = b.substr(0, nl1);
        ASSERT_EQ(challenge.size(), 32u);
        for (char c : challenge) EXPECT_TRUE(std::isxdigit((unsigned char)c)) << challenge;
        EXPECT_EQ(b.substr(nl1 + 1, nl2 - nl1 - 1), "128");
        std::string sig = b.substr(nl2 + 1);
        ASSERT_EQ(sig.size(), 128u);
        char ownKey[512] = {0};
        ASSERT_TRUE(GetPubKeyFromQor(ownKey, sizeof ownKey));
        RSA* pub = PubKeyFromText(ownKey);
        ASSERT_NE(pub, nullptr);
        unsigned char plain[512] = {0};
        int n = RSA_public_decrypt(128, (const unsigned char*)sig.data(), plain, pub, RSA_PKCS1_PADDING);
        RSA_free(pub);
        EXPECT_EQ(std::string((const char*)plain, n > 0 ? (size_t)n : 0), challenge);
        challenges.push_back(challenge);

        // (What "40" does after this is the test below: the connector's
        // word alone does not put it on line.)
        CloseChatConnection(pairs[i].a);
        pairs[i].a = 0;
    }
    EXPECT_NE(challenges[0], challenges[1]);

    // A connector that is not in the list is turned away without a word.
    size_t boxes = mfe.boxes.size();
    int s = Peer(CUL_ACCEPTED, "bob", kTripB);
    EXPECT_TRUE(RecvFriendRes(kTripB, 10, pairs[s].a));
    EXPECT_TRUE(Ended(s));
    EXPECT_EQ(mfe.boxes.size(), boxes);
    // Nor one that names another trip than its name exchange did.
    int t = Peer(CUL_ACCEPTED, "bob", kTripB);
    EXPECT_TRUE(RecvFriendRes(kTripA, 10, pairs[t].a));
    EXPECT_TRUE(Ended(t));
}

TEST_F(FriendsTest, MalformedOrWrongSignaturesAreDropped) {
    KeyPair a, stranger;
    ASSERT_EQ(AddFriendRecord("alice", kTripA, a.pub.c_str()), 1);
    const std::string before = ReadAll(ListPath());
    const std::string challenge = "0123456789abcdef0123456789abcdef";
    const std::string good = Signed(challenge, a.pri);
    ASSERT_FALSE(good.empty());
    std::string shortSig = good.substr(0, good.size() - 1);
    std::string longSig = good + "x";
    std::string otherText = Signed("0123456789abcdef0123456789abcdee", a.pri);
    otherText.replace(0, 32, challenge);  // claims another challenge than it signs
    // A missing field is reported in a message box; everything else the peer
    // got wrong is told on the standard output (`told`), never in a box: a
    // signature the friend's key does not prove is somebody else claiming
    // the trip, and could come again and again.
    const char* const kForged = "a signature that the friend's key does not prove";
    struct Case {
        const char* what;
        std::string body;
        const char* told;  // nullptr: a message box
    } cases[] = {
        {"no line break", challenge, nullptr},
        {"no length", challenge + "\n128", nullptr},
        {"length not a number", challenge + "\n12x\n" + good.substr(good.size() - 128), "malformed"},
        {"length zero", challenge + "\n0\n", "malformed"},
        {"length beyond the body", challenge + "\n200\n" + good.substr(good.size() - 128), "malformed"},
        {"signature one byte short", shortSig, "malformed"},
        {"signature one byte long", longSig, "malformed"},
        {"signed by another key", Signed(challenge, stranger.pri), kForged},
        {"signature of another text", otherText, kForged},
        {"signature of another key's size", challenge + "\n64\n" + std::string(64, 'x'), kForged},
        {"empty challenge", "\n128\n" + good.substr(good.size() - 128), "malformed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int i = Peer(CUL_FRIEND, "alice", kTripA);
        ASSERT_TRUE(SendFriendInTCP(pairs[i].a));
        std::vector<rooms_test::Packet> sent = Read(pairs[i].b);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].type, "36");
        EXPECT_EQ(sent[0].body, myTrip);
        const size_t boxes = mfe.boxes.size();
        testing::internal::CaptureStdout();
        EXPECT_TRUE(RecvFriendPlaEnc(c.body.data(), (int)c.body.size(), pairs[i].a));
        const std::string out = testing::internal::GetCapturedStdout();
        if (c.told) {
            EXPECT_EQ(mfe.boxes.size(), boxes) << mfe.boxes.back().text;
            EXPECT_NE(out.find(c.told), std::string::npos) << out;
        } else {
            EXPECT_EQ(mfe.boxes.size(), boxes + 1);
        }
        EXPECT_TRUE(Ended(i));
        EXPECT_TRUE(ClosedWithoutAPacket(pairs[i].b)) << "no \"40\"";
        EXPECT_EQ(ReadAll(ListPath()), before);
    }
    EXPECT_TRUE(mfe.online.empty());

    // A "39" on a connection that sent no "36" is not taken.
    int u = Peer(CUL_FRIEND, "alice", kTripA);
    EXPECT_TRUE(RecvFriendPlaEnc(good.data(), (int)good.size(), pairs[u].a));
    EXPECT_TRUE(Ended(u));

    // The right signature: "40", on line, the notice.
    int k = Peer(CUL_FRIEND, "alice", kTripA);
    ASSERT_TRUE(SendFriendInTCP(pairs[k].a));
    Read(pairs[k].b);
    EXPECT_FALSE(RecvFriendPlaEnc(good.data(), (int)good.size(), pairs[k].a));
    std::vector<rooms_test::Packet> ok = Read(pairs[k].b);
    ASSERT_EQ(ok.size(), 1u);
    EXPECT_EQ(ok[0].type, "40");
    EXPECT_EQ(ok[0].body, "OK\n");
    EXPECT_TRUE(IsCheckedFriendConnection(pairs[k].a));
    ASSERT_EQ(mfe.online.size(), 1u);
    EXPECT_EQ(mfe.online[0], "alice(" + std::string(kTripA) + ")");
    std::vector<FriendTreeRow> rows;
    ASSERT_TRUE(FriendTreeRows(&rows));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rows[0].online);

    // The friend goes: off line again.
    int changed = mfe.friendsChanged;
    CloseChatConnection(pairs[k].a);
    pairs[k].a = 0;
    EXPECT_GT(mfe.friendsChanged, changed);
    rows.clear();
    ASSERT_TRUE(FriendTreeRows(&rows));
    EXPECT_FALSE(rows[0].online);
}

// A listening socket on 127.0.0.1 that stands in for the connector's chat
// port: the own check of this side connects to it.
struct Listener {
    plat::Socket s = 0;
    unsigned port = 0;
    bool Open() {
        static unsigned next = 46000 + (unsigned)(plat::NowMs() % 2000) * 3;
        for (int tries = 0; tries < 50 && !s; ++tries) {
            port = next++;
            s = plat::TcpSocket();
            if (!s) return false;
            if (!plat::Bind(s, "127.0.0.1", port) || !plat::Listen(s, 4) || !plat::SetBlocking(s, false)) {
                plat::CloseSocket(s);
                s = 0;
            }
        }
        return s != 0;
    }
    // The next connection that comes in within about two seconds, or 0.
    plat::Socket Take() {
        char ip[41], p[10];
        int nameError = 0;
        for (int i = 0; i < 400; ++i) {
            plat::Socket c = plat::Accept(s, ip, sizeof ip, p, sizeof p, &nameError);
            if (c) {
                plat::SetBlocking(c, false);
                return c;
            }
            plat::SleepMs(5);
        }
        return 0;
    }
    // True when no connection comes in within about half a second.
    bool Quiet() {
        char ip[41], p[10];
        int nameError = 0;
        for (int i = 0; i < 100; ++i) {
            plat::Socket c = plat::Accept(s, ip, sizeof ip, p, sizeof p, &nameError);
            if (c) {
                plat::CloseSocket(c);
                return false;
            }
            plat::SleepMs(5);
        }
        return true;
    }
    ~Listener() {
        if (s) plat::CloseSocket(s);
    }
};

// The friend connection (not `except`) that this side opened itself toward
// `trip`, or 0.
plat::Socket OwnCheckSocket(const char* trip, plat::Socket except) {
    for (CULNode* n = g_culHead; n; n = n->next)
        if (n->sock != except && n->nType == CUL_FRIEND && std::strncmp(n->trip, trip, 10) == 0) return n->sock;
    return 0;
}

// A connector that claims a friend's trip, ignores "39" and says "40" is not
// on line: "40" is only its word. This side runs its own check toward the
// connector's address, and the connector shows on line only when that check
// proves the trip's key; a friend that really holds the key passes it.
TEST_F(FriendsTest, ConnectorOnLineOnlyWhenThisSideProvedItsTrip) {
    KeyPair a, mallory;
    ASSERT_FALSE(a.pub.empty());
    ASSERT_FALSE(mallory.pri.empty());
    ASSERT_EQ(AddFriendRecord("alice", kTripA, a.pub.c_str()), 1);
    const std::string challenge = "0123456789abcdef0123456789abcdef";
    struct Case {
        const char* what;
        std::string answer;  // the "39" the peer at the connector's address gives; "" closes instead
        bool online;
    } cases[] = {
        {"a connector that cannot sign for the trip", Signed(challenge, mallory.pri), false},
        {"a connector that closes when checked", "", false},
        {"the friend itself", Signed(challenge, a.pri), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Listener l;
        ASSERT_TRUE(l.Open());
        const std::string port = std::to_string(l.port);
        int i = Peer(CUL_ACCEPTED, "alice", kTripA, port.c_str());
        EXPECT_FALSE(RecvFriendRes(kTripA, 10, pairs[i].a));
        std::vector<rooms_test::Packet> got = Read(pairs[i].b);
        ASSERT_EQ(got.size(), 1u);
        ASSERT_EQ(got[0].type, "39");  // ignored by the connector
        const size_t online = mfe.online.size();
        EXPECT_FALSE(RecvFriendCheckOk("OK\n", 3, pairs[i].a));

        // Not on line on the connector's word: no invitation, not in the tree.
        EXPECT_FALSE(IsCheckedFriendConnection(pairs[i].a));
        std::vector<FriendTreeRow> rows;
        ASSERT_TRUE(FriendTreeRows(&rows));
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_FALSE(rows[0].online);
        const size_t boxes = mfe.boxes.size();
        EXPECT_FALSE(SendCharmFriend(kTripA, 5, "room"));
        EXPECT_EQ(mfe.boxes.size(), boxes + 1);
        EXPECT_EQ(mfe.boxes.back().text, "相手がオフラインです。");
        // An invitation of the connector is not taken while it is unproven.
        EXPECT_FALSE(RecvFriendChatCharm("123\nroom\n", 9, pairs[i].a));
        EXPECT_EQ(RoomCount(), 0);

        // This side's own check toward the connector's address and port.
        plat::Socket peer = l.Take();
        ASSERT_NE(peer, 0u) << "no check toward the connector's address";
        plat::Socket check = OwnCheckSocket(kTripA, pairs[i].a);
        ASSERT_NE(check, 0u);
        CULNode* cn = FindCUL(check);
        ASSERT_NE(cn, nullptr);
        EXPECT_STREQ(cn->ip, "127.0.0.1");
        EXPECT_STREQ(cn->port, port.c_str());
        // A second "40" of another claimant at the same address starts no
        // second check; it waits for the same one.
        int j = Peer(CUL_ACCEPTED, "alice", kTripA, port.c_str());
        EXPECT_FALSE(RecvFriendRes(kTripA, 10, pairs[j].a));
        Read(pairs[j].b);
        EXPECT_FALSE(RecvFriendCheckOk("OK\n", 3, pairs[j].a));
        EXPECT_TRUE(l.Quiet());

        // The check as after the name exchange: the peer names the trip, "36"
        // goes out, and the peer answers (or closes).
        cn->schedule = key;
        cn->hasSchedule = true;
        SetCULNameTripPort(check, "alice", kTripA, port.c_str());
        ASSERT_TRUE(SendFriendInTCP(check));
        std::vector<rooms_test::Packet> asked = Read(peer);
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].type, "36");
        EXPECT_EQ(asked[0].body, myTrip);
        testing::internal::CaptureStdout();
        if (c.answer.empty()) {
            plat::CloseSocket(peer);
            peer = 0;
            CloseChatConnection(check);  // as the close event does
        } else {
            EXPECT_EQ(RecvFriendPlaEnc(c.answer.data(), (int)c.answer.size(), check), !c.online);
        }
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(mfe.boxes.size(), boxes + 1) << "a failed claim is told on the standard output only";

        rows.clear();
        ASSERT_TRUE(FriendTreeRows(&rows));
        EXPECT_EQ(rows[0].online, c.online);
        if (c.online) {
            // Both connections that said "40" show on line now, and the
            // invitation that came early is taken.
            EXPECT_TRUE(IsCheckedFriendConnection(pairs[i].a));
            EXPECT_TRUE(IsCheckedFriendConnection(pairs[j].a));
            EXPECT_TRUE(IsCheckedFriendConnection(check));
            EXPECT_EQ(RoomCount(), 1);
            plat::Socket entering = l.Take();  // the invited side enters the friend chat
            EXPECT_NE(entering, 0u);
            if (entering) plat::CloseSocket(entering);
            ASSERT_EQ(mfe.online.size(), online + 1);
            EXPECT_EQ(mfe.online.back(), "alice(" + std::string(kTripA) + ")");
            std::vector<rooms_test::Packet> ok = Read(peer);
            ASSERT_EQ(ok.size(), 1u);
            EXPECT_EQ(ok[0].type, "40");
            EXPECT_EQ(ok[0].body, "OK\n");
            // Later connectors of the proven trip at that address need no
            // new check.
            int k = Peer(CUL_ACCEPTED, "alice", kTripA, port.c_str());
            EXPECT_FALSE(RecvFriendRes(kTripA, 10, pairs[k].a));
            Read(pairs[k].b);
            EXPECT_FALSE(RecvFriendCheckOk("OK\n", 3, pairs[k].a));
            EXPECT_TRUE(IsCheckedFriendConnection(pairs[k].a));
            EXPECT_TRUE(l.Quiet());
        } else {
            // Nobody proved the trip: the claimants are ended, nothing shows on line.
            EXPECT_NE(out.find("could not prove"), std::string::npos) << out;
            EXPECT_TRUE(Ended(i));
            EXPECT_TRUE(Ended(j));
            EXPECT_EQ(OwnCheckSocket(kTripA, 0), 0u);
            EXPECT_EQ(mfe.online.size(), online);
            EXPECT_EQ(RoomCount(), 0);
        }
        if (peer) plat::CloseSocket(peer);
        FreeAllRooms();
        for (CULNode* n = g_culHead; n; n = g_culHead) CloseChatConnection(n->sock);
        for (auto& p : pairs) p.a = 0;
    }
}

TEST_F(FriendsTest, CheckAnswerAndInvitationOnlyOnCheckedConnections) {
    KeyPair a;
    ASSERT_EQ(AddFriendRecord("alice", kTripA, a.pub.c_str()), 1);
    // "40" on a friend connection that signed nothing.
    int i = Peer(CUL_FRIEND, "alice", kTripA);
    EXPECT_TRUE(RecvFriendCheckOk("OK\n", 3, pairs[i].a));
    EXPECT_TRUE(Ended(i));
    // "37" on connections that are not checked friend connections.
    for (int type : {CUL_ACCEPTED, CUL_FRIEND}) {
        int k = Peer(type, "alice", kTripA);
        EXPECT_TRUE(RecvFriendChatCharm("123\nroom\n", 9, pairs[k].a));
        EXPECT_TRUE(Ended(k));
    }
    EXPECT_EQ(RoomCount(), 0);
    // Nobody to invite: the friend is off line.
    EXPECT_FALSE(SendCharmFriend(kTripA, 5, "room"));
    ASSERT_FALSE(mfe.boxes.empty());
    EXPECT_EQ(mfe.boxes.back().text, "相手がオフラインです。");
}

}  // namespace
