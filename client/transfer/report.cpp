// Posting what transfers report to the main thread.
#include "transfer/report.h"

#include <atomic>
#include <string>

#include "base/reports.h"
#include "platform/platform.h"
#include "rooms/roomlog.h"
#include "transfer/filetext.h"
#include "transfer/offertable.h"
#include "transfer/resume.h"
#include "transfer/transfers.h"

namespace {

// Rows handed out to transfers of this run. The counter is atomic because workers on several
// threads call PostTransferStarted, and the post-increment gives each call its own row, counting
// from 0. Entries shown from an earlier run's list take rows from 1000000 on instead.
std::atomic<int> g_nextRow{0};

}  // namespace

void PostNotice(std::int32_t roomNo, const char* text, int plainTail,
                std::function<void(long lineId)> onLine) {
    // Outside rooms nothing is posted, so `onLine` is never called either.
    if (roomNo == ROOM_NONE) return;
    // The text is copied before posting because callers often pass a stack buffer that is gone by
    // the time the main thread runs the lambda; null becomes an empty line.
    std::string t = text ? text : "";
    plat::PostToMain([roomNo, t, plainTail, onLine] {
        long id = LogNotice(roomNo, t.c_str(), LOG_COLOUR_FILE, plainTail);
        if (onLine) onLine(id);
    });
}

int PostTransferStarted(TransferReport* r) {
    r->row = g_nextRow++;
    // The lambda gets a copy, since the worker keeps changing `*r` while the post waits in the
    // queue.
    TransferReport copy = *r;
    plat::PostToMain([copy] {
        // The row shows 0 even when a download resumes; the first tick corrects it.
        const std::string count = TransferCount(0, copy.size);
        TransferInfo i = TransferInfoOf(copy, count);
        i.done = 0;
        i.percent = 0;
        if (g_frontend) g_frontend->TransferStarted(i);
    });
    return r->row;
}

void PostTransferTask(TransferReport* r, const char* task) {
    // The task is stored in the report, so the later ends and task changes of this transfer carry
    // it too.
    r->task = task ? task : "";
    TransferReport copy = *r;
    plat::PostToMain([copy] {
        const std::string count = TransferCount(copy.done, copy.size);
        if (g_frontend) g_frontend->TransferTask(TransferInfoOf(copy, count));
    });
}

void PostTransferEnded(const TransferReport& r) {
    TransferReport copy = r;
    plat::PostToMain([copy] {
        const std::string count = TransferCount(copy.done, copy.size);
        if (g_frontend) g_frontend->TransferEnded(TransferInfoOf(copy, count));
        // Only downloads tied to an offer touch the paused list and the offer table; sends and
        // offerless downloads stop at the front-end.
        if (!copy.sending && copy.offerId) {
            PausedDownloadEnded(copy.hash, copy.paused, copy.done, copy.row);
            DownloadOfOfferEnded(copy.offerId, copy.tfid, copy.outcome, copy.reason.c_str(), copy.paused);
        }
    });
}

void ReportDownloadRefused(int tfid, int offerId, std::int32_t room, const char* fileName,
                           const char* peer, std::uint32_t size, const char* reason) {
    TransferReport r;
    r.tfid = tfid;
    r.offerId = offerId;
    r.room = room;
    r.fileName = fileName ? fileName : "";
    r.peer = peer ? peer : "";
    r.size = size;
    r.task = "受信失敗";
    r.outcome = XFER_FAILED;
    r.reason = reason ? reason : "";
    const std::string count = TransferCount(0, size);
    // The front-end is called directly, not posted, so this must run on the main thread.
    if (g_frontend) g_frontend->TransferEnded(TransferInfoOf(r, count));
}

void PostBox(const char* text, const char* title, unsigned flags) {
    std::string x = text, t = title;
    (void)flags;
    plat::PostToMain([x, t] { ReportGated(x.c_str(), t.c_str()); });
}
