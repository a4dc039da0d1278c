// The mailbox "mail.em", the done list "mail.zm" and the simple-message
// packet "30" as the receiver stores it.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "messages/mailfile.h"
#include "messages/mailpackets.h"
#include "messages/mailview.h"
#include "messages_support.h"
#include "transfer/transfers.h"
#include "transport/connections.h"

namespace {

using messages_test::MessagesTest;

const char kTrip[] = "AbCdEfGhIj";

class MailboxTest : public MessagesTest {
protected:
    std::filesystem::path MailPath() const { return AccountDir() / "mail.em"; }
    std::filesystem::path DonePath() const { return AccountDir() / "mail.zm"; }

    // "30" from "alice" on a connection of its own; the handler must end it.
    void Receive(const std::string& body) {
        int i = Peer(CUL_ACCEPTED, "alice", kTrip);
        EXPECT_TRUE(RecvSimpleMessage(body.data(), (int)body.size(), pairs[i].a));
        EXPECT_TRUE(Ended(i));
    }
    std::vector<MailRow> Rows() {
        std::vector<MailRow> rows;
        EXPECT_TRUE(ReadMailData(&rows));
        return rows;
    }
};

// 2024-03-05 07:08:09 local time, a Tuesday.
std::time_t Tuesday() {
    std::tm t = {};
    t.tm_year = 124;
    t.tm_mon = 2;
    t.tm_mday = 5;
    t.tm_hour = 7;
    t.tm_min = 8;
    t.tm_sec = 9;
    t.tm_isdst = -1;
    return std::mktime(&t);
}

TEST_F(MailboxTest, RecordsOnDiskAndReadBack) {
    // Every "\n" is CR LF on disk, so the separator "\r\n" is CR CR LF; the
    // time line ends in its "\n" alone.
    struct Case {
        const char* what;
        const char* file;
        std::string text;
        const char* action;
        std::string disk;       // the record's bytes
        std::string lines;      // the count line as read
        std::string textCell;   // the text cell as read
    } cases[] = {
        {"no text", "", "", "",
         "1\r\r\nalice\r\r\nAbCdEfGhIj\r\r\n2024/03/05 (火) 07:08:09  \r\n\r\r\n\r\r\n1\r\r\n\r\r\n",
         "1\r\n", "\r\n"},
        {"three lines", "", "one\r\ntwo\r\nthree", "",
         "2\r\r\nalice\r\r\nAbCdEfGhIj\r\r\n2024/03/05 (火) 07:08:09  \r\n\r\r\n\r\r\n3\r\r\n"
         "one\r\r\ntwo\r\r\nthree\r\r\n",
         "3\r\n", "one\r\ntwo\r\nthree\r\n"},
        {"a file", "photo.jpg", "see", "1,234 Byte;17;127.0.0.5;50001",
         "3\r\r\nalice\r\r\nAbCdEfGhIj\r\r\n2024/03/05 (火) 07:08:09  \r\n"
         "photo.jpg\r\r\n1,234 Byte;17;127.0.0.5;50001\r\r\n1\r\r\nsee\r\r\n",
         "1\r\n", "see\r\n"},
    };
    std::string expected;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(AddMailDataAt(c.file, c.text.c_str(), "alice", kTrip, c.action, Tuesday()));
        expected += c.disk;
        EXPECT_EQ(ReadAll(MailPath()), expected);
    }
    EXPECT_EQ(GetCountMailData(), 3);
    std::vector<MailRow> rows = Rows();
    ASSERT_EQ(rows.size(), 3u);
    for (size_t k = 0; k < 3; ++k) {
        const Case& c = cases[2 - k];  // newest on top
        SCOPED_TRACE(c.what);
        EXPECT_EQ(rows[k].number, std::to_string(3 - k) + "\r\n");
        EXPECT_EQ(rows[k].name, "alice\r\n");
        EXPECT_EQ(rows[k].trip, std::string(kTrip) + "\r\n");
        EXPECT_EQ(rows[k].date, "2024/03/05 (火) 07:08:09  \n");
        EXPECT_EQ(rows[k].file, std::string(c.file) + "\r\n");
        EXPECT_EQ(rows[k].action, std::string(c.action) + "\r\n");
        EXPECT_EQ(rows[k].lines, c.lines);
        EXPECT_EQ(rows[k].text, c.textCell);
    }
    std::string number, action;
    ASSERT_TRUE(GetInfoMailData(0, &number, &action));
    EXPECT_EQ(number, "3\r\n");
    EXPECT_EQ(action, "1,234 Byte;17;127.0.0.5;50001\r\n");
    ASSERT_TRUE(GetInfoMailData(2, &number, nullptr));
    EXPECT_EQ(number, "1\r\n");
    EXPECT_FALSE(GetInfoMailData(3, &number, nullptr));
}

