#pragma once
// How long the main thread may wait for a channel: a window must keep
// answering while a recorder has stopped reading. Main-thread requests made
// inside one MainSendBudget (a layout change: up to 32 of them) share one
// wait of kMainThreadSendMs; outside one, each request has its own. Worker
// threads keep the full waits.
#include <cstdint>
#include <mutex>

namespace session {

constexpr int kMainThreadSendMs = 50;

class MainSendBudget {
public:
    MainSendBudget();
    ~MainSendBudget();
    MainSendBudget(const MainSendBudget&) = delete;
    MainSendBudget& operator=(const MainSendBudget&) = delete;

private:
    int64_t m_outer;
};

// Monotonic microseconds by which a main-thread wait must end (an open
// budget's end, else kMainThreadSendMs from now); 0 on any other thread.
int64_t mainThreadDeadlineUs();

// A channel's request lock: taken on worker threads; on the main thread
// only if it comes free within the main thread's deadline.
class RequestLock {
public:
    explicit RequestLock(std::recursive_mutex& m);
    ~RequestLock() {
        if (m_owns) m_m.unlock();
    }
    RequestLock(const RequestLock&) = delete;
    RequestLock& operator=(const RequestLock&) = delete;
    explicit operator bool() const { return m_owns; }

private:
    std::recursive_mutex& m_m;
    bool m_owns = false;
};

}  // namespace session
