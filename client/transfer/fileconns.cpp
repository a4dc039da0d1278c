// Accepted file connections and their receive states.
#include "transfer/fileconns.h"

#include <cstdio>
#include <mutex>
#include <new>

#include "base/boundedcopy.h"
#include "base/frontend.h"
#include "platform/platform.h"
#include "transfer/transfers.h"
#include "transport/packet.h"
#include "transport/sockets.h"

// Head of the singly linked list of accepted file connections, read and changed under
// FileListsLock; new entries go to the front.
TempNode* g_tempNodeHead = nullptr;

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

// Lets FileSink tell whether the entry fed for `sock` is still the same RecvState after dispatch.
struct SinkContext {
    plat::Socket sock;
    RecvState* state;
};

// One whole packet of an accepted file connection: the table's handler.
FeedResult FileSink(void* ctx, const unsigned char* pkt, int len) {
    SinkContext* c = (SinkContext*)ctx;
    const FeedResult r = DispatchPacket(PORT_FILE, c->sock, pkt, len);
    if (r != FEED_OK) return r;
    // The handler may have handed the connection to a worker.
    TempNode* node = FindTempNode(c->sock);
    // A missing entry, or a different entry now holding this socket number, returns FEED_GONE so
    // the remaining bytes are not fed to a state that no longer exists.
    if (!node || &node->recv != c->state) return FEED_GONE;
    return FEED_OK;
}

}  // namespace

TempNode* TempInsertFront(plat::Socket sock, const char* ip) {
    // The entry is value-initialised, so `handedOver` starts false; on failure the caller gets
    // nullptr and transport closes the socket.
    TempNode* node = new (std::nothrow) TempNode();
    if (!node) {
        char text[160];
        snprintf(text, sizeof text,
                 "エラー発生： TempInsertFront()にてメモリの確保に失敗しました。\r\nエラー番号 %ld",
                 plat::LastError());
        Msg(text, "ERROR", QMB_ICONWARNING);
        return nullptr;
    }
    node->sock = sock;
    CopyField(node->ip, ip ? ip : "", 40);
    // The fields are filled before the lock is taken, because the node becomes visible to other
    // threads only when it is linked.
    ResetRecvState(&node->recv);
    node->acceptedMs = plat::NowMs();
    Guard lk(FileListsLock());
    node->next = g_tempNodeHead;
    g_tempNodeHead = node;
    return node;
}

TempNode* FindTempNode(plat::Socket sock) {
    Guard lk(FileListsLock());
    for (TempNode* n = g_tempNodeHead; n; n = n->next)
        if (n->sock == sock) return n;
    return nullptr;
}

bool DeleteTempListNode(plat::Socket sock) {
    Guard lk(FileListsLock());
    // Walking pointer-to-pointer unlinks the head and inner nodes in the same way; only the first
    // match is removed.
    for (TempNode** p = &g_tempNodeHead; *p; p = &(*p)->next) {
        if ((*p)->sock == sock) {
            TempNode* dead = *p;
            *p = dead->next;
            delete dead;
            return true;
        }
    }
    return false;
}

// Frees the entries only; their sockets are not closed here.
void FreeAllTempNodes() {
    Guard lk(FileListsLock());
    while (g_tempNodeHead) {
        TempNode* next = g_tempNodeHead->next;
        delete g_tempNodeHead;
        g_tempNodeHead = next;
    }
}

int CloseIdleFileConnections(std::uint64_t now, std::uint64_t waitMs) {
    int closed = 0;
    for (;;) {
        plat::Socket idle = 0;
        {
            Guard lk(FileListsLock());
            for (TempNode* n = g_tempNodeHead; n; n = n->next) {
                // Unsigned arithmetic: accepted at 1000 with `now` 31000 and `waitMs` 30000 gives
                // 30000 >= 30000, so the connection is closed.
                if (!n->handedOver && now - n->acceptedMs >= waitMs) {
                    idle = n->sock;
                    break;
                }
            }
        }
        // The lock is released between finding and closing, so each pass rescans from the head; a
        // socket of 0 means none is idle.
        if (!idle) return closed;
        // The entry goes before the socket: its number may be reused at once.
        DeleteTempListNode(idle);
        GracefullyCloseSocket(idle);
        ++closed;
    }
}

bool OnFileAccepted(plat::Socket sock, const char* ip) { return TempInsertFront(sock, ip) != nullptr; }

void OnFileReadable(plat::Socket s) {
    unsigned char buf[RECV_READ_MAX];
    const int n = ReceivePacketBytes(s, buf);
    // A negative count means there is nothing to feed this time.
    if (n < 0) return;
    if (n == 0) {
        // An accepted file connection reports no close event: its end is seen
        // here, and its entry and socket go with it.
        if (DeleteTempListNode(s)) plat::CloseSocket(s);
        return;
    }
    TempNode* node = FindTempNode(s);
    if (!node) return;
    SinkContext ctx{s, &node->recv};
    // Only FEED_BAD ends the connection here; FEED_GONE means a handler took it, so neither its
    // entry nor its socket is touched.
    if (FeedReceived(&node->recv, buf, n, FileSink, &ctx) == FEED_BAD) {
        DeleteTempListNode(s);
        GracefullyCloseSocket(s);
    }
}
