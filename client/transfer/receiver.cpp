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

#include "base/boundedcopy.h"
#include "base/constants.h"
#include "base/frontend.h"
#include "base/myrecord.h"
#include "base/reports.h"
#include "base/stopflag.h"
#include "platform/platform.h"
#include "transfer/engines.h"
#include "transfer/fileconns.h"
#include "transfer/filetext.h"
#include "transfer/hash.h"
#include "transfer/downloads.h"
#include "transfer/offertable.h"
#include "transfer/progress.h"
#include "transfer/report.h"
#include "transfer/resume.h"
#include "transfer/transfers.h"
#include "transport/connections.h"
#include "transport/packet.h"
#include "transport/sockets.h"

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

enum { kReadBlock = 1 << 18, kWriteBuffer = 1 << 18, kRecvTimeoutMs = 500, kDoneWaitMs = 5000 };

struct RecvJob {
    plat::Socket sock;
    int tfid;
    bool haveKey;
    BF_KEY key;
};

// What the worker knows of its transfer (copied once, under the lock).
struct WorkerState {
    char peer[32];
    char name[256];
    char hash[65];
    std::string incomplete;
    std::int32_t room;
    std::uint32_t size;
    std::uint32_t received;
    FILE* data;
    FNode* self;      // the worker's own entry (nobody else removes it)
    TransferReport rep;
    bool ended;       // "20" arrived
    bool hashFailed;  // the hash did not match
    bool overflow;    // more bytes came than the file has
    bool writeFailed; // the incomplete file could not be written
    bool notPackets;  // the stream was not packets
    bool senderStopped;  // "21"
    bool quit;        // the program stops
};

void Notice(const WorkerState& st, const char* format, int kind) {
    char text[800];
    std::snprintf(text, sizeof text, format, st.peer, st.name);
    PostNotice(st.room, text, kind);
}

void SetTask(WorkerState* st, const char* task) { PostTransferTask(&st->rep, task); }

// "20": the sender has sent everything.
void OnEnd(const RecvJob& job, WorkerState* st) {
    st->ended = true;
    // The display shows 100 % with a tick asked for now, not at the next one.
    RequestFinalTick(job.tfid);
    WaitTransferDone(job.tfid, kDoneWaitMs);
    if (st->data) {
        if (std::fclose(st->data) != 0) st->writeFailed = true;
    }
    st->data = nullptr;
    {
        Guard lk(FileListsLock());
        if (st->self) st->self->fpData = nullptr;
    }
    if (st->writeFailed) return;  // told by the caller
    if (st->received != st->size)
        PostBox("エラー発生：受信したファイルサイズが正しくありません。\r\n受信に失敗しています。", "エラー発生",
                QMB_ICONWARNING);
    if (std::strcmp(st->hash, "no hash") == 0) {
        st->rep.task = "受信完了";
        Notice(*st, "＞受信完了\r\n　From : %s\r\n　File : %s\r\n", 2);
        return;
    }
    SetTask(st, "ハッシュ値の生成中...");
    PostNotice(st->room, "＞ハッシュ値の生成中．．．\r\n", 1);
    std::string got;
    // The check gives up when the program stops: shutdown does not wait for it.
    const int r = FileHashSHA256(st->incomplete.c_str(), &got, [](std::uint64_t) { return !g_stop; });
    if (g_stop) {
        st->quit = true;
        return;
    }
    bool same = r == 0 && got == st->hash;
    if (!same) {
        st->hashFailed = true;
        PostBox("エラー発生：受信したファイルが壊れています！\r\nファイルの受信に失敗しました。", "エラー発生",
                QMB_ICONWARNING);
        st->rep.task = "受信失敗。ハッシュ値が一致しません。";  // the end shows it
        Notice(*st, "＞受信失敗。ハッシュ値が一致しません。\r\n　From : %s\r\n　File : %s\r\n", 2);
    } else {
        st->rep.task = "受信完了";
        Notice(*st, "＞受信完了\r\n　From : %s\r\n　File : %s\r\n", 2);
    }
    // The marker goes either way: a broken download starts again from 0.
    {
        Guard lk(FileListsLock());
        if (st->self && st->self->fpHash) {
            std::fclose(st->self->fpHash);
            st->self->fpHash = nullptr;
        }
    }
    plat::RemoveFile(HashMarkerPath(st->hash).c_str());
}

