// The receiver of the client's UDP socket.
#include <cstdio>

#include "rooms/discovery.h"
#include "shell/frontend.h"
#include "shell/global.h"

void ReceiveDatagram() {
    char buf[1500];
    char ip[41], port[10];
    int nameError = 0;
    const int n = plat::RecvFrom(g_my.UDPsock, buf, sizeof buf, ip, sizeof ip, port,
                                 sizeof port, &nameError);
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
    // The datagram kinds are handled by room discovery; until then what was
    // read is dropped.
}
