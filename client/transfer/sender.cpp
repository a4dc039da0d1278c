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

#include "base/constants.h"
#include "base/frontend.h"
#include "base/myrecord.h"
#include "base/reports.h"
#include "base/stopflag.h"
#include "common/numtext.h"
#include "platform/platform.h"
#include "transfer/engines.h"
#include "transfer/fileconns.h"
#include "transfer/filetext.h"
#include "transfer/progress.h"
#include "transfer/report.h"
#include "transfer/transfers.h"
#include "transport/connections.h"
#include "transport/packet.h"

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

enum {
    kBatch = 128,           // chunks read and sent at a time (177 KiB of the file)
    kRecvTimeoutMs = 500,   // the drain at the end
    kWriteWaitMs = 250,     // a blocked send looks at the stop flags this often
    kDoneWaitMs = 5000,
};
enum { kSendStopped = -2 };  // SendAll: stopped while the receiver did not read

struct SendJob {
    int tfid;
    plat::Socket sock;
    FNode* self;  // the worker's own entry: nobody else removes it while it runs
    bool encrypt;
    BF_KEY key;
};

// Sends all `len` bytes on the non-blocking socket, waiting while the
// receiver does not read; gives up when the program stops or the transfer is
// stopped meanwhile. 0, kSendStopped, or the socket error that ended it.
int SendAll(const SendJob& job, const unsigned char* data, int len) {
    int done = 0;
    while (done < len) {
        int n = plat::Send(job.sock, data + done, len - done);
        if (n > 0) {
            done += n;
            continue;
        }
        int err = plat::SockError();
        if (err == ERR_INTERRUPTED && !g_stop) continue;
        if (err == plat::ERR_WOULDBLOCK) {
            if (g_stop || !job.self->bSend) return kSendStopped;
            plat::WaitWritable(job.sock, kWriteWaitMs);
            continue;
        }
        return err ? err : -1;
    }
    return 0;
}

// How the data phase of a sending worker ended.
enum SendEnd { END_DONE, END_STOP, END_STOP_BLOCKED, END_RESET, END_ERROR, END_READ, END_QUIT };

struct StreamEnd {
    SendEnd end = END_DONE;
    long error = 0;                   // END_ERROR, END_READ: the error number
    unsigned char body[PACKET_MAX];   // END_STOP: the body of "21"
    int bodyLen = 0;
};

// Tells the front-end and the room that the transfer started; returns its
// report, with the offset the file is read from, and the file.
TransferReport Announce(const SendJob& job, FILE** data) {
    TransferReport rep;
    {
        Guard lk(FileListsLock());
        FNode* n = job.self;
        rep.tfid = job.tfid;
        rep.sending = true;
        rep.room = n->nRIDa;
        rep.fileName = n->cName;
        rep.peer = n->cPeerName;
        rep.size = n->dwFSize;
        rep.task = "送信中";
        rep.from = n->dwSSize;
        *data = n->fpData;
        n->nItemNo = PostTransferStarted(&rep);
    }
    const int tfid = job.tfid;
    char text[800];
    std::snprintf(text, sizeof text, "＞送信開始\r\n　To : %s\r\n　File : %s\r\n　□□□□□□□□□□ 00000kB/s\r\n",
                  rep.peer.c_str(), rep.fileName.c_str());
    PostNotice(rep.room, text, 3, [tfid](long line) {
        Guard lk(FileListsLock());
        if (FNode* n = RetNodeFromTFID(tfid)) n->nChatPos = line > 0 ? line : 0;
    });
    return rep;
}

// Streams the file from `sent` on in "19" packets until its end, a stop, a
// failure or shutdown, keeping the entry's count of bytes sent.
void Stream(const SendJob& job, FILE* data, const char* idLine, int idLen, std::uint32_t sent,
            StreamEnd* result) {
    std::vector<unsigned char> chunkBuf((size_t)kBatch * FILE_CHUNK);
    std::vector<unsigned char> out((size_t)kBatch * PACKET_MAX);
    unsigned char* pkts[kBatch];
    int lens[kBatch];
    for (;;) {
        if (g_stop) {
            result->end = END_QUIT;
            return;
        }
        size_t got = std::fread(chunkBuf.data(), 1, chunkBuf.size(), data);
        if (got == 0) {
            result->end = std::ferror(data) ? END_READ : END_DONE;
            result->error = plat::LastError();
            return;
        }
        if (!job.self->bSend) {
            // "21" carries the next chunk's body.
            const size_t take = got < (size_t)FILE_CHUNK ? got : (size_t)FILE_CHUNK;
            std::memcpy(result->body, idLine, (size_t)idLen);
            std::memcpy(result->body + idLen, chunkBuf.data(), take);
            result->bodyLen = idLen + (int)take;
            result->end = END_STOP;
            return;
        }
        // Each "19" is laid out straight from the block read; encrypted ones
        // are then encrypted together, several side by side.
        int outLen = 0, count = 0;
        std::uint32_t dataBytes = 0;
        for (size_t at = 0; at < got; at += FILE_CHUNK) {
            const int take = (int)(got - at < (size_t)FILE_CHUNK ? got - at : (size_t)FILE_CHUNK);
            const unsigned char* chunk = chunkBuf.data() + at;
            unsigned char* pkt = out.data() + outLen;
            int n = job.encrypt ? BuildEncryptedPacket("19", 2, idLine, idLen, chunk, take, nullptr, pkt)
                                : BuildPlainPacket("19", 2, idLine, idLen, chunk, take, pkt);
            if (n < 0) continue;
            pkts[count] = pkt;
            lens[count] = n;
            ++count;
            outLen += n;
            dataBytes += (std::uint32_t)take;
        }
        if (job.encrypt) EncryptPackets(&job.key, pkts, lens, count);
        int err = SendAll(job, out.data(), outLen);
        if (err == kSendStopped) {
            result->end = g_stop ? END_QUIT : END_STOP_BLOCKED;
            return;
        }
        if (err != 0) {
            result->end = err == plat::ERR_CONNRESET ? END_RESET : END_ERROR;
            result->error = err;
            return;
        }
        sent += dataBytes;
        job.self->dwSSize = sent;
    }
}

