// Receive states of accepted file connections.
#include "transport/filenodes.h"

#include <cstdio>
#include <new>

#include "base/frontend.h"
#include "base/global.h"
#include "transport/packet.h"

TempNode* g_tempNodeHead = nullptr;

// A function-local static, so the mutex exists on first use from any thread. Its construction is
// thread-safe in C++11 and later.
std::recursive_mutex& FileListsLock() {
    static std::recursive_mutex lock;
    return lock;
}

TempNode* TempInsertFront(plat::Socket sock, const char* ip) {
    // The node is allocated and filled outside the lock. The lock is taken only to link it in, so
    // other threads never see a half-filled node.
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
    ResetRecvState(&node->recv);
    std::lock_guard<std::recursive_mutex> lk(FileListsLock());
    node->next = g_tempNodeHead;
    g_tempNodeHead = node;
    return node;
}

TempNode* FindTempNode(plat::Socket sock) {
    std::lock_guard<std::recursive_mutex> lk(FileListsLock());
    for (TempNode* n = g_tempNodeHead; n; n = n->next)
        if (n->sock == sock) return n;
    return nullptr;
}

bool DeleteTempListNode(plat::Socket sock) {
    std::lock_guard<std::recursive_mutex> lk(FileListsLock());
    // Removes only the first match from the head, which is the newest entry of `sock`. An older
    // entry with the same socket stays in the list.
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

void FreeAllTempNodes() {
    std::lock_guard<std::recursive_mutex> lk(FileListsLock());
    while (g_tempNodeHead) {
        TempNode* next = g_tempNodeHead->next;
        delete g_tempNodeHead;
        g_tempNodeHead = next;
    }
}
