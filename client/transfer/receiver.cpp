// The receiving end of a file connection: "31" sent, "19" written to the
// incomplete file, "20" checked against size and hash, "21" when the sender
// stopped; the finished file renamed when the sender closes.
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
#include "transfer/engines.h"
#include "transfer/filetext.h"
#include "transfer/hash.h"
#include "transfer/offers.h"
#include "transfer/report.h"
#include "transfer/transfers.h"
#include "transport/connections.h"
#include "transport/filenodes.h"
#include "transport/packet.h"
#include "transport/sockets.h"

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

enum { kReadBlock = 1 << 16, kWriteBuffer = 1 << 18, kRecvTimeoutMs = 500, kDoneWaitMs = 5000 };

struct RecvJob {
    plat::Socket sock;
    int tfid;
    bool haveKey;
    BF_KEY key;
};

// What the worker knows of its transfer (copied once, under the lock).
struct RecvState {
    char peer[32];
    char name[256];
    char hash[65];
    std::int32_t room;
    std::uint32_t size;
    std::uint32_t received;
    FILE* data;
    int row;
    bool ended;       // "20" arrived
    bool hashFailed;  // the hash did not match
    bool overflow;    // more bytes came than the file has
};

void Notice(const RecvState& st, const char* format, int kind) {
    char text[800];
    std::snprintf(text, sizeof text, format, st.peer, st.name);
    PostNotice(st.room, text, kind);
}

// "20": the sender has sent everything.
void OnEnd(const RecvJob& job, RecvState* st) {
    st->ended = true;
    WaitTransferDone(job.tfid, kDoneWaitMs);
    if (st->data) std::fclose(st->data);
    st->data = nullptr;
    {
        Guard lk(FileListsLock());
        if (FNode* f = RetNodeFromTFID(job.tfid)) f->fpData = nullptr;
    }
    if (st->received != st->size)
        PostBox("エラー発生：受信したファイルサイズが正しくありません。\r\n受信に失敗しています。", "エラー発生",
                QMB_ICONWARNING);
    if (std::strcmp(st->hash, "no hash") == 0) {
        PostRowTask(st->row, "受信完了");
        Notice(*st, "＞受信完了\r\n　From : %s\r\n　File : %s\r\n", 2);
        return;
    }
    PostRowTask(st->row, "ハッシュ値の生成中...");
    PostNotice(st->room, "＞ハッシュ値の生成中．．．\r\n", 1);
    std::string got;
    bool same = FileHashSHA256(IncompletePath(st->name).c_str(), &got) == 0 && got == st->hash;
    if (!same) {
        st->hashFailed = true;
        PostBox("エラー発生：受信したファイルが壊れています！\r\nファイルの受信に失敗しました。", "エラー発生",
                QMB_ICONWARNING);
        PostRowTask(st->row, "受信失敗。ハッシュ値が一致しません。");
        Notice(*st, "＞受信失敗。ハッシュ値が一致しません。\r\n　From : %s\r\n　File : %s\r\n", 2);
    } else {
        PostRowTask(st->row, "受信完了");
        Notice(*st, "＞受信完了\r\n　From : %s\r\n　File : %s\r\n", 2);
    }
    // The marker goes either way: a broken download starts again from 0.
    Guard lk(FileListsLock());
    if (FNode* f = RetNodeFromTFID(job.tfid)) {
        if (f->fpHash) std::fclose(f->fpHash);
        f->fpHash = nullptr;
    }
    plat::RemoveFile(HashMarkerPath(st->hash).c_str());
}

