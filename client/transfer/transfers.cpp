// The transfer and published-file lists.
#include "transfer/transfers.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "base/frontend.h"
#include "base/global.h"
#include "transport/filenodes.h"

FNode* g_fileHead = nullptr;
MyFileNode* g_myFileHead = nullptr;

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

std::atomic<int> g_workers{0};

// 0..32767 whatever RAND_MAX is.
std::int32_t Draw() { return std::rand() & 0x7FFF; }

void CloseFiles(FNode* n) {
    if (n->fpData) std::fclose(n->fpData);
    if (n->fpHash) std::fclose(n->fpHash);
    n->fpData = n->fpHash = nullptr;
}

// Unlinks `victim` and frees it (the lock is held).
void Unlink(FNode* victim) {
    for (FNode** p = &g_fileHead; *p; p = &(*p)->next) {
        if (*p == victim) {
            *p = victim->next;
            CloseFiles(victim);
            delete victim;
            return;
        }
    }
}

}  // namespace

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
                             std::int32_t fileId, plat::Socket chatSock) {
    FNode* n = new (std::nothrow) FNode();
    if (!n) return -1;
    Guard lk(FileListsLock());
    n->nTFIDa = ResponseUniqueTFID();
    n->nFID = fileId;
    n->nRIDa = roomNo;
    n->nRIDb = peerRoomNo;
    CopyField(n->cPeerName, peerName, 31);
    n->chatSock = chatSock;
    n->bRecv = true;
    n->nItemNo = -1;
    n->next = g_fileHead;
    g_fileHead = n;
    return n->nTFIDa;
}

std::int32_t InsertSendFNode(std::int32_t peerRoomNo, const char* peerName, std::int32_t roomNo,
                             std::int32_t fileId, std::int32_t peerTFID, const char* peerIp,
                             plat::Socket chatSock, SendInfo* out) {
    MyFileNode file;
    if (!RetMyFile(fileId, &file)) return -2;
    FILE* f = plat::OpenFile(file.cPath, "rb");
    if (!f) {
        Msg("エラー：fopen()が失敗しました。", "エラー");
        return -3;
    }
    FNode* n = new (std::nothrow) FNode();
    if (!n) {
        std::fclose(f);
        Msg("エラー：RetFileNameSizeFromFIDが失敗しました。", "エラー");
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
    n->chatSock = chatSock;
    n->fpData = f;
    CopyField(n->cName, file.cName, 255);
    CopyField(n->cHash, file.cHash[0] ? file.cHash : "no hash", 64);
    n->dwFSize = file.dwFSize;
    n->bSend = true;
    n->nItemNo = -1;
    n->next = g_fileHead;
    g_fileHead = n;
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

void StopTransfersOfRoom(std::int32_t roomNo) {
    Guard lk(FileListsLock());
    for (FNode* n = g_fileHead; n; n = n->next) {
        if (n->nRIDa != roomNo) continue;
        n->bSend = false;
        n->bRecv = false;
    }
}

int StopSendsOfFile(std::int32_t fileId) {
    Guard lk(FileListsLock());
    int stopped = 0;
    for (FNode* n = g_fileHead; n; n = n->next) {
        if (n->nFID != fileId || !n->bSend) continue;
        n->bSend = false;
        ++stopped;
    }
    return stopped;
}

bool StopFirstDownloadOfFile(std::int32_t fileId) {
    Guard lk(FileListsLock());
    for (FNode* n = g_fileHead; n; n = n->next) {
        if (n->nFID == fileId && n->bRecv) {
            n->bRecv = false;
            return true;
        }
    }
    return false;
}

void FreeAllFNodes() {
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

void EndWorkers(unsigned ms) {
    {
        Guard lk(FileListsLock());
        for (FNode* n = g_fileHead; n; n = n->next) {
            n->bSend = n->bRecv = false;
            if (n->worker && n->SOCKET) plat::Shutdown(n->SOCKET, plat::SHUT_BOTH);
        }
    }
    std::uint64_t end = plat::NowMs() + ms;
    while (g_workers.load() > 0 && plat::NowMs() < end) plat::SleepMs(20);
}

void WaitTransferDone(std::int32_t tfid, unsigned ms) {
    std::uint64_t until = plat::NowMs() + ms;
    for (;;) {
        bool done = false;
        {
            Guard lk(FileListsLock());
            FNode* f = RetNodeFromTFID(tfid);
            done = !f || f->bDone;
        }
        if (done || g_stop || plat::NowMs() > until) return;
        plat::SleepMs(100);
    }
}

void CloseWorkerSocket(plat::Socket s) {
    plat::Shutdown(s, plat::SHUT_SEND);
    char buf[512];
    for (int i = 0; i < 64 && plat::Recv(s, buf, sizeof buf) > 0; ++i) {
    }
    plat::Shutdown(s, plat::SHUT_BOTH);
    plat::CloseSocket(s);
}
