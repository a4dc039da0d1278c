// The client's sockets.
#include "transport/sockets.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/frontend.h"
#include "base/constants.h"
#include "base/myrecord.h"
#include "base/reports.h"
#include "base/boundedcopy.h"
#include "platform/platform.h"
#include "common/numtext.h"
#include "transport/hooks.h"

namespace {

const int kChatMask = plat::EV_READ | plat::EV_WRITE | plat::EV_CONNECT | plat::EV_CLOSE;  // 0x33

// Set when the last accept found nothing waiting (a spurious accept event).
bool s_acceptWouldBlock = false;

void ShowCode(const char* format, int code, const char* title, unsigned flags) {
    char text[256];
    snprintf(text, sizeof text, format, code);
    Msg(text, title, flags);
}

void FillAddr(SockAddr4* a, std::uint32_t addr, unsigned port) {
    memset(a, 0, sizeof *a);
    a->family = 2;  // AF_INET
    const unsigned char be[2] = {(unsigned char)(port >> 8), (unsigned char)(port & 0xFF)};
    memcpy(&a->port, be, 2);  // network order
    a->addr = addr;
}

bool ListenOn(const char* ip, const char* port, int channel, plat::Socket* out) {
    // A port is 1..65535 written in digits; anything else would bind port 0
    // (one the system picks) that nobody could reach.
    const unsigned portNumber = numtext::Port(port);
    if (portNumber == 0) {
        Msg(channel == MSG_TCP_FILE ? "ファイル転送用のポート番号が不正です。\n\n1から65535までの数字を指定してください。"
                                    : "チャット用のポート番号が不正です。\n\n1から65535までの数字を指定してください。",
            "Bind Error!", QMB_ICONWARNING);
        return false;
    }
    plat::Socket s = plat::TcpSocket();
    if (s == plat::kNoSocket) {
        ReportShort("Socket Error!", plat::SockError());
        return false;
    }
    if (!plat::SelectEvents(s, channel, plat::EV_ACCEPT)) {
        ReportShort("WSAAsyncSelect Error!", plat::SockError());
        plat::CloseSocket(s);
        return false;
    }
    if (!plat::Bind(s, ip, portNumber)) {
        ReportShort("Bind Error!", plat::SockError());
        plat::CloseSocket(s);
        return false;
    }
    // Peers that connect while the loop is busy wait in the queue instead of
    // having their connection attempt dropped and retried a second later.
    if (!plat::Listen(s, plat::MaxListenBacklog())) {
        const int err = plat::SockError();
        if (err != plat::ERR_WOULDBLOCK) {
            ReportShort("Listen Error!", err);
            plat::CloseSocket(s);
            return false;
        }
    }
    *out = s;
    return true;
}

// Accepts on `listener`; `file` selects the texts and the registration of the
// file port.
bool AcceptOn(plat::Socket listener, bool file, plat::Socket* sock, char* ip, size_t ipSize,
              char* port, size_t portSize) {
    s_acceptWouldBlock = false;
    char host[41] = "";
    char serv[10] = "";
    int nameError = 0;
    plat::Socket s = plat::Accept(listener, host, sizeof host, serv, sizeof serv, &nameError);
    if (s == plat::kNoSocket) {
        const int err = plat::SockError();
        if (err == plat::ERR_WOULDBLOCK) {
            s_acceptWouldBlock = true;
            return false;
        }
        ShowCode(file ? "TCPAcceptFile()\n\nID:1エラーが発生しました。\n\nエラー番号\t： %d"
                      : "ID:1エラーが発生しました。\n\nエラー番号\t： %d",
                 err, "Accept Error!", QMB_ICONWARNING);
        return false;
    }
    if (nameError != 0) {
        ShowCode(file ? "TCPAcceptFile()\n\nID:2エラーが発生しました。\n\nエラー番号\t： %d"
                      : "ID:2エラーが発生しました。\n\nエラー番号\t： %d",
                 nameError, "getnameinfo()エラー！", QMB_ICONWARNING);
        plat::CloseSocket(s);
        return false;
    }
    if (file) {
        if (!plat::SelectEvents(s, MSG_TCP_FILE, plat::EV_READ)) {
            ReportShort("WSAAsyncSelect Error!", plat::SockError());
            plat::CloseSocket(s);
            return false;
        }
    } else if (!plat::SelectEvents(s, MSG_TCP, kChatMask)) {
        ShowCode("ID:3エラーが発生しました。\n\nエラー番号\t： %d", plat::SockError(),
                 "WSAAsyncSelect() Error!", QMB_ICONWARNING);
        plat::CloseSocket(s);
        return false;
    }
    *sock = s;
    CopyBounded(ip, ipSize, host, 40);
    CopyBounded(port, portSize, serv, 9);
    return true;
}

plat::Socket ConnectTo(const char* address, const char* port, int channel) {
    plat::Socket s = plat::TcpSocket();
    if (s == plat::kNoSocket) {
        ReportShort("connect error!", plat::SockError());
        return 0;
    }
    std::uint32_t addr = 0;
    if (!address || !plat::Resolve(address, &addr)) {
        ReportShort("相手の情報を取得できません。", plat::SockError());
        plat::CloseSocket(s);
        return 0;
    }
    if (!plat::SelectEvents(s, channel, kChatMask)) {
        ReportShort("WSAAsyncSelect Error!", plat::SockError());
        plat::CloseSocket(s);
        return 0;
    }
    // The connection leaves from the address the user chose: the peer then
    // knows us by the address it can reach (and that the file transfers
    // connect back to), not by whichever one the route would pick. When that
    // address cannot be bound the system picks one, as before.
    if (g_my.ip[0] && std::strcmp(g_my.ip, "0.0.0.0") != 0) plat::Bind(s, g_my.ip, 0);
    const int err = plat::Connect(s, addr, numtext::Port(port));
    if (err != 0) {
        ReportShort("connect error!", err);
        plat::CloseSocket(s);
        return 0;
    }
    return s;
}

}  // namespace

