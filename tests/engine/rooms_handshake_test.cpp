// The entry handshake as the host and the joiner run it: the checks of the
// entry request with every refusal, the joiner's handling of the answer, the
// password question, the member list, and the chat and arrival packets.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/memtrip.h"
#include "rooms/handshake.h"
#include "rooms/membership.h"
#include "rooms_support.h"
#include "rooms/purposes.h"
#include "transfer/offers.h"
#include "transport/names.h"

using namespace rooms_test;

namespace {

std::string Request(const char* ip, const char* port, const char* label, std::int32_t hostNo,
                    const char* joinerNo, const char* pass = "") {
    char b[256];
    std::snprintf(b, sizeof b, "%s\n%s\n%s\n%d\n%s\n%s", ip, port, label, (int)hostNo, joinerNo,
                  pass);
    return b;
}

bool Handle(bool (*h)(const char*, int, plat::Socket), const std::string& body, plat::Socket s) {
    return h(body.c_str(), (int)body.size(), s);
}

}  // namespace

// The host answers each entry request with the first failing check, in order.
TEST_F(RoomsTest, EntryRequestRefusalsAndAcceptance) {
    std::int32_t pair = HostRoom("two", "2");
    std::int32_t locked = HostRoom("locked", "5", "sesame");
    std::int32_t open = HostRoom("open", "5");

    struct Case {
        const char* what;
        std::int32_t room;
        const char* ip;
        const char* port;
        const char* pass;
        const char* word;
    };
    const Case cases[] = {
        {"unknown room", 31999, "127.0.0.9", "50001", "", "IN_FAILED_05"},
        {"first joiner of the room of 2", pair, "127.0.0.9", "50001", "", "OK"},
        {"second joiner of the room of 2", pair, "127.0.0.10", "50002", "", "IN_FAILED_01"},
        {"locked room without password", locked, "127.0.0.9", "50001", "", "IN_FAILED_02"},
        {"locked room, password differing in its last byte", locked, "127.0.0.9", "50001",
         "sesamE", "IN_FAILED_02"},
        {"locked room, right password", locked, "127.0.0.9", "50001", "sesame", "OK"},
        {"open room", open, "127.0.0.9", "50001", "", "OK"},
        {"the same joiner twice", open, "127.0.0.9", "50001", "", "IN_FAILED_03"},
        {"same address, other port", open, "127.0.0.9", "50003", "", "OK"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int i = Connection(CUL_SEARCH_JOIN, c.ip, c.port);
        EXPECT_FALSE(Handle(RoomInResponse, Request(c.ip, c.port, "bob(abcdefghij)", c.room, "777", c.pass),
                            pairs[i].a));
        auto got = Read(pairs[i].b);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].type, "07");
        std::string head = std::string(c.word) + "\n777\n" + std::to_string(c.room) + "\n";
        if (std::strcmp(c.word, "OK") == 0) {
            EXPECT_EQ(got[0].body.substr(0, head.size()), head);
            EXPECT_EQ(got[0].body.back(), '\n');
        } else {
            EXPECT_EQ(got[0].body, head + "-\n");
        }
    }
    // Slots are handed out lowest first: the room of 2 gave slot 1.
    EXPECT_STREQ(FindRoom(pair)->curuser, "2");
    EXPECT_STREQ(FindRoom(open)->curuser, "3");
    // One arrival line per accepted joiner, in grey.
    EXPECT_EQ(LogsContaining("bob(abcdefghij)さんが入室しました。\r\n"), 4);
    for (const auto& l : fe.logs) EXPECT_EQ(l.colour, 0xB4B4B4u);
}

// A room closed after its information went out refuses the request.
TEST_F(RoomsTest, RoomClosedMeanwhileIsRefused) {
    std::int32_t no = HostRoom("gone", "5");
    int i = Connection(CUL_SEARCH_JOIN, "127.0.0.9", "50001");
    SetSearchJoinNote(pairs[i].a, "127.0.0.9", std::to_string(no).c_str());
    ASSERT_TRUE(SendRoomInfoToNewClient(pairs[i].a));
    auto info = Read(pairs[i].b);
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ(info[0].type, "44");
    EXPECT_EQ(info[0].body, std::to_string(no) + "\ngone\n5\n-\n");

    ASSERT_TRUE(LeaveRoom(no));
    Handle(RoomInResponse, Request("127.0.0.9", "50001", "bob(abcdefghij)", no, "777"), pairs[i].a);
    auto got = Read(pairs[i].b);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].body, "IN_FAILED_05\n777\n" + std::to_string(no) + "\n-\n");
}

