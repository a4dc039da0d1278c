// Offers and requests in a room: the identifiers of transfers and published
// files, "15" (an offer), "16" (a request) and "17" (the answer), each from
// the right and from the wrong connection.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "rooms/purposes.h"
#include "transfer/filetext.h"
#include "transfer/downloads.h"
#include "transfer/offers.h"
#include "transfer/transfers.h"
#include "transfer_support.h"

using namespace transfer_test;

namespace {

bool Handle(bool (*h)(const char*, int, plat::Socket), const std::string& body, plat::Socket s) {
    return h(body.c_str(), (int)body.size(), s);
}

// A seed after which the first rand() & 0x7FFF is below 10 (any C library).
unsigned SeedForSmallDraw(int* drawn) {
    for (unsigned s = 1; s < 10000000; ++s) {
        std::srand(s);
        int v = std::rand() & 0x7FFF;
        if (v < 10) {
            *drawn = v;
            return s;
        }
    }
    return 0;
}

}  // namespace

// Two IDs drawn in a row differ even when the generator repeats itself.
TEST_F(TransferTest, IdentifiersDifferWhenTheGeneratorRepeats) {
    for (unsigned seed : {1u, 7u, 12345u}) {
        SCOPED_TRACE(seed);
        FreeLists();
        std::srand(seed);
        std::int32_t t1 = InsertRecvFNode("a", ROOM_NONE, ROOM_NONE, 1, 0);
        std::srand(seed);
        std::int32_t t2 = InsertRecvFNode("b", ROOM_NONE, ROOM_NONE, 1, 0);
        std::srand(seed);
        std::int32_t t3 = ResponseUniqueTFID();
        EXPECT_NE(t1, t2);
        EXPECT_NE(t3, t1);
        EXPECT_NE(t3, t2);
        for (std::int32_t t : {t1, t2, t3}) {
            EXPECT_GE(t, 0);
            EXPECT_LE(t, 32767);
        }

        std::srand(seed);
        std::int32_t f1 = MyFileInsertFront("a", "a", 1, ROOM_NONE, nullptr);
        std::srand(seed);
        std::int32_t f2 = MyFileInsertFront("b", "b", 1, ROOM_NONE, nullptr);
        EXPECT_NE(f1, f2);
        EXPECT_EQ(MyFileCount(), 2);
        EXPECT_EQ(FNodeCount(), 2);
    }
}

// A file ID below 10 travels and shows as five digits.
TEST_F(TransferTest, FileIdIsPaddedToFiveDigits) {
    int member;
    std::int32_t room = RoomWithMember(&member);
    const std::string path = Path("pub.txt");
    ASSERT_TRUE(WriteFile(path, "hello"));
    int drawn = -1;
    unsigned seed = SeedForSmallDraw(&drawn);
    ASSERT_NE(seed, 0u);
    char padded[8];
    std::snprintf(padded, sizeof padded, "0000%d", drawn);

    std::srand(seed);
    ASSERT_TRUE(PublishFileInRoom(room, path.c_str(), ""));
    ASSERT_EQ(MyFileCount(), 1);
    EXPECT_EQ(g_myFileHead->nMyFID, drawn);

    auto got = Read(pairs[member].b);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].type, "15");
    // Room number, slot, name, then the file record "name\nsize\nid\n" as the
    // last field, itself ended by "\n".
    EXPECT_EQ(got[0].body, std::string("501\n") + FindRoom(room)->cUID + "\nhost\npub.txt\n5\n" + padded + "\n\n");

    ASSERT_FALSE(tfe.lines.empty());
    const auto& own = tfe.lines.back();
    EXPECT_EQ(own.link, kLinkStopPublish);
    // The own announcement, field by field, with the stop link \\[[Click]]\\.
    EXPECT_EQ(own.text, std::string("\r\n [ ユーザー名 ] : host\r\n [ 公開ファイル名 ] : pub.txt\r\n"
                                    " [ 公開ファイルサイズ ] : 5Byte\r\n [ 公開ファイルID ] : ") +
                            padded + "\r\n このファイルの公開をやめる \\\\[[Click]]\\\\ \r\n\r\n");
}