TEST_F(MailboxTest, ReceivedMessagesOfEveryKind) {
    struct Case {
        const char* what;
        std::string body;
        std::string name, trip, file, action, text;
        MailActionKind kind;
    } cases[] = {
        {"no text", "0\n0\n\n", "alice\r\n", "AbCdEfGhIj\r\n", "\r\n", "\r\n", "\r\n", MAIL_ACTION_NONE},
        {"three lines", "0\n15\none\r\ntwo\r\nthree\n", "alice\r\n", "AbCdEfGhIj\r\n", "\r\n", "\r\n",
         "one\r\ntwo\r\nthree\r\n", MAIL_ACTION_NONE},
        {"a file", "1\nphoto.jpg\n1,234\n17\n127.0.0.5\n50001\n3\nsee\n", "alice\r\n", "AbCdEfGhIj\r\n",
         "photo.jpg\r\n", "1,234 Byte;17;127.0.0.5;50001\r\n", "see\r\n", MAIL_ACTION_FILE},
        {"a file with a path in its name", "1\n..\\..\\evil.exe\n9\n3\n127.0.0.5\n50001\n0\n\n",
         "alice\r\n", "AbCdEfGhIj\r\n", "evil.exe\r\n", "9 Byte;3;127.0.0.5;50001\r\n", "\r\n",
         MAIL_ACTION_FILE},
        {"a friend request", "2\n127.0.0.5\n50001\n", "システムメッセージ\r\n", "システム\r\n", "\r\n",
         "FRIEND;127.0.0.5;50001\r\n",
         "\r\nalice (AbCdEfGhIj) からフレンド登録の申請が届いています。\r\nフレンド登録する場合は、下記の[許可する]ボタンをクリックしてください。\r\n\r\n",
         MAIL_ACTION_FRIEND},
        {"an unknown kind", "7\nwhatever\n", "alice\r\n", "AbCdEfGhIj\r\n", "\r\n", "\r\n", "\r\n",
         MAIL_ACTION_NONE},
        {"a length beyond the body", "0\n99\nshort\n", "alice\r\n", "AbCdEfGhIj\r\n", "\r\n", "\r\n",
         "short\n\r\n", MAIL_ACTION_NONE},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Receive(c.body);
        ++n;
        ASSERT_EQ(GetCountMailData(), n);
        std::vector<MailRow> rows = Rows();
        ASSERT_EQ(rows.size(), (size_t)n);
        const MailRow& r = rows[0];
        EXPECT_EQ(r.number, std::to_string(n) + "\r\n");
        EXPECT_EQ(r.name, c.name);
        EXPECT_EQ(r.trip, c.trip);
        EXPECT_EQ(r.file, c.file);
        EXPECT_EQ(r.action, c.action);
        EXPECT_EQ(r.text, c.text);
        EXPECT_EQ(MailActionOf(r).kind, c.kind);
        ASSERT_EQ(mfe.arrived.size(), (size_t)n);
    }
    EXPECT_EQ(mfe.arrived.back(), "alice(AbCdEfGhIj)");
    EXPECT_EQ(mfe.arrived[4], "システムメッセージ(システム)");
    MailAction friendButton = MailActionOf(Rows()[2]);
    EXPECT_EQ(friendButton.label, "フレンド登録を許可する");
    EXPECT_FALSE(friendButton.done);
}