// The joiner: a refusal shows its message and leaves no room, no connection
// entry behind; a cancelled password question sends nothing and leaves no trace.
TEST_F(RoomsTest, JoinerRefusalAndCancelLeaveNoTrace) {
    struct Case {
        const char* word;
        const char* text;  // "" = no message
    };
    const Case cases[] = {
        {"IN_FAILED_01", "入室できませんでした。\nルームの接続人数がいっぱいです。"},
        {"IN_FAILED_02", "入室できませんでした。\n入室パスワードが違います。"},
        {"IN_FAILED_03", "入室できませんでした。\nすでに接続済みの部屋です。"},
        {"IN_FAILED_04", "入室できませんでした。\nホスト側でエラーが発生しました。"},
        {"IN_FAILED_05", "入室できませんでした。\nそのルームは既に消滅しています。"},
        {"IN_FAILED_99", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        fe.boxes.clear();
        int i = Connection(CUL_ACCEPTED, "127.0.0.2", "58213");
        plat::Socket s = pairs[i].a;
        EXPECT_FALSE(Handle(RecvRoomInfo, "4321\nroom\n5\n-\n", s));
        ASSERT_EQ(RoomCount(), 1);
        auto req = Read(pairs[i].b);
        ASSERT_EQ(req.size(), 1u);
        EXPECT_EQ(req[0].type, "06");
        char want[160];
        char trip[32];
        DecryptTrip(trip);
        std::snprintf(want, sizeof want, "127.0.0.1\n58213\nhost(%s)\n4321\n%s\n", trip,
                      g_roomHead->cRID);
        EXPECT_EQ(req[0].body, want);

        std::string answer = std::string(c.word) + "\n" + g_roomHead->cRID + "\n4321\n-\n";
        EXPECT_TRUE(Handle(recvRequestResponse, answer, s));
        EXPECT_EQ(RoomCount(), 0);
        EXPECT_EQ(FindCUL(s), nullptr);
        pairs[i].a = 0;  // closed by the handler
        if (c.text[0]) {
            ASSERT_EQ(fe.boxes.size(), 1u);
            EXPECT_EQ(fe.boxes[0].text, c.text);
            EXPECT_EQ(fe.boxes[0].title, "確認");
        } else {
            EXPECT_TRUE(fe.boxes.empty());
        }
    }
    for (int id : g_uniqueIds) EXPECT_EQ(id, 0) << "room numbers are freed";

    // A locked room whose password question is cancelled.
    fe.boxes.clear();
    fe.passwords.push_back("");
    int i = Connection(CUL_ACCEPTED, "127.0.0.2", "58213");
    EXPECT_TRUE(Handle(RecvRoomInfo, "4321\nlocked\n5\n*\n", pairs[i].a));
    EXPECT_EQ(fe.passwordAsks, 1);
    EXPECT_EQ(RoomCount(), 0);
    EXPECT_EQ(FindCUL(pairs[i].a), nullptr);
    EXPECT_TRUE(fe.boxes.empty());
    EXPECT_TRUE(Read(pairs[i].b).empty()) << "nothing is sent";
    pairs[i].a = 0;

    // The typed password goes at the end of the request.
    fe.passwords.push_back("sesame");
    i = Connection(CUL_ACCEPTED, "127.0.0.2", "58213");
    EXPECT_FALSE(Handle(RecvRoomInfo, "4321\nlocked\n5\n*\n", pairs[i].a));
    auto req = Read(pairs[i].b);
    ASSERT_EQ(req.size(), 1u);
    EXPECT_EQ(req[0].body.substr(req[0].body.size() - 7), "\nsesame");
}

// Room information with an unusable member limit is not taken.
TEST_F(RoomsTest, RoomInfoWithBadLimitIsDropped) {
    for (const char* body : {"4321\nroom\n0\n-\n", "4321\nroom\n101\n-\n", "4321\nroom\n9x\n-\n",
                             "x1\nroom\n5\n-\n"}) {
        SCOPED_TRACE(body);
        int i = Connection(CUL_ACCEPTED, "127.0.0.2", "58213");
        EXPECT_TRUE(Handle(RecvRoomInfo, body, pairs[i].a));
        pairs[i].a = 0;
        EXPECT_EQ(RoomCount(), 0);
    }
    int i = Connection(CUL_ACCEPTED, "127.0.0.2", "58213");
    EXPECT_FALSE(Handle(RecvRoomInfo, "4321\nroom\n", pairs[i].a));  // ends early: ignored
    EXPECT_EQ(RoomCount(), 0);
}

// The member list goes only to an admitted member: "11" for the host, then one
// per other member, skipping the requester.
TEST_F(RoomsTest, MemberListOnlyForAdmittedMembers) {
    std::int32_t no = HostRoom("list", "5");
    int m1 = Connection(CUL_SEARCH_JOIN, "127.0.0.21", "50021");
    int m2 = Connection(CUL_SEARCH_JOIN, "127.0.0.22", "50022");
    int stranger = Connection(CUL_SEARCH_JOIN, "127.0.0.23", "50023");
    Handle(RoomInResponse, Request("127.0.0.21", "50021", "m1(aaaaaaaaaa)", no, "501"), pairs[m1].a);
    Handle(RoomInResponse, Request("127.0.0.22", "50022", "m2(bbbbbbbbbb)", no, "502"), pairs[m2].a);
    Read(pairs[m1].b);
    Read(pairs[m2].b);

    std::string ask = std::to_string(no) + "\n502\n";
    Handle(sendAllRoomUsers, ask, pairs[stranger].a);
    EXPECT_TRUE(Read(pairs[stranger].b).empty());

    Handle(sendAllRoomUsers, ask, pairs[m2].a);
    auto got = Read(pairs[m2].b, 2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].body, "502\n0\n127.0.0.1\n58213\n" + std::to_string(no) + "\n");
    EXPECT_EQ(got[1].body, "502\n1\n127.0.0.21\n50021\n501\n");
}

