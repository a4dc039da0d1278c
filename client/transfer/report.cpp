// Posting what transfers report to the main thread.
#include "transfer/report.h"

#include <atomic>
#include <string>

#include "base/frontend.h"
#include "platform/platform.h"
#include "rooms/roomlog.h"
#include "transfer/transfers.h"

namespace {
std::atomic<int> g_nextRow{0};
}

void PostNotice(std::int32_t roomNo, const char* text, int plainTail,
                std::function<void(long lineId)> onLine) {
    if (roomNo == ROOM_NONE) return;
    std::string t = text ? text : "";
    plat::PostToMain([roomNo, t, plainTail, onLine] {
        long id = LogNotice(roomNo, t.c_str(), LOG_COLOUR_FILE, plainTail);
        if (onLine) onLine(id);
    });
}

int AddTransferRow(const char* count, const char* fileName, const char* peer, const char* task) {
    int row = g_nextRow++;
    std::string c = count, f = fileName, p = peer, t = task;
    plat::PostToMain([row, c, f, p, t] {
        if (g_frontend) g_frontend->TransferRowAdded(row, c.c_str(), f.c_str(), p.c_str(), t.c_str());
    });
    return row;
}

void PostRowTask(int row, const char* task) {
    if (row < 0) return;
    std::string t = task;
    plat::PostToMain([row, t] {
        if (g_frontend) g_frontend->TransferRowTask(row, t.c_str());
    });
}

void PostRowFinished(int row) {
    if (row < 0) return;
    plat::PostToMain([row] {
        if (g_frontend) g_frontend->TransferRowFinished(row);
    });
}

void PostBox(const char* text, const char* title, unsigned flags) {
    std::string x = text, t = title;
    plat::PostToMain([x, t, flags] { Msg(x.c_str(), t.c_str(), flags); });
}