// Moves the incomplete file to its final name, "(1)name", "(2)name" ... when
// the name is taken. The path it was saved under, or "" when it stays where
// it is (the user is told).
std::string Finish(const WorkerState& st) {
    const std::string folder = std::string(g_my.cDataDir) + "\\download\\";
    for (int i = 0; i < 10000; ++i) {
        std::string to = folder + (i == 0 ? "" : "(" + std::to_string(i) + ")") + st.name;
        int r = plat::RenameFile(st.incomplete.c_str(), to.c_str());
        if (r == 0) return to;
        if (r < 0) break;
    }
    // The rename failed, or every free name was taken: the data stays in
    // the incomplete file, and the user is told.
    char text[160];
    std::snprintf(text, sizeof text, "エラー発生：ReceivePacketFile()\nエラーコード：%ld", plat::LastError());
    PostBox(text, "エラー", QMB_ICONWARNING);
    return "";
}

struct FeedContext {
    const RecvJob* job;
    WorkerState* st;
};

// One whole packet of the file connection.
FeedResult Dispatch(void* ctx, const unsigned char* pkt, int len) {
    const RecvJob& job = *((FeedContext*)ctx)->job;
    WorkerState* st = ((FeedContext*)ctx)->st;
    unsigned char work[PACKET_MAX];
    PacketView v;
    int r = OpenPacket(pkt, len, job.haveKey ? &job.key : nullptr, work, &v);
    if (r <= 0) return FEED_OK;  // malformed, or encrypted without a key: dropped
    if (v.typeLen != 2) return FEED_OK;
    const char* body = (const char*)v.body;
    const void* nl = std::memchr(body, '\n', (size_t)v.bodyLen);
    if (!nl) return FEED_OK;
    const int idLen = (int)((const char*)nl - body);
    // Every packet names the receiver's transfer: ours, or it is dropped.
    if (idLen <= 0 || idLen > 6 || std::atoi(std::string(body, (size_t)idLen).c_str()) != job.tfid)
        return FEED_OK;
    if (std::memcmp(v.type, "19", 2) == 0) {
        int n = v.bodyLen - idLen - 1;
        if (n <= 0 || !st->data) return FEED_OK;
        if ((std::uint64_t)st->received + (std::uint64_t)n > st->size) {
            st->overflow = true;  // more than the file has: the transfer has failed
            return FEED_GONE;
        }
        if (std::fwrite((const char*)nl + 1, 1, (size_t)n, st->data) != (size_t)n) {
            st->writeFailed = true;  // a full disk, a file that went away
            return FEED_GONE;
        }
        st->received += (std::uint32_t)n;
        if (st->self) st->self->dwRSize = st->received;
        return FEED_OK;
    }
    if (std::memcmp(v.type, "20", 2) == 0) {
        OnEnd(job, st);
        return st->writeFailed || st->quit ? FEED_GONE : FEED_OK;
    }
    if (std::memcmp(v.type, "21", 2) == 0) {
        st->senderStopped = true;
        return FEED_GONE;
    }
    return FEED_OK;
}

// The bytes read and not yet framed. The connection is read straight into the
// free tail; whole packets are handled where they lie, and only the start of
// the next packet is moved to the front.
struct Held {
    std::vector<unsigned char> buf;
    int len = 0;
    explicit Held(int readBlock) : buf((size_t)readBlock + PACKET_MAX) {}
    unsigned char* Tail() { return buf.data() + len; }
    int Free() const { return (int)buf.size() - len; }
};