// Moves the incomplete file to its final name, "(1)name", "(2)name" ... when
// the name is taken.
void Finish(const RecvState& st) {
    const std::string from = IncompletePath(st.name);
    const std::string folder = std::string(g_my.cDataDir) + "\\download\\";
    for (int i = 0; i < 10000; ++i) {
        std::string to = folder + (i == 0 ? "" : "(" + std::to_string(i) + ")") + st.name;
        int r = plat::RenameFile(from.c_str(), to.c_str());
        if (r == 0) return;
        if (r < 0) break;
    }
    // The rename failed, or every free name was taken: the data stays in
    // the incomplete file, and the user is told.
    char text[160];
    std::snprintf(text, sizeof text, "エラー発生：ReceivePacketFile()\nエラーコード：%ld", plat::LastError());
    PostBox(text, "エラー", QMB_ICONWARNING);
}

enum Outcome { GO_ON, CLOSE_NOW, QUIT };

// One whole packet of the file connection.
Outcome Dispatch(const RecvJob& job, RecvState* st, const unsigned char* pkt, int len) {
    unsigned char work[PACKET_MAX];
    PacketView v;
    int r = OpenPacket(pkt, len, job.haveKey ? &job.key : nullptr, work, &v);
    if (r <= 0) return GO_ON;  // malformed, or encrypted without a key: dropped
    if (v.typeLen != 2) return GO_ON;
    const char* body = (const char*)v.body;
    const void* nl = std::memchr(body, '\n', (size_t)v.bodyLen);
    if (!nl) return GO_ON;
    const int idLen = (int)((const char*)nl - body);
    // Every packet names the receiver's transfer: ours, or it is dropped.
    if (idLen <= 0 || idLen > 6 || std::atoi(std::string(body, (size_t)idLen).c_str()) != job.tfid)
        return GO_ON;
    if (std::memcmp(v.type, "19", 2) == 0) {
        int n = v.bodyLen - idLen - 1;
        if (n <= 0 || !st->data) return GO_ON;
        if ((std::uint64_t)st->received + (std::uint64_t)n > st->size) {
            st->overflow = true;  // more than the file has: the transfer has failed
            return CLOSE_NOW;
        }
        if (std::fwrite((const char*)nl + 1, 1, (size_t)n, st->data) != (size_t)n) return CLOSE_NOW;
        st->received += (std::uint32_t)n;
        Guard lk(FileListsLock());
        if (FNode* f = RetNodeFromTFID(job.tfid)) f->dwRSize = st->received;
        return GO_ON;
    }
    if (std::memcmp(v.type, "20", 2) == 0) {
        OnEnd(job, st);
        return GO_ON;
    }
    if (std::memcmp(v.type, "21", 2) == 0) {
        Notice(*st, "＞受信失敗　相手が送信を中止しました。\r\n　From : %s\r\n　File : %s\r\n", 2);
        return CLOSE_NOW;
    }
    return GO_ON;
}

// Appends `n` bytes read from the connection to `held` and handles every
// whole packet in it; what is left of a packet stays in `held`.
Outcome Feed(const RecvJob& job, RecvState* st, std::vector<unsigned char>* held,
             const unsigned char* bytes, int n) {
    held->insert(held->end(), bytes, bytes + n);
    size_t at = 0;
    Outcome out = GO_ON;
    while (held->size() - at >= 4) {
        int len = 0;
        for (int i = 0; i < 4; ++i) {
            unsigned char c = (*held)[at + (size_t)i];
            if (c < '0' || c > '9') {
                len = -1;
                break;
            }
            len = len * 10 + (c - '0');
        }
        if (len < ENC_HEADER || len > PACKET_MAX) {  // the stream is not packets any more
            out = CLOSE_NOW;
            break;
        }
        if (held->size() - at < (size_t)len) break;
        out = Dispatch(job, st, held->data() + at, len);
        at += (size_t)len;
        if (out != GO_ON) break;
    }
    held->erase(held->begin(), held->begin() + (long)at);
    return out;
}

// The worker's copy of its transfer entry (the lock is held); false when
// there is none.
bool LoadState(int tfid, RecvState* st) {
    FNode* n = RetNodeFromTFID(tfid);
    if (!n) return false;
    CopyField(st->peer, n->cPeerName);
    CopyField(st->name, n->cName);
    CopyField(st->hash, n->cHash);
    st->room = n->nRIDa;
    st->size = n->dwFSize;
    st->received = n->dwRSize;
    st->data = n->fpData;
    return true;
}

