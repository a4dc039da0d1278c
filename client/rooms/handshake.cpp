// The room handshake: room information, entry request and its answer, the
// member list, and the newcomer's connections to the members.
#include "rooms/handshake.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/boundedcopy.h"
#include "base/chatslots.h"
#include "base/frontend.h"
#include "base/memtrip.h"
#include "base/myrecord.h"
#include "base/packetfield.h"
#include "base/reports.h"
#include "base/uniqueid.h"
#include "common/datagram.h"
#include "common/numtext.h"
#include "platform/platform.h"
#include "rooms/discovery.h"
#include "rooms/lists.h"
#include "rooms/purposes.h"
#include "rooms/roomlog.h"
#include "rooms/rooms_ui.h"
#include "transport/connections.h"
#include "transport/packet.h"
#include "transport/portmap.h"
#include "transport/sockets.h"

namespace {

// Installed steps, indexed by connection type. SetNameExchangeStep ignores indexes outside 0..8,
// and OnConnectionNamed consults only types 3 to 6.
NameExchangeStep g_steps[9];

// Sends `body` encrypted; on failure shows the short error form with `title`.
bool SendEnc(plat::Socket sock, const char* type, const char* body, const char* title) {
    // A negative result from the send means failure. The caller gets false after the short report.
    if (SendEncryptedPacket(sock, type, body, (int)std::strlen(body)) < 0) {
        ReportShort(title, plat::SockError());
        return false;
    }
    return true;
}

// The unopened room entry that waits on connection `sock`.
RoomNode* EnteringRoomOf(plat::Socket sock) {
    // Returns the first room in the list that is both bound to `sock` and still unopened, or null
    // if there is none.
    for (RoomNode* r = g_roomHead; r; r = r->next)
        if (r->sock == sock && r->bUnOpen) return r;
    return nullptr;
}

void ReportRoomNotFreed() {
    Msg("エラー：recvRequestResponse()\r\nルームが解放できませんでした。", "エラー",
        QMB_ICONWARNING);
}

// Ends an entering connection from the joiner's side: the room entry, the
// connection and its entry go away.
void AbandonEntry(plat::Socket sock, std::int32_t roomNo) {
    // A roomNo of 0 means there is no room entry to delete. The steps run in this order: the room,
    // then the socket close, then the connection entry.
    if (roomNo != 0 && !DeleteRoom(roomNo)) ReportRoomNotFreed();
    GracefullyCloseSocket(sock);
    char label[64];
    DeleteCULNodeFromSock(sock, label, sizeof label);
}

// Answers with a "07" refusal whose body lines are the word, the joiner's number, the host's
// number and "-". It returns false in every case, so callers can return its result directly.
bool AnswerRefusal(plat::Socket sock, const char* word, const char* joinerNo,
                   const char* hostNo, const char* title) {
    char body[96];
    std::snprintf(body, sizeof body, "%s\n%s\n%s\n-\n", word, joinerNo, hostNo);
    SendEnc(sock, "07", body, title);
    return false;
}

}  // namespace

void SetNameExchangeStep(int nType, NameExchangeStep step) {
    if (nType >= 0 && nType < (int)(sizeof g_steps / sizeof g_steps[0])) g_steps[nType] = step;
}

// ---------------------------------------------------------------------------
// What a connection does once the names are exchanged
// ---------------------------------------------------------------------------

bool OnConnectionNamed(plat::Socket sock) {
    // Once the names are exchanged, a search joiner's connection gets room information, a
    // friend-chat connection sends the entry request, and types 3–6 run their installed step.
    // Other types, or a request or step that returned false, go on to ClientRoomHonnAddUserData.
    // True means the connection was closed or needs no further handling.
    int type = CULType(sock);
    if (type == CUL_SEARCH_JOIN) {
        if (!SendRoomInfoToNewClient(sock)) {
            GracefullyCloseSocket(sock);
            char label[64];
            DeleteCULNodeFromSock(sock, label, sizeof label);
            return true;
        }
        // The room information went out, and the joiner's "06" request follows later. No member
        // data is added on this connection yet.
        return false;
    }
    if (type == CUL_FRIEND_CHAT) {
        if (sendRoomInRequest(sock)) return true;
    } else if (type >= 3 && type <= 6 && g_steps[type]) {
        if (g_steps[type](sock)) return true;
    }
    ClientRoomHonnAddUserData(sock);
    return false;
}

