// Accepted chat connections that have not finished the key and name exchange.
#include "transport/admission.h"

#include <cstring>

#include "platform/platform.h"
#include "transport/connections.h"
#include "transport/timers.h"

namespace {

// The timeout in milliseconds; SetUnfinishedTimeoutMs replaces it.
unsigned g_timeoutMs = kUnfinishedTimeoutMs;
// Whether TIMER_UNFINISHED is running.
bool g_sweeping = false;

// A quarter of the timeout, clamped to 50..1000: 30000 gives 1000, 120 gives 50.
unsigned SweepPeriodMs() {
    unsigned p = g_timeoutMs / 4;
    if (p > 1000) p = 1000;
    if (p < 50) p = 50;
    return p;
}

void StopSweep() {
    if (!g_sweeping) return;
    plat::StopTimer(TIMER_UNFINISHED);
    g_sweeping = false;
}

}  // namespace

void SweepTick() { SweepUnfinished(plat::NowMs()); }

void SetUnfinishedTimeoutMs(unsigned ms) {
    // A running sweep is restarted so its period follows the new timeout.
    g_timeoutMs = ms ? ms : (unsigned)kUnfinishedTimeoutMs;
    if (g_sweeping) {
        plat::StopTimer(TIMER_UNFINISHED);
        plat::StartTimer(TIMER_UNFINISHED, SweepPeriodMs());
    }
}

unsigned UnfinishedTimeoutMs() { return g_timeoutMs; }

int UnfinishedFrom(const char* ip) {
    int count = 0;
    for (const CULNode* n = g_culHead; n; n = n->next)
        if (n->unfinishedSince != 0 && std::strcmp(n->ip, ip) == 0) ++count;
    return count;
}

bool AdmitFrom(const char* ip) { return UnfinishedFrom(ip) < kMaxUnfinishedPerAddress; }

void MarkUnfinished(CULNode* node) {
    if (!node) return;
    node->unfinishedSince = plat::NowMs();
    // Zero means finished, so a clock reading of 0 is stored as 1.
    if (node->unfinishedSince == 0) node->unfinishedSince = 1;
    if (g_sweeping) return;
    // If starting the timer fails, `g_sweeping` stays false and the next mark tries again.
    g_sweeping = plat::StartTimer(TIMER_UNFINISHED, SweepPeriodMs());
}

void SweepUnfinished(std::uint64_t nowMs) {
    bool left = false;
    // Closing deletes an entry, so start again from the head after each one.
    for (bool again = true; again;) {
        again = false;
        left = false;
        for (CULNode* n = g_culHead; n; n = n->next) {
            if (n->unfinishedSince == 0) continue;
            if (nowMs - n->unfinishedSince < g_timeoutMs) {
                left = true;
                continue;
            }
            const plat::Socket s = n->sock;
            char label[64];
            // The entry is deleted before its socket is closed; the scan restarts because the node
            // it stood on is freed.
            DeleteCULNodeFromSock(s, label, sizeof label);
            plat::CloseSocket(s);
            again = true;
            break;
        }
    }
    // `left` reflects only the last, complete pass, which closed nothing.
    if (!left) StopSweep();
}
