// The progress tick: once a second the rows of the transfer window and the
// progress lines in the rooms' chat logs follow the transfers, and a transfer
// whose display reached 100 % is marked done (the engines wait for that).
#include "transfer/progress.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "base/frontend.h"
#include "base/global.h"
#include "transfer/filetext.h"
#include "transfer/transfers.h"
#include "transport/filenodes.h"

namespace {

struct RowUpdate {
    int row;
    std::string count, remaining, rate;
    int percent;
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
        for (FNode* n = g_fileHead; n; n = n->next) {
            if (n->dwFSize == 0 && n->dwRSize == 0) continue;
            const bool receiving = n->bRecv;
            const bool sending = n->bSend;
            if (!receiving && !sending) continue;
            const std::uint32_t done = receiving ? n->dwRSize : n->dwSSize;
            const int percent = n->dwFSize ? (int)((double)done / n->dwFSize * 100.0) : 0;
            const std::uint32_t moved = done >= n->dwLastSize ? done - n->dwLastSize : 0;
            if (!n->bDone && n->nItemNo != -1) {
                long rate = (long)(moved / 1024);
                rows.push_back({n->nItemNo,
                                " " + CommaNumber(done) + " / " + CommaNumber(n->dwFSize),
                                Remaining(done, n->dwFSize, moved), std::to_string(rate), percent});
                if (receiving) recvTotal += rate;
                else sendTotal += rate;
            }
            if (!n->bDone && n->nChatPos != 0 && n->nRIDa != ROOM_NONE && ChatSlotOfRoom(n->nRIDa))
                lines.push_back({n->nRIDa, n->nChatPos, ProgressBar(percent, moved)});
            n->dwLastSize = done;
            // Done once the display reached 100 %, whether or not a window
            // shows it: the engines wait for this.
            if (percent >= 100) n->bDone = true;
        }
    }
    if (!g_frontend) return;
    for (const RowUpdate& r : rows)
        g_frontend->TransferRowProgress(r.row, r.count.c_str(), r.percent, r.remaining.c_str(), r.rate.c_str());
    for (const LineUpdate& l : lines) g_frontend->RoomProgress(l.room, l.line, l.bar.c_str());
    g_frontend->TransferTotals(sendTotal, recvTotal);
}
