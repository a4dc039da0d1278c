// The receiver of the client's UDP socket and the handling of each datagram
// kind.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/datagram.h"
#include "rooms/discovery.h"
#include "rooms/lists.h"
#include "rooms/search_state.h"
#include "shell/frontend.h"
#include "shell/global.h"
#include "transport/netif.h"
#include "transport/sockets.h"

namespace {

// The friend test that OnPresence consults. It stays null until SetFriendCheck installs one, and
// while it is null every presence datagram is ignored.
FriendCheck g_friendCheck = nullptr;

// True only for a non-empty string made wholly of ASCII digits. For example, "0042" passes, while
// "", "-1" and "12a" fail. A string that passes therefore has no sign or blank, and atoi reads all
// of it.
bool AllDigits(const char* s) {
    if (!*s) return false;
    for (; *s; ++s)
        if (*s < '0' || *s > '9') return false;
    return true;
}

// Handles a room answer from srcIp. It keeps the room only while a search is open, and only when
// the port, room number and member counts are digits and the mark is "*" or "-".
void OnRoomAnswer(const char* data, int len, const char* srcIp) {
    if (!SearchIsOpenInternal()) return;  // the found-rooms list lives with the search
    DgRoom room;
    if (!ParseRoom(data, (size_t)len, &room)) return;
    if (!AllDigits(room.port) || !AllDigits(room.roomId) || !AllDigits(room.curUser) ||
        !AllDigits(room.maxUser) || (std::strcmp(room.mark, "*") != 0 && std::strcmp(room.mark, "-") != 0))
        return;
    // The same port and room number from the same address count once, so an answer to a later
    // search pass adds no second row.
    if (TempRoomExists(room.port, room.roomId, srcIp)) return;
    TempRoomNode t;
    std::memset(&t, 0, sizeof t);
    // The new room takes the list's count before insertion as its number, so rows are numbered 0,
    // 1, 2, … in order of arrival. SearchRoomFound stores a row only when this number equals its
    // own row count.
    t.no = TempRoomCount();
    CopyField(t.cRIDt, room.roomId);
    CopyField(t.name, room.name);
    CopyField(t.maxuser, room.maxUser);
    CopyField(t.curuser, room.curUser);
    CopyField(t.ip, srcIp, 40);
    CopyField(t.port, room.port);
    // After the check above, only "*" (the room has a password) or "-" (no password) can reach
    // this line.
    t.bPass = std::strcmp(room.mark, "*") == 0;
    if (!InsertTempRoom(t)) return;
    SearchRoomFound(t.no, room.name, room.curUser, room.maxUser, room.mark);
}

void OnJoinRequest(const char* data, int len) {
    DgJoin j;
    if (!ParseJoin(data, (size_t)len, &j)) return;
    if (!AllDigits(j.roomId) || !AllDigits(j.port)) return;
    std::uint32_t a;
    if (!plat::ParseIPv4(j.addr, &a)) return;
    if (SearchJoinPending(j.roomId, j.addr)) return;  // the same request arrives three times
    // The room number was checked to be digits, so atoi converts the whole field.
    if (!RoomAcceptsEntries(std::atoi(j.roomId))) return;
    // A zero socket means the connection failed. The request is then dropped, and no connection
    // entry is made.
    plat::Socket s = MyConnect(j.addr, j.port);
    if (s == 0) return;
    // The connection is recorded as CUL_SEARCH_JOIN. Once the names are exchanged,
    // OnConnectionNamed uses that type to send the room information.
    AddCUL(j.port, j.addr, s, CUL_SEARCH_JOIN);
    SetSearchJoinNote(s, j.addr, j.roomId);
}

void OnPresence(const char* data, int len) {
    DgPresence p;
    if (!ParsePresence(data, (size_t)len, &p)) return;
    // A friend whose trip already has a connection is not connected a second time.
    if (FriendSocketByTrip(p.trip) != 0) return;
    // Presence announcements are ignored while the entry window is visible.
    if (g_frontend->EntryWindowVisible()) return;
    if (!g_friendCheck || !g_friendCheck(p.trip)) return;
    plat::Socket s = MyConnect(p.addr, p.port);
    if (s == 0) return;
    AddCUL(p.port, p.addr, s, CUL_FRIEND);
    SetFriendTrip(s, p.trip);
}

void OnAddress(const char* data, int len) {
    DgAddress a;
    if (!ParseAddress(data, (size_t)len, &a)) return;
    std::uint32_t v;
    if (!plat::ParseIPv4(a.addr, &v)) return;
    // Our own address, and any address that CheckMyIP rejects, never goes into the SEARCH file.
    if (std::strcmp(a.addr, g_my.ip) == 0 || !CheckMyIP(a.addr)) return;
    if (!SearchIsOpenInternal()) return;
    AddToSearchFile(a.addr);
}

}  // namespace

