// The request sender on its own: each channel's requests in the order handed
// over, held while the channel is in its handshake, a channel that cannot
// send holds no other, and a session's end drops what waits and ends what
// runs.
#include "platform/Time.h"
#include "platform/WorkerThread.h"
#include "session/request_sender.h"
#include "support/log_capture.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using testsupport::pollUntil;

// What the requests did, in the order they did it.
class Trace {
public:
    void add(const std::string& s) {
        std::lock_guard<std::mutex> g(m_mutex);
        m_done.push_back(s);
    }
    std::vector<std::string> done() const {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_done;
    }
    size_t count(char channel) const {
        size_t n = 0;
        for (const std::string& s : done()) n += s[0] == channel;
        return n;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_done;
};

// Runs until the sender thread running it is cancelled or `release` is set;
// 10 s at most.
void holdUntil(const std::atomic<bool>& release) {
    for (int i = 0; i < 1000 && !release && !platform::WorkerThread::currentIsCancelled(); ++i) platform::pauseMs(10);
}

// Every channel out of its handshake.
void releaseAll(session::RequestSender& sender) {
    for (int ch = 0; ch < kChannels; ++ch) sender.release(ch);
}

TEST(RequestSender, EachChannelInItsOrderAndAStuckOneHoldsNoOther) {
    session::RequestSender sender;
    std::atomic<bool> release{false};
    std::atomic<int> waiting{0};
    // Channel 2 waits for room before each request, as a recorder that reads nothing makes it.
    sender.open([&](int ch) {
        if (ch != 2) return;
        ++waiting;
        holdUntil(release);
    });
    releaseAll(sender);
    Trace t;
    sender.post(0, [&] {
        t.add("0 stuck");
        holdUntil(release);
        t.add("0 freed");
    });
    sender.post(0, [&] { t.add("0 after"); });
    sender.post(2, [&] { t.add("2 waited"); });
    for (int i = 0; i < 5; ++i) sender.post(1, [&t, i] { t.add("1 " + std::to_string(i)); });

    ASSERT_TRUE(pollUntil([&] { return t.count('1') == 5; }, 30000)) << "channel 1 waited for channel 0";
    ASSERT_TRUE(pollUntil([&] { return waiting == 1 && t.count('0') == 1; }, 30000));
    platform::pauseMs(50);  // what would follow the stuck request too soon has time to show
    EXPECT_EQ(t.count('0'), 1u);
    EXPECT_EQ(t.count('2'), 0u);
    EXPECT_FALSE(sender.idle());

    release = true;
    ASSERT_TRUE(pollUntil([&] { return sender.idle(); }, 30000));
    std::vector<std::string> byChannel[3];
    for (const std::string& s : t.done()) byChannel[s[0] - '0'].push_back(s);
    EXPECT_EQ(byChannel[0], (std::vector<std::string>{"0 stuck", "0 freed", "0 after"}));
    EXPECT_EQ(byChannel[1], (std::vector<std::string>{"1 0", "1 1", "1 2", "1 3", "1 4"}));
    EXPECT_EQ(byChannel[2], (std::vector<std::string>{"2 waited"}));
    sender.close();
}

TEST(RequestSender, SessionEndDropsWhatWaitsEndsWhatRunsAndClosedRunsOnTheCaller) {
    testsupport::LogCapture log;
    session::RequestSender sender;
    sender.open();
    releaseAll(sender);
    std::atomic<bool> never{false}, started{false}, endedByCancel{false};
    std::atomic<int> laterRan{0};
    sender.post(3, [&] {
        started = true;
        holdUntil(never);
        endedByCancel = platform::WorkerThread::currentIsCancelled();
    });
    for (int i = 0; i < 3; ++i) sender.post(3, [&] { ++laterRan; });
    ASSERT_TRUE(pollUntil([&] { return started.load(); }, 30000));

    // The request in flight would hold 10 s, those behind it 3 more runs:
    // the close ends it by its cancel instead of waiting for it.
    sender.close();
    EXPECT_TRUE(endedByCancel);
    EXPECT_EQ(laterRan, 0);
    EXPECT_GE(log.find("[ ch:3 ] 3 requests dropped at the session's end"), 0);
    EXPECT_TRUE(sender.idle());

    // No session: at once, on the asking thread.
    const std::thread::id caller = std::this_thread::get_id();
    std::thread::id ranOn;
    sender.post(3, [&] { ranOn = std::this_thread::get_id(); });
    EXPECT_EQ(ranOn, caller);
    sender.post(99, [&] { ranOn = caller; });  // no such channel: at once too

    // The next session queues again, on a thread of the channel.
    const uint64_t before = sender.session();
    sender.open();
    EXPECT_EQ(sender.session(), before + 1);
    releaseAll(sender);
    ranOn = caller;
    sender.post(3, [&] { ranOn = std::this_thread::get_id(); });
    ASSERT_TRUE(pollUntil([&] { return sender.idle(); }, 30000));
    EXPECT_NE(ranOn, caller);
}

TEST(RequestSender, AChannelInItsHandshakeHoldsItsRequestsUntilReleased) {
    testsupport::LogCapture log;
    session::RequestSender sender;
    Trace t;
    sender.open();
    sender.post(1, [&] { t.add("1 a"); });
    sender.post(1, [&] { t.add("1 b"); });
    sender.post(2, [&] { t.add("2 a"); });
    sender.release(2);
    ASSERT_TRUE(pollUntil([&] { return t.count('2') == 1; }, 30000)) << "channel 2 waited for channel 1's handshake";
    platform::pauseMs(50);  // a request that went too soon has time to show
    EXPECT_EQ(t.count('1'), 0u);
    EXPECT_FALSE(sender.idle());

    // The release wakes the channel's thread; what comes later follows.
    sender.release(1);
    sender.post(1, [&] { t.add("1 c"); });
    ASSERT_TRUE(pollUntil([&] { return sender.idle(); }, 30000));
    EXPECT_EQ(t.done(), (std::vector<std::string>{"2 a", "1 a", "1 b", "1 c"}));
    EXPECT_GE(log.find("[ ch:1 ] handshake over, 2 held requests released"), 0);

    // A session ending while a channel is in its handshake drops what it holds.
    sender.open();
    sender.post(4, [&] { t.add("4 a"); });
    sender.post(4, [&] { t.add("4 b"); });
    sender.close();
    EXPECT_EQ(t.count('4'), 0u);
    EXPECT_GE(log.find("[ ch:4 ] 2 requests dropped at the session's end"), 0);

    // A new session holds again the channels an earlier one released.
    sender.open();
    sender.post(1, [&] { t.add("1 d"); });
    platform::pauseMs(50);
    EXPECT_EQ(t.count('1'), 3u);
    sender.release(1);
    ASSERT_TRUE(pollUntil([&] { return sender.idle(); }, 30000));
    EXPECT_EQ(t.count('1'), 4u);
    sender.close();
}

TEST(RequestSender, ARequestAskedForWhileTheSessionClosesIsDroppedNotRunOnTheAskingThread) {
    testsupport::LogCapture log;
    session::RequestSender sender;
    sender.open();
    releaseAll(sender);
    // The close is held where the session's connections close (still open
    // until then), while this thread asks for requests.
    std::atomic<bool> closing{false}, asked{false};
    std::thread closer([&] {
        sender.close([&] {
            closing = true;
            (void)pollUntil([&] { return asked.load(); }, 30000);
        });
    });
    EXPECT_TRUE(pollUntil([&] { return closing.load(); }, 30000));  // (the closer is joined below)
    const std::thread::id asking = std::this_thread::get_id();
    std::atomic<int> ran{0}, ranHere{0};
    auto request = [&] {
        ++ran;
        if (std::this_thread::get_id() == asking) ++ranHere;
    };
    sender.post(2, request);
    sender.postFinal(5, request);
    asked = true;
    closer.join();
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(ranHere, 0);
    EXPECT_GE(log.find("[ ch:2 ] request dropped: the session is ending"), 0);
    EXPECT_GE(log.find("[ ch:5 ] request dropped: the session is ending"), 0);

    // Closed: at once on the asking thread again, where it finds no connection.
    sender.post(2, request);
    EXPECT_EQ(ranHere, 1);
}

// A final request (a PTZ stop) still goes out when the session ends, the
// ordinary ones around it do not; none goes of a channel in its handshake,
// and one whose channel never takes bytes is given up with the channel.
TEST(RequestSender, AtTheCloseFinalRequestsStillRunAndOrdinaryOnesAreDropped) {
    testsupport::LogCapture log;
    session::RequestSender sender;
    std::atomic<bool> room{false};
    // Channel 1 takes bytes once `room` is set, channel 7 never: as
    // connections that a recorder does not read.
    sender.open([&](int ch) {
        if (ch != 1 && ch != 7) return;
        for (int i = 0; i < 3000 && !(ch == 1 && room) && !platform::WorkerThread::currentIsCancelled(); ++i)
            platform::pauseMs(10);
    });
    for (int ch = 0; ch < kChannels; ++ch)
        if (ch != 4 && ch != 10) sender.release(ch);  // channels 4 and 10 are in their handshake
    Trace t;
    std::atomic<bool> pausing{false};
    sender.post(1, [&] { t.add("1 before"); });
    sender.postFinal(1, [&] { t.add(platform::WorkerThread::currentIsCancelled() ? "1 final cancelled" : "1 final"); });
    sender.post(1, [&] { t.add("1 after"); });
    sender.postFinal(4, [&] { t.add("4 final"); });
    // A final request that waits on purpose (a stop keeping its press's hold time).
    sender.postFinal(6, [&] {
        pausing = true;
        sender.pauseUntil(6, platform::monoMicros() + 60'000'000);
        t.add(platform::WorkerThread::currentIsCancelled() ? "6 final cancelled" : "6 final");
    });
    sender.postFinal(7, [&] { t.add("7 final"); });
    ASSERT_TRUE(pollUntil([&] { return pausing.load(); }, 30000));

    std::atomic<bool> closed{false};
    std::thread closer([&] {
        sender.close();
        closed = true;
    });
    // Channel 1 takes bytes again once the close has begun (a request asked
    // for now is dropped): its final request goes, the others do not.
    EXPECT_TRUE(pollUntil([&] {
        sender.post(10, [&] { t.add("10 held"); });
        return log.has("[ ch:10 ] request dropped: the session is ending");
    }, 30000));
    room = true;
    closer.join();
    EXPECT_TRUE(closed);

    std::vector<std::string> done = t.done();
    std::sort(done.begin(), done.end());
    EXPECT_EQ(done, (std::vector<std::string>{"1 final", "6 final"}));
    EXPECT_GE(log.find("[ ch:1 ] 2 requests dropped at the session's end"), 0);
    EXPECT_GE(log.find("[ ch:4 ] 1 requests dropped at the session's end"), 0);
    EXPECT_GE(log.find("[ ch:7 ] 1 requests dropped at the session's end"), 0);
    EXPECT_TRUE(sender.idle());
}

}  // namespace
