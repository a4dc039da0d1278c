// The transfer and published-file lists.
#include "transfer/transfers.h"

#include <openssl/crypto.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "base/boundedcopy.h"
#include "base/frontend.h"
#include "base/reports.h"
#include "base/stopflag.h"
#include "common/sjis.h"
#include "platform/platform.h"
#include "transport/connections.h"

// Head of the transfer list, guarded by FileListsLock; each new entry is pushed at the front, so
// the newest transfer comes first.
FNode* g_fileHead = nullptr;
// Head of the published-file list, under the same lock, also filled at the front.
MyFileNode* g_myFileHead = nullptr;

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

// Live worker count, atomic because workers count themselves in and out without the lock;
// EndWorkers polls it.
std::atomic<int> g_workers{0};

// 0..32767 whatever RAND_MAX is.
std::int32_t Draw() { return std::rand() & 0x7FFF; }

// Both pointers are nulled after closing, so a second call on the same entry closes nothing twice.
void CloseFiles(FNode* n) {
    if (n->fpData) std::fclose(n->fpData);
    if (n->fpHash) std::fclose(n->fpHash);
    n->fpData = n->fpHash = nullptr;
}

// Unlinks `victim` and frees it (the lock is held). A bind step that never
// ran runs now, on the main thread.
void Unlink(FNode* victim) {
    // Walks by pointer-to-link, so the head and an inner entry are unlinked the same way; a
    // `victim` not in the list is neither unlinked nor freed.
    for (FNode** p = &g_fileHead; *p; p = &(*p)->next) {
        if (*p == victim) {
            *p = victim->next;
            CloseFiles(victim);
            // The step is moved out of the entry before it is deleted, so it runs once, later, on
            // the main thread.
            if (victim->atBind) plat::PostToMain(std::move(victim->atBind));
            // The session key is wiped before the memory is freed.
            OPENSSL_cleanse(&victim->key, sizeof victim->key);
            delete victim;
            return;
        }
    }
}

// The serial and session key of the chat connection `chatSock` into `n`.
void TakeChat(FNode* n, plat::Socket chatSock) {
    // A zero socket or an unknown connection leaves `chatSerial` 0 and `haveKey` false.
    CULNode* c = chatSock ? FindCUL(chatSock) : nullptr;
    if (!c) return;
    n->chatSerial = c->serial;
    // Without a key schedule on the connection only the serial is copied; `haveKey` stays false.
    if (c->hasSchedule) {
        n->key = c->schedule;
        n->haveKey = true;
    }
}

// Two file names compared as Windows compares them: letters without regard to
// case, a double-byte character (whose trail byte may be a letter) whole.
bool SameNameIgnoringCase(const char* a, const char* b) {
    for (;;) {
        unsigned char x = (unsigned char)*a, y = (unsigned char)*b;
        // When either string ends, they match only if both end here.
        if (!x || !y) return x == y;
        // Whether a pair is double-byte is judged from `a` alone; the pair must then match `b`
        // byte for byte, with no case folding of its trail byte.
        if (sjis::CharLen(a, 0, a[1] ? 2 : 1) == 2) {
            if (x != y || a[1] != b[1]) return false;
            a += 2;
            b += 2;
            continue;
        }
        // Single-byte characters are compared through tolower, so "A.TXT" matches "a.txt".
        if (std::tolower(x) != std::tolower(y)) return false;
        ++a;
        ++b;
    }
}

}  // namespace

// Recursive because list functions call one another under it, e.g. DeleteFNodeFromTFID holds it
// while RetNodeFromTFID takes it again.
std::recursive_mutex& FileListsLock() {
    static std::recursive_mutex lock;
    return lock;
}

// Redraws until no entry carries the ID; the caller's insert runs under the same recursive lock,
// so the ID is still free when the entry joins the list.
std::int32_t ResponseUniqueTFID() {
    Guard lk(FileListsLock());
    for (;;) {
        std::int32_t id = Draw();
        bool taken = false;
        for (FNode* n = g_fileHead; n; n = n->next)
            if (n->nTFIDa == id) taken = true;
        if (!taken) return id;
    }
}