// ---------------------------------------------------------------------------
// Entering a room
// ---------------------------------------------------------------------------

bool SendRoomInfoToNewClient(plat::Socket sock) {
    // The room number is held as text in the connection's note. An empty note, or a number with no
    // room behind it, sends nothing.
    CULNode* c = FindCUL(sock);
    if (!c || c->cNote[0] == '\0') return false;
    RoomNode* room = FindRoom(std::atoi(c->cNote));
    if (!room) return false;
    char body[128];
    // Body lines: the room number, its name, the member limit, and "*" for a password-protected
    // room or "-" for an open one.
    std::snprintf(body, sizeof body, "%s\n%s\n%s\n%s\n", room->cRID, room->name, room->maxuser,
                  room->pass[0] ? "*" : "-");
    if (SendEncryptedPacket(sock, "44", body, (int)std::strlen(body)) < 0) {
        char msg[160];
        std::snprintf(msg, sizeof msg,
                      "エラーが発生しました。SendRoomInfoToNewClient() send()1\n\nエラー番号\t： %ld",
                      (long)plat::SockError());
        Msg(msg, "エラー");
        return false;
    }
    return true;
}

// On the joiner's side, handles the host's room information. It stops the join repeats, checks the
// fields, and records an unopened room bound to this connection before sending the entry request.
// True means the connection was abandoned.
bool RecvRoomInfo(const char* body, int bodyLen, plat::Socket sock) {
    DatagramReader r(body, (size_t)bodyLen);
    char hostNo[15], name[64], maxuser[5], mark[5];
    if (!r.Next(hostNo, sizeof hostNo) || !r.Next(name, sizeof name) ||
        !r.Next(maxuser, sizeof maxuser) || !r.Next(mark, sizeof mark))
        return false;
    // This runs before the checks, so even an unusable answer stops further join datagrams for
    // that room.
    JoinAnswered(hostNo);
    // A room limit outside 2..100 or a room number that is not a number cannot
    // be entered: the slot table has 100 places.
    int limit = std::atoi(maxuser);
    // For example, a limit of "1", "101" or "1a" is refused, as is a host number with a sign. The
    // connection is then abandoned, with no room entry made.
    if (!numtext::IsDigits(maxuser) || limit < 2 || limit > MAX_MEMBERS || !numtext::IsDigits(hostNo)) {
        std::printf("Room information with an unusable room number or member limit dropped.\n");
        std::fflush(stdout);
        AbandonEntry(sock, 0);
        return true;
    }
    if (EnteringRoomOf(sock)) return false;  // a repeated "44" on the same connection

    RoomNode room;
    std::memset(&room, 0, sizeof room);
    // The room is recorded under a fresh local number, while slot 0 keeps the host's own room
    // number.
    std::int32_t no = MakeUniqueID();
    std::snprintf(room.cRID, sizeof room.cRID, "%d", (int)no);
    CopyField(room.curuser, "1");
    CopyField(room.maxuser, maxuser, 3);
    // "*" marks a password that is still unknown. sendRoomInRequest replaces it with the real one,
    // or abandons the entry.
    if (std::strcmp(mark, "*") == 0) CopyField(room.pass, "*");
    CopyField(room.name, name);
    room.sock = sock;
    room.bUnOpen = true;
    CopyField(room.members[0].cRIDb, hostNo);
    room.colR = g_my.nameColor[0];
    room.colG = g_my.nameColor[1];
    room.colB = g_my.nameColor[2];
    if (!InsertRoom(room)) return false;
    return sendRoomInRequest(sock);
}