void Run(RecvJob job) {
    RecvState st{};
    {
        Guard lk(FileListsLock());
        if (!LoadState(job.tfid, &st)) {
            PostBox("Not Found", "error", QMB_OK);
            CloseWorkerSocket(job.sock);
            WorkerEnded();
            return;
        }
        FNode* n = RetNodeFromTFID(job.tfid);
        char count[64];
        std::snprintf(count, sizeof count, " 0 / %s", CommaNumber(st.size).c_str());
        st.row = n->nItemNo = AddTransferRow(count, st.name, st.peer, "受信中");
    }
    // "19" writes 1416 bytes at a time: a large stdio buffer turns them into
    // few large writes instead of one system call per 4 KiB. It lives until
    // the end of this function, after the file is closed.
    std::vector<char> writeBuffer(kWriteBuffer);
    if (st.data) std::setvbuf(st.data, writeBuffer.data(), _IOFBF, writeBuffer.size());
    std::vector<unsigned char> held;
    held.reserve(kReadBlock + PACKET_MAX);
    std::vector<unsigned char> buf(kReadBlock);
    bool stopped = false, closed = false, failed = false;
    for (;;) {
        if (g_stop) {
            // Shutdown: the lists go with the program, but the file is closed
            // here, while its write buffer still exists.
            Guard lk(FileListsLock());
            if (st.data) std::fclose(st.data);
            if (FNode* f = RetNodeFromTFID(job.tfid)) f->fpData = nullptr;
            WorkerEnded();
            return;
        }
        {
            Guard lk(FileListsLock());
            FNode* f = RetNodeFromTFID(job.tfid);
            stopped = !f || !f->bRecv;
        }
        if (stopped) break;
        int n = plat::Recv(job.sock, buf.data(), (int)buf.size());
        if (n == 0) {
            closed = true;
            break;
        }
        if (n < 0) {
            int err = plat::SockError();
            // A time-out or an interruption: look again.
            if (err == plat::ERR_WOULDBLOCK || err == plat::ERR_TIMEDOUT || err == ERR_INTERRUPTED)
                continue;
            if (err == plat::ERR_CONNRESET) {
                Notice(st, "＞受信失敗　相手が通信を閉じました。\r\n　From : %s\r\n　File : %s\r\n", 2);
                PostRowTask(st.row, "[!]受信失敗-2");
            } else {
                char text[160];
                std::snprintf(text, sizeof text, "ReceivePacketFile() → recv()\n\nエラーが発生しました。\n\nエラー番号\t： %d", err);
                PostBox(text, "Error!", QMB_ICONWARNING);
                PostRowTask(st.row, "[!]受信エラー");
            }
            failed = true;
            break;
        }
        Outcome out = Feed(job, &st, &held, buf.data(), n);
        if (out == CLOSE_NOW) {
            failed = true;
            if (st.overflow) {
                PostRowTask(st.row, "[!]受信失敗-1");
                Notice(st, "＞受信失敗　ファイルを正常に受信できませんでした。\r\n　From : %s\r\n　File : %s\r\n", 2);
            }
            break;
        }
    }

    if (stopped) {
        Notice(st, "＞受信中止\r\n　From : %s\r\n　File : %s\r\n", 2);
        PostRowTask(st.row, "[!]受信中止");
    } else if (closed) {
        if (st.received == st.size && !st.hashFailed) {
            if (st.data) std::fclose(st.data);
            st.data = nullptr;
            {
                Guard lk(FileListsLock());
                if (FNode* f = RetNodeFromTFID(job.tfid)) f->fpData = nullptr;
            }
            if (!st.ended) {
                // Everything came but the end packet: the hash is still checked.
                RecvJob j = job;
                OnEnd(j, &st);
            }
            if (!st.hashFailed) Finish(st);
        } else if (!st.hashFailed) {
            Notice(st, "＞受信失敗　ファイルを正常に受信できませんでした。\r\n　From : %s\r\n　File : %s\r\n", 2);
            PostRowTask(st.row, "[!]受信失敗-1");
        }
    }
    (void)failed;
    PostRowFinished(st.row);
    CloseWorkerSocket(job.sock);
    {
        Guard lk(FileListsLock());
        DeleteFNodeFromTFID(job.tfid);  // closes what is still open
    }
    OPENSSL_cleanse(&job.key, sizeof job.key);
    WorkerEnded();
}

