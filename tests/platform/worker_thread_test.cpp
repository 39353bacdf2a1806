#include "platform/MainQueue.h"
#include "platform/Time.h"
#include "platform/WorkerThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

// A stop on the main thread must let the worker's hand-overs run, in order,
// before it returns: the teardown of a session updates controls that way.
TEST(ThreadSlot, StopDrainsHandOversInOrderAndLeavesNothingRunning) {
    platform::ThreadSlot slot;
    std::vector<int> seen;
    std::atomic<bool> started{false};
    slot.start([&] {
        started = true;
        while (!platform::WorkerThread::currentIsCancelled()) platform::pauseMs(1);
        for (int i = 0; i < 3; ++i) platform::postToMain([&seen, i] { seen.push_back(i); });
    });
    for (int i = 0; i < 30000 && !started; ++i) platform::pauseMs(1);
    ASSERT_TRUE(started.load());
    ASSERT_TRUE(slot.isRunning());
    slot.stop();
    EXPECT_FALSE(slot.isSet());
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2}));
    slot.stop();  // a stop with nothing held does nothing
}

TEST(ThreadSlot, StartStopsThePreviousWorkerFirst) {
    platform::ThreadSlot slot;
    std::atomic<int> running{0}, maxRunning{0};
    auto body = [&] {
        int now = ++running;
        if (now > maxRunning) maxRunning = now;
        while (!platform::WorkerThread::currentIsCancelled()) platform::pauseMs(1);
        --running;
    };
    slot.start(body);
    platform::pauseMs(5);
    slot.start(body);
    platform::pauseMs(5);
    slot.stop();
    EXPECT_EQ(maxRunning.load(), 1);
    EXPECT_EQ(running.load(), 0);
}
