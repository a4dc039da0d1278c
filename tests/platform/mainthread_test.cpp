// The timer and call bookkeeping both platform sides share, driven with
// explicit clock values. Timer ids here are far from the ones the programs
// and the loop tests use, and the times are near 0, so timers other tests
// left running (due at the real clock, far later) never take part.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/mainthread.h"

namespace {

namespace mt = plat::mainthread;

constexpr int kA = 70001;
constexpr int kB = 70002;

std::vector<int> g_ticks;
void Record(int id) { g_ticks.push_back(id); }

// The due timers among this file's ids, in the order they came.
std::vector<int> DueOfOurs(std::uint64_t now) {
    std::vector<int> due, ours;
    mt::TakeDueTimers(now, &due);
    for (int id : due)
        if (id == kA || id == kB) ours.push_back(id);
    return ours;
}

class MainThreadTimers : public ::testing::Test {
protected:
    void SetUp() override { g_ticks.clear(); }
    void TearDown() override {
        mt::StopTimer(kA);
        mt::StopTimer(kB);
    }
};

TEST_F(MainThreadTimers, DueInIdOrderAndMovedOnByTheirPeriod) {
    mt::StartTimer(kB, 10, 0);
    mt::StartTimer(kA, 25, 0);
    EXPECT_EQ(mt::TimerWait(0, 60000), 10);
    EXPECT_EQ(mt::TimerWait(0, 4), 4);  // never longer than the cap
    EXPECT_TRUE(DueOfOurs(9).empty());
    EXPECT_EQ(DueOfOurs(10), (std::vector<int>{kB}));
    EXPECT_EQ(mt::TimerWait(10, 60000), 10);  // kB next at 20
    EXPECT_EQ(DueOfOurs(25), (std::vector<int>{kA, kB}));
    EXPECT_EQ(mt::TimerWait(25, 60000), 5);   // kB at 30, kA at 50
    EXPECT_EQ(mt::TimerWait(40, 60000), 0);   // overdue
}

TEST_F(MainThreadTimers, ALoopFarBehindGetsOneTickAndAFreshPeriod) {
    mt::StartTimer(kA, 10, 0);
    EXPECT_EQ(DueOfOurs(1000), (std::vector<int>{kA}));
    EXPECT_TRUE(DueOfOurs(1009).empty());
    EXPECT_EQ(DueOfOurs(1010), (std::vector<int>{kA}));
}

TEST_F(MainThreadTimers, ZeroPeriodCountsAsOneAndRestartMovesTheDueTime) {
    mt::StartTimer(kA, 0, 0);
    EXPECT_EQ(mt::TimerWait(0, 60000), 1);
    mt::StartTimer(kA, 30, 5);  // restart: a new period from the new time
    EXPECT_TRUE(DueOfOurs(34).empty());
    EXPECT_EQ(DueOfOurs(35), (std::vector<int>{kA}));
}

TEST_F(MainThreadTimers, TickReachesTheHandlerOnlyWhileTheTimerRuns) {
    mt::SetTickHandler(Record);
    mt::StartTimer(kA, 10, 0);
    EXPECT_TRUE(mt::TimerRunning(kA));
    mt::Tick(kA);
    EXPECT_TRUE(mt::StopTimer(kA));
    EXPECT_FALSE(mt::StopTimer(kA));
    EXPECT_FALSE(mt::TimerRunning(kA));
    mt::Tick(kA);  // a tick that was already due when the timer stopped
    mt::SetTickHandler(nullptr);
    EXPECT_EQ(g_ticks, (std::vector<int>{kA}));
}

TEST(MainThreadCalls, QueuedCallsRunInOrderAndLaterOnesWaitForTheNextRound) {
    mt::RunCalls();  // nothing of earlier tests left behind
    std::vector<int> order;
    for (int i = 0; i < 3; ++i) mt::Queue([&order, i] { order.push_back(i); });
    mt::Queue([&order] {
        order.push_back(3);
        mt::Queue([&order] { order.push_back(4); });
    });
    mt::Queue(nullptr);  // an empty call is not queued
    EXPECT_TRUE(mt::CallsWaiting());
    mt::RunCalls();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_TRUE(mt::CallsWaiting());
    auto rest = mt::TakeCalls();
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_FALSE(mt::CallsWaiting());
    rest.front()();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

// A stand-in for a loop's PostToMain: keeps the call for the test to run.
std::mutex g_postMu;
std::condition_variable g_postCv;
std::vector<std::function<void()>> g_posted;
void Keep(std::function<void()> fn) {
    std::lock_guard<std::mutex> lk(g_postMu);
    g_posted.push_back(std::move(fn));
    g_postCv.notify_all();
}

TEST(MainThreadCalls, PostAndWaitRunsAtOnceOnTheMainThreadElseWaitsForTheRun) {
    g_posted.clear();
    int direct = 0;
    mt::PostAndWait([&] { direct = 1; }, Keep);
    EXPECT_EQ(direct, 1);
    EXPECT_TRUE(g_posted.empty());

    // From another thread the call is posted, and PostAndWait returns only
    // after the main thread has run it.
    int value = 0;
    std::atomic<bool> returned{false};
    std::thread other([&] {
        mt::PostAndWait([&] { value = 7; }, Keep);
        returned = true;
    });
    std::function<void()> posted;
    {
        std::unique_lock<std::mutex> lk(g_postMu);
        bool got = g_postCv.wait_for(lk, std::chrono::seconds(10), [] { return !g_posted.empty(); });
        if (got) posted = g_posted.front();
    }
    ASSERT_TRUE(posted != nullptr) << "nothing was posted";
    EXPECT_FALSE(returned.load());
    EXPECT_EQ(value, 0);
    posted();
    other.join();
    EXPECT_EQ(value, 7);
    EXPECT_TRUE(returned.load());
    g_posted.clear();
}

}  // namespace
