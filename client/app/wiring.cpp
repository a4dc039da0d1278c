// The client's wiring: which handler serves every packet type on the chat and
// file connections, which serves every datagram kind on the UDP socket, and
// what the layers above transport do when a connection is named or closed,
// and what each timer of the main loop runs. Start here to find the handler of
// anything that arrives.
//
// Packet handlers share one signature (transport/packet.h): the NUL-terminated
// body, its length and the socket; they return true when they ended the
// connection. Datagram handlers get the datagram and its source.
#include "app/wiring.h"

#include <cstring>

#include "app/timers.h"
#include "base/timers.h"
#include "common/datagram.h"
#include "messages/friends.h"
#include "messages/mailpackets.h"
#include "messages/purposes.h"
#include "platform/platform.h"
#include "rooms/discovery.h"
#include "rooms/handshake.h"
#include "rooms/lists.h"
#include "rooms/membership.h"
#include "rooms/purposes.h"
#include "rooms/rooms_ui.h"
#include "rooms/timers.h"
#include "transfer/engines.h"
#include "transfer/fileconns.h"
#include "transfer/offers.h"
#include "transfer/progress.h"
#include "transfer/timers.h"
#include "transfer/transfer_ui.h"
#include "transport/admission.h"
#include "transport/connections.h"
#include "transport/hooks.h"
#include "transport/keys.h"
#include "transport/names.h"
#include "transport/packet.h"
#include "transport/portmap.h"
#include "transport/timers.h"

namespace {

const PacketRoute kPacketRoutes[] = {
    // Chat connections.
    {PORT_CHAT, "04", PACKET_04},                   // the peer's connection public key
    {PORT_CHAT, "05", PACKET_05},                   // the session key, encrypted for us
    {PORT_CHAT, "06", RoomInResponse},              // entry request (host)
    {PORT_CHAT, "07", recvRequestResponse},         // answer to the entry request (joiner)
    {PORT_CHAT, "08", recvNameAndTrip},             // name exchange (accepting side)
    {PORT_CHAT, "09", recvNameAndTripSendRequest},  // name exchange answer (opening side)
    {PORT_CHAT, "10", sendAllRoomUsers},            // member list request (host)
    {PORT_CHAT, "11", AddNewOtherClient},           // one member of the list (joiner)
    {PORT_CHAT, "12", RecvChatStrings},             // chat text
    {PORT_CHAT, "14", ClientToClientAddRoom},       // a newcomer announces itself
    {PORT_CHAT, "15", RecvFileStrings},             // a file offered in a room
    {PORT_CHAT, "16", RecvFileRequest},             // a request for a published file
    {PORT_CHAT, "17", RecvFileRequestResponse},     // the publisher's answer
    {PORT_CHAT, "30", RecvSimpleMessage},           // a simple message (stored in the mailbox)
    {PORT_CHAT, "31", RecvFileRequestSM},           // a request for a message's attachment (its sender)
    {PORT_CHAT, "32", RecvFileRequestSMResponse},   // the answer to it (the message's receiver)
    {PORT_CHAT, "33", RecvFriendData},              // friend key swap: the accepter's record (requester)
    {PORT_CHAT, "34", RecvFriendDataEnd},           // friend key swap: the requester's record (accepter)
    {PORT_CHAT, "36", RecvFriendRes},               // a friend asks to be checked: sign a challenge
    {PORT_CHAT, "37", RecvFriendChatCharm},         // invitation to a friend chat (checked friends only)
    {PORT_CHAT, "39", RecvFriendPlaEnc},            // the signed challenge: check the friend's key
    {PORT_CHAT, "40", RecvFriendCheckOk},           // the check passed (the signing side)
    {PORT_CHAT, "44", RecvRoomInfo},                // room information (joiner)

    // File connections accepted on the file port ("19", "20", "21" travel the
    // other way and are read by the receiving worker itself).
    {PORT_FILE, "31", RecvDataRequest},             // the data request: start sending
};

using DatagramHandler = void (*)(const char* data, int len, const char* srcIp, const char* srcPort);

struct DatagramRoute {
    const char* kind;
    DatagramHandler handler;
};

// "22", "25", "26" and "27" are for the rendezvous server; a client drops
// them like unknown kinds.
const DatagramRoute kDatagramRoutes[] = {
    {DG_SEARCH, OnSearchDatagram},      // a search: answer for the hosted rooms
    {DG_ROOM, OnRoomDatagram},          // a room found by the open search
    {DG_PROBE, OnProbeDatagram},        // the server's keep-alive probe
    {DG_ADDRESS, OnAddressDatagram},    // an address the server knows
    {DG_PRESENCE, OnPresenceDatagram},  // someone came on line
    {DG_JOIN, OnJoinDatagram},          // a joiner asks the host to connect
};

struct TimerRoute {
    int id;
    void (*action)();
};

// Each layer starts and stops its own timers; a tick runs the action here.
const TimerRoute kTimerRoutes[] = {
    {TIMER_SEARCH, SearchPass},          // a search pass while the search is open (rooms)
    {TIMER_PROGRESS, ProgressTick},      // the transfer progress tick (transfer)
    {TIMER_REGISTER, RegisterTick},      // the registration with the rendezvous server (app)
    {TIMER_UNFINISHED, SweepTick},       // closes connections that did not finish their handshake (transport)
    {TIMER_JOIN_REPEAT, JoinRepeatTick},  // the repeats of a join request (rooms)
    {TIMER_PORTMAP, PortMapTick},        // the port mapping's waits, renewals and retries (transport)
};

void DispatchDatagram(const char* data, int len, const char* srcIp, const char* srcPort) {
    char kind[3];
    if (len <= 0 || !DatagramKind(data, (size_t)len, kind)) return;
    for (const DatagramRoute& r : kDatagramRoutes) {
        if (std::strcmp(kind, r.kind) == 0) {
            r.handler(data, len, srcIp, srcPort);
            return;
        }
    }
}

void ConnectionClosed(plat::Socket sock, std::int32_t roomNo, const char* label) {
    FriendConnectionEnded(sock);
    ReportMemberLeft(roomNo, label, sock);
}

void ConnectFailed(plat::Socket sock) {
    // A room being entered over this connection cannot be entered; a friend
    // check over it ends unproven.
    DeleteRoomBySock(sock);
    FriendConnectionEnded(sock);
}

}  // namespace