// "12": the text is taken by its announced length but never beyond the body;
// lines stay whole; only a member connection of the room may speak.
TEST_F(RoomsTest, ChatTextTakenByLengthWithinTheBody) {
    std::int32_t no = HostRoom("chat", "5");
    int m = Connection(CUL_SEARCH_JOIN, "127.0.0.21", "50021");
    Handle(RoomInResponse, Request("127.0.0.21", "50021", "m1(aaaaaaaaaa)", no, "501"), pairs[m].a);
    fe.logs.clear();
    std::string room = std::to_string(no);
    struct Case {
        std::string body;
        std::string entry;  // "" = nothing logged
    };
    const Case cases[] = {
        {room + "\n10\n20\n30\nbob\n14\nline1\r\nline2\r\n", "bob : line1\r\nline2\r\n"},
        {room + "\n0\n0\n0\nbob\n900\nshort\r\n", "bob : short\r\n"},
        {room + "\n0\n0\n0\nbob\n3\nabcdef", "bob : abc"},
        {room + "\n0\n0\n0\nbob\n", ""},
        {room + "\n0\n0\nbob", ""},
        {"9999\n0\n0\n0\nbob\n2\nhi", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        size_t before = fe.logs.size();
        EXPECT_FALSE(Handle(RecvChatStrings, c.body, pairs[m].a));
        if (c.entry.empty()) {
            EXPECT_EQ(fe.logs.size(), before);
        } else {
            ASSERT_EQ(fe.logs.size(), before + 1);
            EXPECT_EQ(fe.logs.back().entry, c.entry);
        }
    }
    EXPECT_EQ(fe.logs[0].colour, 0x1E140Au);  // RGB(10,20,30)

    // A connection that is not a member of the room is not heard.
    int other = Connection(CUL_ACCEPTED, "127.0.0.30", "50030");
    size_t before = fe.logs.size();
    Handle(RecvChatStrings, room + "\n0\n0\n0\nmallory\n2\nhi", pairs[other].a);
    EXPECT_EQ(fe.logs.size(), before);
}

// On the joiner, the host's chat line that comes after its "07" OK but before
// its own member-list line ("11") is shown; one before the OK is not.
TEST_F(RoomsTest, HostChatBeforeItsMemberLineIsShownAfterTheOk) {
    int i = Connection(CUL_ACCEPTED, "127.0.0.2", "58213");
    plat::Socket s = pairs[i].a;
    EXPECT_FALSE(Handle(RecvRoomInfo, "4321\nroom\n5\n-\n", s));
    ASSERT_EQ(RoomCount(), 1);
    const std::string mine = g_roomHead->cRID;
    ASSERT_EQ(Read(pairs[i].b).size(), 1u);  // "06"
    fe.logs.clear();

    // Still waiting for the answer: the host is not heard yet.
    EXPECT_FALSE(Handle(RecvChatStrings, mine + "\n0\n0\n0\nhost\n5\nearly", s));
    EXPECT_TRUE(fe.logs.empty());

    EXPECT_FALSE(Handle(recvRequestResponse, "OK\n" + mine + "\n4321\n2\n", s));
    auto ten = Read(pairs[i].b);
    ASSERT_EQ(ten.size(), 1u);
    EXPECT_EQ(ten[0].type, "10");
    EXPECT_EQ(ten[0].body, "4321\n" + mine + "\n");  // "%s\n%s\n": the host's number, ours
    size_t before = fe.logs.size();
    EXPECT_FALSE(Handle(RecvChatStrings, mine + "\n0\n0\n0\nhost\n5\nhello", s));
    ASSERT_EQ(fe.logs.size(), before + 1);
    EXPECT_EQ(fe.logs.back().entry, "host : hello");

    // Another connection is still not heard in that room.
    int other = Connection(CUL_ACCEPTED, "127.0.0.30", "50030");
    before = fe.logs.size();
    Handle(RecvChatStrings, mine + "\n0\n0\n0\nmallory\n2\nhi", pairs[other].a);
    EXPECT_EQ(fe.logs.size(), before);

    // Then the host's own line fills its slot; its chat is shown once each.
    EXPECT_FALSE(Handle(AddNewOtherClient, mine + "\n0\n127.0.0.2\n58213\n4321\n", s));
    before = fe.logs.size();
    EXPECT_FALSE(Handle(RecvChatStrings, mine + "\n0\n0\n0\nhost\n5\nlater", s));
    ASSERT_EQ(fe.logs.size(), before + 1);
    EXPECT_EQ(fe.logs.back().entry, "host : later");
}

// The send walk skips free slots and reaches every member.
TEST_F(RoomsTest, SendWalkReachesMembersPastAGap) {
    std::int32_t no = HostRoom("gap", "5");
    int m1 = Connection(CUL_SEARCH_JOIN, "127.0.0.21", "50021");
    int m2 = Connection(CUL_SEARCH_JOIN, "127.0.0.22", "50022");
    Handle(RoomInResponse, Request("127.0.0.21", "50021", "m1(aaaaaaaaaa)", no, "501"), pairs[m1].a);
    Handle(RoomInResponse, Request("127.0.0.22", "50022", "m2(bbbbbbbbbb)", no, "502"), pairs[m2].a);
    Read(pairs[m1].b);
    Read(pairs[m2].b);
    // m1 (slot 1) leaves.
    char label[64];
    std::int32_t served = DeleteCULNodeFromSock(pairs[m1].a, label, sizeof label);
    EXPECT_EQ(served, no);
    ReportMemberLeft(served, label, pairs[m1].a);
    EXPECT_STREQ(FindRoom(no)->curuser, "2");
    EXPECT_EQ(LogsContaining("さんが退室しました。\r\n"), 1);

    EXPECT_EQ(SendChatFromInput(no, "two\r\nlines"), CHAT_INPUT_SENT);
    auto got = Read(pairs[m2].b);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].type, "12");
    EXPECT_EQ(got[0].body, "502\n0\n0\n0\nhost\n12\ntwo\r\nlines\r\n\n");

    // The freed slot 1 goes to the next newcomer.
    int m3 = Connection(CUL_SEARCH_JOIN, "127.0.0.23", "50023");
    Handle(RoomInResponse, Request("127.0.0.23", "50023", "m3(cccccccccc)", no, "503"), pairs[m3].a);
    auto ok = Read(pairs[m3].b);
    ASSERT_EQ(ok.size(), 1u);
    EXPECT_EQ(ok[0].body, "OK\n503\n" + std::to_string(no) + "\n1\n");
}