std::int32_t InsertRecvFNode(const char* peerName, std::int32_t roomNo, std::int32_t peerRoomNo,
                             std::int32_t fileId, plat::Socket chatSock, int offerId) {
    // Allocated before the lock is taken; failure returns -1 with the list untouched.
    FNode* n = new (std::nothrow) FNode();
    if (!n) return -1;
    Guard lk(FileListsLock());
    n->nTFIDa = ResponseUniqueTFID();
    n->nFID = fileId;
    n->nRIDa = roomNo;
    n->nRIDb = peerRoomNo;
    CopyField(n->cPeerName, peerName, 31);
    TakeChat(n, chatSock);
    n->offerId = offerId;
    n->createdMs = plat::NowMs();
    // A receiving entry starts without a data file, size or hash; only names, IDs and the chat
    // connection are set.
    n->bRecv = true;
    // No transfer window row yet.
    n->nItemNo = -1;
    n->next = g_fileHead;
    g_fileHead = n;
    return n->nTFIDa;
}

std::int32_t InsertSendFNode(std::int32_t peerRoomNo, const char* peerName, std::int32_t roomNo,
                             std::int32_t fileId, std::int32_t peerTFID, const char* peerIp,
                             plat::Socket chatSock, SendInfo* out) {
    // Works from a copy of the record, so the file may be unpublished meanwhile without affecting
    // this entry.
    MyFileNode file;
    if (!RetMyFile(fileId, &file)) return -2;
    // Every request can fail the same way again: the reports are gated.
    FILE* f = plat::OpenFile(file.cPath, "rb");
    if (!f) {
        ReportGated("エラー：fopen()が失敗しました。", "エラー");
        return -3;
    }
    FNode* n = new (std::nothrow) FNode();
    if (!n) {
        std::fclose(f);
        ReportGated("エラー：RetFileNameSizeFromFIDが失敗しました。", "エラー");
        return -4;
    }
    Guard lk(FileListsLock());
    n->nTFIDa = ResponseUniqueTFID();
    n->nTFIDb = peerTFID;
    n->nRIDa = roomNo;
    n->nRIDb = peerRoomNo;
    n->nFID = fileId;
    CopyField(n->cIP, peerIp, 40);
    CopyField(n->cPeerName, peerName, 31);
    TakeChat(n, chatSock);
    n->createdMs = plat::NowMs();
    n->fpData = f;
    CopyField(n->cName, file.cName, 255);
    // A file published without a hash is described to the peer as "no hash".
    CopyField(n->cHash, file.cHash[0] ? file.cHash : "no hash", 64);
    n->dwFSize = file.dwFSize;
    n->bSend = true;
    n->nItemNo = -1;
    n->next = g_fileHead;
    g_fileHead = n;
    // `out` is filled from the entry while the lock is still held.
    if (out) {
        CopyField(out->cName, n->cName);
        CopyField(out->cHash, n->cHash);
        out->dwFSize = n->dwFSize;
        out->nTFIDa = n->nTFIDa;
        out->nTFIDb = n->nTFIDb;
    }
    return n->nTFIDa;
}

FNode* RetNodeFromTFID(std::int32_t tfid) {
    Guard lk(FileListsLock());
    for (FNode* n = g_fileHead; n; n = n->next)
        if (n->nTFIDa == tfid) return n;
    return nullptr;
}

FNode* RetNodeFromSock(plat::Socket sock) {
    Guard lk(FileListsLock());
    for (FNode* n = g_fileHead; n; n = n->next)
        if (n->SOCKET == sock && sock != 0) return n;
    return nullptr;
}

bool DeleteFNodeFromTFID(std::int32_t tfid) {
    Guard lk(FileListsLock());
    // The lock is held across the lookup and Unlink, so the entry cannot vanish in between.
    FNode* n = RetNodeFromTFID(tfid);
    if (!n) return false;
    Unlink(n);
    return true;
}

bool DeleteFNodeFromSock(plat::Socket sock) {
    Guard lk(FileListsLock());
    FNode* n = RetNodeFromSock(sock);
    if (!n) return false;
    Unlink(n);
    return true;
}

// Serials are compared, not sockets, so a socket number reused by a later connection does not
// match; a null `n` or an unknown socket gives false.
bool FNodeCameOn(const FNode* n, plat::Socket chatSock) {
    CULNode* c = chatSock ? FindCUL(chatSock) : nullptr;
    return n && c && n->chatSerial == c->serial;
}

void StopTransfersOfRoom(std::int32_t roomNo) {
    Guard lk(FileListsLock());
    FNode** p = &g_fileHead;
    while (*p) {
        FNode* n = *p;
        // After Unlink, `*p` already holds the next entry, so `p` is not advanced.
        if (n->nRIDa == roomNo && !n->worker) {
            // Nothing runs for it yet: nothing else would ever remove it.
            Unlink(n);
            continue;
        }
        // An entry a worker owns only has its flags cleared; the worker sees them and removes it.
        if (n->nRIDa == roomNo) {
            n->bSend = false;
            n->bRecv = false;
        }
        p = &n->next;
    }
}