TEST_F(MailboxTest, MalformedMessagesAreNotStored) {
    const char* bodies[] = {
        "",                                          // no kind
        "0\n",                                       // no length
        "0\nabc\ntext\n",                            // length not a number
        "1\nphoto.jpg\n1,234\n17\n127.0.0.5\n",      // attachment without its port
        "1\nphoto.jpg\n1,234\n99999\n127.0.0.5\n50001\n0\n\n",  // file ID out of range
        "1\nphoto.jpg\n12a\n17\n127.0.0.5\n50001\n0\n\n",       // size not a size
        "1\nphoto.jpg\n1,234\n17\nnot-an-address\n50001\n0\n\n",
        "2\n127.0.0.5\n",                            // friend request without a port
        "2\n127.0.0.5\n0\n",                         // port 0
        "2\nexample.org\n50001\n",                   // a name, not an address
    };
    for (const char* b : bodies) {
        SCOPED_TRACE(b);
        Receive(b);
        EXPECT_EQ(GetCountMailData(), 0);
    }
    EXPECT_TRUE(mfe.arrived.empty());
    // A message on a connection of a room is not taken, and the room keeps it.
    int i = Peer(CUL_ACCEPTED, "alice", kTrip);
    FindCUL(pairs[i].a)->nRIDa = 77;
    EXPECT_FALSE(RecvSimpleMessage("0\n2\nhi\n", 7, pairs[i].a));
    EXPECT_NE(FindCUL(pairs[i].a), nullptr);
    EXPECT_EQ(GetCountMailData(), 0);
}

TEST_F(MailboxTest, DoneStateAndDeleteAll) {
    for (int k = 0; k < 3; ++k) ASSERT_TRUE(AddMailDataAt("", "x", "alice", kTrip, "", Tuesday()));
    Receive("2\n127.0.0.5\n50001\n");  // number 4, a friend request
    ASSERT_EQ(GetCountMailData(), 4);

    EXPECT_FALSE(GetDownloadMailInfo("4\r\n"));
    ASSERT_TRUE(SetMailData("4\r\n"));
    ASSERT_TRUE(SetMailData("2\r\n"));
    EXPECT_EQ(ReadAll(DonePath()), "4\r\r\n2\r\r\n");
    struct { const char* number; bool done; } done[] = {
        {"4\r\n", true}, {"2\r\n", true}, {"1\r\n", false}, {"3\r\n", false}, {"42\r\n", false}, {"4", false},
    };
    for (const auto& d : done) EXPECT_EQ(GetDownloadMailInfo(d.number), d.done) << d.number;
    MailAction a = MailActionOf(Rows()[0]);
    EXPECT_EQ(a.kind, MAIL_ACTION_FRIEND);
    EXPECT_TRUE(a.done);
    EXPECT_EQ(a.label, "実行済み");

    // "全て削除": both files go; numbers start at 1 again, and an earlier
    // message 1 done does not make the new one done.
    ASSERT_TRUE(SetMailData("1\r\n"));
    mfe.answers.push_back(QID_NO);
    EXPECT_FALSE(DeleteAllMail(true));
    EXPECT_EQ(GetCountMailData(), 4);
    mfe.answers.push_back(QID_YES);
    EXPECT_TRUE(DeleteAllMail(true));
    EXPECT_EQ(mfe.boxes.back().text, "受信ボックスのメッセージを全て削除します。よろしいですか？");
    // Yes/No with No as the default button, so that Enter keeps the mailbox.
    EXPECT_EQ(mfe.boxes.back().flags & (0xF | QMB_DEFBUTTON2), QMB_YESNO | QMB_DEFBUTTON2);
    EXPECT_EQ(GetCountMailData(), 0);
    EXPECT_FALSE(std::filesystem::exists(MailPath()));
    EXPECT_FALSE(std::filesystem::exists(DonePath()));
    Receive("1\nphoto.jpg\n1,234\n17\n127.0.0.5\n50001\n0\n\n");
    std::vector<MailRow> rows = Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].number, "1\r\n");
    MailAction b = MailActionOf(rows[0]);
    EXPECT_EQ(b.kind, MAIL_ACTION_FILE);
    EXPECT_FALSE(b.done);
    EXPECT_EQ(b.label, "ファイルを受信する");
}

