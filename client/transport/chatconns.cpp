// The steps of a chat connection that change both its socket and its entry in
// the connection table.
#include "transport/chatconns.h"

#include <cstdio>
#include <vector>

#include "base/frontend.h"
#include "base/reports.h"
#include "transport/admission.h"
#include "transport/connections.h"
#include "transport/hooks.h"
#include "transport/sockets.h"

bool AcceptChatConnection() {
    plat::Socket ns = 0;
    char ip[41], port[10];
    if (!TCPAccept(&ns, ip, sizeof ip, port, sizeof port)) return false;
    // An address holding too many connections that never finished the
    // exchange gets no more; nothing to show, the others are served on.
    if (!AdmitFrom(ip)) {
        plat::CloseSocket(ns);
        return true;
    }
    CULNode* node = AddCUL(port, ip, ns, CUL_ACCEPTED);
    if (!node) {
        plat::CloseSocket(ns);
        return true;
    }
    MarkUnfinished(node);
    return true;
}

void ChatConnectFailed(plat::Socket s, int error) {
    const bool refusal = error == plat::ERR_TIMEDOUT || error == plat::ERR_CONNREFUSED;
    const TransportHooks& hooks = TransportHooksInUse();
    // The layer that opened the connection says whether a refusal is news to
    // the user.
    const bool quiet = refusal && hooks.quietRefusal && hooks.quietRefusal(CULType(s));
    if (!refusal) {
        ReportShort("[Nomal]MSG_TCP FD_CONNECT 002", error);
    } else if (!quiet) {
        char text[256];
        snprintf(text, sizeof text,
                 "接続失敗しました。\n相手がオフライン状態か、接続を拒否されました。\n\n"
                 "エラー番号\t： %d",
                 error);
        Msg(text, "[Nomal]MSG_TCP FD_CONNECT 002", QMB_ICONWARNING);
    }
    char label[64];
    DeleteCULNodeFromSock(s, label, sizeof label);
    plat::CloseSocket(s);
    if (hooks.connectFailed) hooks.connectFailed(s);
}

void OnChatClose(plat::Socket s) {
    char label[64] = "";
    const std::int32_t roomNo = DeleteCULNodeFromSock(s, label, sizeof label);
    if (roomNo == -1) {
        Msg("エラー発生：　FD_CLOSE → DeleteCULNodeFromSock()", "エラー発生", QMB_ICONWARNING);
        return;
    }
    if (TransportHooksInUse().connectionClosed)
        TransportHooksInUse().connectionClosed(s, roomNo, label);
}

void CloseChatConnection(plat::Socket s) {
    GracefullyCloseSocket(s);
    OnChatClose(s);
}

void CloseRoomConnections(std::int32_t roomNo) {
    for (plat::Socket s : DeleteCULOfRoom(roomNo)) GracefullyCloseSocket(s);
}
