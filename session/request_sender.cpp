#include "session/request_sender.h"

#include "platform/Log.h"

namespace session {

void RequestSender::open(std::function<void(int ch)> awaitChannel) {
    platform::Guard<platform::Mutex> life(m_openClose);
    closeLocked();
    platform::Guard<platform::Mutex> g(m_mutex);
    m_await = std::move(awaitChannel);
    for (Queue& q : m_queues) q.held = true;
    m_open = true;
    m_session.fetch_add(1, std::memory_order_acq_rel);
}

void RequestSender::close() {
    platform::Guard<platform::Mutex> life(m_openClose);
    closeLocked();
}

void RequestSender::closeLocked() {
    std::deque<std::function<void()>> dropped[kChannels];
    {
        platform::Guard<platform::Mutex> g(m_mutex);
        m_open = false;
        for (int ch = 0; ch < kChannels; ++ch) {
            Lane& lane = m_lanes[ch];
            dropped[ch].swap(m_queues[ch].requests);
            // Cancelled and woken under the lock, so that a lane about to
            // wait cannot miss it. A cancelled send ends within its wait's slice.
            if (auto t = lane.thread.get()) t->cancel();
            lane.wake.notify_all();
        }
    }
    // Every lane was told at once: the stop waits for the slowest, not the sum.
    for (Lane& lane : m_lanes) lane.thread.stop();
    {
        platform::Guard<platform::Mutex> g(m_mutex);
        for (Queue& q : m_queues) q.busy = false;
    }
    for (int ch = 0; ch < kChannels; ++ch)
        if (!dropped[ch].empty()) platform::log("[ ch:%d ] %zu requests dropped at the session's end", ch, dropped[ch].size());
}

void RequestSender::post(int ch, std::function<void()> request) {
    {
        platform::Guard<platform::Mutex> g(m_mutex);
        if (m_open && ch >= 0 && ch < kChannels) {
            Lane& lane = m_lanes[ch];
            Queue& q = m_queues[ch];
            if (q.requests.size() >= kMaxQueued) {
                platform::log("[ ch:%d ] %zu requests wait already, request refused", ch, q.requests.size());
                return;
            }
            q.requests.push_back(std::move(request));
            if (!lane.thread.isSet()) lane.thread.start([this, ch] { serve(ch); });
            lane.wake.notify_one();
            return;
        }
    }
    request();
}

void RequestSender::release(int ch) {
    if (ch < 0 || ch >= kChannels) return;
    platform::Guard<platform::Mutex> g(m_mutex);
    Queue& q = m_queues[ch];
    if (!q.held) return;
    q.held = false;
    if (!q.requests.empty())
        platform::log("[ ch:%d ] handshake over, %zu held requests released", ch, q.requests.size());
    m_lanes[ch].wake.notify_one();
}

bool RequestSender::idle() const {
    platform::Guard<platform::Mutex> g(m_mutex);
    for (const Queue& q : m_queues)
        if (q.busy || !q.requests.empty()) return false;
    return true;
}

void RequestSender::serve(int ch) {
    Lane& lane = m_lanes[ch];
    auto cancelled = [] { return platform::WorkerThread::currentIsCancelled(); };
    platform::UniqueLock<platform::Mutex> g(m_mutex);
    Queue& q = m_queues[ch];
    for (;;) {
        lane.wake.wait(g, [&]() REQUIRES(m_mutex) { return (!q.held && !q.requests.empty()) || cancelled(); });
        if (cancelled()) return;
        q.busy = true;
        g.unlock();
        // The request stays queued while it waits, so that a close drops it.
        if (m_await) m_await(ch);
        g.lock();
        if (cancelled() || q.requests.empty()) return;
        std::function<void()> request = std::move(q.requests.front());
        q.requests.pop_front();
        g.unlock();
        request();
        request = nullptr;  // what it holds goes before the lock is taken again
        g.lock();
        q.busy = false;
    }
}

}  // namespace session
