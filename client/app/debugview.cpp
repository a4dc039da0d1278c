// The debug view's texts.
#include "app/debugview.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "base/memtrip.h"
#include "base/myrecord.h"
#include "platform/platform.h"
#include "rooms/lists.h"
#include "transfer/fileconns.h"
#include "transfer/transfers.h"
#include "transport/connections.h"

namespace {

// Closes each non-empty list view after its last record.
const char kRule[] = "----------------------\r\n";

// Lets GCC and Clang check each call's arguments against its format string.
void Add(std::string* out, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Formats into a 4096-byte buffer and appends it. vsnprintf cuts off anything longer, so a huge
// field shortens the record instead of overflowing.
void Add(std::string* out, const char* fmt, ...) {
    char buf[4096];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    *out += buf;
}

const char* TrueFalse(bool v) { return v ? "true" : "false"; }

// Converts the platform socket to int so it can be printed with %d.
int SockNo(plat::Socket s) { return (int)s; }

}  // namespace

std::string DebugHeader(const char* title) {
    std::time_t now = std::time(nullptr);
    // ctime's text already ends in a newline; if ctime returns null, a bare newline stands in for
    // it.
    const char* when = std::ctime(&now);
    std::string out = "======================================\r\n";
    out += when ? when : "\n";
    out += "\r\n";
    out += title;
    out += "\r\n";
    return out;
}

// With members set, each room is followed by its occupied member slots. An empty list returns a
// message without the closing rule.
std::string DebugRoomRecords(bool members) {
    if (!g_roomHead) return "ルームリストは空です。\r\n\r\n";
    std::string out;
    for (const RoomNode* r = g_roomHead; r; r = r->next) {
        Add(&out, "----------------------\r\nname\t%s\r\ncRID\t%s\r\ncUID\t%s\r\ncuruser\t%s\r\nmaxuser\t%s\r\npass\t%s\r\n",
            r->name, r->cRID, r->cUID, r->curuser, r->maxuser, r->pass);
        Add(&out, "bHostme\t%s\r\n", TrueFalse(r->bHostme));
        Add(&out, "bUnOpen\t%s\r\n", TrueFalse(r->bUnOpen));
        Add(&out, "sock\t%d\r\n\r\n", SockNo(r->sock));
        if (!members) continue;
        for (int i = 0; i < MAX_MEMBERS; ++i) {
            const MemberSlot& m = r->members[i];
            // Empty slots are skipped, and so are slots whose user CULIsLive does not confirm.
            // This check comes before any of the user's fields are read.
            if (!m.user || !CULIsLive(m.user)) continue;
            const CULNode* u = m.user;
            // The slot index is printed as is, so numbers can skip values where slots are empty.
            Add(&out,
                "No %d @@@@@@@@@@@@@@@@@@@@@@\r\ncRIDb\t%s\r\nsock\t%d\r\nname\t%s\r\ntrip\t%s\r\nip\t%s\r\nport\t%s\r\nsock\t%d\r\n@@@@@@@@@@@@@@@@@@@@@@@@@@@@\r\n",
                i, m.cRIDb, SockNo(m.sock), u->name, u->trip, u->ip, u->port, SockNo(u->sock));
        }
    }
    return out + kRule;
}

std::string DebugTempRoomRecords() {
    if (!g_tempRoomHead) return "一時ルームリストは空です。\r\n\r\n";
    std::string out;
    for (const TempRoomNode* t = g_tempRoomHead; t; t = t->next) {
        Add(&out, "----------------------\r\nname\t%s\r\nno\t%d\r\ncRIDt\t%s\r\ncuruser\t%s\r\nmaxuser\t%s\r\nip\t%s\r\nport\t%s\r\n",
            t->name, (int)t->no, t->cRIDt, t->curuser, t->maxuser, t->ip, t->port);
        Add(&out, "bPass\t%s\r\n", TrueFalse(t->bPass));
    }
    return out + kRule;
}

std::string DebugConnectionRecords() {
    if (!g_culHead) return "接続済みユーザーリストは空です\r\n\r\n";
    std::string out;
    for (const CULNode* c = g_culHead; c; c = c->next)
        Add(&out, "----------------------\r\nname\t%s\r\ntrip\t%s\r\nip\t%s\r\nport\t%s\r\nsock\t%d\r\nnRIDa\t%d\r\nnType\t%d\r\n",
            c->name, c->trip, c->ip, c->port, SockNo(c->sock), (int)c->nRIDa, (int)c->nType);
    return out + kRule;
}

std::string DebugMyRecord() {
    char trip[32] = "";
    // The trip is decrypted into a local buffer that starts empty, so it appears here in plain
    // text only for this call.
    DecryptTrip(trip);
    std::string out;
    // The connection's private key stays out of the view.
    Add(&out, "----------------------\r\nname\t%s\r\ntrip\t%s\r\nip\t%s\r\ntcpPort\t%s\r\nudpPort\t%s\r\nConPriKey\n%s\r\nConPubKey\n%s\r\n",
        g_my.name, trip, g_my.ip, g_my.tcpPort, g_my.udpPort, "(非表示)", g_my.ConPubKey);
    Add(&out, "TCPlistenSo\t%d\r\nUDPsock\t\t%d\r\ncQorFilePath\t%s\r\n----------------------\r\n",
        SockNo(g_my.TCPlistenSo), SockNo(g_my.UDPsock), g_my.cQorFilePath);
    return out;
}

std::string DebugTransferRecords() {
    // The file-list lock is held for the whole walk, so the list cannot change while it is read.
    // Being recursive, it also lets a caller on the same thread that already holds it call in
    // without deadlock.
    std::lock_guard<std::recursive_mutex> lk(FileListsLock());
    if (!g_fileHead) return "通信ファイルリストは空です\r\n\r\n";
    std::string out;
    for (const FNode* n = g_fileHead; n; n = n->next) {
        Add(&out,
            "----------------------\r\nnTFIDa\t%d\r\nnTFIDb\t%d\r\nnRIDa\t%d\r\nnRIDb\t%d\r\ncIP\t%s\r\ncFport\t%s\r\nSOCKET\t%d\r\ncName\t%s\r\ndwFSize\t%ld\r\ndwSSize\t%ld\r\ndwRSize\t%ld\r\n",
            (int)n->nTFIDa, (int)n->nTFIDb, (int)n->nRIDa, (int)n->nRIDb, n->cIP, n->cFport, SockNo(n->SOCKET),
            n->cName, (long)n->dwFSize, (long)n->dwSSize, (long)n->dwRSize);
        Add(&out, "bRecv\t%s\r\n", TrueFalse(n->bRecv));
        Add(&out, "bSend\t%s\r\n", TrueFalse(n->bSend));
    }
    return out + kRule;
}

// The published list is guarded by the same lock as the transfer list, for the same reason.
std::string DebugPublishedRecords() {
    std::lock_guard<std::recursive_mutex> lk(FileListsLock());
    if (!g_myFileHead) return "公開ファイルリストは空です\r\n\r\n";
    std::string out;
    for (const MyFileNode* m = g_myFileHead; m; m = m->next)
        Add(&out, "----------------------\r\nnMyFID\t%d\r\ncName\t%s\r\ncPath\t%s\r\ndwFSize\t%ld\r\n", (int)m->nMyFID,
            m->cName, m->cPath, (long)m->dwFSize);
    return out + kRule;
}
