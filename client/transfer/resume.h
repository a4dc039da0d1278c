// Downloads that finish themselves: a download of a room's offer with a hash
// that stops short (the publisher left, the connection broke, either side
// stopped running) waits as "中断（再開待ち）". When the same publisher (same
// trip) offers a file of the same name and size again, in any room the user
// is in, it is requested by itself; the answer's hash must be the same
// content, and the download resumes from the incomplete file's size. The
// list survives restarts in the data directory ("paused.txt", private,
// replaced in one step). Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct PausedDownload {
    std::string trip, publisher, hash, fileName;
    std::uint32_t size = 0;
    std::uint32_t held = 0;  // bytes held when it paused
    int attempts = 0;        // resumes tried since the last progress
    bool running = false;    // a download of it runs now
    int row = -1;            // its row of the transfer window
};

enum { kResumeAttempts = 3 };  // resumes without progress before it is given up

// Reads the list left by the last run (start-up) and shows each entry as a
// row "中断（再開待ち）" of the transfer window.
void LoadPausedDownloads();
// A download of `hash` from `trip` started (its answer came): it is listed, so
// that a crash or a kill of either side leaves it resumable. No hash: nothing.
void PausedDownloadStarted(const std::string& trip, const std::string& publisher, const std::string& hash,
                           const std::string& fileName, std::uint32_t size, int row);
// That download ended: `paused` when it stopped short and may resume (else
// it is done, broken or stopped by the user, and leaves the list); `held` the
// bytes it holds.
void PausedDownloadEnded(const std::string& hash, bool paused, std::uint32_t held, int row);
// The entry a new offer resumes: same trip, name and size, not running, with
// attempts left, and resuming on. Marks it running and counts the attempt;
// nullptr when none.
const PausedDownload* ResumeForOffer(const std::string& trip, const std::string& fileName, std::uint32_t size);
// A resumed request whose answer named other content, or could not start:
// the entry waits again.
void ResumeAttemptFailed(const std::string& hash);
// The user clears a paused entry (its row, or its hash): it leaves the list;
// the incomplete file stays. False when there is none.
bool ClearPausedDownload(int row);
bool ClearPausedDownloadOfHash(const std::string& hash);
// What is listed now (the console's /transfers).
std::vector<PausedDownload> PausedDownloads();
// Empties the list in memory (tests; the file stays).
void ForgetPausedDownloads();
