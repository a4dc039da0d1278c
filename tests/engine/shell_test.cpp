// Global state of the client: identifiers, chat-window slots, the Blowfish
// helpers, the error reports and the data folders.
#include <openssl/blowfish.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "app/app.h"
#include "base/boundedcopy.h"
#include "shell_fixture.h"

namespace shell_test {
namespace {

using GlobalTest = ShellTest;

TEST_F(GlobalTest, UniqueIdsAreNonZeroAndNeverALiveValue) {
    std::set<std::int32_t> seen;
    for (int i = 0; i < UNIQUE_ID_SLOTS; ++i) {
        std::int32_t id = MakeUniqueID();
        ASSERT_GE(id, 1);
        ASSERT_LE(id, 32767);
        ASSERT_TRUE(seen.insert(id).second) << "repeated " << id;
    }
    EXPECT_TRUE(fe.boxes.empty());

    // A full table refuses.
    EXPECT_EQ(MakeUniqueID(), -1);
    ASSERT_EQ(fe.boxes.size(), 1u);
    EXPECT_EQ(fe.boxes[0].text, "MakeUniqueID()が失敗しました。");
    EXPECT_EQ(fe.boxes[0].title, "エラー");

    // A freed identifier makes room again.
    std::int32_t freed = *seen.begin();
    FreeUniqueID(freed);
    std::int32_t again = MakeUniqueID();
    EXPECT_GE(again, 1);
    EXPECT_TRUE(again == freed || !seen.count(again));
}

TEST_F(GlobalTest, UniqueIdDrawsAgainOverLiveValues) {
    // The first draws of a known sequence are already in the table: the
    // identifier handed out is the first draw that is not.
    std::srand(7);
    std::int32_t draws[6];
    for (std::int32_t& d : draws) d = std::rand() & 0x7FFF;
    std::set<std::int32_t> live;
    for (int i = 0; i < 5; ++i) {
        if (draws[i] == 0) continue;
        g_uniqueIds[10 + i] = draws[i];
        live.insert(draws[i]);
    }
    std::int32_t expected = 0;
    for (std::int32_t d : draws)
        if (d != 0 && !live.count(d)) {
            expected = d;
            break;
        }
    std::srand(7);
    std::int32_t id = MakeUniqueID();
    EXPECT_EQ(id, expected);
    EXPECT_EQ(g_uniqueIds[0], id);  // the first free slot
    std::srand((unsigned)plat::NowMs());
}

TEST_F(GlobalTest, TheEleventhChatWindowIsRefused) {
    for (int i = 0; i < CHAT_SLOTS; ++i) ASSERT_NE(OpenChatSlot(100 + i, true, false), nullptr);
    EXPECT_EQ(ChatSlotsInUse(), CHAT_SLOTS);
    EXPECT_TRUE(fe.boxes.empty());

    EXPECT_EQ(OpenChatSlot(200, true, false), nullptr);
    ASSERT_EQ(fe.boxes.size(), 1u);
    EXPECT_EQ(fe.boxes[0].text, "これ以上チャットウインドウを開けません。");
    EXPECT_EQ(fe.boxes[0].title, "報告");
    EXPECT_EQ(fe.chatWindowsCreated.size(), (size_t)CHAT_SLOTS);  // no window made
    EXPECT_EQ(ChatSlotOfRoom(200), nullptr);
    for (int i = 0; i < CHAT_SLOTS; ++i) EXPECT_NE(ChatWindowOfRoom(100 + i), nullptr);
}

TEST_F(GlobalTest, ReleasedSlotsAreClearedAndReused) {
    void* w = OpenChatSlot(5, false, false);
    ASSERT_NE(w, nullptr);
    ChatSlot* s = ChatSlotOfRoom(5);
    ASSERT_NE(s, nullptr);
    ReleaseChatSlot(5);
    EXPECT_EQ(ChatSlotOfRoom(5), nullptr);
    EXPECT_EQ(ChatWindowOfRoom(5), nullptr);
    EXPECT_EQ(s->nRoomNo, 0);
    EXPECT_EQ(s->hwnd, nullptr);
    EXPECT_FALSE(s->inUse);

    // A slot that is not in use is never found, whatever number it holds.
    g_chatSlots[3].nRoomNo = 77;
    EXPECT_EQ(ChatSlotOfRoom(77), nullptr);

    // A window the front-end could not make leaves the slot free.
    fe.refuseChatWindows = true;
    EXPECT_EQ(OpenChatSlot(8, false, false), nullptr);
    EXPECT_EQ(ChatSlotsInUse(), 0);
}

TEST_F(GlobalTest, BlowfishIsCbcWithAZeroIvAndZeroPadding) {
    BF_KEY key;
    MakeBlowfishKey(&key, "pass-word");
    BF_KEY ref;
    BF_set_key(&ref, 9, reinterpret_cast<const unsigned char*>("pass-word"));

    const unsigned char plain[11] = {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'};
    unsigned char padded[16] = {0};
    std::memcpy(padded, plain, sizeof plain);
    unsigned char expected[16];
    unsigned char iv[8] = {0};
    BF_cbc_encrypt(padded, expected, 16, &ref, iv, BF_ENCRYPT);

    unsigned char out[16];
    ASSERT_EQ(BlowfishEncrypt(&key, plain, 11, out), 16);
    EXPECT_EQ(std::memcmp(out, expected, 16), 0);
    // The IV starts from zero on every call.
    unsigned char second[16];
    ASSERT_EQ(BlowfishEncrypt(&key, plain, 11, second), 16);
    EXPECT_EQ(std::memcmp(out, second, 16), 0);

    unsigned char back[16];
    ASSERT_EQ(BlowfishDecrypt(&key, out, 16, back), 16);
    EXPECT_EQ(std::memcmp(back, padded, 16), 0);

    struct Case {
        int len, outLen;
    } cases[] = {{0, 0}, {1, 8}, {8, 8}, {9, 16}, {1500, 1504}, {1501, -1}};
    static unsigned char big[1504], bigOut[1504];
    for (const Case& c : cases) EXPECT_EQ(BlowfishEncrypt(&key, big, c.len, bigOut), c.outLen) << c.len;
}

TEST_F(GlobalTest, RandomKeysHaveNoZeroByte) {
    BF_KEY a, b;
    unsigned char rawA[117], rawB[117];
    MakeBlowfishKey(&a, nullptr, rawA);
    MakeBlowfishKey(&b, "", rawB);  // an empty text means a random key too
    for (unsigned char c : rawA) ASSERT_NE(c, 0);
    for (unsigned char c : rawB) ASSERT_NE(c, 0);
    EXPECT_NE(std::memcmp(rawA, rawB, 117), 0);

    // The schedule is the one of the 126-byte buffer: the bytes, then zeros.
    unsigned char buf[127] = {0};
    std::memcpy(buf, rawA, 117);
    BF_KEY ref;
    BF_set_key(&ref, 126, buf);
    EXPECT_EQ(std::memcmp(&ref, &a, sizeof ref), 0);
}

TEST_F(GlobalTest, ErrorReportsHaveTheirExactForms) {
    SetReportQuietSeconds(30);  // forgets what earlier tests reported
    ReportShort("SendChatStrings()エラー", 10054);
    ReportLong("C:\\src\\client\\rooms\\handshake.cpp", 120, "RecvChatStrings() 1");
    ASSERT_EQ(fe.boxes.size(), 2u);
    EXPECT_EQ(fe.boxes[0].text, "エラーが発生しました。\n\nエラー番号\t： 10054");
    EXPECT_EQ(fe.boxes[0].title, "SendChatStrings()エラー");
    EXPECT_EQ(fe.boxes[0].flags, (unsigned)QMB_ICONWARNING);
    const std::string& t = fe.boxes[1].text;
    std::string head =
        "エラーが発生しました。\r\n\r\nファイル\t\t：　handshake.cpp\r\n行番号\t\t：　120\r\n"
        "GetLastError()\t：　";
    ASSERT_EQ(t.compare(0, head.size(), head), 0) << t;
    std::string tail = "\r\nメッセージ\t\t：　RecvChatStrings() 1\r\n";
    ASSERT_GE(t.size(), tail.size());
    EXPECT_EQ(t.substr(t.size() - tail.size()), tail);
    EXPECT_EQ(fe.boxes[1].title, "Error");
    EXPECT_EQ(fe.boxes[1].flags, (unsigned)QMB_ICONWARNING);
}

// A front-end whose first box lets more packets in, as a modal box does: each
// report made while it is open would be a box on top of it.
class NestingFrontend : public fake::FakeFrontend {
public:
    int nested = 0;
    int MessageBox(const char* text, const char* title, unsigned flags) override {
        int r = fake::FakeFrontend::MessageBox(text, title, flags);
        if (nested > 0) {
            --nested;
            ReportLong("peer.cpp", 7, "same fault");
            ReportLong("peer.cpp", 8, "another fault");
        }
        return r;
    }
};

TEST_F(GlobalTest, RepeatedReportsDoNotBecomeAStreamOfBoxes) {
    NestingFrontend nf;
    Frontend* saved = g_frontend;
    g_frontend = &nf;
    SetReportQuietSeconds(30);
    nf.nested = 1;
    ReportLong("peer.cpp", 7, "same fault");
    // The reports made while the box was open are told, not shown.
    ASSERT_EQ(nf.boxes.size(), 1u);
    // The same report again is quiet; another one is shown, once.
    for (int i = 0; i < 100; ++i) ReportLong("peer.cpp", 7, "same fault");
    EXPECT_EQ(nf.boxes.size(), 1u);
    ReportLong("peer.cpp", 8, "another fault");
    ReportLong("peer.cpp", 8, "another fault");
    ReportShort("RecvFriendRes()", 10054);
    ReportShort("RecvFriendRes()", 10054);
    ASSERT_EQ(nf.boxes.size(), 3u);
    EXPECT_NE(nf.boxes[1].text.find("another fault"), std::string::npos);
    EXPECT_EQ(nf.boxes[2].title, "RecvFriendRes()");
    // Without a quiet time every report that is not nested is shown.
    SetReportQuietSeconds(0);
    ReportLong("peer.cpp", 7, "same fault");
    ReportLong("peer.cpp", 7, "same fault");
    EXPECT_EQ(nf.boxes.size(), 5u);
    SetReportQuietSeconds(30);
    g_frontend = saved;
}

TEST_F(GlobalTest, CopyFieldKeepsAtMostTheGivenCharacters) {
    char small[5];
    CopyField(small, "abcdefgh");
    EXPECT_STREQ(small, "abcd");
    char wide[15];
    CopyField(wide, "0123456789ABCDEF", 14);
    EXPECT_STREQ(wide, "0123456789ABCD");
    CopyField(wide, "xyz", 2);
    EXPECT_STREQ(wide, "xy");
    CopyField(wide, nullptr);
    EXPECT_STREQ(wide, "");
}

TEST_F(GlobalTest, ExistingDataFoldersAreAccepted) {
    std::string sub = (dir / "Quorvin").string();
    std::snprintf(g_my.cDataDir, sizeof g_my.cDataDir, "%s", sub.c_str());
    ASSERT_TRUE(CreateQorDir());
    EXPECT_TRUE(std::filesystem::is_directory(dir / "Quorvin" / "download"));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "Quorvin" / "hash"));
    ASSERT_TRUE(CreateQorDir());  // all three exist now
    EXPECT_TRUE(fe.boxes.empty());
}

TEST_F(GlobalTest, AFolderThatCannotBeMadeIsReported) {
    // "download" is a file: the folder cannot be made.
    WriteFile("download", "x");
    EXPECT_FALSE(CreateQorDir());
    ASSERT_EQ(fe.boxes.size(), 1u);
    const std::string& t = fe.boxes[0].text;
    std::string head = "downloadフォルダが作成できませんでした。\r\nCreateQorDir()が失敗しました。　Code: ";
    EXPECT_EQ(t.compare(0, head.size(), head), 0) << t;
    EXPECT_NE(t.find("\r\nPath: " + std::string(g_my.cDataDir) + "\\download"), std::string::npos) << t;
    EXPECT_EQ(fe.boxes[0].title, "エラー発生");
    EXPECT_FALSE(std::filesystem::exists(dir / "hash"));
}

}  // namespace
}  // namespace shell_test
