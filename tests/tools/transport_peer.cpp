// A minimal client for the transport system tests: it listens on the chat
// port of one address, optionally connects to another client, runs the key
// exchange, sends one encrypted "99" packet on every keyed connection, and
// prints what happens (message boxes, packets, connection ends) to stdout.
//
//   transport_peer --ip A --port P --data DIR [--connect IP PORT TYPE [--room]]
//                  [--timeout MS] [--linger MS]
//   transport_peer --ip A --data DIR --udp [--udp-peer IP] [--timeout MS]
//
// With --connect and a peer that is not there, it ends once the connection's
// entry is gone and says whether the room made for it is still listed.
//
// With --udp it opens the client's UDP socket instead, sends a datagram to
// the multicast group (and to --udp-peer) every 200 ms, prints every datagram
// it receives, and ends after --timeout with exit code 0.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "app/wiring.h"
#include "base/boundedcopy.h"
#include "base/constants.h"
#include "base/frontend.h"
#include "base/myrecord.h"
#include "platform/platform.h"
#include "rooms/lists.h"
#include "rooms/purposes.h"
#include "transport/connections.h"
#include "transport/keys.h"
#include "transport/packet.h"
#include "transport/router.h"
#include "transport/sockets.h"

namespace {

class PrintingFrontend : public Frontend {
public:
    int MessageBox(const char* text, const char* title, unsigned flags) override {
        std::string t = plat::SjisToUtf8(text);
        for (char& c : t)
            if (c == '\n' || c == '\r') c = '|';
        printf("BOX [%s] %s\n", plat::SjisToUtf8(title).c_str(), t.c_str());
        fflush(stdout);
        return QID_OK;
    }
    void QuitLoop(int code) override { plat::Quit(code); }
};

enum { TIMER_TICK = 1, TIMER_DEADLINE = 2, TIMER_LINGER = 3, ROOM_NO = 777 };

PrintingFrontend g_fe;
plat::Socket g_out = 0;     // the connection opened with --connect
bool g_refusalMode = false;  // --connect without a listener on the other side
int g_received = 0;
int g_sent = 0;
unsigned g_lingerMs = 500;
bool g_finishing = false;
std::set<plat::Socket> g_sentOn;
bool g_udpMode = false;
const char* g_udpPeer = nullptr;

// The UDP socket's reads are the test's own; everything else is routed as in
// the client.
void OnEvent(int channel, plat::Socket s, int event, int error) {
    if (g_udpMode && channel == MSG_UDP && event == plat::EV_READ) {
        char buf[1500], ip[41], port[10];
        int nameError = 0;
        int n = plat::RecvFrom(s, buf, sizeof buf - 1, ip, sizeof ip, port, sizeof port, &nameError);
        if (n >= 0) {
            buf[n] = '\0';
            printf("UDP from %s:%s %s\n", ip, port, buf);
        } else {
            printf("UDP error %d\n", plat::SockError());
        }
        fflush(stdout);
        return;
    }
    OnSocketEvent(channel, s, event, error);
}

void Finish(int code) {
    if (g_finishing) return;
    g_finishing = true;
    printf("DONE %d\n", code);
    fflush(stdout);
    plat::StopTimer(TIMER_TICK);
    // Keep serving events a little so that the peer gets what is on its way.
    if (code == 0) {
        plat::StartTimer(TIMER_LINGER, g_lingerMs);
    } else {
        plat::Quit(code);
    }
}

void OnTrace(PacketPort port, plat::Socket s, bool encrypted, const char* type, int typeLen,
             const char* body, int bodyLen) {
    printf("RECV type=%.*s enc=%d len=%d", typeLen, type, encrypted ? 1 : 0, bodyLen);
    if (strcmp(type, "99") == 0) {
        printf(" body=%.*s", bodyLen, body);
        ++g_received;
    }
    printf("\n");
    fflush(stdout);
}

void OnTimer(int id) {
    if (id == TIMER_DEADLINE) {
        printf(g_udpMode ? "END\n" : "TIMEOUT\n");
        fflush(stdout);
        plat::Quit(g_udpMode ? 0 : 2);
        return;
    }
    if (g_udpMode) {
        char text[80];
        snprintf(text, sizeof text, "group datagram from %s", g_my.ip);
        printf("SENDTO group %d\n", SendMulticast(text));
        if (g_udpPeer) {
            snprintf(text, sizeof text, "unicast datagram from %s", g_my.ip);
            printf("SENDTO %s %d\n", g_udpPeer, SendDatagram(text, g_udpPeer));
        }
        fflush(stdout);
        return;
    }
    if (id == TIMER_LINGER) {
        plat::Quit(0);
        return;
    }
    if (g_refusalMode) {
        if (!FindCUL(g_out)) {
            printf("GONE\nROOM %s\n", FindRoom(ROOM_NO) ? "kept" : "deleted");
            Finish(0);
        }
        return;
    }
    for (CULNode* n = g_culHead; n; n = n->next) {
        if (!n->hasSchedule || g_sentOn.count(n->sock)) continue;
        char body[80];
        snprintf(body, sizeof body, "hello from %s", g_my.ip);
        int r = SendEncryptedPacket(n->sock, "99", body, (int)strlen(body));
        printf("SENT %d\n", r);
        fflush(stdout);
        g_sentOn.insert(n->sock);
        ++g_sent;
    }
    if (g_sent > 0 && g_received > 0) Finish(0);
}

}  // namespace