// Sends the "06" entry request for the unopened room on `sock`. A stored password is used first;
// otherwise the front end asks. If the room still has only "*" after that, the connection is
// abandoned and true is returned.
bool sendRoomInRequest(plat::Socket sock) {
    RoomNode* room = EnteringRoomOf(sock);
    if (!room) return false;
    std::int32_t roomNo = std::atoi(room->cRID);
    if (std::strcmp(room->pass, "*") == 0) {
        char typed[16] = "";
        bool given = TakeEntryPassword(typed, sizeof typed) ||
                     g_frontend->AskRoomPassword(roomNo, typed, sizeof typed);
        if (given && typed[0]) {
            room = FindRoom(roomNo);  // the dialog ran the loop; look again
            if (room) CopyField(room->pass, typed, 15);
        }
        // The room is checked again even when nothing was typed, so a missing password ends the
        // entry. If the room vanished, 0 is passed and no delete is attempted.
        room = FindRoom(roomNo);
        if (!room || std::strcmp(room->pass, "*") == 0) {
            AbandonEntry(sock, room ? roomNo : 0);
            return true;
        }
    }
    char trip[32] = "";
    DecryptTrip(trip);
    char body[256];
    char hostIp[41] = "", hostPort[12] = "";
    CULAddress(sock, hostIp, sizeof hostIp, hostPort, sizeof hostPort);
    ToldAddress told = AddressToTell(hostIp);
    // Body lines: the address and TCP port told to this host, "name(trip)", the host's room
    // number, our local room number, and the password.
    std::snprintf(body, sizeof body, "%s\n%s\n%s(%s)\n%s\n%s\n%s", told.ip, told.tcpPort,
                  g_my.name, trip, room->members[0].cRIDb, room->cRID, room->pass);
    // Sent unencrypted. The result is false even if the send fails, so the connection stays open.
    if (SendPlainPacket(sock, "06", body, (int)std::strlen(body)) < 0)
        ReportShort("sendRoomInRequest()エラー", plat::SockError());
    return false;
}

// On the host's side, checks an entry request in this order: the room accepts entries, has space,
// matches the password, and has no member at that address. The first failure answers with its
// refusal. For example, a full room with a password answers "IN_FAILED_01" without reading the
// password.
bool RoomInResponse(const char* body, int bodyLen, plat::Socket sock) {
    DatagramReader r(body, (size_t)bodyLen);
    char ip[41], port[10], label[44], hostNo[15], joinerNo[15];
    const char* h = "RoomInResponse()";
    if (!Field(r, ip, h, 1) || !Field(r, port, h, 2) || !Field(r, label, h, 3) ||
        !Field(r, hostNo, h, 4) || !Field(r, joinerNo, h, 5))
        return false;
    std::int32_t roomNo = std::atoi(hostNo);

    if (!RoomAcceptsEntries(roomNo))
        return AnswerRefusal(sock, "IN_FAILED_05", joinerNo, hostNo, "RoomInResponse() → send()1エラー");
    if (!RoomHasSpace(roomNo))
        return AnswerRefusal(sock, "IN_FAILED_01", joinerNo, hostNo, "RoomInResponse() → send()1エラー");
    if (RoomHasPassword(roomNo)) {
        // The password is read as the sixth field, and only when the room has one. A missing field
        // counts as a wrong password.
        char pass[16];
        if (!r.Next(pass, sizeof pass) || !CheckRoomPassword(roomNo, pass))
            return AnswerRefusal(sock, "IN_FAILED_02", joinerNo, hostNo,
                                 "RoomInResponse() → send()2エラー");
    }
    if (MemberAtAddress(roomNo, ip, port))
        return AnswerRefusal(sock, "IN_FAILED_03", joinerNo, hostNo, "RoomInResponse() → send()3エラー");
    int slot = HostRoomAddUserData(roomNo, sock, joinerNo);
    if (slot < 0) {
        Msg("HostRoomAddUserData()が失敗しました。\r\n新しいクライアントは入室できません。",
            "エラー発生");
        return AnswerRefusal(sock, "IN_FAILED_04", joinerNo, hostNo, "RoomInResponse() → send()3エラー");
    }
    char out[96];
    // The "OK" answer carries the joiner's number, the host's number and the assigned slot, in the
    // layout that recvRequestResponse reads.
    std::snprintf(out, sizeof out, "OK\n%s\n%s\n%d\n", joinerNo, hostNo, slot);
    SendEnc(sock, "07", out, "RoomInResponse() → send()4エラー");
    LogMemberLine(roomNo, label, "さんが入室しました。\r\n");
    return false;
}