// "15" shows an announcement only when it comes from the member in the slot it
// names; the name is shown bare.
TEST_F(TransferTest, OfferOnlyFromTheMemberInItsSlot) {
    int member;
    std::int32_t room = RoomWithMember(&member);
    int stranger = Connection(CUL_SEARCH_JOIN, "127.0.0.23", "50023");
    const std::string r = std::to_string(room);
    struct Case {
        const char* what;
        int conn;
        std::string body;
        const char* shown;  // the file name shown, nullptr = no line
    };
    const std::vector<Case> cases = {
        {"the member in its slot", member, r + "\n1\nm1(aaaaaaaaaa)\nf.txt\n1234\n7\n", "f.txt"},
        {"a name with folders", member, r + "\n1\nm1(aaaaaaaaaa)\n..\\..\\evil.txt\n9\n8\n", "evil.txt"},
        // The record's own "\n" after the file ID, then the body's: both ends are taken.
        {"the body ending in the record's line break", member, r + "\n1\nm1(aaaaaaaaaa)\nf.txt\n1234\n7\n\n", "f.txt"},
        {"a lead byte before a slash", member, r + "\n1\nm1(aaaaaaaaaa)\n\x81/x.txt\n9\n8\n", "x.txt"},
        {"a connection that is not in the room", stranger, r + "\n1\nm1(aaaaaaaaaa)\nf.txt\n1234\n7\n", nullptr},
        {"the member naming an empty slot", member, r + "\n2\nm1(aaaaaaaaaa)\nf.txt\n1234\n7\n", nullptr},
        {"the member naming the host's slot", member, r + "\n0\nm1(aaaaaaaaaa)\nf.txt\n1234\n7\n", nullptr},
        {"another room", member, "31999\n1\nm1(aaaaaaaaaa)\nf.txt\n1234\n7\n", nullptr},
        {"size 0", member, r + "\n1\nm1(aaaaaaaaaa)\nf.txt\n0\n7\n", nullptr},
        {"file ID out of range", member, r + "\n1\nm1(aaaaaaaaaa)\nf.txt\n1234\n32768\n", nullptr},
        {"missing field", member, r + "\n1\nm1(aaaaaaaaaa)\nf.txt\n1234", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tfe.lines.clear();
        EXPECT_FALSE(Handle(RecvFileStrings, c.body, pairs[c.conn].a));
        if (!c.shown) {
            EXPECT_TRUE(tfe.lines.empty());
            continue;
        }
        ASSERT_EQ(tfe.lines.size(), 1u);
        EXPECT_EQ(tfe.lines[0].room, room);
        EXPECT_EQ(tfe.lines[0].link, kLinkDownload);
        const std::string& text = tfe.lines[0].text;
        EXPECT_NE(text.find(std::string(" [ ファイル名 ] : ") + c.shown + "\r\n"), std::string::npos);
        // A click on it reads back the slot, the file and the publisher.
        AnnouncementRead a;
        const std::string upTo = text.substr(0, text.rfind(kLinkDownload) + 13);
        ASSERT_TRUE(ReadAnnouncement(upTo.c_str(), kLinkDownload, &a));
        EXPECT_EQ(a.slot, "00001");
        EXPECT_EQ(a.fileName, c.shown);
        EXPECT_EQ(a.publisher, "m1(aaaaaaaaaa)");
    }
}

// "16" gives out only a file published in the room it names, and only to the
// member in the slot it names.
TEST_F(TransferTest, RequestAnsweredOnlyForTheRoomsFileAndItsMember) {
    CopyField(g_my.tcpPortFile, "58214");
    int member;
    std::int32_t room = RoomWithMember(&member);
    std::int32_t other = HostRoom("other", "5");
    int stranger = Connection(CUL_SEARCH_JOIN, "127.0.0.23", "50023");
    const std::string path = Path("pub.bin");
    ASSERT_TRUE(WriteFile(path, std::string(3000, 'z')));
    std::int32_t here = MyFileInsertFront("pub.bin", path.c_str(), 3000, room, nullptr);
    std::int32_t there = MyFileInsertFront("pub.bin", path.c_str(), 3000, other, nullptr);
    std::int32_t unknown = 0;
    while (unknown == here || unknown == there) ++unknown;
    const std::string r = std::to_string(room);
    auto request = [&](std::int32_t fid, int slot, int tfid) {
        return r + "\n" + std::to_string(fid) + "\n" + std::to_string(slot) + "\n" + std::to_string(tfid) +
               "\n501\nm1(aaaaaaaaaa)\n";
    };

    struct Case {
        const char* what;
        int conn;
        std::string body;
        const char* answer;  // "NO", "OK" or nullptr (nothing sent)
    };
    const std::vector<Case> cases = {
        {"a file of another room", member, request(there, 1, 300), "NO"},
        {"an unknown file", member, request(unknown, 1, 301), "NO"},
        {"a connection that is not the member", stranger, request(here, 1, 302), nullptr},
        {"the member naming another slot", member, request(here, 2, 303), nullptr},
        {"the room's file from its member", member, request(here, 1, 304), "OK"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FreeAllFNodes();
        EXPECT_FALSE(Handle(RecvFileRequest, c.body, pairs[c.conn].a));
        auto got = Read(pairs[c.conn].b);
        if (!c.answer) {
            EXPECT_TRUE(got.empty());
            EXPECT_EQ(FNodeCount(), 0);
            continue;
        }
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].type, "17");
        const std::string tfid = c.body.substr(0, c.body.size() - std::string("\n501\nm1(aaaaaaaaaa)\n").size());
        const std::string peerTfid = tfid.substr(tfid.rfind('\n') + 1);
        if (std::strcmp(c.answer, "NO") == 0) {
            EXPECT_EQ(got[0].body, "NO\n501\n" + peerTfid + "\n");
            EXPECT_EQ(FNodeCount(), 0);
            continue;
        }
        ASSERT_EQ(FNodeCount(), 1);
        const FNode* n = g_fileHead;
        EXPECT_TRUE(n->bSend);
        EXPECT_EQ(n->nTFIDb, std::atoi(peerTfid.c_str()));
        EXPECT_STREQ(n->cIP, "127.0.0.21");
        // The request's connection and its key are kept with the entry.
        EXPECT_TRUE(FNodeCameOn(n, pairs[member].a));
        EXPECT_TRUE(n->haveKey);
        EXPECT_EQ(got[0].body, "OK\npub.bin\n3000\n" + std::to_string(n->nTFIDa) + "\n" + peerTfid +
                                   "\n58214\nno hash\n");
    }
}

