// The sending end of a file connection: "31" received, the file streamed in
// "19" packets, "20" at its end, "21" when the user stopped it.
#include <openssl/blowfish.h>
#include <openssl/crypto.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "base/frontend.h"
#include "base/global.h"
#include "common/numtext.h"
#include "transfer/engines.h"
#include "transfer/filetext.h"
#include "transfer/report.h"
#include "transfer/transfers.h"
#include "transport/connections.h"
#include "transport/filenodes.h"
#include "transport/packet.h"

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

enum { kBatch = 32, kRecvTimeoutMs = 500, kDoneWaitMs = 5000 };

struct SendJob {
    int tfid;
    plat::Socket sock;
    bool encrypt;
    BF_KEY key;
};

// Sends all `len` bytes; 0, or the socket error that stopped it.
int SendAll(plat::Socket s, const unsigned char* data, int len) {
    int done = 0;
    while (done < len) {
        int n = plat::Send(s, data + done, len - done);
        if (n > 0) {
            done += n;
            continue;
        }
        int err = plat::SockError();
        if (err == ERR_INTERRUPTED && !g_stop) continue;
        if (err == plat::ERR_WOULDBLOCK && !g_stop) {
            plat::SleepMs(50);
            continue;
        }
        return err ? err : -1;
    }
    return 0;
}

void Run(SendJob job) {
    char peer[32] = "", name[256] = "";
    std::int32_t room = ROOM_NONE, peerTfid = 0;
    std::uint32_t size = 0, sent = 0;
    FILE* data = nullptr;
    int row = -1;
    {
        Guard lk(FileListsLock());
        FNode* n = RetNodeFromTFID(job.tfid);
        if (!n) {
            PostBox("RetNodeFromTFID()エラー", "エラー", QMB_ICONWARNING);
            return;
        }
        CopyField(peer, n->cPeerName);
        CopyField(name, n->cName);
        room = n->nRIDa;
        peerTfid = n->nTFIDb;
        size = n->dwFSize;
        sent = n->dwSSize;
        data = n->fpData;
        char count[64];
        std::snprintf(count, sizeof count, " 0 / %s", CommaNumber(size).c_str());
        row = n->nItemNo = AddTransferRow(count, name, peer, "送信中");
    }
    const int tfid = job.tfid;
    char text[800];
    std::snprintf(text, sizeof text, "＞送信開始\r\n　To : %s\r\n　File : %s\r\n　□□□□□□□□□□ 00000kB/s\r\n", peer, name);
    PostNotice(room, text, 3, [tfid](long line) {
        Guard lk(FileListsLock());
        if (FNode* n = RetNodeFromTFID(tfid)) n->nChatPos = line > 0 ? line : 0;
    });

    std::vector<unsigned char> chunkBuf((size_t)kBatch * FILE_CHUNK);
    std::vector<unsigned char> out((size_t)kBatch * PACKET_MAX);
    char idLine[16];
    const int idLen = std::snprintf(idLine, sizeof idLine, "%d\n", (int)peerTfid);
    unsigned char body[PACKET_MAX];
    int bodyLen = 0;
    enum { END_DONE, END_STOP, END_RESET, END_ERROR, END_READ, END_QUIT } end = END_DONE;
    long endError = 0;

    for (;;) {
        if (g_stop) {
            end = END_QUIT;
            break;
        }
        size_t got = std::fread(chunkBuf.data(), 1, chunkBuf.size(), data);
        if (got == 0) {
            end = std::ferror(data) ? END_READ : END_DONE;
            endError = plat::LastError();
            break;
        }
        bool stopped = false;
        {
            Guard lk(FileListsLock());
            FNode* n = RetNodeFromTFID(tfid);
            stopped = !n || !n->bSend;
        }
        int outLen = 0;
        std::uint32_t dataBytes = 0;
        for (size_t at = 0; at < got; at += FILE_CHUNK) {
            size_t take = got - at < (size_t)FILE_CHUNK ? got - at : (size_t)FILE_CHUNK;
            std::memcpy(body, idLine, (size_t)idLen);
            std::memcpy(body + idLen, chunkBuf.data() + at, take);
            bodyLen = idLen + (int)take;
            if (stopped) break;  // "21" carries this body
            int n = job.encrypt ? BuildEncryptedPacket("19", 2, body, bodyLen, &job.key, out.data() + outLen)
                                : BuildPlainPacket("19", 2, body, bodyLen, out.data() + outLen);
            if (n < 0) continue;
            outLen += n;
            dataBytes += (std::uint32_t)take;
        }
        if (stopped) {
            end = END_STOP;
            break;
        }
        int err = SendAll(job.sock, out.data(), outLen);
        if (err != 0) {
            end = err == plat::ERR_CONNRESET ? END_RESET : END_ERROR;
            endError = err;
            break;
        }
        sent += dataBytes;
        Guard lk(FileListsLock());
        if (FNode* n = RetNodeFromTFID(tfid)) n->dwSSize = sent;
    }
    if (end == END_QUIT) {
        WorkerEnded();
        return;  // shutdown: the lists go with the program
    }

    const char* task = nullptr;
    switch (end) {
    case END_DONE: {
        unsigned char pkt[PACKET_MAX];
        int n = BuildPlainPacket("20", 2, idLine, idLen, pkt);
        if (n > 0) SendAll(job.sock, pkt, n);
        // The display reaches 100 % at the next tick; the wait is bounded.
        WaitTransferDone(tfid, kDoneWaitMs);
        std::snprintf(text, sizeof text, "＞送信完了\r\n　To : %s\r\n　File : %s\r\n", peer, name);
        PostNotice(room, text, 2);
        task = "送信完了";
        break;
    }
    case END_STOP: {
        std::snprintf(text, sizeof text, "＞送信中止\r\n　From : %s\r\n　File : %s\r\n", peer, name);
        PostNotice(room, text, 2);
        task = "送信中止";
        unsigned char pkt[PACKET_MAX];
        int n = BuildPlainPacket("21", 2, body, bodyLen > 0 ? bodyLen : 0, pkt);
        if (n > 0) SendAll(job.sock, pkt, n);
        break;
    }
    case END_RESET:
        std::snprintf(text, sizeof text, "＞相手が受信を中止しました。\r\n　To : %s\r\n　File : %s\r\n", peer, name);
        PostNotice(room, text, 2);
        task = "送信拒否";
        break;
    case END_ERROR:
        std::snprintf(text, sizeof text, "＞エラー発生: SendingFile() -> send()1 :%ld\r\n", endError);
        PostNotice(room, text, 0);
        break;
    case END_READ:
        std::snprintf(text, sizeof text, "＞エラー発生: SendingFile() -> fread() :%ld\r\n", endError);
        PostNotice(room, text, 0);
        task = "[!]送信失敗";
        break;
    default:
        break;
    }
    if (task) PostRowTask(row, task);
    PostRowFinished(row);
    CloseWorkerSocket(job.sock);
    if (!DeleteTempListNode(job.sock))
        PostBox("エラー発生：DeleteTempListNode()が失敗しました。", "エラー発生", QMB_ICONWARNING);
    DeleteFNodeFromTFID(tfid);
    OPENSSL_cleanse(&job.key, sizeof job.key);
    WorkerEnded();
}

}  // namespace

