// The room, temporary-room and connected-user lists.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/entry.h"
#include "base/boundedcopy.h"
#include "base/memtrip.h"
#include "common/numtext.h"
#include "identity/trip.h"
#include "messages/purposes.h"
#include "rooms/rooms_ui.h"
#include "shell_fixture.h"

namespace shell_test {
namespace {

// Gives helpers to build room entries and accepted connections on top of ShellTest.
class ListsTest : public ShellTest {
protected:
    // A room entry with this client's number `no`.
    RoomNode MakeRoom(std::int32_t no, const char* name, int maxuser, bool host) {
        RoomNode r;
        // Zeroed first so every text field is empty and every flag false before the chosen ones
        // are set.
        std::memset(&r, 0, sizeof r);
        // The room number is stored as decimal text; lookups parse it, so "0042" is found as 42.
        std::snprintf(r.cRID, sizeof r.cRID, "%d", (int)no);
        std::snprintf(r.maxuser, sizeof r.maxuser, "%d", maxuser);
        // curuser starts at 1, counting this client; three entries in a 4-user room then read "4".
        std::strcpy(r.curuser, "1");
        CopyField(r.name, name);
        r.bHostme = host;
        if (host) std::strcpy(r.cUID, "0");
        return r;
    }
    CULNode* Member(plat::Socket s, const char* name, const char* trip, const char* ip = "10.0.0.1",
                    const char* port = "58213") {
        // Registers the connection as accepted, then sets its name, trip and port, so that room
        // code can later find its label by socket.
        CULNode* n = AddCUL(port, ip, s, CUL_ACCEPTED);
        SetCULNameTripPort(s, name, trip, port);
        return n;
    }
};

TEST_F(ListsTest, NewRoomsGoToTheHeadAndLookupsTakeTheFirstMatch) {
    // Rooms are inserted at the head: "other", added last, becomes g_roomHead, and "newer" lies
    // nearer the head than "older" with the same number.
    InsertRoom(MakeRoom(11, "older", 5, true));
    InsertRoom(MakeRoom(11, "newer", 5, true));
    InsertRoom(MakeRoom(12, "other", 5, false));
    // The number is preset so the test can see DeleteRoom clear it to 0.
    g_uniqueIds[0] = 11;
    EXPECT_STREQ(g_roomHead->name, "other");
    EXPECT_EQ(RoomCount(), 3);

    char name[64];
    ASSERT_TRUE(RoomName(11, name, sizeof name));
    EXPECT_STREQ(name, "newer");
    // Deleting removes the first match and frees the number.
    ASSERT_TRUE(DeleteRoom(11));
    EXPECT_EQ(g_uniqueIds[0], 0);
    ASSERT_TRUE(RoomName(11, name, sizeof name));
    EXPECT_STREQ(name, "older");
    EXPECT_EQ(RoomCount(), 2);
    EXPECT_STREQ(g_roomHead->name, "other");
    EXPECT_FALSE(DeleteRoom(99));
}

TEST_F(ListsTest, RoomNumbersCompareAsIntegers) {
    RoomNode r = MakeRoom(0, "x", 3, true);
    std::strcpy(r.cRID, "0042");
    InsertRoom(r);
    EXPECT_NE(FindRoom(42), nullptr);
}

TEST_F(ListsTest, DeleteByHostSocketNeverTakesARoomCreatedHere) {
    // Hosted rooms keep socket 0 from the memset, so deleting by kNoSocket or by another socket
    // leaves them.
    InsertRoom(MakeRoom(1, "hosted", 3, true));  // sock 0
    RoomNode joined = MakeRoom(2, "joined", 3, false);
    joined.sock = 77;
    InsertRoom(joined);
    EXPECT_FALSE(DeleteRoomBySock(plat::kNoSocket));
    EXPECT_EQ(RoomCount(), 2);
    EXPECT_TRUE(DeleteRoomBySock(77));
    EXPECT_EQ(FindRoom(2), nullptr);
    EXPECT_NE(FindRoom(1), nullptr);
    EXPECT_FALSE(DeleteRoomBySock(77));
}

TEST_F(ListsTest, RoomChecks) {
    RoomNode locked = MakeRoom(3, "locked", 2, true);
    std::strcpy(locked.pass, "sesame");
    InsertRoom(locked);
    RoomNode friendChat = MakeRoom(4, "friend", 2, false);
    friendChat.bFriendChat = true;
    InsertRoom(friendChat);
    InsertRoom(MakeRoom(5, "entered", 2, false));

    // Hosted rooms and friend chats accept entries; a plain entered room and an unknown number do
    // not.
    EXPECT_TRUE(RoomAcceptsEntries(3));
    EXPECT_TRUE(RoomAcceptsEntries(4));
    EXPECT_FALSE(RoomAcceptsEntries(5));
    EXPECT_FALSE(RoomAcceptsEntries(6));
    EXPECT_TRUE(RoomHasPassword(3));
    EXPECT_FALSE(RoomHasPassword(4));
    EXPECT_TRUE(CheckRoomPassword(3, "sesame"));
    EXPECT_FALSE(CheckRoomPassword(3, "sesam"));
    // The password compare is exact: a prefix or a trailing space is refused.
    EXPECT_FALSE(CheckRoomPassword(3, "sesame "));

    // maxuser 2 accepts exactly one entry.
    EXPECT_TRUE(RoomHasSpace(3));
    Member(50, "bob", "BBBBBBBBBB");
    // The host holds slot 0, so the first entry gets slot 1; a full room or an unknown number
    // returns -1.
    EXPECT_EQ(HostRoomAddUserData(3, 50, "900"), 1);
    EXPECT_FALSE(RoomHasSpace(3));
    Member(51, "carol", "CCCCCCCCCC");
    EXPECT_EQ(HostRoomAddUserData(3, 51, "901"), -1);
    EXPECT_EQ(HostRoomAddUserData(99, 51, "901"), -1);
}

TEST_F(ListsTest, HostSlotsAreGivenLowestFirstAndReused) {
    InsertRoom(MakeRoom(20, "room", 4, true));
    // The returned window handle is what the member-count notices are checked against.
    void* w = OpenChatSlot(20, false, false);
    ASSERT_NE(w, nullptr);
    for (plat::Socket s : {101, 102, 103}) Member(s, "m", "TTTTTTTTTT");

    // Slots are handed out from 1 upward, because slot 0 belongs to the host.
    EXPECT_EQ(HostRoomAddUserData(20, 101, "7001"), 1);
    EXPECT_EQ(HostRoomAddUserData(20, 102, "7002"), 2);
    EXPECT_EQ(HostRoomAddUserData(20, 103, "7003"), 3);
    RoomNode* r = FindRoom(20);
    EXPECT_STREQ(r->curuser, "4");
    EXPECT_STREQ(r->members[2].cRIDb, "7002");
    EXPECT_EQ(r->members[2].sock, (plat::Socket)102);
    EXPECT_EQ(FindCUL(102)->nRIDa, 20);
    ASSERT_FALSE(fe.memberCounts.empty());
    EXPECT_EQ(fe.memberCounts.back().first, w);
    // The count text is curuser "/" maxuser followed by the suffix.
    EXPECT_EQ(fe.memberCounts.back().second, "4/4人");

    Member(104, "late", "LLLLLLLLLL");
    EXPECT_EQ(HostRoomAddUserData(20, 104, "7004"), -1);

    // The member of slot 2 leaves: only that slot is freed, and the next
    // entry takes it.
    int slot = -1;
    ASSERT_TRUE(RemoveMember(102, 20, &slot));
    EXPECT_EQ(slot, 2);
    EXPECT_EQ(r->members[2].user, nullptr);
    EXPECT_EQ(r->members[2].sock, plat::kNoSocket);
    EXPECT_STREQ(r->members[2].cRIDb, "");
    EXPECT_NE(r->members[1].user, nullptr);
    EXPECT_NE(r->members[3].user, nullptr);
    EXPECT_STREQ(r->curuser, "3");
    EXPECT_EQ(fe.memberCounts.back().second, "3/4人");
    EXPECT_FALSE(RemoveMember(102, 20));
    // The freed slot 2 is the lowest free one, so the late member now gets it.
    EXPECT_EQ(HostRoomAddUserData(20, 104, "7004"), 2);
}

TEST_F(ListsTest, MemberCountTextAndAddresses) {
    InsertRoom(MakeRoom(30, "r", 10, true));
    Member(201, "a", "AAAAAAAAAA", "192.168.0.5", "58213");
    ASSERT_EQ(HostRoomAddUserData(30, 201, "1"), 1);
    char text[32];
    ASSERT_TRUE(MemberCountText(30, text, sizeof text));
    // The host plus one member gives 2 of 10.
    EXPECT_STREQ(text, "2/10人");
    EXPECT_TRUE(MemberAtAddress(30, "192.168.0.5", "58213"));
    EXPECT_FALSE(MemberAtAddress(30, "192.168.0.5", "58214"));
    // Both IP and port must match exactly; a longer IP that starts the same does not count.
    EXPECT_FALSE(MemberAtAddress(30, "192.168.0.50", "58213"));
}

TEST_F(ListsTest, NewcomerSlotsOutsideTheRoomOrTakenAreRefused) {
    InsertRoom(MakeRoom(40, "r", 3, false));
    Member(301, "host", "HHHHHHHHHH");
    Member(302, "new", "NNNNNNNNNN");
    Member(303, "dup", "DDDDDDDDDD");
    ASSERT_TRUE(SetHostSlot(40, 301, "555"));
    // Slot 0 already has a host, so a second SetHostSlot is refused.
    EXPECT_FALSE(SetHostSlot(40, 302, "556"));  // slot 0 is the host's
    // Newcomer slots must be within 0..maxuser-1 and free: 3 and -1 are out of range for maxuser
    // 3, and slot 2 is refused once it is taken.
    EXPECT_FALSE(FillSlotFromNewcomer(40, 3, 302, "9"));  // not below maxuser
    EXPECT_FALSE(FillSlotFromNewcomer(40, -1, 302, "9"));
    EXPECT_TRUE(FillSlotFromNewcomer(40, 2, 302, "9"));
    EXPECT_FALSE(FillSlotFromNewcomer(40, 2, 303, "9"));
    EXPECT_STREQ(FindRoom(40)->curuser, "3");

    // Before connecting out only the socket and number are set.
    ASSERT_TRUE(SetSlotSocket(40, 1, 999, "12345678901234567"));
    EXPECT_EQ(FindRoom(40)->members[1].user, nullptr);
    EXPECT_STREQ(FindRoom(40)->members[1].cRIDb, "12345678901234");
}

TEST_F(ListsTest, MemberMenuListsEveryOccupiedSlotOnce) {
    std::strcpy(g_my.name, "me");
    // Stores this client's trip, which DecryptTrip then reads back to build the expected own line.
    StoreTripOf("my-trip-key");
    char trip[21];
    DecryptTrip(trip);

    InsertRoom(MakeRoom(50, "r", 6, true));
    for (plat::Socket s : {401, 402, 403, 404}) {
        char name[8];
        std::snprintf(name, sizeof name, "u%d", (int)s);
        Member(s, name, "TRIP000000");
        ASSERT_GE(HostRoomAddUserData(50, s, "1"), 1);
    }
    // Gaps at slots 1 and 3.
    ASSERT_TRUE(RemoveMember(401, 50));
    ASSERT_TRUE(RemoveMember(403, 50));
    char lines[10][80];
    // The count is the number of lines written: the own line first, then only the occupied slots,
    // so two gaps leave 3.
    int n = MemberMenuLines(50, lines, 10);
    ASSERT_EQ(n, 3);
    // The own line has a space before "( " while member lines do not; "[*]" marks the host, here
    // this client.
    EXPECT_EQ(std::string(lines[0]), std::string("me ( ") + trip + " )[*]");
    EXPECT_STREQ(lines[1], "u402( TRIP000000 )");
    EXPECT_STREQ(lines[2], "u404( TRIP000000 )");

    // An entered room marks its host (slot 0).
    InsertRoom(MakeRoom(51, "e", 4, false));
    Member(410, "boss", "BOSS000000");
    Member(411, "peer", "PEER000000");
    ASSERT_TRUE(SetHostSlot(51, 410, "3"));
    ASSERT_TRUE(FillSlotFromNewcomer(51, 2, 411, "4"));
    n = MemberMenuLines(51, lines, 10);
    ASSERT_EQ(n, 3);
    // In an entered room the own line has no mark and the slot-0 member carries "[*]".
    EXPECT_EQ(std::string(lines[0]), std::string("me ( ") + trip + " )");
    EXPECT_STREQ(lines[1], "boss( BOSS000000 )[*]");
    EXPECT_STREQ(lines[2], "peer( PEER000000 )");
}

TEST_F(ListsTest, FriendRequestChoosesAmongTheOtherMembersBySocket) {
    InsertRoom(MakeRoom(52, "r", 6, true));
    for (plat::Socket s : {421, 422, 423}) {
        char name[8];
        std::snprintf(name, sizeof name, "u%d", (int)s);
        Member(s, name, "TRIP000000");
        ASSERT_GE(HostRoomAddUserData(52, s, "1"), 1);
    }
    ASSERT_TRUE(RemoveMember(422, 52));
    // The line form the request reads back: socket, name, trip; this user is
    // not among them.
    EXPECT_EQ(RoomMemberChooserLines(52),
              (std::vector<std::string>{"421: u421(TRIP000000)", "423: u423(TRIP000000)"}));
    EXPECT_TRUE(RoomMemberChooserLines(53).empty());
}

TEST_F(ListsTest, TemporaryRooms) {
    TempRoomNode t;
    std::memset(&t, 0, sizeof t);
    // no is set to the current count, so the two rooms get indexes 0 and 1.
    t.no = TempRoomCount();
    std::strcpy(t.cRIDt, "1234");
    std::strcpy(t.ip, "10.1.1.1");
    std::strcpy(t.port, "58213");
    InsertTempRoom(t);
    EXPECT_TRUE(TempRoomExists("58213", "1234", "10.1.1.1"));
    EXPECT_FALSE(TempRoomExists("58214", "1234", "10.1.1.1"));
    EXPECT_FALSE(TempRoomExists("58213", "123", "10.1.1.1"));
    EXPECT_FALSE(TempRoomExists("58213", "1234", "10.1.1.10"));
    t.no = TempRoomCount();
    std::strcpy(t.cRIDt, "0777");
    InsertTempRoom(t);
    EXPECT_EQ(TempRoomHostNumber(0), 1234);
    // The stored number text is parsed as an integer ("0777" gives 777); an index past the end
    // gives -1.
    EXPECT_EQ(TempRoomHostNumber(1), 777);
    EXPECT_EQ(TempRoomHostNumber(2), -1);
    FreeAllTempRooms();
    EXPECT_EQ(TempRoomCount(), 0);
    EXPECT_EQ(g_tempRoomHead, nullptr);
}

TEST_F(ListsTest, PendingTextAndNumberBelongToTheirConnectionTypes) {
    AddCUL("1", "10.0.0.1", 501, CUL_SIMPLE_MESSAGE);
    AddCUL("1", "10.0.0.1", 502, CUL_SIMPLE_MESSAGE_FILE);
    AddCUL("1", "10.0.0.1", 503, CUL_MEMBER);

    // Pending text is taken only by simple-message connections; its length 6 for "hello" counts
    // the terminator.
    EXPECT_TRUE(SetPendingText(501, "hello"));
    EXPECT_STREQ(FindCUL(501)->pending, "hello");
    EXPECT_EQ(FindCUL(501)->pendingLen, 6);
    EXPECT_FALSE(SetPendingText(502, "x"));
    EXPECT_FALSE(SetPendingText(503, "x"));
    EXPECT_FALSE(SetPendingNumber(501, 5));
    EXPECT_FALSE(SetPendingNumber(503, 5));

    // Pending numbers are taken only by message-file connections and are stored as decimal text.
    EXPECT_TRUE(SetPendingNumber(502, 4321));
    EXPECT_STREQ(FindCUL(502)->pending, "4321");
    // Taking the number clears pending to null, so a second take, like an unknown socket, gives
    // -1.
    EXPECT_EQ(TakePendingNumber(502), 4321);
    EXPECT_EQ(FindCUL(502)->pending, nullptr);
    EXPECT_EQ(TakePendingNumber(502), -1);
    EXPECT_EQ(TakePendingNumber(999), -1);
}

TEST_F(ListsTest, DeletingAConnectionGivesItsRoomAndLabel) {
    CULNode* n = Member(601, "alice", "ABCDEFGHIJ");
    n->nRIDa = 321;
    char label[64];
    // Returns the connection's room number and writes the label as name(trip); an absent socket
    // gives -1.
    EXPECT_EQ(DeleteCULNodeFromSock(601, label, sizeof label), 321);
    EXPECT_STREQ(label, "alice(ABCDEFGHIJ)");
    EXPECT_EQ(FindCUL(601), nullptr);
    EXPECT_EQ(DeleteCULNodeFromSock(601, label, sizeof label), -1);
}

TEST_F(ListsTest, ConnectionLookups) {
    AddCUL("58213", "10.0.0.7", 701, CUL_FRIEND);
    AddCUL("58213", "10.0.0.8", 702, CUL_FRIEND);
    AddCUL("58213", "10.0.0.9", 703, CUL_SEARCH_JOIN);
    // Connections are added at the head, so the last one added, 703, comes first.
    EXPECT_EQ(g_culHead->sock, (plat::Socket)703);
    EXPECT_EQ(CULType(702), CUL_FRIEND);
    EXPECT_EQ(CULType(9999), -1);
    EXPECT_EQ(FindCUL(701)->recv.lenPending, true);

    // Friend trips are set only on friend connections; the search-join connection is refused.
    EXPECT_TRUE(SetFriendTrip(701, "FRIEND0001"));
    EXPECT_TRUE(SetFriendTrip(702, "FRIEND0001"));
    EXPECT_FALSE(SetFriendTrip(703, "FRIEND0001"));
    char name[32];
    SetCULNameTripPort(701, "first", "FRIEND0001", "58213");
    SetCULNameTripPort(702, "second", "FRIEND0001", "58213");
    // With two friends sharing a trip, the one nearer the head (702, added later) is returned; the
    // name output can be omitted.
    EXPECT_EQ(FriendSocketByTrip("FRIEND0001", name, sizeof name), (plat::Socket)702);
    EXPECT_STREQ(name, "second");
    EXPECT_EQ(FriendSocketByTrip("NOBODY0000"), plat::kNoSocket);

    EXPECT_FALSE(SetSearchJoinNote(701, "10.0.0.70", "55"));
    EXPECT_TRUE(SetSearchJoinNote(703, "10.0.0.90", "55"));
    // The note matches only when both number and IP are exact.
    EXPECT_TRUE(SearchJoinPending("55", "10.0.0.90"));
    EXPECT_FALSE(SearchJoinPending("55", "10.0.0.9"));
    EXPECT_FALSE(SearchJoinPending("56", "10.0.0.90"));

    EXPECT_TRUE(AddressIsConnected("10.0.0.7", "58213"));
    // The port must match in full; "5821" is not a prefix match.
    EXPECT_FALSE(AddressIsConnected("10.0.0.7", "5821"));

    std::vector<std::string> chooser;
    AddCUL("1", "10.0.0.1", 704, CUL_SIMPLE_MESSAGE);
    CULChooserLines(&chooser);
    // Four connections give three chooser lines, in the same "socket: name(trip)" form as the room
    // chooser.
    ASSERT_EQ(chooser.size(), 3u);
    EXPECT_EQ(chooser[1], "702: second(FRIEND0001)");

    FindCUL(701)->nRIDa = 9;
    FindCUL(702)->nRIDa = 9;
    std::vector<plat::Socket> gone = DeleteCULOfRoom(9);
    // Sorted because the order of the returned sockets is not what is being checked; the
    // search-join connection in another room survives.
    std::sort(gone.begin(), gone.end());
    EXPECT_EQ(gone, (std::vector<plat::Socket>{701, 702})) << "the sockets to close";
    EXPECT_EQ(FindCUL(701), nullptr);
    EXPECT_EQ(FindCUL(702), nullptr);
    EXPECT_NE(FindCUL(703), nullptr);
    EXPECT_EQ(CULCount(), 2);
}

TEST_F(ListsTest, TripsAreCutOutOfLabels) {
    struct Case {
        const char* label;
        const char* trip;
    } cases[] = {{"alice(ABCDEFGHIJ)", "ABCDEFGHIJ"},
                 {"a(b)c(XYZ)", "XYZ"},
                 {"name(ABCDEFGHIJKLMN)", "ABCDEFGHIJ"},
                 {"noparen", ""},
                 {"open(ABC", "ABC"}};
    for (const Case& c : cases) {
        char trip[11];
        // The trip is the text after the last '(' up to ')' or the end, at most ten characters
        // here ("ABCDEFGHIJKLMN" keeps ten). Without any '(' the result is empty.
        TripFromLabel(c.label, trip, sizeof trip);
        EXPECT_STREQ(trip, c.trip) << c.label;
    }
}

TEST_F(ListsTest, FixedWidthNumbers) {
    struct Case {
        const char* in;
        const char* five;
        const char* three;
    } cases[] = {{"7", "00007", "007"}, {"123", "00123", "123"}, {"12345", "12345", "12345"},
                 {"", "00000", "000"}};
    for (const Case& c : cases) {
        char out[16];
        // Pads on the left with zeros up to the width; longer input is kept whole ("12345" at
        // width 3), and an empty input becomes all zeros.
        numtext::ZeroPad(out, sizeof out, c.in, 5);
        EXPECT_STREQ(out, c.five) << c.in;
        numtext::ZeroPad(out, sizeof out, c.in, 3);
        EXPECT_STREQ(out, c.three) << c.in;
    }
}

}  // namespace
}  // namespace shell_test