// Ends the stream the way it ended ("20" after the last byte, "21" after a
// stop), tells the room, and fills in the report's task and outcome.
void TellEnd(const SendJob& job, const StreamEnd& result, const char* idLine, int idLen,
             TransferReport* rep) {
    const char* peer = rep->peer.c_str();
    const char* name = rep->fileName.c_str();
    char text[800];
    switch (result.end) {
    case END_DONE: {
        unsigned char pkt[PACKET_MAX];
        int n = BuildPlainPacket("20", 2, idLine, idLen, pkt);
        if (n > 0) SendAll(job, pkt, n);
        // The display reaches 100 % with the tick asked for now; the wait is bounded.
        RequestFinalTick(job.tfid);
        WaitTransferDone(job.tfid, kDoneWaitMs);
        std::snprintf(text, sizeof text, "＞送信完了\r\n　To : %s\r\n　File : %s\r\n", peer, name);
        PostNotice(rep->room, text, 2);
        rep->task = "送信完了";
        rep->outcome = XFER_DONE;
        break;
    }
    case END_STOP:
    case END_STOP_BLOCKED: {
        std::snprintf(text, sizeof text, "＞送信中止\r\n　From : %s\r\n　File : %s\r\n", peer, name);
        PostNotice(rep->room, text, 2);
        rep->task = "送信中止";
        rep->outcome = XFER_STOPPED;
        rep->reason = "送信を中止しました。";
        // "21" only where a packet may begin: not after a send given up halfway.
        if (result.end == END_STOP) {
            unsigned char pkt[PACKET_MAX];
            int n = BuildPlainPacket("21", 2, result.body, result.bodyLen > 0 ? result.bodyLen : 0, pkt);
            if (n > 0) SendAll(job, pkt, n);
        }
        break;
    }
    case END_RESET:
        std::snprintf(text, sizeof text, "＞相手が受信を中止しました。\r\n　To : %s\r\n　File : %s\r\n", peer, name);
        PostNotice(rep->room, text, 2);
        rep->task = "送信拒否";
        rep->outcome = XFER_STOPPED;
        rep->reason = "相手が受信を中止しました。";
        break;
    case END_ERROR:
        std::snprintf(text, sizeof text, "＞エラー発生: SendingFile() -> send()1 :%ld\r\n", result.error);
        PostNotice(rep->room, text, 0);
        rep->task = "送信中";  // the task stays as it was
        rep->outcome = XFER_FAILED;
        std::snprintf(text, sizeof text, "送信エラー（エラー番号 %ld）", result.error);
        rep->reason = text;
        break;
    case END_READ:
        std::snprintf(text, sizeof text, "＞エラー発生: SendingFile() -> fread() :%ld\r\n", result.error);
        PostNotice(rep->room, text, 0);
        rep->task = "[!]送信失敗";
        rep->outcome = XFER_FAILED;
        rep->reason = "ファイルを読めませんでした。";
        break;
    default:
        break;
    }
}

// Reports the end, removes the worker's entries and closes its socket.
void Finish(SendJob& job, TransferReport* rep) {
    rep->done = job.self->dwSSize;
    PostTransferEnded(*rep);
    // The entries go before the socket is closed: once closed, its number may
    // belong to another connection at once.
    if (!DeleteTempListNode(job.sock))
        PostBox("エラー発生：DeleteTempListNode()が失敗しました。", "エラー発生", QMB_ICONWARNING);
    DeleteFNodeFromTFID(job.tfid);
    plat::SetBlocking(job.sock, true, kRecvTimeoutMs);
    CloseWorkerSocket(job.sock);
    OPENSSL_cleanse(&job.key, sizeof job.key);
    WorkerEnded();
}