// On the joiner's side, handles the host's answer. Any refusal shows its message if it is known
// and abandons the entry. An "OK" opens the room in the slot given, and confirms with "10".
bool recvRequestResponse(const char* body, int bodyLen, plat::Socket sock) {
    DatagramReader r(body, (size_t)bodyLen);
    char word[32], joinerNo[15], hostNo[15], slot[4];
    const char* h = "recvRequestResponse()";
    if (!Field(r, word, h, 1) || !Field(r, joinerNo, h, 2) || !Field(r, hostNo, h, 3) ||
        !Field(r, slot, h, 4))
        return false;

    // Only the room that is being entered over this connection is affected,
    // whatever number the answer names.
    RoomNode* room = EnteringRoomOf(sock);
    std::int32_t roomNo = room ? std::atoi(room->cRID) : 0;

    if (std::strcmp(word, "OK") != 0) {
        static const struct { const char* word; const char* text; } kRefusals[] = {
            {"IN_FAILED_01", "入室できませんでした。\nルームの接続人数がいっぱいです。"},
            {"IN_FAILED_02", "入室できませんでした。\n入室パスワードが違います。"},
            {"IN_FAILED_03", "入室できませんでした。\nすでに接続済みの部屋です。"},
            {"IN_FAILED_04", "入室できませんでした。\nホスト側でエラーが発生しました。"},
            {"IN_FAILED_05", "入室できませんでした。\nそのルームは既に消滅しています。"},
        };
        for (const auto& k : kRefusals)
            if (std::strcmp(word, k.word) == 0) Msg(k.text, "確認", QMB_ICONINFORMATION);
        if (!room) ReportRoomNotFreed();
        AbandonEntry(sock, roomNo);
        return true;
    }
    if (!room) return false;  // an answer for no entry in progress
    int s = std::atoi(slot);
    // Slot 0 is the host's, so a joiner's slot must lie in 1..limit−1. For example, with a limit
    // of 5, only 1 to 4 are accepted.
    if (!numtext::IsDigits(slot) || s < 1 || s >= RoomSlotLimit(room)) {
        std::printf("Entry answer with an unusable slot number dropped.\n");
        std::fflush(stdout);
        AbandonEntry(sock, roomNo);
        return true;
    }
    bool friendChat = CULType(sock) == CUL_FRIEND_CHAT;
    // Opening the chat slot may change the room list, so the room is looked up again by number.
    OpenChatSlot(roomNo, !friendChat, friendChat);
    room = FindRoom(roomNo);
    if (!room) return false;
    room->bUnOpen = false;
    // cUID keeps our own slot number in the room. AddNewOtherClient uses it to skip connecting to
    // ourselves.
    std::snprintf(room->cUID, sizeof room->cUID, "%d", s);
    RefreshMemberCount(roomNo);
    char out[64];
    // The "10" confirmation carries the host's room number and our local number for the room.
    // sendAllRoomUsers reads them in that order.
    std::snprintf(out, sizeof out, "%s\n%s\n", hostNo, room->cRID);
    SendEnc(sock, "10", out, "recvRequestResponse()エラー");
    return false;
}

// ---------------------------------------------------------------------------
// Member list
// ---------------------------------------------------------------------------

namespace {

// Sends one "11" for each filled slot from 1 up, except the requester's own. Its lines are the
// joiner's number, the slot, the member's address and port, and the member's room number.
void ReturnClientIpPortInRoom(RoomNode* room, plat::Socket requester, const char* joinerNo) {
    int limit = RoomSlotLimit(room);
    for (int i = 1; i < limit; ++i) {
        MemberSlot& m = room->members[i];
        if (!m.user || m.sock == requester) continue;
        char body[160];
        std::snprintf(body, sizeof body, "%s\n%d\n%s\n%s\n%s\n", joinerNo, i, m.user->ip,
                      m.user->port, m.cRIDb);
        SendEnc(requester, "11", body, "ReturnClientIpPortInRoom()エラー");
    }
}

}  // namespace