void SetFriendCheck(FriendCheck check) { g_friendCheck = check; }

// Dispatches one datagram on its kind. DatagramKind fills the three-byte `kind` buffer, which
// holds a two-character code and its terminator. Non-positive lengths and unreadable kinds are
// dropped.
void HandleDatagram(const char* data, int len, const char* srcIp, const char* srcPort) {
    char kind[3];
    if (len <= 0 || !DatagramKind(data, (size_t)len, kind)) return;
    if (std::strcmp(kind, DG_SEARCH) == 0) {
        SerchHostMe_SendData(srcIp);
    } else if (std::strcmp(kind, DG_ROOM) == 0) {
        OnRoomAnswer(data, len, srcIp);
    } else if (std::strcmp(kind, DG_PROBE) == 0) {
        // Answers a probe with the alive datagram, three times, sent to the sender's own UDP port.
        std::string alive = BuildAlive();
        unsigned port = (unsigned)std::atoi(srcPort);
        for (int i = 0; i < 3; ++i)
            plat::SendTo(g_my.UDPsock, alive.data(), (int)alive.size(), srcIp, port);
    } else if (std::strcmp(kind, DG_ADDRESS) == 0) {
        OnAddress(data, len);
    } else if (std::strcmp(kind, DG_PRESENCE) == 0) {
        OnPresence(data, len);
    } else if (std::strcmp(kind, DG_JOIN) == 0) {
        OnJoinRequest(data, len);
    }
    // "22", "25", "26", "27" and unknown kinds are the server's or nobody's.
}

// Reads one datagram of at most 1500 bytes from the client's UDP socket, together with the
// sender's numeric address and port as text. The datagram then goes to HandleDatagram.
void ReceiveDatagram() {
    char buf[1500];
    char ip[41], port[10];
    int nameError = 0;
    const int n = plat::RecvFrom(g_my.UDPsock, buf, sizeof buf, ip, sizeof ip, port,
                                 sizeof port, &nameError);
    // Would-block, oversized-datagram and connection-reset errors end the call without a message.
    // Any other error is shown, and no datagram is handled.
    if (n < 0) {
        const int err = plat::SockError();
        if (err == plat::ERR_WOULDBLOCK || err == plat::ERR_MSGSIZE ||
            err == plat::ERR_CONNRESET)
            return;
        char text[128];
        snprintf(text, sizeof text, "エラー発生。\r\nこのパケットを無視します。\n\nエラー番号\t： %d",
                 err);
        Msg(text, "[Server]UDP recvfrom()が失敗しました。", QMB_ICONWARNING);
        return;
    }
    // Every handler needs the sender's address as text, so a datagram whose sender could not be
    // named is discarded.
    if (nameError != 0) {
        Msg("パケット送信者の情報を取得できませんでした。\nパケットを破棄します。 002", "エラー");
        return;
    }
    HandleDatagram(buf, n, ip, port);
}
