// Timers and calls for the main thread, shared by both sides of the platform
// layer. See platform/mainthread.h.
#include "platform/mainthread.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace plat {
namespace mainthread {

namespace {

// `due` is an absolute time on the caller's `now` clock; `period` is at least 1 because StartTimer
// raises 0 to 1.
struct Timer {
    unsigned period;
    std::uint64_t due;
};

std::mutex g_mu;  // guards everything below
std::map<int, Timer> g_timers;
TimerFn g_tickFn = nullptr;
std::deque<std::function<void()>> g_calls;
// Holds the id of the thread that ran static initialisation; atomic because OnMainThread reads it
// from any thread while MarkMainThread may change it.
std::atomic<std::thread::id> g_mainThread{std::this_thread::get_id()};

}  // namespace

void StartTimer(int id, unsigned periodMs, std::uint64_t now) {
    // With a period of 0, TakeDueTimers would report the timer due on every call; 1 ms keeps it
    // moving forward.
    if (periodMs == 0) periodMs = 1;
    std::lock_guard<std::mutex> lk(g_mu);
    g_timers[id] = Timer{periodMs, now + periodMs};
}

bool StopTimer(int id) {
    std::lock_guard<std::mutex> lk(g_mu);
    return g_timers.erase(id) > 0;
}

bool TimerRunning(int id) {
    std::lock_guard<std::mutex> lk(g_mu);
    return g_timers.count(id) > 0;
}

int TimerWait(std::uint64_t now, int cap) {
    std::lock_guard<std::mutex> lk(g_mu);
    if (g_timers.empty()) return -1;
    std::uint64_t next = UINT64_MAX;
    for (auto& kv : g_timers) next = std::min(next, kv.second.due);
    // Example: with timers due at 1050 and 1200, now at 1000 and cap 500, the wait is 50; an
    // overdue timer gives 0.
    if (next <= now) return 0;
    return static_cast<int>(std::min<std::uint64_t>(next - now, static_cast<std::uint64_t>(cap)));
}

void TakeDueTimers(std::uint64_t now, std::vector<int>* due) {
    std::lock_guard<std::mutex> lk(g_mu);
    for (auto& kv : g_timers) {
        if (kv.second.due > now) continue;
        due->push_back(kv.first);
        kv.second.due += kv.second.period;
        // Example: period 100, due 1000, now 1350: due becomes 1100, which is still not after now,
        // so it jumps to 1450 and the missed ticks are dropped rather than delivered in a burst.
        if (kv.second.due <= now) kv.second.due = now + kv.second.period;
    }
}

void SetTickHandler(TimerFn fn) {
    std::lock_guard<std::mutex> lk(g_mu);
    g_tickFn = fn;
}

void Tick(int id) {
    TimerFn fn;
    {
        std::lock_guard<std::mutex> lk(g_mu);
        if (!g_timers.count(id)) return;  // stopped since the tick became due
        fn = g_tickFn;
    }
    // The handler runs outside the lock, so it may start or stop timers or queue calls without
    // deadlocking on g_mu.
    if (fn) fn(id);
}

void Queue(std::function<void()> fn) {
    if (!fn) return;
    std::lock_guard<std::mutex> lk(g_mu);
    g_calls.push_back(std::move(fn));
}

bool CallsWaiting() {
    std::lock_guard<std::mutex> lk(g_mu);
    return !g_calls.empty();
}

std::deque<std::function<void()>> TakeCalls() {
    std::deque<std::function<void()>> calls;
    std::lock_guard<std::mutex> lk(g_mu);
    // Swapping under the lock takes the whole queue at once; RunCalls then runs the calls
    // unlocked, so they may queue further calls.
    calls.swap(g_calls);
    return calls;
}

void RunCalls() {
    for (auto& fn : TakeCalls()) fn();
}

void PostAndWait(std::function<void()> fn, void (*post)(std::function<void()>)) {
    if (!fn) return;
    // On the main thread, waiting for the loop would mean waiting on itself, so fn runs directly.
    if (OnMainThread()) {
        fn();
        return;
    }
    struct Done {
        std::mutex mu;
        std::condition_variable cv;
        bool done = false;
    };
    // Shared so that the posted closure keeps the flag, mutex and condition variable alive
    // whichever of it and the waiter finishes last.
    auto d = std::make_shared<Done>();
    post([fn, d]() {
        fn();
        std::lock_guard<std::mutex> lk(d->mu);
        d->done = true;
        d->cv.notify_all();
    });
    std::unique_lock<std::mutex> lk(d->mu);
    // The predicate covers a call that finished before this wait began, and spurious wake-ups.
    d->cv.wait(lk, [&] { return d->done; });
}

void MarkMainThread() { g_mainThread = std::this_thread::get_id(); }

bool OnMainThread() { return std::this_thread::get_id() == g_mainThread; }

}  // namespace mainthread
}  // namespace plat