// On the host's side, sends the member list, but only to a connection that holds a slot in a room
// hosted here or a friend chat. The first "11" describes the host itself as slot 0, with the
// address told to that joiner.
bool sendAllRoomUsers(const char* body, int bodyLen, plat::Socket sock) {
    DatagramReader r(body, (size_t)bodyLen);
    char hostNo[15], joinerNo[15];
    if (!Field(r, hostNo, "sendAllRoomUsers()", 1) || !Field(r, joinerNo, "sendAllRoomUsers()", 2))
        return false;
    RoomNode* room = FindRoom(std::atoi(hostNo));
    if (!room || !(room->bHostme || room->bFriendChat)) return false;
    // The list goes only to a connection that was admitted to this room.
    bool admitted = false;
    int limit = RoomSlotLimit(room);
    for (int i = 1; i < limit; ++i)
        if (room->members[i].user && room->members[i].sock == sock) admitted = true;
    if (!admitted) return false;

    char out[160];
    char joinerIp[41] = "", joinerPort[12] = "";
    CULAddress(sock, joinerIp, sizeof joinerIp, joinerPort, sizeof joinerPort);
    ToldAddress told = AddressToTell(joinerIp);
    std::snprintf(out, sizeof out, "%s\n%s\n%s\n%s\n%s\n", joinerNo, "0", told.ip, told.tcpPort,
                  room->cRID);
    if (!SendEnc(sock, "11", out, "sendAllRoomUsers()エラー")) return false;
    ReturnClientIpPortInRoom(room, sock, joinerNo);
    return false;
}

// On the joiner's side, handles one "11". The first field is our own local room number, and only
// that room's host connection may send it. Slot 0 fills the host's slot once, and any other free
// slot gets a new connection to that member.
bool AddNewOtherClient(const char* body, int bodyLen, plat::Socket sock) {
    DatagramReader r(body, (size_t)bodyLen);
    char joinerNo[15], slot[10], ip[41], port[10], memberNo[15];
    const char* h = "AddNewOtherClient()";
    if (!Field(r, joinerNo, h, 1) || !Field(r, slot, h, 2) || !Field(r, ip, h, 3) ||
        !Field(r, port, h, 4) || !Field(r, memberNo, h, 5))
        return false;
    std::int32_t roomNo = std::atoi(joinerNo);
    RoomNode* room = FindRoom(roomNo);
    // Only the host of the room may hand out its member list.
    if (!room || room->sock != sock || room->bHostme || !numtext::IsDigits(slot)) return false;
    int s = std::atoi(slot);
    if (s == 0) {
        if (room->members[0].user) return false;  // the host's slot is already filled
        SetHostSlot(roomNo, sock, memberNo);
        return false;
    }
    // Rejects a slot beyond the limit, our own slot, and a slot that is already filled or
    // connecting, so a repeated "11" opens no second connection.
    if (s >= RoomSlotLimit(room) || s == std::atoi(room->cUID) || room->members[s].user ||
        room->members[s].sock)
        return false;
    plat::Socket ns = MyConnect(ip, port);
    if (ns == 0) {
        char msg[200];
        std::snprintf(msg, sizeof msg,
                      "エラー発生：AddNewOtherClient()　→　MyConnect() が失敗しました。\n　エラーコード %ld",
                      (long)plat::SockError());
        Msg(msg, "エラー", QMB_ICONWARNING);
        return false;
    }
    SetSlotSocket(roomNo, s, ns, memberNo);
    // The new connection is recorded as CUL_MEMBER, so its slot is filled after the names are
    // exchanged.
    AddCUL(port, ip, ns, CUL_MEMBER);
    return false;
}

// Fills every slot, in any room, that is bound to this connection but has no user yet, and answers
// each with "14". The "14" carries the room number, the member's number, our own slot and
// "name(trip)". One connection can fill slots in several rooms.
void ClientRoomHonnAddUserData(plat::Socket sock) {
    CULNode* c = FindCUL(sock);
    if (!c) return;
    char trip[32] = "";
    DecryptTrip(trip);
    for (RoomNode* room = g_roomHead; room; room = room->next) {
        int limit = RoomSlotLimit(room);
        for (int i = 0; i < limit; ++i) {
            MemberSlot& m = room->members[i];
            if (m.sock != sock || m.user) continue;
            std::int32_t roomNo = std::atoi(room->cRID);
            char memberNo[15];
            CopyField(memberNo, m.cRIDb);
            FillSlotFromNewcomer(roomNo, i, sock, memberNo);
            char body[160];
            std::snprintf(body, sizeof body, "%s\n%s\n%s\n%s(%s)", room->cRID, memberNo,
                          room->cUID, g_my.name, trip);
            SendEnc(sock, "14", body, "ClientRoomHonnAddUserData()エラー");
        }
    }
}
