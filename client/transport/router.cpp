// The routing of socket events: every event of every socket of the client
// comes here first and goes to the step that serves it.
#include "transport/router.h"

#include <cstring>

#include "base/frontend.h"
#include "base/constants.h"
#include "base/myrecord.h"
#include "base/reports.h"
#include "transport/chatconns.h"
#include "transport/hooks.h"
#include "transport/packet.h"
#include "transport/portmap.h"
#include "transport/sockets.h"

namespace {

// How many waiting connections one accept event takes at most; the rest
// come with the next event.
const int kAcceptsPerEvent = 32;

// Accepts one connection on the file port; false as AcceptChatConnection.
bool AcceptFileConnection() {
    plat::Socket ns = 0;
    char ip[41], port[10];
    if (!TCPAcceptFile(&ns, ip, sizeof ip, port, sizeof port)) {
        if (!AcceptWouldBlock()) Msg("エラー発生：TCPAcceptFile()が失敗しました。", "エラー");
        return false;
    }
    // The layer that serves file connections keeps it, or it is closed.
    if (!TransportHooksInUse().fileAccepted || !TransportHooksInUse().fileAccepted(ns, ip))
        plat::CloseSocket(ns);
    return true;
}

// --- chat channel -----------------------------------------------------------

void OnChatEvent(plat::Socket s, int event, int error) {
    switch (event) {
    case plat::EV_READ:
        OnChatRead(s);
        break;
    case plat::EV_ACCEPT:
        // Every connection that is waiting, not only one: a burst of
        // connections can come with a single accept event (Wine's sockets
        // do not always report the next one), and one left waiting would
        // never be served.
        for (int i = 0; i < kAcceptsPerEvent && AcceptChatConnection(); ++i) {
        }
        break;
    case plat::EV_CONNECT:
        if (error != 0) {
            ChatConnectFailed(s, error);
            break;
        }
        // Connected: offer our connection public key.
        if (SendPlainPacket(s, "04", g_my.ConPubKey, (int)strnlen(g_my.ConPubKey, 1499)) < 0)
            ReportShort("[Nomal]MSG_TCP FD_CONNECT 001", plat::SockError());
        break;
    case plat::EV_CLOSE:
        OnChatClose(s);
        plat::CloseSocket(s);
        break;
    default:  // EV_WRITE
        break;
    }
}

// --- file channel -----------------------------------------------------------

void OnFileEvent(plat::Socket s, int event, int error) {
    switch (event) {
    case plat::EV_READ:
        if (TransportHooksInUse().fileReadable) TransportHooksInUse().fileReadable(s);
        break;
    case plat::EV_ACCEPT:
        for (int i = 0; i < kAcceptsPerEvent && AcceptFileConnection(); ++i) {
        }
        break;
    case plat::EV_CONNECT:
        // An outgoing file connection belongs to the transfer that opened it.
        if (TransportHooksInUse().fileConnected) {
            TransportHooksInUse().fileConnected(s, error);
        } else if (error != 0) {
            plat::CloseSocket(s);
        }
        break;
    default:
        break;
    }
}

}  // namespace

void OnSocketEvent(int channel, plat::Socket s, int event, int error) {
    switch (channel) {
    case MSG_UDP:
        if (event == plat::EV_READ) ReceiveDatagram();
        break;
    case MSG_TCP:
        OnChatEvent(s, event, error);
        break;
    case MSG_TCP_FILE:
        OnFileEvent(s, event, error);
        break;
    case MSG_PORTMAP:
        PortMapSocketEvent(s, event);
        break;
    default:
        break;
    }
}