TEST_F(MailboxTest, SavedTextReplacesTheFile) {
    const std::filesystem::path out = dir / "Mail.txt";
    WriteAll(out, std::string(300, 'z'));
    std::string path = std::string(g_my.cDataDir) + "\\Mail.txt";
    ASSERT_TRUE(SaveMailText(path.c_str(), "名前 :\tabc\r\n"));
    EXPECT_EQ(ReadAll(out), "名前 :\tabc\r\n");
}

TEST_F(MailboxTest, ViewerText) {
    MailRow r;
    r.number = "1\r\n";
    r.name = "alice\r\n";
    r.trip = "AbCdEfGhIj\r\n";
    r.date = "2024/03/05 (火) 07:08:09  \n";
    r.file = "\r\n";
    r.action = "\r\n";
    r.lines = "1\r\n";
    r.text = "hi\r\n";
    EXPECT_EQ(MailViewerText(r),
              "名前 :\talice\r\nトリップ :\tAbCdEfGhIj\r\n日付 :\t2024/03/05 (火) 07:08:09  \n"
              "添付ファイル名 :  \r\n\nメッセージ : \nhi\r\n");
}

// The longest text of a "30" whose body starts with `head` bytes before the
// text's length line. A "30" travels in one encrypted packet of at most 1500
// bytes: 7 bytes of outer header, then whole 8-byte blocks (1488 bytes) that
// hold 9 bytes of lengths, the type "30" and the body, so the body has at
// most 1477 bytes: `head`, the length line ("%d\n"), the text and its "\n".
int LongestText(size_t head) {
    const size_t body = (1500 - 7) / 8 * 8 - 9 - 2;
    int best = -1;
    for (size_t t = 0; t <= body; ++t)
        if (head + std::to_string(t).size() + 1 + t + 1 <= body) best = (int)t;
    return best;
}

TEST_F(MailboxTest, TooLongATextIsRefusedBeforeAnythingIsSent) {
    // Without an attachment the body is "0\n" + "1469\n" + text + "\n".
    EXPECT_EQ(LongestText(2), 1469);
    EXPECT_EQ(MaxMessageText(), 1469);
    int member = Peer(CUL_ACCEPTED, "alice", kTrip, "50001");
    std::string line = std::to_string(pairs[member].a) + ": alice(AbCdEfGhIj)";
    int before = CULCount();
    EXPECT_FALSE(SendSimpleMessage(line.c_str(), std::string(1470, 'a').c_str(), ""));
    EXPECT_EQ(CULCount(), before) << "no connection was opened";
    ASSERT_FALSE(mfe.boxes.empty());
    EXPECT_NE(mfe.boxes.back().text.find("1469"), std::string::npos) << mfe.boxes.back().text;

    // With an attachment the limit is lower and is checked before the file
    // is published. The attachment's lines come before the length line: the
    // name, the size, the file ID, the sender's address and chat port; the
    // limit leaves room for the widest of them (a size of 2,147,483,647
    // bytes, the file ID 32767).
    CopyField(g_my.ip, "127.0.0.1");
    CopyField(g_my.tcpPort, "58213");
    const std::string attachment = "photo.jpg\n2,147,483,647\n32767\n127.0.0.1\n58213\n";
    const int limit = LongestText(2 + attachment.size());
    EXPECT_EQ(limit, 1469 - (int)attachment.size());  // the length line keeps its four digits
    EXPECT_EQ(MaxMessageText("photo.jpg"), limit);
    std::filesystem::path f = dir / "photo.jpg";
    WriteAll(f, "1234");
    std::string path = std::string(g_my.cDataDir) + "\\photo.jpg";
    int published = MyFileCount();
    mfe.boxes.clear();
    EXPECT_FALSE(SendSimpleMessage(line.c_str(), std::string((size_t)limit + 1, 'a').c_str(), path.c_str()));
    EXPECT_EQ(MyFileCount(), published);
    EXPECT_EQ(CULCount(), before);
    ASSERT_FALSE(mfe.boxes.empty());
    EXPECT_NE(mfe.boxes.back().text.find(std::to_string(limit) + "バイト"), std::string::npos) << mfe.boxes.back().text;
}

}  // namespace
