// The handling of each datagram kind that a client answers. The client's
// datagram table (app/wiring.cpp) says which handler serves which kind.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/boundedcopy.h"
#include "base/frontend.h"
#include "base/myrecord.h"
#include "common/datagram.h"
#include "common/numtext.h"
#include "platform/platform.h"
#include "rooms/discovery.h"
#include "rooms/lists.h"
#include "rooms/purposes.h"
#include "rooms/search_state.h"
#include "transport/connections.h"
#include "transport/netif.h"
#include "transport/portmap.h"
#include "transport/sockets.h"

namespace {

FriendCheck g_friendCheck = nullptr;

void OnRoomAnswer(const char* data, int len, const char* srcIp) {
    if (!SearchIsOpenInternal()) return;  // the found-rooms list lives with the search
    DgRoom room;
    if (!ParseRoom(data, (size_t)len, &room)) return;
    if (!numtext::IsDigits(room.port) || !numtext::IsDigits(room.roomId) || !numtext::IsDigits(room.curUser) ||
        !numtext::IsDigits(room.maxUser) || (std::strcmp(room.mark, "*") != 0 && std::strcmp(room.mark, "-") != 0))
        return;
    if (TempRoomExists(room.port, room.roomId, srcIp)) return;
    TempRoomNode t;
    std::memset(&t, 0, sizeof t);
    t.no = TempRoomCount();
    CopyField(t.cRIDt, room.roomId);
    CopyField(t.name, room.name);
    CopyField(t.maxuser, room.maxUser);
    CopyField(t.curuser, room.curUser);
    CopyField(t.ip, srcIp, 40);
    CopyField(t.port, room.port);
    t.bPass = std::strcmp(room.mark, "*") == 0;
    if (!InsertTempRoom(t)) return;
    // A host that was not asked directly answered the multicast search: it
    // is on the local network and hears our local address.
    if (!SearchAsksDirectly(srcIp)) MarkLocalPeer(srcIp);
    SearchRoomFound(t.no, room.name, room.curUser, room.maxUser, room.mark);
}

void OnJoinRequest(const char* data, int len) {
    DgJoin j;
    if (!ParseJoin(data, (size_t)len, &j)) return;
    if (!numtext::IsDigits(j.roomId) || !numtext::IsDigits(j.port)) return;
    std::uint32_t a;
    if (!plat::ParseIPv4(j.addr, &a)) return;
    if (SearchJoinPending(j.roomId, j.addr)) return;  // the same request arrives three times
    if (!RoomAcceptsEntries(std::atoi(j.roomId))) return;
    plat::Socket s = MyConnect(j.addr, j.port);
    if (s == 0) return;
    AddCUL(j.port, j.addr, s, CUL_SEARCH_JOIN);
    SetSearchJoinNote(s, j.addr, j.roomId);
}

void OnPresence(const char* data, int len) {
    DgPresence p;
    if (!ParsePresence(data, (size_t)len, &p)) return;
    if (FriendSocketByTrip(p.trip) != 0) return;
    if (g_frontend->EntryWindowVisible()) return;
    if (!g_friendCheck || !g_friendCheck(p.trip)) return;
    plat::Socket s = MyConnect(p.addr, p.port);
    if (s == 0) return;
    AddCUL(p.port, p.addr, s, CUL_FRIEND);
    SetFriendTrip(s, p.trip);
}

// Addresses of other clients come only as the server's answer to our list
// request: one from anywhere else would let any host on the way fill the
// SEARCH file, which every search pass then asks, with addresses of its
// choosing.
bool FromServer(const char* srcIp) {
    if (!ServerConfigured()) return false;
    std::uint32_t server, src;
    return plat::ParseIPv4(g_my.serverIp, &server) && plat::ParseIPv4(srcIp, &src) && server == src;
}

void OnAddress(const char* data, int len, const char* srcIp) {
    if (!FromServer(srcIp)) return;
    DgAddress a;
    if (!ParseAddress(data, (size_t)len, &a)) return;
    std::uint32_t v;
    if (!plat::ParseIPv4(a.addr, &v)) return;
    if (std::strcmp(a.addr, g_my.ip) == 0 || !CheckMyIP(a.addr)) return;
    if (!SearchIsOpenInternal()) return;
    AddToSearchFile(a.addr);
}

}  // namespace

void SetFriendCheck(FriendCheck check) { g_friendCheck = check; }

void OnSearchDatagram(const char* data, int len, const char* srcIp, const char* srcPort) {
    SerchHostMe_SendData(srcIp);
}

void OnRoomDatagram(const char* data, int len, const char* srcIp, const char* srcPort) {
    OnRoomAnswer(data, len, srcIp);
}

void OnProbeDatagram(const char* data, int len, const char* srcIp, const char* srcPort) {
    std::string alive = BuildAlive();
    unsigned port = (unsigned)std::atoi(srcPort);
    for (int i = 0; i < 3; ++i)
        plat::SendTo(g_my.UDPsock, alive.data(), (int)alive.size(), srcIp, port);
}

void OnAddressDatagram(const char* data, int len, const char* srcIp, const char* srcPort) {
    OnAddress(data, len, srcIp);
}

void OnPresenceDatagram(const char* data, int len, const char* srcIp, const char* srcPort) {
    OnPresence(data, len);
}

void OnJoinDatagram(const char* data, int len, const char* srcIp, const char* srcPort) {
    OnJoinRequest(data, len);
}