int main(int argc, char** argv) {
    const char* ip = "127.0.0.2";
    const char* port = "58213";
    const char* data = ".";
    const char* peerIp = nullptr;
    const char* peerPort = nullptr;
    int type = CUL_MEMBER;
    bool room = false;
    unsigned timeoutMs = 10000;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--ip" && i + 1 < argc) ip = argv[++i];
        else if (a == "--port" && i + 1 < argc) port = argv[++i];
        else if (a == "--data" && i + 1 < argc) data = argv[++i];
        else if (a == "--connect" && i + 3 < argc) {
            peerIp = argv[++i];
            peerPort = argv[++i];
            type = atoi(argv[++i]);
        } else if (a == "--room") room = true;
        else if (a == "--refused") g_refusalMode = true;
        else if (a == "--udp") g_udpMode = true;
        else if (a == "--udp-peer" && i + 1 < argc) g_udpPeer = argv[++i];
        else if (a == "--timeout" && i + 1 < argc) timeoutMs = (unsigned)atoi(argv[++i]);
        else if (a == "--linger" && i + 1 < argc) g_lingerMs = (unsigned)atoi(argv[++i]);
        else {
            fprintf(stderr, "unknown argument %s\n", argv[i]);
            return 64;
        }
    }
    g_frontend = &g_fe;
    InstallClientWiring();
    if (!plat::NetStartup()) return 3;
    CopyField(g_my.cDataDir, data);
    CopyField(g_my.ip, ip);
    CopyField(g_my.tcpPort, port);
    CopyField(g_my.name, "transport_peer");
    plat::MakeDir(g_my.cDataDir);
    CreateConnectionKeys("conPriKey", "conPubKey");
    CreateRSAKeyFromFileToBuf(g_my.ConPriKey, g_my.ConPubKey);

    plat::SetSocketEventHandler(OnEvent);
    plat::SetTimerHandler(OnTimer);
    g_packetTrace = OnTrace;
    if (g_udpMode) {
        if (!UDPOpen(ip)) return 6;
        printf("UDP OPEN %s\n", ip);
        fflush(stdout);
        plat::StartTimer(TIMER_TICK, 200);
        plat::StartTimer(TIMER_DEADLINE, timeoutMs);
        const int code = plat::RunLoop();
        plat::NetCleanup();
        return code;
    }
    if (!TCPListen(ip, port)) return 4;
    printf("LISTENING %s:%s\n", ip, port);
    fflush(stdout);

    if (peerIp) {
        g_out = MyConnect(peerIp, peerPort);
        if (!g_out) return 5;
        AddCUL(peerPort, peerIp, g_out, type);
        if (room) {
            RoomNode r{};
            snprintf(r.cRID, sizeof r.cRID, "%d", ROOM_NO);
            CopyField(r.maxuser, "5");
            CopyField(r.curuser, "1");
            r.bUnOpen = true;
            r.sock = g_out;
            InsertRoom(r);
        }
    }
    plat::StartTimer(TIMER_TICK, 50);
    plat::StartTimer(TIMER_DEADLINE, timeoutMs);
    const int code = plat::RunLoop();
    for (const char* f : {"conPriKey", "conPubKey"})
        plat::RemoveFile((std::string(g_my.cDataDir) + "\\" + f).c_str());
    plat::NetCleanup();
    return code;
}
