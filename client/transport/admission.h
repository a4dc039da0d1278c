// Accepted chat connections that have not finished the key and name exchange:
// how long they may stay so and how many one address may hold. A peer that
// opens connections and never speaks would otherwise keep sockets and
// connection entries for as long as it likes.
#pragma once

#include <cstdint>

struct CULNode;

enum {
    kMaxUnfinishedPerAddress = 50,
    kUnfinishedTimeoutMs = 30000,
};

// The time an accepted connection has to finish; `ms` 0 restores the default.
// Start-up sets it (tests shorten it).
void SetUnfinishedTimeoutMs(unsigned ms);
unsigned UnfinishedTimeoutMs();

// Accepted connections from `ip` that are still unfinished.
int UnfinishedFrom(const char* ip);

// On accept: false when `ip` already holds kMaxUnfinishedPerAddress
// unfinished connections; the caller then closes the new one at once,
// without a message.
bool AdmitFrom(const char* ip);

// Starts the clock of an accepted connection's entry and makes sure the
// sweep runs.
void MarkUnfinished(CULNode* node);

// Closes, silently, every unfinished connection older than the timeout;
// stops its timer when none is left. Runs on TIMER_UNFINISHED.
void SweepUnfinished(std::uint64_t nowMs);
// The action of TIMER_UNFINISHED: SweepUnfinished at the present time.
void SweepTick();