int StopSendsOfFile(std::int32_t fileId) {
    Guard lk(FileListsLock());
    int stopped = 0;
    FNode** p = &g_fileHead;
    while (*p) {
        FNode* n = *p;
        // Unlink leaves `*p` on the next entry, so the loop continues without advancing.
        if (n->nFID == fileId && n->bSend && !n->worker) {
            Unlink(n);  // its "31" has not come: it would never start now
            continue;
        }
        if (n->nFID == fileId && n->bSend) {
            n->bSend = false;
            // Only sends with a worker reach here, so the count excludes the entries just removed.
            ++stopped;
        }
        p = &n->next;
    }
    return stopped;
}

bool StopDownload(std::int32_t tfid) {
    Guard lk(FileListsLock());
    FNode* n = RetNodeFromTFID(tfid);
    if (!n || !n->bRecv) return false;
    // No worker and no connection: nothing else would ever remove it.
    if (!n->worker && !n->SOCKET) {
        Unlink(n);  // the answer has not come: nothing runs for it
        return true;
    }
    // A worker or a bound connection exists; clearing the flag leaves removal to whoever owns the
    // entry.
    n->bRecv = false;
    return true;
}

int RemoveStaleFNodes(std::uint64_t now, std::uint64_t sendWaitMs) {
    Guard lk(FileListsLock());
    int removed = 0;
    FNode** p = &g_fileHead;
    while (*p) {
        FNode* n = *p;
        // Example: with `sendWaitMs` 60000, an entry created at 1000 with no connection is removed
        // from `now` 61000 on.
        const bool waitingSend = n->bSend && !n->worker && !n->SOCKET && now - n->createdMs >= sendWaitMs;
        // Also catches entries whose flags StopTransfersOfRoom cleared before any worker or
        // connection took them.
        const bool stoppedEarly = !n->bSend && !n->bRecv && !n->worker && !n->SOCKET;
        if (waitingSend || stoppedEarly) {
            Unlink(n);
            ++removed;
            continue;
        }
        p = &n->next;
    }
    return removed;
}

bool DownloadInProgress(const char* name, const char* hash, std::int32_t tfid) {
    Guard lk(FileListsLock());
    // A hash counts only when present, non-empty and not "no hash".
    const bool hashed = hash && std::strcmp(hash, "no hash") != 0 && *hash;
    for (FNode* n = g_fileHead; n; n = n->next) {
        // Skips the asking transfer itself, sending entries and downloads whose connection has not
        // come.
        if (n->nTFIDa == tfid || !n->bRecv || !n->SOCKET) continue;
        // Names are compared as Windows compares them: without regard to case.
        if (name && SameNameIgnoringCase(n->cName, name)) return true;
        if (hashed && std::strcmp(n->cHash, hash) == 0) return true;
    }
    return false;
}

void FreeAllFNodes() {
    // Unlink always finds the head, so each pass shortens the list and the loop ends.
    Guard lk(FileListsLock());
    while (g_fileHead) Unlink(g_fileHead);
}

int FNodeCount() {
    Guard lk(FileListsLock());
    int c = 0;
    for (FNode* n = g_fileHead; n; n = n->next) ++c;
    return c;
}

// ---------------------------------------------------------------------------

std::int32_t MyFileInsertFront(const char* name, const char* path, std::uint32_t size,
                               std::int32_t roomNo, const char* hash) {
    // Allocated before the lock; on failure the message is shown and nothing is inserted.
    MyFileNode* f = new (std::nothrow) MyFileNode();
    if (!f) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "エラー発生： MyFileINsertFront()にてメモリの確保に失敗しました。\r\nエラー番号 %ld",
                      plat::LastError());
        Msg(text, "ERROR", QMB_ICONWARNING);
        return -1;
    }
    Guard lk(FileListsLock());
    // IDs are drawn at random like transfer IDs and are unique only among this user's published
    // files.
    for (;;) {
        std::int32_t id = Draw();
        bool taken = false;
        for (MyFileNode* m = g_myFileHead; m; m = m->next)
            if (m->nMyFID == id) taken = true;
        if (!taken) {
            f->nMyFID = id;
            break;
        }
    }
    f->nRID = roomNo;
    CopyField(f->cName, name, 255);
    CopyField(f->cPath, path, 259);
    // A null hash is stored as empty, which InsertSendFNode later sends as "no hash".
    CopyField(f->cHash, hash ? hash : "", 64);
    f->dwFSize = size;
    f->next = g_myFileHead;
    g_myFileHead = f;
    return f->nMyFID;
}

