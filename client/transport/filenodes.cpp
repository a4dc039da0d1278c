// Receive states of accepted file connections.
#include "transport/filenodes.h"

#include <cstdio>
#include <new>

#include "base/frontend.h"
#include "transport/packet.h"

TempNode* g_tempNodeHead = nullptr;

TempNode* TempInsertFront(plat::Socket sock) {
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
    ResetRecvState(&node->recv);
    node->next = g_tempNodeHead;
    g_tempNodeHead = node;
    return node;
}

TempNode* FindTempNode(plat::Socket sock) {
    for (TempNode* n = g_tempNodeHead; n; n = n->next)
        if (n->sock == sock) return n;
    return nullptr;
}

bool DeleteTempListNode(plat::Socket sock) {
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
    while (g_tempNodeHead) {
        TempNode* next = g_tempNodeHead->next;
        delete g_tempNodeHead;
        g_tempNodeHead = next;
    }
}
