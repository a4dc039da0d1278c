// The progress tick: once a second the rows of the transfer window and the
// progress lines in the rooms' chat logs follow the transfers, and a transfer
// whose display reached 100 % is marked done (the engines wait for that). A
// transfer whose last byte moved asks for its final tick at once. The tick
// also removes what can no longer start: sending entries whose data request
// did not come, and accepted file connections that never sent one.
#include "transfer/progress.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "base/chatslots.h"
#include "base/frontend.h"
#include "platform/platform.h"
#include "transfer/fileconns.h"
#include "transfer/filetext.h"
#include "transfer/transferinfo.h"
#include "transfer/transfers.h"

namespace {

enum : std::uint64_t { kDataRequestWaitMs = 60000 };

struct RowUpdate {
    TransferReport rep;
    std::string count, remaining, rate;
};
struct LineUpdate {
    std::int32_t room;
    long line;
    std::string bar;
};

std::string Remaining(std::uint32_t done, std::uint32_t size, std::uint32_t moved) {
    if (moved == 0 || done >= size) return "-:--";
    std::uint32_t secs = (size - done) / moved;
    char b[24];
    std::snprintf(b, sizeof b, "%01u:%02u", secs / 60, secs % 60);
    return b;
}

// One entry's part of a tick (the lock is held).
void TickEntry(FNode* n, std::vector<RowUpdate>* rows, std::vector<LineUpdate>* lines, long* sendTotal,
               long* recvTotal) {
    if (n->dwFSize == 0 && n->dwRSize == 0) return;
    const bool receiving = n->bRecv;
    const bool sending = n->bSend;
    if (!receiving && !sending) return;
    const std::uint32_t done = receiving ? n->dwRSize.load() : n->dwSSize.load();
    const int percent = n->dwFSize ? (int)((double)done / n->dwFSize * 100.0) : 0;
    const std::uint32_t moved = done >= n->dwLastSize ? done - n->dwLastSize : 0;
    if (!n->bDone && n->nItemNo != -1) {
        long rate = (long)(moved / 1024);
        RowUpdate u;
        u.rep.tfid = n->nTFIDa;
        u.rep.row = n->nItemNo;
        u.rep.offerId = n->offerId;
        u.rep.sending = !receiving;
        u.rep.room = n->nRIDa;
        u.rep.fileName = n->cName;
        u.rep.peer = n->cPeerName;
        u.rep.done = done;
        u.rep.size = n->dwFSize;
        u.rep.task = receiving ? "受信中" : "送信中";
        u.count = TransferCount(done, n->dwFSize);
        u.remaining = Remaining(done, n->dwFSize, moved);
        u.rate = std::to_string(rate);
        rows->push_back(u);
        if (receiving) *recvTotal += rate;
        else *sendTotal += rate;
    }
    if (!n->bDone && n->nChatPos != 0 && n->nRIDa != ROOM_NONE && ChatSlotOfRoom(n->nRIDa))
        lines->push_back({n->nRIDa, n->nChatPos, ProgressBar(percent, moved)});
    n->dwLastSize = done;
    // Done once the display reached 100 %, whether or not a window
    // shows it: the engines wait for this.
    if (percent >= 100) n->bDone = true;
}

// Tells the front-end what a tick collected (the lock is released).
void Show(const std::vector<RowUpdate>& rows, const std::vector<LineUpdate>& lines) {
    if (!g_frontend) return;
    for (const RowUpdate& r : rows)
        g_frontend->TransferProgress(TransferInfoOf(r.rep, r.count, r.remaining.c_str(), r.rate.c_str()));
    for (const LineUpdate& l : lines) g_frontend->RoomProgress(l.room, l.line, l.bar.c_str());
}

}  // namespace

std::string ProgressBar(int percent, std::uint32_t moved) {
    if (percent >= 100) return "■■■■■■■■■■ 00000kB/s";
    if (percent < 0) percent = 0;
    std::string bar;
    for (int i = 0; i < 10; ++i) bar += i < percent / 10 ? "■" : "□";
    char rate[16];
    std::snprintf(rate, sizeof rate, " %05lukB/s", (unsigned long)(moved >> 10) % 100000UL);
    return bar + rate;
}

void ProgressTick() {
    std::vector<RowUpdate> rows;
    std::vector<LineUpdate> lines;
    long sendTotal = 0, recvTotal = 0;
    {
        std::lock_guard<std::recursive_mutex> lk(FileListsLock());
        for (FNode* n = g_fileHead; n; n = n->next) TickEntry(n, &rows, &lines, &sendTotal, &recvTotal);
    }
    const std::uint64_t now = plat::NowMs();
    RemoveStaleFNodes(now, kDataRequestWaitMs);
    CloseIdleFileConnections(now, kDataRequestWaitMs);
    Show(rows, lines);
    if (g_frontend) g_frontend->TransferTotals(sendTotal, recvTotal);
}

void RequestFinalTick(std::int32_t tfid) {
    plat::PostToMain([tfid] {
        std::vector<RowUpdate> rows;
        std::vector<LineUpdate> lines;
        long sendTotal = 0, recvTotal = 0;
        {
            std::lock_guard<std::recursive_mutex> lk(FileListsLock());
            FNode* n = RetNodeFromTFID(tfid);
            if (!n || n->bDone) return;
            const std::uint32_t done = n->bRecv ? n->dwRSize.load() : n->dwSSize.load();
            // Only a transfer whose every byte moved is finished by it.
            if (done < n->dwFSize) return;
            TickEntry(n, &rows, &lines, &sendTotal, &recvTotal);
        }
        Show(rows, lines);
    });
}
