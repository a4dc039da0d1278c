// Discovery datagrams as the client handles them, the answers for hosted
// rooms, the SEARCH and history files, and the room creation form.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "app/wiring.h"
#include "rooms/discovery.h"
#include "rooms/purposes.h"
#include "rooms_support.h"

using namespace rooms_test;

namespace {

void Feed(const std::string& dg, const char* from = "127.0.0.50", const char* port = "51256") {
    HandleDatagram(dg.data(), (int)dg.size(), from, port);
}

// The file as text (line breaks as "\n" whatever the system writes).
std::string FileText(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string text;
    for (size_t i = 0; i < raw.size(); ++i)
        if (!(raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n')) text += raw[i];
    return text;
}

int CULCount(int nType) {
    int n = 0;
    for (CULNode* c = g_culHead; c; c = c->next)
        if (c->nType == nType) ++n;
    return n;
}

}  // namespace

// A found room becomes one row; a repeated answer adds none; answers with
// missing, oversized or malformed fields are dropped without touching the list.
TEST_F(RoomsTest, RoomAnswersFillTheFoundList) {
    Feed("03\n58213\n1234\n9\nabc\n1/5\n-");  // no search open: ignored
    EXPECT_EQ(TempRoomCount(), 0);

    ASSERT_TRUE(StartSearch());
    const char* bad[] = {
        "03\n58213\n1234\n9\nabc\n1/5",          // lock mark missing
        "03\n58213\n1234\n9\nabc",               // count missing
        "03\n58213\n1234",                       // everything after the number missing
        "03\n58213\n12x4\n9\nabc\n1/5\n-",       // room number not a number
        "03\n58213\n1234\n9\nabc\n1/five\n-",    // count not a number
        "03\n58213\n1234\n9\nabc\n1/5\n?",       // unknown lock mark
        "03\n5821300000000\n1234\n9\nabc\n1/5\n-",  // port cut to 9 digits, still digits: kept below
    };
    for (int i = 0; i < 6; ++i) Feed(bad[i]);
    EXPECT_EQ(TempRoomCount(), 0);
    EXPECT_TRUE(fe.rows.empty());

    Feed("03\n58213\n1234\n9\nabc\n1/5\n-");
    Feed("03\n58213\n1234\n9\nabc\n1/5\n-");  // the same answer again (next pass)
    Feed("03\n58213\n1234\n9\nabc\n1/5\n-", "127.0.0.51");  // same room number, other host
    Feed("03\n58213\n999\n11\nlocked\n2/10\n*");
    ASSERT_EQ(fe.rows.size(), 3u);
    EXPECT_EQ(fe.rows[0].no, 0);
    EXPECT_EQ(fe.rows[0].name, "abc");
    EXPECT_EQ(fe.rows[0].count, "1/5");
    EXPECT_EQ(fe.rows[0].lock, "-");
    EXPECT_EQ(fe.rows[0].response.substr(fe.rows[0].response.size() - 2), "ms");
    EXPECT_EQ(fe.rows[2].no, 2);
    EXPECT_EQ(fe.rows[2].lock, "*");
    EXPECT_TRUE(TempRoomByNo(2)->bPass);
    EXPECT_EQ(TempRoomHostNumber(0), 1234);
    EXPECT_STREQ(TempRoomByNo(1)->ip, "127.0.0.51");

    // An overlong name is cut, never copied past its field.
    std::string longName(300, 'n');
    Feed("03\n58213\n4242\n305\n" + longName + "\n1/5\n-");
    ASSERT_EQ(fe.rows.size(), 4u);
    EXPECT_EQ(fe.rows[3].name, std::string(63, 'n'));

    StopSearch();
    EXPECT_EQ(TempRoomCount(), 0);
}

// Each hosted room answers; a friend-chat room never does; a client that
// hosts nothing stays silent.
TEST_F(RoomsTest, SearchAnswersOnlyForHostedRooms) {
    EXPECT_EQ(SerchHostMe_SendData("127.0.0.50"), 0);
    RoomNode f;
    std::memset(&f, 0, sizeof f);
    CopyField(f.cRID, "555");
    f.bFriendChat = true;
    CopyField(f.maxuser, "2");
    CopyField(f.curuser, "1");
    ASSERT_NE(InsertRoom(f), nullptr);
    EXPECT_EQ(SerchHostMe_SendData("127.0.0.50"), 0);
    HostRoom("one", "5");
    HostRoom("two", "5", "pw");
    EXPECT_EQ(SerchHostMe_SendData("127.0.0.50"), 2);
}

// The same "43" arriving three times makes one connection; a room that does
// not take entries makes none; malformed requests are dropped.
TEST_F(RoomsTest, JoinRequestConnectsOnce) {
    std::int32_t no = HostRoom("join", "5");
    fe.boxes.clear();
    std::string req = "43\n" + std::to_string(no) + "\n127.0.0.60\n58213";
    for (int i = 0; i < 3; ++i) Feed(req);
    EXPECT_EQ(CULCount(CUL_SEARCH_JOIN), 1);
    EXPECT_TRUE(SearchJoinPending(std::to_string(no).c_str(), "127.0.0.60"));
    for (const auto& b : fe.boxes) ADD_FAILURE() << b.title << ": " << b.text;

    Feed("43\n31999\n127.0.0.61\n58213");                       // no such room
    Feed("43\n" + std::to_string(no) + "\n127.0.0.62");         // port missing
    Feed("43\n" + std::to_string(no) + "\nnot-an-ip\n58213");    // not an address
    EXPECT_EQ(CULCount(CUL_SEARCH_JOIN), 1);
}

// "24" from the server: addresses of this machine stay out of the SEARCH
// file; others go in once, while a search is open. The same datagram from
// any other source adds nothing.
TEST_F(RoomsTest, ServerAddressesFillTheSearchFile) {
    {
        std::ofstream my(dir / "myip.txt", std::ios::binary);
        my << "IPアドレス: 127.0.0.1\r\nIPアドレス: 192.0.2.7\r\n";
    }
    {
        // An address added before this run of the search is not added again.
        std::ofstream search(dir / "SEARCH", std::ios::binary);
        search << "127.0.0.69\n";
    }
    CopyField(g_my.ip, "127.0.0.1");
    CopyField(g_my.serverIp, "127.0.0.50");
    ASSERT_TRUE(StartSearch());
    Feed("24\n192.0.2.7\n58213\n");
    Feed("24\n127.0.0.1\n58213\n");
    Feed("24\n127.0.0.69\n58213\n");
    Feed("24\n127.0.0.70\n58213\n");
    Feed("24\n127.0.0.70\n58213\n");
    Feed("24\nbogus-address\n58213\n");
    Feed("24\n");
    Feed("24\n127.0.0.72\n58213\n", "127.0.0.51");    // not the server
    Feed("24\n127.0.0.73\n58213\n", "127.0.0.50x");   // not an address
    EXPECT_TRUE(SearchByAddress("127.0.0.70", true));   // typed while open
    EXPECT_TRUE(SearchByAddress("127.0.0.74", true));
    Feed("24\n127.0.0.74\n58213\n");
    EXPECT_EQ(FileText(dir / "SEARCH"), "127.0.0.69\n127.0.0.70\n127.0.0.74\n");
    StopSearch();
    Feed("24\n127.0.0.71\n58213\n");
    EXPECT_EQ(FileText(dir / "SEARCH"), "127.0.0.69\n127.0.0.70\n127.0.0.74\n");

    // Without a server nobody's "24" is taken.
    CopyField(g_my.serverIp, "0.0.0.0");
    ASSERT_TRUE(StartSearch());
    Feed("24\n127.0.0.75\n58213\n", "0.0.0.0");
    Feed("24\n127.0.0.76\n58213\n");
    StopSearch();
    EXPECT_EQ(FileText(dir / "SEARCH"), "127.0.0.69\n127.0.0.70\n127.0.0.74\n");
}

// The search by address adds the address to the SEARCH file and to the
// history, each once; the history offers lines longer than 4 characters.
TEST_F(RoomsTest, SearchByAddressAndHistory) {
    EXPECT_FALSE(SearchByAddress("", true));
    EXPECT_FALSE(SearchByAddress("   ", true));
    EXPECT_TRUE(SearchByAddress("127.0.0.80", true));
    EXPECT_TRUE(SearchByAddress(" 127.0.0.80 ", false));
    EXPECT_TRUE(SearchByAddress("127.0.0.81", true));
    EXPECT_EQ(FileText(dir / "SEARCH"), "127.0.0.80\n127.0.0.81\n");
    EXPECT_EQ(FileText(dir / "ip_table.txt"), "127.0.0.80\n127.0.0.81\n");
    {
        std::ofstream h(dir / "ip_table.txt", std::ios::binary | std::ios::app);
        h << "1.2\n";
    }
    char lines[10][40];
    ASSERT_EQ(AddressHistory(lines, 10), 2);
    EXPECT_STREQ(lines[1], "127.0.0.81");
}

// Presence announcement and registration send nothing to a server at 0.0.0.0.
TEST_F(RoomsTest, NoServerNoServerDatagrams) {
    CopyField(g_my.serverIp, "0.0.0.0");
    EXPECT_FALSE(ServerConfigured());
    CopyField(g_my.serverIp, "");
    EXPECT_FALSE(ServerConfigured());
    CopyField(g_my.serverIp, "127.0.0.90");
    EXPECT_TRUE(ServerConfigured());
}

// The creation form: each check in order with its message; the room made.
TEST_F(RoomsTest, CreationFormChecks) {
    struct Case {
        const char* name;
        const char* max;
        bool lock;
        const char* pass;
        const char* pass2;
        const char* message;  // "" = created
    };
    const Case cases[] = {
        {"", "10", false, "", "", "ルーム名を入力してください"},
        {"r", "", false, "", "", "最大人数を入力してください"},
        {"r", "5a", false, "", "", "最大人数に数字でないものが含まれています"},
        {"r", "-5", false, "", "", "最大人数に数字でないものが含まれています"},
        {"r", "0", false, "", "", "最大人数が無効な値です"},
        {"r", "1", false, "", "", "最大人数が無効な値です"},
        {"r", "101", false, "", "", "最大人数が無効な値です"},
        {"r", "5", true, "abcdefghijklmno", "abcdefghijklmnX", "パスワードが一致しません"},
        {"r", "2", false, "", "", ""},
        {"r", "100", false, "ignored", "different", ""},
        {"r", "5", true, "", "", ""},
        {"r", "5", true, "pw", "pw", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "/" + c.max);
        fe.boxes.clear();
        std::int32_t no = CreateRoomFromForm(c.name, c.max, c.lock, c.pass, c.pass2);
        if (c.message[0]) {
            EXPECT_EQ(no, -1);
            ASSERT_EQ(fe.boxes.size(), 1u);
            EXPECT_EQ(fe.boxes[0].text, c.message);
            EXPECT_EQ(fe.boxes[0].title, "エラー");
        } else {
            ASSERT_GT(no, 0);
            ASSERT_EQ(fe.boxes.size(), 1u);  // the confirmation
            EXPECT_EQ(fe.boxes[0].title, "確認");
            RoomNode* r = FindRoom(no);
            ASSERT_NE(r, nullptr);
            EXPECT_TRUE(r->bHostme);
            EXPECT_STREQ(r->cUID, "0");
            EXPECT_STREQ(r->curuser, "1");
            EXPECT_STREQ(r->maxuser, c.max);
            EXPECT_STREQ(r->pass, c.lock ? c.pass : "");
            bool shownLocked = fe.boxes[0].text.find("パスワード\t： あり\n") != std::string::npos;
            EXPECT_EQ(shownLocked, c.lock && c.pass[0] != 0);
        }
    }
    // A name of 63 characters is kept whole, a longer one cut.
    std::string n63(63, 'x');
    std::int32_t no = CreateRoomFromForm((n63 + "yz").c_str(), "5", false, "", "");
    EXPECT_EQ(std::string(FindRoom(no)->name), n63);
}

// The eleventh room cannot be made.
TEST_F(RoomsTest, TenRoomsAtMost) {
    for (int i = 0; i < CHAT_SLOTS; ++i) HostRoom("r", "5");
    fe.boxes.clear();
    EXPECT_EQ(CreateRoomFromForm("r", "5", false, "", ""), -1);
    ASSERT_EQ(fe.boxes.size(), 2u);
    EXPECT_EQ(fe.boxes[1].text, "参加しているルームが多すぎます。\r\nこれ以上ほかのルームを作れません。");
    EXPECT_EQ(RoomCount(), CHAT_SLOTS);
    EXPECT_FALSE(EnterFoundRoom(0));
    EXPECT_EQ(fe.boxes.back().text, "参加しているルームが多すぎます。\r\nこれ以上ほかのルームに参加できません。");
}