void Run(SendJob job) {
    FILE* data = nullptr;
    TransferReport rep = Announce(job, &data);
    char idLine[16];
    const int idLen = std::snprintf(idLine, sizeof idLine, "%d\n", (int)job.self->nTFIDb);
    StreamEnd result;
    Stream(job, data, idLine, idLen, rep.from, &result);
    if (result.end == END_QUIT) {
        WorkerEnded();
        return;  // shutdown: the lists go with the program
    }
    TellEnd(job, result, idLine, idLen, &rep);
    Finish(job, &rep);
}

bool StartWorker(const SendJob& job) {
    WorkerStarted();
    if (!plat::StartThread([job] { Run(job); })) {
        WorkerEnded();
        return false;
    }
    return true;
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
        job.self = n;
        n->worker = true;
        job.encrypt = g_my.fileEncrypt && n->haveKey;
        if (job.encrypt) job.key = n->key;
    }
    WorkerStarted();
    Run(job);
}

DataRequestCheck CheckDataRequest(const char* body, int bodyLen, const char* fromIp, DataRequest* out) {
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
    if (!numtext::ParseRange(id, 0, 32767, &tfid) || !numtext::ParseRange(offset, 0, 0x7FFFFFFFL, &from))
        return DATA_REQUEST_MALFORMED;
    Guard lk(FileListsLock());
    FNode* n = RetNodeFromTFID((std::int32_t)tfid);
    if (!n || !n->bSend) return DATA_REQUEST_UNKNOWN;
    // Only the address that requested the transfer may start it, once, and
    // from inside the file.
    if (std::strcmp(n->cIP, fromIp ? fromIp : "") != 0) return DATA_REQUEST_WRONG_ADDRESS;
    if (n->SOCKET || n->worker) return DATA_REQUEST_TAKEN;
    if ((std::uint32_t)from > n->dwFSize) return DATA_REQUEST_BAD_OFFSET;
    // No key to encrypt with: nothing is sent rather than plain data.
    if (g_my.fileEncrypt && !n->haveKey) return DATA_REQUEST_NO_KEY;
    if (out) {
        out->tfid = (std::int32_t)tfid;
        out->offset = (std::uint32_t)from;
    }
    return DATA_REQUEST_OK;
}

bool RecvDataRequest(const char* body, int bodyLen, plat::Socket sock) {
    TempNode* t = FindTempNode(sock);
    DataRequest req{};
    DataRequestCheck check = t ? CheckDataRequest(body, bodyLen, t->ip, &req) : DATA_REQUEST_UNKNOWN;
    SendJob job{};
    std::function<void()> bound;
    if (check == DATA_REQUEST_OK) {
        Guard lk(FileListsLock());
        FNode* n = RetNodeFromTFID(req.tfid);
        job.tfid = req.tfid;
        job.sock = sock;
        job.self = n;
        job.encrypt = g_my.fileEncrypt;
        if (job.encrypt) job.key = n->key;
        if (req.offset > 0 && std::fseek(n->fpData, (long)req.offset, SEEK_SET) != 0) {
            check = DATA_REQUEST_BAD_OFFSET;
        } else {
            n->SOCKET = sock;
            n->worker = true;
            t->handedOver = true;
            n->dwSSize = req.offset;
            n->dwLastSize = req.offset;
            bound = std::move(n->atBind);
            n->atBind = nullptr;
        }
    }
    if (check != DATA_REQUEST_OK) {
        // A request for no transfer of ours, or one we do not serve: told on
        // the standard output only (anyone can send it, again and again), and
        // the connection ends. The entry goes before the socket is closed.
        char text[160];
        std::snprintf(text, sizeof text, "SetSockFromTFID(): a data request dropped (%s).", DataRequestCheckText(check));
        TellStdout(text);
        DeleteTempListNode(sock);
        CloseWorkerSocket(sock);
        return true;
    }
    if (bound) bound();
    // The connection belongs to the worker from here: no events, non-blocking
    // sends that wait for the socket with a bound.
    plat::SelectEvents(sock, MSG_TCP_FILE, 0);
    plat::SetBlocking(sock, false);
    if (!StartWorker(job)) {
        Guard lk(FileListsLock());
        if (FNode* n = RetNodeFromTFID(job.tfid)) {
            n->worker = false;
            n->SOCKET = 0;
        }
        DeleteTempListNode(sock);
        plat::CloseSocket(sock);
        return true;
    }
    return true;
}

const char* DataRequestCheckText(DataRequestCheck c) {
    switch (c) {
    case DATA_REQUEST_OK: return "ok";
    case DATA_REQUEST_MALFORMED: return "malformed";
    case DATA_REQUEST_UNKNOWN: return "no such transfer";
    case DATA_REQUEST_WRONG_ADDRESS: return "from an address that did not request it";
    case DATA_REQUEST_TAKEN: return "already started";
    case DATA_REQUEST_BAD_OFFSET: return "offset outside the file";
    case DATA_REQUEST_NO_KEY: return "no key to encrypt with";
    }
    return "";
}
