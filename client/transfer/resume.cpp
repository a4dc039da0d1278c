// Downloads that finish themselves.
#include "transfer/resume.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/frontend.h"
#include "base/myrecord.h"
#include "base/reports.h"
#include "platform/platform.h"
#include "transfer/filetext.h"
#include "transfer/offertable.h"
#include "transfer/transfer_ui.h"
#include "transfer/transferinfo.h"

namespace {

// The paused entries, in the order they were listed. `Find` and `ResumeForOffer` hand out pointers
// into this vector, and those pointers are invalidated by any later push_back or erase.
std::vector<PausedDownload> g_paused;

std::string ListPath() { return std::string(g_my.cDataDir) + "\\paused.txt"; }

// One line per entry: trip, hash, size, held, attempts, publisher, file name,
// separated by tabs (none of them holds a tab: names are safe names).
void Save() {
    const std::string path = ListPath();
    // The list is written to a side file and moved over the old one, so a failed write leaves the
    // previous list in place.
    const std::string tmp = path + ".new";
    FILE* f = plat::OpenFile(tmp.c_str(), "wb");
    if (!f) return;
    bool ok = true;
    for (const PausedDownload& p : g_paused) {
        // The fprintf is evaluated before `ok`, so every line is still attempted after one fails;
        // any failure is remembered.
        ok = std::fprintf(f, "%s\t%s\t%lu\t%lu\t%d\t%s\t%s\n", p.trip.c_str(), p.hash.c_str(), (unsigned long)p.size,
                          (unsigned long)p.held, p.attempts, p.publisher.c_str(), p.fileName.c_str()) > 0 &&
             ok;
    }
    // fclose counts too, because buffered data may only fail to reach the disk when the file is
    // closed.
    ok = std::fclose(f) == 0 && ok;
    if (!ok || !plat::MoveFileOver(tmp.c_str(), path.c_str())) {
        plat::RemoveFile(tmp.c_str());
        TellStdout("paused.txt: the list of downloads to resume could not be written.");
    }
}

PausedDownload* Find(const std::string& hash) {
    for (PausedDownload& p : g_paused)
        if (p.hash == hash) return &p;
    return nullptr;
}

// Splits on every tab and keeps empty fields: "a\t\tb" gives {"a", "", "b"}, a trailing tab gives
// an empty last field, and an empty line gives one empty field.
std::vector<std::string> SplitTabs(const std::string& line) {
    std::vector<std::string> out;
    size_t at = 0;
    for (;;) {
        size_t tab = line.find('\t', at);
        out.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
        if (tab == std::string::npos) return out;
        at = tab + 1;
    }
}

// Shows entry `p` as its row: "中断（再開待ち）" with its percentage.
void ShowRow(PausedDownload* p) {
    if (!g_frontend) return;
    static int s_rows = 1000000;  // rows of entries from an earlier run: their own numbers
    // The row is taken only when a front-end exists; otherwise the entry keeps row -1.
    p->row = s_rows++;
    TransferReport r;
    r.row = p->row;
    r.fileName = p->fileName;
    r.peer = p->publisher;
    r.done = r.from = p->held;
    r.size = p->size;
    r.task = "中断（再開待ち）";
    const std::string count = TransferCount(p->held, p->size);
    // Started and then at once Ended, so the row shows as a finished, failed transfer with the
    // pause as its reason.
    g_frontend->TransferStarted(TransferInfoOf(r, count));
    r.outcome = XFER_FAILED;
    r.reason = "中断（再開待ち）";
    g_frontend->TransferEnded(TransferInfoOf(r, count));
}

}  // namespace

void LoadPausedDownloads() {
    g_paused.clear();
    FILE* f = plat::OpenFile(ListPath().c_str(), "rb");
    if (!f) return;
    char buf[1024];
    while (std::fgets(buf, sizeof buf, f)) {
        std::string line = buf;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        std::vector<std::string> fields = SplitTabs(line);
        // A line needs exactly seven fields, a valid hash and a trip of ten characters; anything
        // else is skipped silently.
        if (fields.size() != 7 || !IsHashText(fields[1].c_str()) || fields[0].size() != 10) continue;
        PausedDownload p;
        p.trip = fields[0];
        p.hash = fields[1];
        // A non-numeric size or held count parses as 0. A size of 0 is then dropped, and a held
        // count of 0 means a resume starts from the file's beginning.
        p.size = (std::uint32_t)std::strtoul(fields[2].c_str(), nullptr, 10);
        p.held = (std::uint32_t)std::strtoul(fields[3].c_str(), nullptr, 10);
        p.attempts = std::atoi(fields[4].c_str());
        p.publisher = fields[5].substr(0, 31);
        p.fileName = DownloadName(fields[6].c_str());
        // Entries with more held than their size are dropped, and so are repeated hashes, where
        // the first line wins.
        if (p.size == 0 || p.held > p.size || Find(p.hash)) continue;
        g_paused.push_back(p);
    }
    std::fclose(f);
    for (PausedDownload& p : g_paused) ShowRow(&p);
}