// Handles every whole packet in `held` (transport's framing); what is left of
// a packet stays. FEED_GONE when a packet ended the transfer, FEED_BAD when
// the stream is not packets.
FeedResult Frame(const RecvJob& job, WorkerState* st, Held* held) {
    FeedContext ctx{&job, st};
    FeedResult r = FEED_OK;
    const int used = SplitPackets(held->buf.data(), held->len, Dispatch, &ctx, &r);
    if (used > 0) {
        held->len -= used;
        if (held->len > 0) std::memmove(held->buf.data(), held->buf.data() + used, (size_t)held->len);
    }
    if (r == FEED_BAD) st->notPackets = true;
    return r;
}

// Appends `n` bytes to `held` and handles every whole packet (the bytes come
// from elsewhere than the connection: tests, the fuzz target).
FeedResult Feed(const RecvJob& job, WorkerState* st, Held* held, const unsigned char* bytes, int n) {
    while (n > 0) {
        const int take = n < held->Free() ? n : held->Free();
        std::memcpy(held->Tail(), bytes, (size_t)take);
        held->len += take;
        bytes += take;
        n -= take;
        const FeedResult r = Frame(job, st, held);
        if (r != FEED_OK) return r;
    }
    return FEED_OK;
}

// The worker's copy of its transfer entry (the lock is held); false when
// there is none.
bool LoadState(int tfid, WorkerState* st) {
    FNode* n = RetNodeFromTFID(tfid);
    if (!n) return false;
    CopyField(st->peer, n->cPeerName);
    CopyField(st->name, n->cName);
    CopyField(st->hash, n->cHash);
    st->incomplete = n->incomplete.empty() ? IncompletePath(n->cName) : n->incomplete;
    st->room = n->nRIDa;
    st->size = n->dwFSize;
    st->received = n->dwRSize;
    st->rep.from = n->dwRSize;
    st->data = n->fpData;
    st->self = n;
    st->rep.tfid = tfid;
    st->rep.sending = false;
    st->rep.room = n->nRIDa;
    st->rep.offerId = n->offerId;
    st->rep.fileName = n->cName;
    st->rep.peer = n->cPeerName;
    st->rep.size = n->dwFSize;
    st->rep.task = "受信中";
    st->rep.hash = n->cHash;
    return true;
}

// How the download ended, told once: the room's log, the row's task, the
// transfer's end.
void Fail(WorkerState* st, const char* notice, const char* task, const char* reason,
          TransferOutcome outcome = XFER_FAILED) {
    if (notice) Notice(*st, notice, 2);
    if (task) st->rep.task = task;
    st->rep.outcome = outcome;
    st->rep.reason = reason;
}