// The chat input: empty does nothing, a file-link core is discarded unsent.
TEST_F(RoomsTest, ChatInputFilter) {
    std::int32_t no = HostRoom("filter", "5");
    fe.logs.clear();
    EXPECT_EQ(SendChatFromInput(no, ""), CHAT_INPUT_EMPTY);
    for (const char* t : {"see \\_[Click]_\\ here", "\\.[Click].\\", "x\\[[Click]]\\y"})
        EXPECT_EQ(SendChatFromInput(no, t), CHAT_INPUT_DISCARDED) << t;
    EXPECT_TRUE(fe.logs.empty());
    EXPECT_EQ(SendChatFromInput(no, "[Click]"), CHAT_INPUT_SENT);
    ASSERT_EQ(fe.logs.size(), 1u);
    EXPECT_EQ(fe.logs[0].entry, "host : [Click]\r\n");
}

// "14": a newcomer fills the named slot once; bad slots change nothing.
TEST_F(RoomsTest, NewcomerAnnouncement) {
    // An entered room: slot 0 is the host, this client sits in slot 1.
    RoomNode r;
    std::memset(&r, 0, sizeof r);
    CopyField(r.cRID, "600");
    CopyField(r.cUID, "1");
    CopyField(r.name, "entered");
    CopyField(r.maxuser, "4");
    CopyField(r.curuser, "2");
    ASSERT_NE(InsertRoom(r), nullptr);
    g_uniqueIds[0] = 600;
    ASSERT_NE(OpenChatSlot(600, false, false), nullptr);
    struct Case {
        const char* body;
        bool filled;
    };
    const Case cases[] = {
        {"901\n600\n4\nx(aaaaaaaaaa)", false},   // slot not below maxuser
        {"901\n600\n1\nx(aaaaaaaaaa)", false},   // this client's own slot
        {"901\n601\n2\nx(aaaaaaaaaa)", false},   // unknown room
        {"901\n600\n2\n", false},                // label missing
        {"901\n600\n2\nnew(bbbbbbbbbb)", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        int i = Connection(CUL_ACCEPTED, "127.0.0.40", "50040");
        size_t before = fe.logs.size();
        Handle(ClientToClientAddRoom, c.body, pairs[i].a);
        EXPECT_EQ(fe.logs.size(), before + (c.filled ? 1 : 0));
    }
    EXPECT_STREQ(FindRoom(600)->curuser, "3");
    EXPECT_EQ(fe.logs.back().entry, "new(bbbbbbbbbb)さんが入室しました。\r\n");
    EXPECT_EQ(FindRoom(600)->members[2].cRIDb, std::string("901"));
}

// Every handler survives every truncation of a valid body and every body
// with fields far longer than their width; nothing is read past the body.
TEST_F(RoomsTest, HandlersSurviveTruncatedAndOverlongBodies) {
    std::int32_t no = HostRoom("fuzz", "5");
    std::string n = std::to_string(no);
    std::string big(3000, '9');
    struct Case {
        bool (*handler)(const char*, int, plat::Socket);
        std::string body;
    };
    const Case cases[] = {
        {recvNameAndTrip, "name\nabcdefghij\n58213"},
        {RoomInResponse, "127.0.0.9\n50001\nbob(abcdefghij)\n" + n + "\n777\n"},
        {sendAllRoomUsers, n + "\n777\n"},
        {RecvChatStrings, n + "\n1\n2\n3\nbob\n5\nhello\n"},
        {ClientToClientAddRoom, "901\n" + n + "\n2\nx(aaaaaaaaaa)"},
        {AddNewOtherClient, "31000\n2\n127.0.0.9\n50001\n901\n"},
        {recvRequestResponse, "IN_FAILED_01\n777\n" + n + "\n-\n"},
        {RecvRoomInfo, "4321\nroom\n5\n-\n"},
    };
    for (const Case& c : cases) {
        for (size_t len = 0; len <= c.body.size(); ++len) {
            int i = Connection(CUL_ACCEPTED, "127.0.0.9", "50001");
            std::vector<char> body(c.body.begin(), c.body.begin() + (long)len);
            body.push_back('\0');
            if (!c.handler(body.data(), (int)len, pairs[i].a)) {
                char label[64];
                DeleteCULNodeFromSock(pairs[i].a, label, sizeof label);
            } else {
                pairs[i].a = 0;
            }
            pairs[i].Close();
        }
        // Each field replaced by an overlong one.
        std::string b = c.body;
        for (size_t at = 0; at <= b.size(); at = b.find('\n', at) + 1) {
            int i = Connection(CUL_ACCEPTED, "127.0.0.9", "50001");
            std::string v = b.substr(0, at) + big + "\n" + b.substr(at);
            if (c.handler(v.c_str(), (int)v.size(), pairs[i].a)) pairs[i].a = 0;
            pairs[i].Close();
            if (b.find('\n', at) == std::string::npos) break;
        }
        FreeAllCUL();
        while (g_roomHead && !g_roomHead->bHostme) DeleteRoom(std::atoi(g_roomHead->cRID));
    }
    EXPECT_NE(FindRoom(no), nullptr);
    SUCCEED();
}

// A body that ends before a field is dropped with the long report, which
// names the handler's own source file and the handler's tag with the number
// of the missing field.
TEST_F(RoomsTest, MissingFieldReportNamesTheHandlersFileAndField) {
    std::int32_t no = HostRoom("fields", "5");
    struct Case {
        bool (*handler)(const char*, int, plat::Socket);
        std::string body;
        const char* file;
        const char* message;
    };
    const Case cases[] = {
        {recvNameAndTrip, "name\n", "names.cpp", "recvNameAndTrip() 2"},
        {sendAllRoomUsers, std::to_string(no) + "\n", "handshake.cpp", "sendAllRoomUsers() 2"},
        {RecvFileRequestResponse, "", "offers.cpp", "RecvFileRequestResponse() 1"},
    };
    for (const Case& c : cases) {
        SetReportQuietSeconds(30);
        int i = Connection(CUL_ACCEPTED, "127.0.0.9", "50001");
        size_t before = fe.boxes.size();
        if (Handle(c.handler, c.body, pairs[i].a)) pairs[i].a = 0;
        ASSERT_EQ(fe.boxes.size(), before + 1) << c.message;
        const fake::MessageRecord& box = fe.boxes.back();
        EXPECT_EQ(box.title, "Error");
        EXPECT_NE(box.text.find(std::string("ファイル\t\t：　") + c.file + "\r\n"), std::string::npos) << box.text;
        EXPECT_NE(box.text.find(std::string("メッセージ\t\t：　") + c.message + "\r\n"), std::string::npos)
            << box.text;
        pairs[i].Close();
        FreeAllCUL();
    }
}

// The name exchange and the newcomer's announcement, byte for byte as their
// formats give them: "08" and "09" "%s\n%s\n%s" (name, trip, chat port, no
// final line break), "14" "%s\n%s\n%s\n%s(%s)" (our room number, the
// member's, our slot, name and trip).
TEST_F(RoomsTest, NameExchangeAndArrivalBodiesAreByteExact) {
    char tripText[32] = "";
    DecryptTrip(tripText);
    const std::string trip = tripText;
    ASSERT_EQ(trip.size(), 10u);

    int i = Connection(CUL_ACCEPTED, "127.0.0.2", "50002");
    sendNameAndTrip(pairs[i].a);
    auto sent = Read(pairs[i].b);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, "08");
    EXPECT_EQ(sent[0].body, "host\n" + trip + "\n58213");

    int j = Connection(CUL_ACCEPTED, "127.0.0.3", "50003");
    EXPECT_FALSE(Handle(recvNameAndTrip, "bob\nAbCdEfGhIj\n50003", pairs[j].a));
    auto answer = Read(pairs[j].b);
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0].type, "09");
    EXPECT_EQ(answer[0].body, "host\n" + trip + "\n58213");

    // An entered room where this client sits in slot 1 and a member waits in
    // slot 2 on connection j (its own number for the room is 777).
    RoomNode r;
    std::memset(&r, 0, sizeof r);
    CopyField(r.cRID, "600");
    CopyField(r.cUID, "1");
    CopyField(r.name, "entered");
    CopyField(r.maxuser, "4");
    CopyField(r.curuser, "2");
    r.members[2].sock = pairs[j].a;
    CopyField(r.members[2].cRIDb, "777");
    ASSERT_NE(InsertRoom(r), nullptr);
    ClientRoomHonnAddUserData(pairs[j].a);
    auto arrival = Read(pairs[j].b);
    ASSERT_EQ(arrival.size(), 1u);
    EXPECT_EQ(arrival[0].type, "14");
    EXPECT_EQ(arrival[0].body, "600\n777\n1\nhost(" + trip + ")");
}
