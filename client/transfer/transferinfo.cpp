// What the front-end's transfer events carry.
#include "transfer/transferinfo.h"

#include "transfer/filetext.h"

// The result starts with a space, then the done count, " / ", and the size, each passed through
// CommaNumber.
std::string TransferCount(std::uint32_t done, std::uint32_t size) {
    return " " + CommaNumber(done) + " / " + CommaNumber(size);
}

TransferInfo TransferInfoOf(const TransferReport& r, const std::string& count, const char* remaining,
                            const char* rate) {
    // The text fields point into `r`'s strings and `count`, so the result is valid only while both
    // live; callers keep `count` as a named local for this reason.
    TransferInfo i;
    i.tfid = r.tfid;
    i.row = r.row;
    i.sending = r.sending;
    i.room = r.room;
    i.offerId = r.offerId;
    i.fileName = r.fileName.c_str();
    i.peer = r.peer.c_str();
    i.done = r.done;
    i.from = r.from;
    i.size = r.size;
    // The percentage is truncated (1 of 3 gives 33), and a size of 0 gives 0 rather than a
    // division by zero.
    i.percent = r.size ? (int)((double)r.done / r.size * 100.0) : 0;
    i.count = count.c_str();
    i.remaining = remaining;
    i.rate = rate;
    i.task = r.task.c_str();
    i.outcome = r.outcome;
    i.savedAs = r.savedAs.c_str();
    i.reason = r.reason.c_str();
    return i;
}
