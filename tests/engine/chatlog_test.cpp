// The chat-log writer: after any mix of multi-line entries of the three kinds,
// each entry starts exactly where the log ends and colours the right range.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_frontend.h"
#include "shell/chatlog.h"
#include "shell/global.h"

namespace {

// The log as the control holds it: a line break is one character, a double-
// byte character one.
struct ControlModel {
    // Each element is one character as the control counts it: a CR LF pair becomes a single "\n",
    // and a lead byte in 0x81–0x9F or 0xE0–0xFC is kept together with the byte after it.
    std::vector<std::string> chars;
    void Append(const std::string& entry) {
        for (size_t i = 0; i < entry.size(); ++i) {
            unsigned char c = (unsigned char)entry[i];
            // Only a CR that is directly followed by LF collapses to one character; a lone CR or a
            // lone LF falls through and counts as one character.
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
    // Stops at the end of the model, so a range that runs past the end returns a shorter string
    // instead of reading out of bounds.
    std::string Range(int start, int len) const {
        std::string s;
        for (int i = start; i < start + len && i < (int)chars.size(); ++i) s += chars[(size_t)i];
        return s;
    }
};

// Each test swaps the fake in as g_frontend and puts the old one back afterwards. The slot is
// marked in use for room 1 and given a non-null handle of 1.
class ChatLogTest : public ::testing::Test {
protected:
    fake::FakeFrontend fe;
    Frontend* saved = nullptr;
    ChatSlot slot{};
    void SetUp() override {
        saved = g_frontend;
        g_frontend = &fe;
        slot.inUse = true;
        slot.nRoomNo = 1;
        slot.hwnd = reinterpret_cast<void*>(1);
    }
    void TearDown() override { g_frontend = saved; }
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
    for (const Step& s : steps) {
        SCOPED_TRACE(s.text);
        int start = LogWrite(&slot, s.kind, s.text, s.extra, 0x123456);
        ASSERT_FALSE(fe.logs.empty());
        const auto& l = fe.logs.back();
        // Checked before Append: the start is the length of the log before this entry.
        EXPECT_EQ(start, (int)control.chars.size());
        EXPECT_EQ(l.colourStart, (int)control.chars.size());
        EXPECT_EQ(l.twips, s.twips);
        EXPECT_EQ(l.colour, 0x123456u);
        control.Append(l.entry);
        // For a chat line only the "name : " prefix is coloured. A member line colours the extra
        // and the text without the final break.
        EXPECT_EQ(control.Range(l.colourStart, l.colourLen), s.coloured);
        // The counters agree with the control after every entry.
        EXPECT_EQ(slot.chatStrLen - slot.tkai - slot.co, (int)control.chars.size());
    }
    // Lone line breaks are written as "\r\n".
    EXPECT_EQ(fe.logs[6].entry, "x : lone\r\nbreaks\r\nmixed\r\n");
}

// A 1600-byte line with the "n : " prefix is cut to 1499 bytes, and exactly one error box is
// raised.
TEST_F(ChatLogTest, OverlongChatLineIsCutAndReported) {
    std::string text(1600, 'a');
    LogWrite(&slot, LOG_CHAT, text.c_str(), "n", 0);
    ASSERT_EQ(fe.logs.size(), 1u);
    EXPECT_EQ(fe.logs[0].entry.size(), 1499u);
    ASSERT_EQ(fe.boxes.size(), 1u);
    EXPECT_EQ(fe.boxes[0].text, "ERROR: manageLog -> LogWrite()\n");
    // A double-byte character is never split by the cut.
    fe.logs.clear();
    std::string wide;
    while (wide.size() < 1600) wide += "あ";
    LogWrite(&slot, LOG_CHAT, wide.c_str(), "n", 0);
    EXPECT_EQ(fe.logs[0].entry.size() % 2, 0u);  // "n : " + whole pairs
}

// AppendToRoom finds the slot by room number and returns -1 for a room without a slot. Otherwise
// it returns the next position plus one: "＞受信中" is four characters plus one break, giving 5 + 1.
// The two lines that follow add 3 + 1 + 3 + 1 = 8.
TEST_F(ChatLogTest, AppendToRoomReturnsTheNextPositionPlusOne) {
    // The global slot table is cleared before and after the test so other tests don't see room 77.
    for (ChatSlot& s : g_chatSlots) s = ChatSlot();
    g_chatSlots[3] = slot;
    g_chatSlots[3].nRoomNo = 77;
    EXPECT_EQ(AppendToRoom(78, "x\r\n", "0"), -1);
    int r = AppendToRoom(77, "＞受信中\r\n", "0");
    EXPECT_EQ(r, 5 + 1);
    // The extra "0" gives this colour, not the 0x123456 used in the other test.
    EXPECT_EQ(fe.logs.back().colour, 0xFF8000u);
    r = AppendToRoom(77, "＞二行\r\n＞です\r\n", "1");
    EXPECT_EQ(r, 5 + 8 + 1);
    for (ChatSlot& s : g_chatSlots) s = ChatSlot();
}