void PausedDownloadStarted(const std::string& trip, const std::string& publisher, const std::string& hash,
                           const std::string& fileName, std::uint32_t size, int row) {
    if (!IsHashText(hash.c_str()) || trip.size() != 10) return;
    // An existing entry (a resume) keeps its held bytes and attempts; a new entry starts at 0 held
    // and 0 attempts.
    PausedDownload* p = Find(hash);
    if (!p) {
        g_paused.push_back(PausedDownload());
        p = &g_paused.back();
        p->hash = hash;
    }
    p->trip = trip;
    p->publisher = publisher;
    p->fileName = fileName;
    p->size = size;
    // While running, the entry cannot be picked by `ResumeForOffer` or cleared by the user.
    p->running = true;
    p->row = row;
    // The list is saved at the start, so a crash or kill of either side still leaves the entry on
    // disk.
    Save();
}

void PausedDownloadEnded(const std::string& hash, bool paused, std::uint32_t held, int row) {
    PausedDownload* p = Find(hash);
    if (!p) return;
    if (!paused) {
        g_paused.erase(g_paused.begin() + (p - g_paused.data()));
        Save();
        return;
    }
    p->running = false;
    // Held going from 5000 to 8000 resets attempts to 0, while 5000 to 5000 keeps the count of
    // resumes already tried.
    if (held > p->held) p->attempts = 0;  // it moved on: the attempts start again
    p->held = held;
    p->row = row;
    Save();
}

const PausedDownload* ResumeForOffer(const std::string& trip, const std::string& fileName, std::uint32_t size) {
    if (!g_my.autoResume) return nullptr;
    for (PausedDownload& p : g_paused) {
        if (p.running || p.trip != trip || p.fileName != fileName || p.size != size) continue;
        // With kResumeAttempts 3, resumes are tried at attempts 0, 1 and 2; after that the entry
        // is skipped but stays listed until cleared.
        if (p.attempts >= kResumeAttempts) continue;
        // The attempt is counted before the request goes out, and `ResumeAttemptFailed` does not
        // undo it, so failed requests use up attempts too.
        ++p.attempts;
        p.running = true;
        Save();
        return &p;
    }
    return nullptr;
}

void ResumeAttemptFailed(const std::string& hash) {
    // Only `running` is cleared; held bytes and attempts stay as they were.
    if (PausedDownload* p = Find(hash)) {
        p->running = false;
        Save();
    }
}

bool ClearPausedDownload(int row) {
    for (size_t i = 0; i < g_paused.size(); ++i) {
        if (g_paused[i].row == row && !g_paused[i].running) {
            // The hash is copied first, because erase destroys the element it lives in.
            const std::string hash = g_paused[i].hash;
            g_paused.erase(g_paused.begin() + (long)i);
            Save();
            // An offer of this run that waited for it is stopped too.
            StopPausedOffers(hash);
            return true;
        }
    }
    return false;
}

bool ClearPausedTransfer(int row) {
    if (!ClearPausedDownload(row)) return false;
    if (g_frontend) {
        TransferInfo i = {};
        i.tfid = -1;
        i.row = row;
        // The row keeps its place but every text is made empty rather than left null; only the
        // task shows the stop.
        i.fileName = i.peer = i.count = i.remaining = i.rate = i.savedAs = i.reason = "";
        i.task = "[!]受信中止";
        g_frontend->TransferTask(i);
    }
    return true;
}

bool ClearPausedDownloadOfHash(const std::string& hash) {
    PausedDownload* p = Find(hash);
    // Unlike clearing by row, this does not stop any offers waiting for the entry.
    if (!p || p->running) return false;
    g_paused.erase(g_paused.begin() + (p - g_paused.data()));
    Save();
    return true;
}

// Callers get a copy, so they cannot change the list or hold pointers into it.
std::vector<PausedDownload> PausedDownloads() { return g_paused; }

// Nothing is saved, so the file on disk keeps the old entries.
void ForgetPausedDownloads() { g_paused.clear(); }