void Run(RecvJob job) {
    WorkerState st{};
    {
        Guard lk(FileListsLock());
        if (!LoadState(job.tfid, &st)) {
            CloseWorkerSocket(job.sock);
            WorkerEnded();
            return;
        }
        st.self->nItemNo = PostTransferStarted(&st.rep);
    }
    // "19" writes 1416 bytes at a time: a large stdio buffer turns them into
    // few large writes instead of one system call per 4 KiB. It lives until
    // the end of this function, after the file is closed.
    std::vector<char> writeBuffer(kWriteBuffer);
    if (st.data) std::setvbuf(st.data, writeBuffer.data(), _IOFBF, writeBuffer.size());
    Held held(kReadBlock);
    bool stopped = false, closed = false, shortStop = false;
    for (;;) {
        if (g_stop) st.quit = true;
        if (st.quit) break;
        if (!st.self->bRecv) {
            stopped = true;
            break;
        }
        // Reads into the free tail: after framing, less than a packet stays
        // there, so at least kReadBlock is free.
        int n = plat::Recv(job.sock, held.Tail(), held.Free());
        if (n == 0) {
            closed = true;
            break;
        }
        if (n < 0) {
            int err = plat::SockError();
            // A time-out or an interruption: look again.
            if (err == plat::ERR_WOULDBLOCK || err == plat::ERR_TIMEDOUT || err == ERR_INTERRUPTED)
                continue;
            shortStop = true;
            if (err == plat::ERR_CONNRESET) {
                Fail(&st, "＞受信失敗　相手が通信を閉じました。\r\n　From : %s\r\n　File : %s\r\n", "[!]受信失敗-2",
                     "相手が通信を閉じました。");
            } else {
                char text[160];
                std::snprintf(text, sizeof text, "ReceivePacketFile() → recv()\n\nエラーが発生しました。\n\nエラー番号\t： %d", err);
                PostBox(text, "Error!", QMB_ICONWARNING);
                std::snprintf(text, sizeof text, "受信エラー（エラー番号 %d）", err);
                Fail(&st, nullptr, "[!]受信エラー", text);
            }
            break;
        }
        held.len += n;
        if (Frame(job, &st, &held) != FEED_OK) break;
        if (st.quit) break;
    }
    if (st.quit) {
        // Shutdown: the lists go with the program, but the file is closed
        // here, while its write buffer still exists.
        Guard lk(FileListsLock());
        if (st.data) std::fclose(st.data);
        st.self->fpData = nullptr;
        WorkerEnded();
        return;
    }

    if (stopped) {
        Fail(&st, "＞受信中止\r\n　From : %s\r\n　File : %s\r\n", "[!]受信中止", "受信を中止しました。", XFER_STOPPED);
    } else if (st.senderStopped) {
        shortStop = true;
        Fail(&st, "＞受信失敗　相手が送信を中止しました。\r\n　From : %s\r\n　File : %s\r\n", nullptr,
             "相手が送信を中止しました。");
    } else if (st.writeFailed) {
        Fail(&st, "＞受信失敗　ファイルに書き込めませんでした。\r\n　From : %s\r\n　File : %s\r\n", "[!]受信失敗",
             "ファイルに書き込めませんでした（ディスクの空きなど）。");
    } else if (st.overflow || st.notPackets) {
        Fail(&st, "＞受信失敗　ファイルを正常に受信できませんでした。\r\n　From : %s\r\n　File : %s\r\n", "[!]受信失敗-1",
             st.overflow ? "ファイルの大きさより多くのデータが届きました。" : "届いたデータが壊れていました。");
    } else if (closed) {
        if (st.received == st.size && !st.hashFailed) {
            if (!st.ended) {
                // Everything came but the end packet: the hash is still checked.
                OnEnd(job, &st);
            }
            if (st.quit) {
                WorkerEnded();
                return;
            }
            if (st.writeFailed) {
                Fail(&st, "＞受信失敗　ファイルに書き込めませんでした。\r\n　From : %s\r\n　File : %s\r\n", "[!]受信失敗",
                     "ファイルに書き込めませんでした（ディスクの空きなど）。");
            } else if (!st.hashFailed) {
                st.rep.savedAs = Finish(st);
                st.rep.outcome = XFER_DONE;
                if (st.rep.savedAs.empty()) st.rep.reason = "受信したファイルの名前を変えられませんでした。";
            } else {
                st.rep.outcome = XFER_FAILED;
                st.rep.reason = "ハッシュ値が一致しません。";
            }
        } else if (st.hashFailed) {
            st.rep.outcome = XFER_FAILED;
            st.rep.reason = "ハッシュ値が一致しません。";
        } else {
            shortStop = true;
            Fail(&st, "＞受信失敗　ファイルを正常に受信できませんでした。\r\n　From : %s\r\n　File : %s\r\n", "[!]受信失敗-1",
                 "ファイルの終わりまで届きませんでした。");
        }
    }
    st.rep.done = st.received;
    // A room's download of content with a hash that stopped short (the
    // publisher stopped or left, the connection broke) waits to resume.
    if (shortStop && st.rep.offerId && std::strcmp(st.hash, "no hash") != 0 && st.received < st.size) {
        st.rep.paused = true;
        if (g_my.autoResume) st.rep.task = "中断（再開待ち）";
    }
    if (st.data) std::fclose(st.data);
    st.data = nullptr;
    PostTransferEnded(st.rep);
    // The entry goes before the socket is closed: once closed, its number may
    // belong to another connection at once.
    {
        Guard lk(FileListsLock());
        st.self->fpData = nullptr;
        DeleteFNodeFromTFID(job.tfid);  // closes what is still open
    }
    CloseWorkerSocket(job.sock);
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
    WorkerState st{};
    {
        Guard lk(FileListsLock());
        if (!LoadState(tfid, &st)) return -1;
    }
    st.rep.row = -1;
    Held held(kReadBlock);
    if (chunk < 1) chunk = 1;
    int result = 0;
    for (int at = 0; at < n && result == 0; at += chunk) {
        const int take = n - at < chunk ? n - at : chunk;
        if (Feed(job, &st, &held, bytes + at, take) != FEED_OK) result = 1;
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
        n->worker = true;
        if (n->haveKey) {
            job.haveKey = true;
            job.key = n->key;
        }
    }
    WorkerStarted();
    Run(job);
}