void InstallClientWiring() {
    SetPacketRoutes(kPacketRoutes, (int)(sizeof kPacketRoutes / sizeof kPacketRoutes[0]));
    TransportHooks hooks = {};
    hooks.datagramReceived = DispatchDatagram;
    hooks.connectionNamed = OnConnectionNamed;
    hooks.connectionClosed = ConnectionClosed;
    hooks.quietRefusal = RefusalIsQuiet;         // friends and joiners that are not there
    hooks.connectFailed = ConnectFailed;
    hooks.fileConnected = OnFileConnected;       // the receiving worker starts
    hooks.fileAccepted = OnFileAccepted;         // a receive state for the data request
    hooks.fileReadable = OnFileReadable;
    SetTransportHooks(hooks);
    // What connections of types 3 to 6 do after the names.
    SetNameExchangeStep(CUL_SIMPLE_MESSAGE, StepMessage);            // send the pending "30"
    SetNameExchangeStep(CUL_SIMPLE_MESSAGE_FILE, StepFileRequest);  // ask for an attachment ("31")
    SetNameExchangeStep(CUL_FRIEND_REQUEST, StepFriendRequest);     // send our friend record "33"
    SetNameExchangeStep(CUL_FRIEND, StepFriendOnline);              // ask a friend to be checked ("36")
    SetFriendCheck(FriendCheckOfPresence);  // which presence announcements connect
    SetLeaveRoomStep(TransfersOfRoomEnd);
    for (const TimerRoute& t : kTimerRoutes) SetTimerAction(t.id, t.action);
}

void HandleDatagram(const char* data, int len, const char* srcIp, const char* srcPort) {
    DispatchDatagram(data, len, srcIp, srcPort);
}