bool DeleteMyFile(std::int32_t fileId) {
    Guard lk(FileListsLock());
    for (MyFileNode** p = &g_myFileHead; *p; p = &(*p)->next) {
        if ((*p)->nMyFID == fileId) {
            MyFileNode* dead = *p;
            *p = dead->next;
            delete dead;
            return true;
        }
    }
    return false;
}

bool RetMyFile(std::int32_t fileId, MyFileNode* out) {
    Guard lk(FileListsLock());
    for (MyFileNode* m = g_myFileHead; m; m = m->next) {
        if (m->nMyFID == fileId) {
            // A copy, so the caller may use the record after the lock is released.
            if (out) *out = *m;
            return true;
        }
    }
    return false;
}

bool RetFilePathFromFID(std::int32_t fileId, char* path, size_t size) {
    MyFileNode m;
    if (!RetMyFile(fileId, &m)) return false;
    CopyBounded(path, size, m.cPath);
    return true;
}

void DeleteMyFilesOfRoom(std::int32_t roomNo) {
    Guard lk(FileListsLock());
    MyFileNode** p = &g_myFileHead;
    while (*p) {
        // `p` advances only when nothing was deleted, since after a deletion `*p` already holds
        // the next node.
        if ((*p)->nRID == roomNo) {
            MyFileNode* dead = *p;
            *p = dead->next;
            delete dead;
        } else {
            p = &(*p)->next;
        }
    }
}

void FreeAllMyFiles() {
    Guard lk(FileListsLock());
    while (g_myFileHead) {
        // The next pointer is read before the node is freed.
        MyFileNode* next = g_myFileHead->next;
        delete g_myFileHead;
        g_myFileHead = next;
    }
}

int MyFileCount() {
    Guard lk(FileListsLock());
    int c = 0;
    for (MyFileNode* m = g_myFileHead; m; m = m->next) ++c;
    return c;
}

// ---------------------------------------------------------------------------

void WorkerStarted() { ++g_workers; }
void WorkerEnded() { --g_workers; }
int WorkersRunning() { return g_workers.load(); }

// Flags are cleared and the sockets of running workers shut down under the lock, so blocked calls
// return; the wait happens after the lock is released, so workers can take it to remove their
// entries.
void EndWorkers(unsigned ms) {
    {
        Guard lk(FileListsLock());
        for (FNode* n = g_fileHead; n; n = n->next) {
            n->bSend = n->bRecv = false;
            if (n->worker && n->SOCKET) plat::Shutdown(n->SOCKET, plat::SHUT_BOTH);
        }
    }
    // Example: `ms` 3000 polls at most about 150 times, 20 ms apart.
    std::uint64_t end = plat::NowMs() + ms;
    while (g_workers.load() > 0 && plat::NowMs() < end) plat::SleepMs(20);
}

// The lock is held only for each check, never while sleeping, so the tick that sets `bDone` is not
// kept waiting.
void WaitTransferDone(std::int32_t tfid, unsigned ms) {
    std::uint64_t until = plat::NowMs() + ms;
    for (;;) {
        bool done = false;
        {
            Guard lk(FileListsLock());
            FNode* f = RetNodeFromTFID(tfid);
            done = !f || f->bDone;
        }
        // Also returns once the program's stop flag is set or the deadline passes, done or not.
        if (done || g_stop || plat::NowMs() > until) return;
        // A finished transfer's final tick is asked for at once and runs on
        // the next turn of the main loop: looking every 5 ms, each end of a
        // transfer waits milliseconds for it, not up to a whole step.
        plat::SleepMs(5);
    }
}

void CloseWorkerSocket(plat::Socket s) {
    // Sending is shut first so the peer sees the end of data; then at most 64 reads of 512 bytes
    // (32768 bytes) are drained, stopping at the first read that returns 0 or less, before the
    // full shutdown and close.
    plat::Shutdown(s, plat::SHUT_SEND);
    char buf[512];
    for (int i = 0; i < 64 && plat::Recv(s, buf, sizeof buf) > 0; ++i) {
    }
    plat::Shutdown(s, plat::SHUT_BOTH);
    plat::CloseSocket(s);
}
