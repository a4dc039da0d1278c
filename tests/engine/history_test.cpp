// The chat history on disk: the line format (one record per line whatever
// the text holds, Shift-JIS trail bytes 0x5C left alone), the daily files
// written from the room lines, the setting, the pruning of old files, the
// reading back, and a full disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/boundedcopy.h"
#include "base/chatslots.h"
#include "base/history.h"
#include "base/myrecord.h"
#include "engine_state.h"
#include "fake_frontend.h"
#include "rooms/lists.h"
#include "rooms/roomlog.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// 12:00 local time on the given day (mktime folds days out of range).
std::time_t Noon(int y, int m, int d) {
    std::tm tm = {};
    tm.tm_year = y - 1900;
    tm.tm_mon = m - 1;
    tm.tm_mday = d;
    tm.tm_hour = 12;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

std::string DayName(std::time_t t) {
    std::tm tm = *std::localtime(&t);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d.txt", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    return buf;
}

std::string ReadAll(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int Count(const std::string& s, char c) { return (int)std::count(s.begin(), s.end(), c); }

class HistoryTest : public ::testing::Test {
protected:
    fake::FakeFrontend fe;
    Frontend* saved = nullptr;
    std::filesystem::path dir;

    void SetUp() override {
        dir = engine_test::MakeScratchDir("history");
        engine_test::ResetEngineState(dir);
        SetHistoryOn(true);
        saved = g_frontend;
        g_frontend = &fe;
    }
    void TearDown() override {
        g_frontend = saved;
        SetHistoryOn(false);
        engine_test::ClearEngineState(dir);
    }
    std::filesystem::path LogDir() const { return dir / "log"; }
    void Touch(const std::string& name) {
        std::filesystem::create_directories(LogDir());
        std::ofstream(LogDir() / name) << "x\r\n";
    }
    void AddRoom(std::int32_t no, const char* name) {
        RoomNode r;
        std::memset(&r, 0, sizeof r);
        std::snprintf(r.cRID, sizeof r.cRID, "%d", (int)no);
        std::strcpy(r.maxuser, "5");
        std::strcpy(r.curuser, "1");
        CopyField(r.name, name);
        ASSERT_NE(InsertRoom(r), nullptr);
    }
};

HistoryRecord Rec(const char* when, const char* kind, const char* roomNo, const char* roomName,
                  const char* name, const char* trip, const char* text) {
    HistoryRecord r;
    r.when = when;
    r.kind = kind;
    r.roomNo = roomNo;
    r.roomName = roomName;
    r.name = name;
    r.trip = trip;
    r.text = text;
    return r;
}

// The bytes of a line are fixed: a reader of the file (or another program)
// relies on them.
TEST(HistoryFormat, LineBytes) {
    // "ソ" is 0x83 0x5C: its trail byte is a "\" that must stay as it is; the
    // "\" after it is a character of its own and is doubled.
    HistoryRecord r = Rec("2026-12-13 09:15:02", "chat", "3", "談話室", "ソ\\", "abcdefghij",
                          "一行目\r\n二\\行\t目\r\n");
    EXPECT_EQ(HistoryLineOf(r),
              "2026-12-13 09:15:02\tchat\t3\t談話室\tソ\\\\\tabcdefghij\t一行目\\n二\\\\行\\t目\r\n");
    EXPECT_EQ(std::string("ソ"), "\x83\x5C");
}

// Whatever the fields hold, the line is one line of seven tab-separated
// fields, and reads back as the record (line breaks as "\r\n", none at the end).
TEST(HistoryFormat, EveryRecordIsOneLineAndReadsBack) {
    struct Case {
        HistoryRecord in;
        std::string text;  // the text as it reads back
    } cases[] = {
        {Rec("2026-01-02 03:04:05", "chat", "12", "表示テスト", "ソニー", "a.b/c0Z9yx", "こんにちは"),
         "こんにちは"},
        {Rec("2026-01-02 03:04:05", "chat", "1", "r", "n", "t", "one\ntwo\rthree\r\n\r\nfive\r\n"),
         "one\r\ntwo\r\nthree\r\n\r\nfive"},
        {Rec("2026-01-02 03:04:05", "member", "7", "ﾊﾝｶｸ\tﾙｰﾑ", "能力\\", "abcdefghij", "さんが入室しました。\r\n"),
         "さんが入室しました。"},
        {Rec("2026-01-02 03:04:05", "notice", "7", "r", "", "", "＞受信\x01中\\n\r\n＞ソ\r\n"),
         "＞受信\x01中\\n\r\n＞ソ"},
        // A lead byte without its trail, at the end and before a line break.
        {Rec("2026-01-02 03:04:05", "message", "", "", "x\x83", "y", "a\x83\r\nb\x83"), "a\x83\r\nb\x83"},
        {Rec("2026-01-02 03:04:05", "friend", "", "", "表\\示", "abcdefghij", "\\\\x41\\"), "\\\\x41\\"},
    };
    for (const Case& c : cases) {
        const std::string line = HistoryLineOf(c.in);
        ASSERT_GE(line.size(), 2u);
        EXPECT_EQ(line.substr(line.size() - 2), "\r\n") << line;
        EXPECT_EQ(Count(line, '\n'), 1) << line;
        EXPECT_EQ(Count(line, '\r'), 1) << line;
        EXPECT_EQ(Count(line, '\t'), 6) << line;
        HistoryRecord back;
        ASSERT_TRUE(ParseHistoryLine(line, &back)) << line;
        EXPECT_EQ(back.when, c.in.when);
        EXPECT_EQ(back.kind, c.in.kind);
        EXPECT_EQ(back.roomNo, c.in.roomNo);
        EXPECT_EQ(back.roomName, c.in.roomName);
        EXPECT_EQ(back.name, c.in.name);
        EXPECT_EQ(back.trip, c.in.trip);
        EXPECT_EQ(back.text, c.text);
    }
}

TEST(HistoryFormat, LinesThatAreNotRecordsAreRefused) {
    HistoryRecord r;
    for (const char* bad : {"", "hello", "2026-01-02 03:04:05\tchat\t1\tr\tn\tt",
                            "2026-01-02 03:04:05\tshout\t1\tr\tn\tt\tx",
                            "2026-01-02\tchat\t1\tr\tn\tt\tx",
                            "2026-01-02 03:04:05\tchat\t1\tr\tn\tt\tx\ty"})
        EXPECT_FALSE(ParseHistoryLine(bad, &r)) << bad;
}

TEST(HistoryFormat, DisplayText) {
    HistoryRecord chat = Rec("2026-12-13 09:15:02", "chat", "3", "談話室", "bob", "abcdefghij", "一\r\n二");
    EXPECT_EQ(HistoryDisplayText(chat, false), "09:15:02 [#3 談話室] bob(abcdefghij): 一\r\n  二");
    EXPECT_EQ(HistoryDisplayText(chat, true), "2026-12-13 09:15:02 [#3 談話室] bob(abcdefghij): 一\r\n  二");
    HistoryRecord member = Rec("2026-12-13 09:15:02", "member", "3", "談話室", "bob", "abcdefghij",
                               "さんが退室しました。");
    EXPECT_EQ(HistoryDisplayText(member, false), "09:15:02 [#3 談話室] bob(abcdefghij)さんが退室しました。");
    HistoryRecord message = Rec("2026-12-13 09:15:02", "message", "", "", "bob", "abcdefghij", "hi");
    EXPECT_EQ(HistoryDisplayText(message, false), "09:15:02 [メッセージ] bob(abcdefghij): hi");
    HistoryRecord raw;
    raw.text = "edited by hand";
    EXPECT_EQ(HistoryDisplayText(raw, true), "edited by hand");
}

// Room lines of a room with a window land in today's file, in order, with
// the room's number and name, the speaker's name and trip; the member label
// is split into name and trip. A room without a window writes nothing.
TEST_F(HistoryTest, RoomLinesLandInTodaysFile) {
    AddRoom(77, "談話室");
    AddRoom(78, "closed");
    ASSERT_NE(OpenChatSlot(77, false, false), nullptr);
    const std::time_t now = std::time(nullptr);
    LogChatLine(77, "ソニー", "abcdefghij", "一行目\r\n二行目\r\n", LogRGB(1, 2, 3));
    LogMemberLine(77, "花(子)(ABCDEFGHIJ)", "さんが入室しました。\r\n");
    LogNotice(77, "＞受信完了\r\n", LOG_COLOUR_FILE, 0);
    LogNoticeWithLink(77, "＞file.txt\r\n＞ダウンロード開始\r\n", "[Click]", LOG_COLOUR_FILE, 1);
    LogChatLine(78, "x", "y", "not shown\r\n", 0);
    std::vector<HistoryRecord> got = HistoryTail(100, now);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].kind, "chat");
    EXPECT_EQ(got[0].roomNo, "77");
    EXPECT_EQ(got[0].roomName, "談話室");
    EXPECT_EQ(got[0].name, "ソニー");
    EXPECT_EQ(got[0].trip, "abcdefghij");
    EXPECT_EQ(got[0].text, "一行目\r\n二行目");
    EXPECT_EQ(got[1].kind, "member");
    EXPECT_EQ(got[1].name, "花(子)");
    EXPECT_EQ(got[1].trip, "ABCDEFGHIJ");
    EXPECT_EQ(got[1].text, "さんが入室しました。");
    EXPECT_EQ(got[2].kind, "notice");
    EXPECT_EQ(got[2].name, "");
    EXPECT_EQ(got[2].text, "＞受信完了");
    EXPECT_EQ(got[3].text, "＞file.txt\r\n＞ダウンロード開始");
    const std::string file = ReadAll(LogDir() / DayName(now));
    EXPECT_EQ(Count(file, '\n'), 4);
    EXPECT_EQ(HistoryFilePath(now), std::string(g_my.cDataDir) + "\\log\\" + DayName(now));
#ifndef _WIN32
    struct stat st;
    ASSERT_EQ(::stat((LogDir() / DayName(now)).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
    // The shown window still got every line of its room.
    EXPECT_EQ(fe.logs.size(), 4u);
}

TEST_F(HistoryTest, SettingOffWritesNothing) {
    AddRoom(77, "談話室");
    ASSERT_NE(OpenChatSlot(77, false, false), nullptr);
    SetHistoryOn(false);
    LogChatLine(77, "a", "b", "c\r\n", 0);
    HistoryAppend(HISTORY_MESSAGE, 0, "", "a", "b", "c");
    // The window got the line: the engine did handle it.
    EXPECT_EQ(fe.logs.size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(LogDir()));
    SetHistoryOn(true);
    LogChatLine(77, "a", "b", "c\r\n", 0);
    EXPECT_TRUE(std::filesystem::exists(LogDir()));
}

// Files of days more than `days` before today go; the day at the limit, the
// newer ones and files of other names stay; 0 keeps everything.
TEST_F(HistoryTest, PruneDeletesOnlyOldDayFiles) {
    const std::time_t now = Noon(2026, 12, 13);
    const std::string old1 = DayName(Noon(2026, 12, 13 - 366));
    const std::string old2 = DayName(Noon(2020, 1, 1));
    const std::string edge = DayName(Noon(2026, 12, 13 - 365));
    const std::string recent = DayName(Noon(2026, 12, 5));
    const std::string today = DayName(now);
    for (const std::string& n : {old1, old2, edge, recent, today, std::string("notes.txt"),
                                 std::string("2020-01-01.txt.bak"), std::string("2020-13-01.txt")})
        Touch(n);
    EXPECT_EQ(PruneHistory(0, now), 0);
    EXPECT_TRUE(std::filesystem::exists(LogDir() / old2));
    EXPECT_EQ(PruneHistory(365, now), 2);
    EXPECT_FALSE(std::filesystem::exists(LogDir() / old1));
    EXPECT_FALSE(std::filesystem::exists(LogDir() / old2));
    for (const char* n : {"notes.txt", "2020-01-01.txt.bak", "2020-13-01.txt"})
        EXPECT_TRUE(std::filesystem::exists(LogDir() / n)) << n;
    for (const std::string& n : {edge, recent, today}) EXPECT_TRUE(std::filesystem::exists(LogDir() / n)) << n;
    EXPECT_EQ(PruneHistory(10, now), 1);  // the day at the old limit is now past the new one
    EXPECT_FALSE(std::filesystem::exists(LogDir() / edge));
}

// The last lines of today's file, and a search through every file that
// finds whole characters only, newest first.
TEST_F(HistoryTest, TailAndSearch) {
    const std::time_t yesterday = Noon(2026, 12, 12), today = Noon(2026, 12, 13);
    HistoryAppendAt(HISTORY_CHAT, 3, "部屋", "ソニー", "abcdefghij", "昨日の話", yesterday);
    HistoryAppendAt(HISTORY_CHAT, 3, "部屋", "bob", "abcdefghij", "back\\slash", yesterday + 60);
    HistoryAppendAt(HISTORY_CHAT, 3, "部屋", "ソニー", "abcdefghij", "今日の話", today);
    HistoryAppendAt(HISTORY_MESSAGE, 0, "", "carol", "ABCDEFGHIJ", "話があります", today + 60);

    std::vector<HistoryRecord> tail = HistoryTail(2, today);
    ASSERT_EQ(tail.size(), 2u);
    EXPECT_EQ(tail[0].text, "今日の話");
    EXPECT_EQ(tail[1].text, "話があります");
    EXPECT_EQ(HistoryTail(10, Noon(2026, 12, 11)).size(), 0u);

    std::vector<HistoryRecord> found = HistorySearch("話");
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].text, "話があります");
    EXPECT_EQ(found[1].text, "今日の話");
    EXPECT_EQ(found[2].text, "昨日の話");
    // "\" is the trail byte of "ソ" but only one line holds the character.
    found = HistorySearch("\\");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].name, "bob");
    EXPECT_EQ(HistorySearch("2026-12-12").size(), 2u);
    EXPECT_EQ(HistorySearch("nothing like it").size(), 0u);
}

#ifndef _WIN32
// A disk that is full (today's file a link to /dev/full) ends the history
// with one message, not one per line; switching it on again takes it up.
TEST_F(HistoryTest, FullDiskStopsWithOneMessage) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    const std::time_t now = std::time(nullptr);
    std::filesystem::create_directories(LogDir());
    std::filesystem::create_symlink("/dev/full", LogDir() / DayName(now));
    for (int i = 0; i < 5; ++i) HistoryAppendAt(HISTORY_CHAT, 3, "r", "n", "t", "line", now);
    ASSERT_EQ(fe.boxes.size(), 1u);
    EXPECT_NE(fe.boxes[0].text.find("ディスクに空きがない"), std::string::npos) << fe.boxes[0].text;
    EXPECT_FALSE(HistoryWriting());
    std::filesystem::remove(LogDir() / DayName(now));
    SetHistoryOn(true);
    EXPECT_TRUE(HistoryWriting());
    HistoryAppendAt(HISTORY_CHAT, 3, "r", "n", "t", "line", now);
    EXPECT_EQ(HistoryTail(10, now).size(), 1u);
    EXPECT_EQ(fe.boxes.size(), 1u);
}
#endif

}  // namespace
