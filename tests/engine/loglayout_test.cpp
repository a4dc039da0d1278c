// The chat log's layout: after any mix of multi-line entries of the three
// kinds, each entry starts exactly where the log ends and colours the right
// range; and the room lines of the engine reach the front-end as those entries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/chatslots.h"
#include "fake_frontend.h"
#include "rooms/roomlog.h"
#include "base/loglayout.h"

namespace {

// The log as the control holds it: a line break is one character, a double-
// byte character one.
struct ControlModel {
    std::vector<std::string> chars;
    void Append(const std::string& entry) {
        for (size_t i = 0; i < entry.size(); ++i) {
            unsigned char c = (unsigned char)entry[i];
            if (c == '\r' && i + 1 < entry.size() && entry[i + 1] == '\n') {
                chars.push_back("\n");
                ++i;
            } else if (((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC)) && i + 1 < entry.size()) {
                chars.push_back(entry.substr(i, 2));
                ++i;
            } else {
                chars.push_back(std::string(1, (char)c));
            }
        }
    }
    std::string Range(int start, int len) const {
        std::string s;
        for (int i = start; i < start + len && i < (int)chars.size(); ++i) s += chars[(size_t)i];
        return s;
    }
};

class ChatLogTest : public ::testing::Test {
protected:
    fake::FakeFrontend fe;
    Frontend* saved = nullptr;
    LogCounters counters{0, 0, 0};
    void SetUp() override {
        saved = g_frontend;
        g_frontend = &fe;
        for (ChatSlot& s : g_chatSlots) s = ChatSlot();
    }
    void TearDown() override {
        for (ChatSlot& s : g_chatSlots) s = ChatSlot();
        g_frontend = saved;
    }
};

}  // namespace

TEST_F(ChatLogTest, PositionsStayExactAfterMixedMultiLineEntries) {
    struct Step {
        int kind;
        const char* text;
        const char* extra;
        const char* coloured;  // the text the coloured range must cover
        int twips;
    };
    const Step steps[] = {
        {LOG_CHAT, "こんにちは\r\n", "太郎", "太郎 : ", 200},
        {LOG_MEMBER, "さんが入室しました。\r\n", "花子(abcdefghij)", "花子(abcdefghij)さんが入室しました。", 200},
        {LOG_CHAT, "一行目\r\n二行目\r\n三行目\r\n", "花子", "花子 : ", 200},
        {LOG_SYSTEM, "＞送信ファイルのハッシュ値を計算中．．．\r\n＞この処理は数分かかる場合があります。\r\n", "1",
         "＞送信ファイルのハッシュ値を計算中．．．\n＞この処理は数分かかる場合があります。", 170},
        {LOG_SYSTEM, "＞ハッシュ値の計算完了\r\n", "0", "＞ハッシュ値の計算完了", 170},
        {LOG_MEMBER, "さんが退室しました。\r\n", "bob(ABCDEFGHIJ)", "bob(ABCDEFGHIJ)さんが退室しました。", 200},
        {LOG_CHAT, "lone\nbreaks\rmixed\r\n", "x", "x : ", 200},
        {LOG_CHAT, "no break at the end", "y", "y : ", 200},
        {LOG_CHAT, "after\r\n", "z", "z : ", 200},
        {LOG_SYSTEM, "ホストが退室しました。この部屋は新しいユーザーを受け入れられません。\r\n", "0",
         "ホストが退室しました。この部屋は新しいユーザーを受け入れられません。", 170},
    };
    ControlModel control;
    std::vector<std::string> texts;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.text);
        LogEntry l = LayOutLogEntry(&counters, s.kind, s.text, s.extra);
        EXPECT_EQ(l.start, (int)control.chars.size());
        EXPECT_EQ(l.twips, s.twips);
        EXPECT_FALSE(l.cut);
        control.Append(l.text);
        EXPECT_EQ(control.Range(l.start, l.colourLen), s.coloured);
        // The counters agree with the control after every entry.
        EXPECT_EQ(counters.chatStrLen - counters.tkai - counters.co, (int)control.chars.size());
        texts.push_back(l.text);
    }
    // Lone line breaks are written as "\r\n".
    EXPECT_EQ(texts[6], "x : lone\r\nbreaks\r\nmixed\r\n");
}

TEST_F(ChatLogTest, OverlongEntryIsCutWithoutSplittingACharacter) {
    std::string text(1600, 'a');
    LogEntry l = LayOutLogEntry(&counters, LOG_CHAT, text.c_str(), "n");
    EXPECT_EQ(l.text.size(), 1499u);
    EXPECT_TRUE(l.cut);
    std::string wide;
    while (wide.size() < 1600) wide += "あ";
    l = LayOutLogEntry(&counters, LOG_CHAT, wide.c_str(), "n");
    EXPECT_EQ(l.text.size() % 2, 0u);  // "n : " + whole pairs
}

// The engine's room lines reach the window of their room as the Win32 log
// lays them out; a room without a window gets nothing, and a line's id is the
// next position plus one (where a later line starts).
TEST_F(ChatLogTest, RoomLinesReachTheRoomsWindow) {
    ASSERT_NE(OpenChatSlot(77, false, false), nullptr);
    EXPECT_EQ(LogNotice(78, "x\r\n", LOG_COLOUR_FILE, 0), -1);
    EXPECT_TRUE(fe.logs.empty());
    long id = LogNotice(77, "＞受信中\r\n", LOG_COLOUR_FILE, 0);
    EXPECT_EQ(id, 5 + 1);
    ASSERT_EQ(fe.logs.size(), 1u);
    EXPECT_EQ(fe.logs[0].hwnd, ChatWindowOfRoom(77));
    EXPECT_EQ(fe.logs[0].colour, 0xFF8000u);
    EXPECT_EQ(fe.logs[0].twips, 170);
    id = LogNotice(77, "＞二行\r\n＞です\r\n", LOG_COLOUR_FILE, 1);
    EXPECT_EQ(id, 5 + 8 + 1);
    LogChatLine(77, "太郎", "abcdefghij", "やあ\r\n", LogRGB(1, 2, 3));
    EXPECT_EQ(fe.logs.back().entry, "太郎 : やあ\r\n");
    EXPECT_EQ(fe.logs.back().colour, LogRGB(1, 2, 3));
    EXPECT_EQ(fe.logs.back().colourStart, 5 + 8);
    LogMemberLine(77, "花子(abcdefghij)", "さんが入室しました。\r\n");
    EXPECT_EQ(fe.logs.back().entry, "花子(abcdefghij)さんが入室しました。\r\n");
    EXPECT_EQ(fe.logs.back().colour, LOG_COLOUR_MEMBER);
}