// ReceiveFileStream.
int FeedStream(int tfid, const BF_KEY* key, const unsigned char* bytes, int n, int chunk) {
    RecvJob job{};
    job.tfid = tfid;
    if (key) {
        job.haveKey = true;
        job.key = *key;
    }
    RecvState st{};
    {
        Guard lk(FileListsLock());
        if (!LoadState(tfid, &st)) return -1;
    }
    st.row = -1;
    std::vector<unsigned char> held;
    if (chunk < 1) chunk = 1;
    int result = 0;
    for (int at = 0; at < n && result == 0; at += chunk) {
        const int take = n - at < chunk ? n - at : chunk;
        if (Feed(job, &st, &held, bytes + at, take) != GO_ON) result = 1;
    }
    OPENSSL_cleanse(&job.key, sizeof job.key);
    return result;
}

}  // namespace

int ReceiveFileStream(int tfid, const BF_KEY* key, const unsigned char* bytes, int n, int chunk) {
    return FeedStream(tfid, key, bytes, n, chunk);
}

void ReceivePacketFile(plat::Socket sock) {
    RecvJob job{};
    job.sock = sock;
    {
        Guard lk(FileListsLock());
        FNode* n = RetNodeFromSock(sock);
        if (!n) return;
        job.tfid = n->nTFIDa;
    }
    WorkerStarted();
    Run(job);
}

void OnFileConnected(plat::Socket sock, int error) {
    if (error != 0) {
        char text[256];
        if (error == plat::ERR_TIMEDOUT || error == plat::ERR_CONNREFUSED) {
            std::snprintf(text, sizeof text,
                          "ファイルの送信相手に接続できませんでした。\n\n相手がオフライン状態か、接続を拒否されました。\n\nエラー番号\t： %d",
                          error);
            Msg(text, "[Nomal]MSG_TCP_FILE FD_CONNECT 002", QMB_ICONWARNING);
        } else {
            ReportShort("[Nomal]MSG_TCP_FILE FD_CONNECT 002", error);
        }
        DeleteFNodeFromSock(sock);
        plat::CloseSocket(sock);
        return;
    }
    RecvJob job{};
    job.sock = sock;
    char body[40];
    {
        Guard lk(FileListsLock());
        FNode* n = RetNodeFromSock(sock);
        if (!n || n->worker) return;
        job.tfid = n->nTFIDa;
        CULNode* c = FindCUL(n->chatSock);
        if (c && c->hasSchedule) {
            job.haveKey = true;
            job.key = c->schedule;
        }
        n->worker = true;
        std::snprintf(body, sizeof body, "%05d\n%ld\n", (int)n->nTFIDb, (long)n->dwRSize);
    }
    // The connection belongs to the worker from here: no events, blocking.
    plat::SelectEvents(sock, MSG_TCP_FILE, 0);
    plat::SetBlocking(sock, true, kRecvTimeoutMs);
    // The data request "31", plain.
    if (SendPlainPacket(sock, "31", body, (int)std::strlen(body)) < 0)
        ReportShort("[Nomal]SendSideSetSOCK()/list_File", plat::SockError());
    WorkerStarted();
    if (!plat::StartThread([job] { Run(job); })) {
        WorkerEnded();
        DeleteFNodeFromSock(sock);
        plat::CloseSocket(sock);
    }
}
