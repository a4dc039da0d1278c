// How transfers tell the user what happens, from any thread: lines in a
// room's chat log, the transfer's start, task and end (the transfer window's
// row, the offer it fetches, the console's list), and message boxes. Workers
// never call the front-end themselves; these post the call to the main thread
// (in order), where the front-end runs.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/frontend.h"  // TransferOutcome
#include "transfer/transferinfo.h"  // TransferReport

// A notice of kind `plainTail` in room `roomNo` (nothing outside rooms).
// `onLine`, when given, gets the line's id on the main thread (-1 when the
// room has no window).
void PostNotice(std::int32_t roomNo, const char* text, int plainTail,
                std::function<void(long lineId)> onLine = nullptr);

// The transfer started: gives it its row (the returned number, also stored in
// `r.row`) and posts TransferStarted with the count " 0 / size".
int PostTransferStarted(TransferReport* r);
// Its task changed to `task` while it runs.
void PostTransferTask(TransferReport* r, const char* task);
// It ended with `outcome` (`r.task` the row's last task, `r.savedAs` and
// `r.reason` as they apply): TransferEnded, and the offer it fetched learns
// how it went.
void PostTransferEnded(const TransferReport& r);

// A download that ended before it had a row (refused, no file, no
// connection): TransferEnded with row -1 and `reason` (main thread).
void ReportDownloadRefused(int tfid, int offerId, std::int32_t room, const char* fileName,
                           const char* peer, std::uint32_t size, const char* reason);

// A message box, shown on the main thread (the worker does not wait). Gated
// like every report: repeats within a short time go to standard output.
void PostBox(const char* text, const char* title, unsigned flags);