// "17" OK from the publisher's connection completes the download entry with a
// bare name and a usable hash, and opens the incomplete file; from any other
// connection it changes nothing.
TEST_F(TransferTest, AnswerGivesBareNameAndCheckedHash) {
    int member;
    std::int32_t room = RoomWithMember(&member, "127.0.0.1", "50021");
    int stranger = Connection(CUL_SEARCH_JOIN, "127.0.0.1", "50023");
    // The publisher's file port: a listener on loopback (nothing is accepted).
    plat::Socket listener = plat::TcpSocket();
    ASSERT_TRUE(plat::Bind(listener, "127.0.0.1", 0));
    ASSERT_TRUE(plat::Listen(listener, 4));
    const std::string port = std::to_string(plat::LocalPort(listener));
    const std::string hash = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    std::string upper = hash;
    for (char& ch : upper) ch = (char)std::toupper((unsigned char)ch);

    struct Case {
        const char* what;
        int conn;
        std::string name, hash;
        const char* bare;  // nullptr: the answer is dropped
        std::string keptHash;
    };
    const std::vector<Case> cases = {
        {"folders in the name", member, "..\\..\\x", "no hash", "x", "no hash"},
        {"a drive in the name", member, "C:\\Windows\\evil.exe", hash, "evil.exe", hash},
        {"a device name", member, "nul", upper, "_nul", hash},
        {"a hash of 63 digits", member, "f.bin", hash.substr(1), "f.bin", "no hash"},
        {"a hash with a non-digit", member, "g.bin", hash.substr(1) + "x", "g.bin", "no hash"},
        {"another connection", stranger, "h.bin", "no hash", nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FreeAllFNodes();
        std::int32_t tfid = InsertRecvFNode("m1(aaaaaaaaaa)", room, 501, 7, pairs[member].a);
        ASSERT_GE(tfid, 0);
        const std::string body = "OK\n" + c.name + "\n100\n4321\n" + std::to_string(tfid) + "\n" + port +
                                 "\n" + c.hash + "\n";
        EXPECT_FALSE(Handle(RecvFileRequestResponse, body, pairs[c.conn].a));
        FNode* n = RetNodeFromTFID(tfid);
        ASSERT_NE(n, nullptr);
        if (!c.bare) {
            EXPECT_EQ(n->SOCKET, 0u);
            EXPECT_STREQ(n->cName, "");
            continue;
        }
        EXPECT_NE(n->SOCKET, 0u);
        EXPECT_STREQ(n->cName, c.bare);
        EXPECT_EQ(n->cHash, c.keptHash);
        EXPECT_EQ(n->dwFSize, 100u);
        EXPECT_EQ(n->nTFIDb, 4321);
        EXPECT_TRUE(plat::FileExists(IncompletePath(c.bare).c_str()));
        EXPECT_EQ(plat::FileExists(HashMarkerPath(hash.c_str()).c_str()), c.keptHash == hash);
        plat::CloseSocket(n->SOCKET);
        n->SOCKET = 0;
        FreeAllFNodes();
        plat::RemoveFile(HashMarkerPath(hash.c_str()).c_str());
    }
    plat::CloseSocket(listener);
}

// "17" NO from the publisher's connection ends the download with a notice.
TEST_F(TransferTest, RefusalEndsTheDownload) {
    int member;
    std::int32_t room = RoomWithMember(&member);
    int stranger = Connection(CUL_SEARCH_JOIN, "127.0.0.23", "50023");
    std::int32_t tfid = InsertRecvFNode("m1(aaaaaaaaaa)", room, 501, 7, pairs[member].a);
    const std::string body = "NO\n" + std::to_string(room) + "\n" + std::to_string(tfid) + "\n";
    tfe.lines.clear();
    EXPECT_FALSE(Handle(RecvFileRequestResponse, body, pairs[stranger].a));
    EXPECT_EQ(FNodeCount(), 1);
    EXPECT_TRUE(tfe.lines.empty());
    EXPECT_FALSE(Handle(RecvFileRequestResponse, body, pairs[member].a));
    EXPECT_EQ(FNodeCount(), 0);
    ASSERT_EQ(tfe.lines.size(), 1u);
    EXPECT_EQ(tfe.lines[0].text, "＞受信失敗\r\n");
}