void OnFileConnected(plat::Socket sock, int error) {
    if (error != 0) {
        char text[256];
        int offerId = 0, tfid = -1;
        std::int32_t room = ROOM_NONE;
        std::uint32_t size = 0, held = 0;
        std::string name, peer, hash;
        bool known = false;
        {
            Guard lk(FileListsLock());
            if (FNode* n = RetNodeFromSock(sock)) {
                known = true;
                offerId = n->offerId;
                tfid = n->nTFIDa;
                room = n->nRIDa;
                size = n->dwFSize;
                name = n->cName;
                peer = n->cPeerName;
                hash = n->cHash;
                held = n->dwRSize;
            }
            // The entry goes before the socket is closed.
            DeleteFNodeFromSock(sock);
        }
        plat::CloseSocket(sock);
        if (!known) return;  // stopped meanwhile: nothing to tell
        if (error == plat::ERR_TIMEDOUT || error == plat::ERR_CONNREFUSED) {
            std::snprintf(text, sizeof text,
                          "ファイルの送信相手に接続できませんでした。\n\n相手がオフライン状態か、接続を拒否されました。\n\nエラー番号\t： %d",
                          error);
            ReportGated(text, "[Nomal]MSG_TCP_FILE FD_CONNECT 002");
        } else {
            ReportShort("[Nomal]MSG_TCP_FILE FD_CONNECT 002", error);
        }
        // A listed download waits again for its publisher.
        const bool paused = offerId && hash != "no hash";
        if (paused) PausedDownloadEnded(hash, true, held, -1);
        DownloadOfOfferEnded(offerId, tfid, XFER_FAILED, "公開した人のファイル用ポートに接続できませんでした。", paused);
        ReportDownloadRefused(tfid, offerId, room, name.c_str(), peer.c_str(), size,
                              "公開した人のファイル用ポートに接続できませんでした。");
        return;
    }
    RecvJob job{};
    job.sock = sock;
    char body[40];
    {
        Guard lk(FileListsLock());
        FNode* n = RetNodeFromSock(sock);
        if (!n || n->worker) {
            // Its transfer was stopped or removed meanwhile: the connection
            // has nothing to serve.
            if (!n) plat::CloseSocket(sock);
            return;
        }
        job.tfid = n->nTFIDa;
        if (n->haveKey) {
            job.haveKey = true;
            job.key = n->key;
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
        {
            Guard lk(FileListsLock());
            DeleteFNodeFromSock(sock);
        }
        plat::CloseSocket(sock);
    }
}