// ---------------------------------------------------------------------------

bool UDPOpen(const char* ip) {
    std::uint32_t group = 0, local = 0;
    plat::ParseIPv4(QUORVIN_MCAST_GROUP, &group);
    plat::ParseIPv4(ip, &local);
    FillAddr(&g_my.mcastAddr, group, QUORVIN_UDP_PORT);
    FillAddr(&g_my.udpBindAddr, local, QUORVIN_UDP_PORT);

    int step = 0;
    plat::Socket s = plat::OpenMulticastUdp(ip, QUORVIN_UDP_PORT, QUORVIN_MCAST_GROUP,
                                            QUORVIN_MCAST_TTL, MSG_UDP, &step);
    if (s != plat::kNoSocket) {
        g_my.UDPsock = s;
        return true;
    }
    const int err = plat::SockError();
    switch (step) {
    case 1: ReportShort("UDPソケットオープンエラー", err); break;
    case 2: ReportShort("UDP WSAAsyncSelect エラー", err); break;
    case 3: ReportShort("UDP bind エラー", err); break;
    case 4: Msg("UDP IP_ADD_MEMBERSHIPオプションがセットできませんでした ", "エラー", QMB_ICONWARNING); break;
    case 5: Msg("UDP IP_MULTICAST_IFの設定が失敗しました。", "エラー"); break;
    case 6: Msg("UDP IP_MULTICAST_LOOPの設定が失敗しました。", "エラー"); break;
    default: Msg("UDP IP_MULTICAST_TTLの設定が失敗しました。", "エラー"); break;
    }
    return false;
}

bool TCPListen(const char* ip, const char* port) {
    return ListenOn(ip, port, MSG_TCP, &g_my.TCPlistenSo);
}

bool TCPListenFile(const char* ip, const char* port) {
    return ListenOn(ip, port, MSG_TCP_FILE, &g_my.TCPlistenSoFile);
}

bool TCPAccept(plat::Socket* sock, char* ip, size_t ipSize, char* port, size_t portSize) {
    return AcceptOn(g_my.TCPlistenSo, false, sock, ip, ipSize, port, portSize);
}

bool TCPAcceptFile(plat::Socket* sock, char* ip, size_t ipSize, char* port, size_t portSize) {
    return AcceptOn(g_my.TCPlistenSoFile, true, sock, ip, ipSize, port, portSize);
}

bool AcceptWouldBlock() { return s_acceptWouldBlock; }

plat::Socket MyConnect(const char* address, const char* port) {
    return ConnectTo(address, port, MSG_TCP);
}

plat::Socket MyConnectFile(const char* address, const char* port) {
    return ConnectTo(address, port, MSG_TCP_FILE);
}

int SendMulticast(const char* text) {
    return plat::SendTo(g_my.UDPsock, text, (int)strlen(text), QUORVIN_MCAST_GROUP,
                        QUORVIN_UDP_PORT);
}

int SendDatagram(const char* text, const char* address) {
    return plat::SendTo(g_my.UDPsock, text, (int)strlen(text), address, QUORVIN_UDP_PORT);
}

void GracefullyCloseSocket(plat::Socket s) {
    plat::Shutdown(s, plat::SHUT_SEND);
    // Drain what is waiting; on a non-blocking socket this ends at once when
    // nothing is. Bounded, so that a peer that keeps sending cannot hold us.
    char buf[255];
    for (int i = 0; i < 4096 && plat::Recv(s, buf, sizeof buf) > 0; ++i) {
    }
    char text[160];
    // A connection the peer has already reset has nothing left to shut down
    // (Linux reports "not connected" there; Windows does not): no message.
    if (plat::Shutdown(s, plat::SHUT_BOTH) != 0 && plat::SockError() != plat::ERR_NOTCONN) {
        snprintf(text, sizeof text,
                 "エラー発生\r\nGracefullyCloseSocket()->shutdown() \r\nエラーコード: %ld\r\n",
                 (long)plat::SockError());
        Msg(text, "エラー");
    }
    if (plat::CloseSocket(s) != 0) {
        snprintf(text, sizeof text,
                 "エラー発生\r\nGracefullyCloseSocket()->closesocket() \r\nエラーコード: %ld\r\n",
                 (long)plat::SockError());
        Msg(text, "エラー");
    }
}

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
    if (nameError != 0) {
        Msg("パケット送信者の情報を取得できませんでした。\nパケットを破棄します。 002", "エラー");
        return;
    }
    if (n > 0 && TransportHooksInUse().datagramReceived)
        TransportHooksInUse().datagramReceived(buf, n, ip, port);
}

