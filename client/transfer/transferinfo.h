// A transfer as the engine keeps what it reports of it, and the one place
// that turns it into what the front-end's transfer events carry.
#pragma once

#include <cstdint>
#include <string>

#include "base/frontend.h"  // TransferInfo, TransferOutcome

struct TransferReport {
    int tfid = -1;
    int row = -1;
    bool sending = false;
    std::int32_t room = 0;
    int offerId = 0;
    std::string fileName, peer;
    std::uint32_t done = 0, size = 0;
    std::uint32_t from = 0;  // the resume offset it began at
    std::string task;
    TransferOutcome outcome = XFER_RUNNING;
    std::string savedAs, reason;
    std::string hash;     // receiving: the content's hash, or "no hash"
    bool paused = false;  // receiving: it stopped short and may resume by itself
};

// " done / size" with thousands separators.
std::string TransferCount(std::uint32_t done, std::uint32_t size);

// The event's view of `r` (its texts point into `r` and the other arguments,
// which must outlive it): the percentage from done and size, `count`, and the
// remaining time and rate of a progress tick ("" otherwise).
TransferInfo TransferInfoOf(const TransferReport& r, const std::string& count, const char* remaining = "",
                            const char* rate = "");
