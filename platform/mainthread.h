// Timers and calls for the main thread: the bookkeeping every event loop of
// the platform layer needs, whatever the system underneath it. The POSIX loop
// keeps its timers here and runs the calls queued here; the Windows side keeps
// here which timers run (a tick still queued for a stopped timer is dropped)
// and the calls posted before its event window exists.
//
// Nothing here knows about sockets, windows or descriptors, and nothing here
// wakes a loop: whoever queues a call or starts a timer wakes its own loop
// afterwards. Every function may be called from any thread; each takes the
// module's own lock, never a lock of its caller, so callers may hold theirs.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "platform/platform.h"

namespace plat {
namespace mainthread {

// ---------------------------------------------------------------------------
// Timers
// ---------------------------------------------------------------------------

// Starts timer `id`, or restarts it with a new period; a period of 0 counts
// as 1 ms. It is first due `periodMs` after `now`. Called by StartTimer.
void StartTimer(int id, unsigned periodMs, std::uint64_t now);
// Stops timer `id`. Returns false when it was not running. Called by StopTimer.
bool StopTimer(int id);
// True while timer `id` runs.
bool TimerRunning(int id);

// For a loop that keeps time itself: how many milliseconds it may wait at
// `now` before the next timer is due, at most `cap`; -1 when no timer runs.
int TimerWait(std::uint64_t now, int cap);
// For a loop that keeps time itself: appends to `due` the timers due at
// `now`, in the order of their ids, and moves each on by its period (to a
// period after `now` when the loop has fallen more than a period behind).
void TakeDueTimers(std::uint64_t now, std::vector<int>* due);

// The function that receives ticks (SetTimerHandler).
void SetTickHandler(TimerFn fn);
// Delivers one tick of timer `id` to the handler, on the main thread; nothing
// happens when the timer was stopped since the tick became due.
void Tick(int id);

// ---------------------------------------------------------------------------
// Calls queued for the main thread
// ---------------------------------------------------------------------------

// Queues `fn` to run on the main thread, after everything queued before it.
void Queue(std::function<void()> fn);
// True when a call waits in the queue.
bool CallsWaiting();
// Takes every queued call, in order, leaving the queue empty.
std::deque<std::function<void()>> TakeCalls();
// Runs every call queued so far, in order, on the calling thread (the main
// thread); calls queued while they run wait for the next round.
void RunCalls();

// SendAndWait for a loop whose only way in from other threads is `post`
// (its PostToMain): runs `fn` at once on the main thread, else posts it and
// returns when it has run.
void PostAndWait(std::function<void()> fn, void (*post)(std::function<void()>));

// The main thread: the one that ran static initialisation, until a loop
// claims it (RunLoop calls MarkMainThread).
void MarkMainThread();
bool OnMainThread();

}  // namespace mainthread
}  // namespace plat