void SendingFile(int tfid) {
    SendJob job{};
    job.tfid = tfid;
    {
        Guard lk(FileListsLock());
        FNode* n = RetNodeFromTFID(tfid);
        if (!n) return;
        job.sock = n->SOCKET;
    }
    WorkerStarted();
    Run(job);
}

bool RecvDataRequest(const char* body, int bodyLen, plat::Socket sock) {
    // "%05d\n%ld\n": the sender's transfer ID, then the offset.
    const char* nl = (const char*)std::memchr(body, '\n', (size_t)bodyLen);
    char id[16] = "", offset[24] = "";
    if (nl && nl - body < (long)sizeof id) {
        std::memcpy(id, body, (size_t)(nl - body));
        const char* rest = nl + 1;
        const char* nl2 = (const char*)std::memchr(rest, '\n', (size_t)(body + bodyLen - rest));
        size_t len = nl2 ? (size_t)(nl2 - rest) : (size_t)(body + bodyLen - rest);
        if (len < sizeof offset) std::memcpy(offset, rest, len);
    }
    long tfid = -1, from = -1;
    TempNode* t = FindTempNode(sock);
    bool ok = t && numtext::ParseRange(id, 0, 32767, &tfid) &&
              numtext::ParseRange(offset, 0, 0x7FFFFFFFL, &from);
    SendJob job{};
    job.tfid = (int)tfid;
    job.sock = sock;
    if (ok) {
        Guard lk(FileListsLock());
        FNode* n = RetNodeFromTFID((std::int32_t)tfid);
        // Only the address that requested the transfer may start it, once,
        // and from inside the file.
        ok = n && n->bSend && !n->SOCKET && !n->worker && std::strcmp(n->cIP, t->ip) == 0 &&
             (std::uint32_t)from <= n->dwFSize;
        job.encrypt = g_my.fileEncrypt;
        if (ok && job.encrypt) {
            CULNode* c = FindCUL(n->chatSock);
            ok = c && c->hasSchedule;  // no key to encrypt with: nothing is sent
            if (ok) job.key = c->schedule;
        }
        if (ok) {
            n->SOCKET = sock;
            n->worker = true;
            if (from > 0) {
                n->dwSSize = (std::uint32_t)from;
                n->dwLastSize = (std::uint32_t)from;
                std::fseek(n->fpData, from, SEEK_SET);
            }
        }
    }
    if (!ok) {
        Msg("エラー発生：SetSockFromTFID()が失敗しました。", "エラー発生", QMB_ICONWARNING);
        // A request for no transfer of ours: the connection ends.
        DeleteTempListNode(sock);
        CloseWorkerSocket(sock);
        return true;
    }
    // The connection belongs to the worker from here: no events, blocking.
    plat::SelectEvents(sock, MSG_TCP_FILE, 0);
    plat::SetBlocking(sock, true, kRecvTimeoutMs);
    WorkerStarted();
    if (!plat::StartThread([job] { Run(job); })) {
        WorkerEnded();
        Guard lk(FileListsLock());
        if (FNode* n = RetNodeFromTFID(job.tfid)) n->worker = false;
        return false;
    }
    return true;
}
