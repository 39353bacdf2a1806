#include "session/request_sender.h"

#include "platform/Log.h"
#include "platform/Time.h"

#include <chrono>

namespace session {

namespace {

bool cancelled() { return platform::WorkerThread::currentIsCancelled(); }

}  // namespace

void RequestSender::open(std::function<void(int ch)> awaitChannel) {
    platform::Guard<platform::Mutex> life(m_openClose);
    closeLocked({});
    platform::Guard<platform::Mutex> g(m_mutex);
    m_await = std::move(awaitChannel);
    for (Queue& q : m_queues) q.held = true;
    m_state = State::Open;
    m_session.fetch_add(1, std::memory_order_acq_rel);
}

void RequestSender::close(std::function<void()> afterClose) {
    platform::Guard<platform::Mutex> life(m_openClose);
    closeLocked(std::move(afterClose));
}

void RequestSender::closeLocked(std::function<void()> afterClose) {
    // Dropped requests go after the lock: what their closures hold may take locks of its own.
    std::deque<Pending> dropped[kChannels];
    uint32_t finishing = 0;  // channels that send their final requests first
    auto stopLane = [this](int ch) REQUIRES(m_mutex) {
        // Cancelled and woken under the lock, so that a lane about to wait
        // cannot miss it. A cancelled send ends within its wait's slice.
        if (auto t = m_lanes[ch].thread.get()) t->cancel();
        m_lanes[ch].wake.notify_all();
    };
    bool closed = false;
    {
        platform::Guard<platform::Mutex> g(m_mutex);
        // Closed already: nothing is queued and no lane runs, and a request
        // asked for meanwhile (a session about to open) still runs at once.
        closed = m_state == State::Closed;
        if (!closed) m_state = State::Closing;
        for (int ch = 0; ch < kChannels && !closed; ++ch) {
            Queue& q = m_queues[ch];
            // A channel still in its handshake has sent none of its requests.
            std::deque<Pending> kept;
            for (Pending& p : q.requests) (p.final && !q.held ? kept : dropped[ch]).push_back(std::move(p));
            q.requests.swap(kept);
            if (!q.requests.empty() || q.runningFinal) {
                finishing |= 1u << ch;
                m_lanes[ch].wake.notify_all();  // out of a pause, on to its final request
            } else {
                stopLane(ch);
            }
        }
    }
    if (closed) {
        if (afterClose) afterClose();
        return;
    }
    if (finishing) {
        platform::UniqueLock<platform::Mutex> g(m_mutex);
        (void)m_drained.wait_for(g, std::chrono::milliseconds(kFinalGraceMs), [&]() REQUIRES(m_mutex) {
            for (int ch = 0; ch < kChannels; ++ch)
                if ((finishing >> ch & 1u) && (m_queues[ch].busy || !m_queues[ch].requests.empty())) return false;
            return true;
        });
        for (int ch = 0; ch < kChannels; ++ch) {
            if (!(finishing >> ch & 1u)) continue;
            for (Pending& p : m_queues[ch].requests) dropped[ch].push_back(std::move(p));
            m_queues[ch].requests.clear();
            stopLane(ch);
        }
    }
    // Every lane was told at once: the stop waits for the slowest, not the sum.
    for (Lane& lane : m_lanes) lane.thread.stop();
    if (afterClose) afterClose();
    {
        platform::Guard<platform::Mutex> g(m_mutex);
        for (Queue& q : m_queues) q.busy = q.runningFinal = false;
        m_state = State::Closed;
    }
    for (int ch = 0; ch < kChannels; ++ch)
        if (!dropped[ch].empty()) platform::log("[ ch:%d ] %zu requests dropped at the session's end", ch, dropped[ch].size());
}

void RequestSender::post(int ch, std::function<void()> request) { enqueue(ch, std::move(request), false); }

void RequestSender::postFinal(int ch, std::function<void()> request) { enqueue(ch, std::move(request), true); }

void RequestSender::enqueue(int ch, std::function<void()> request, bool final) {
    {
        platform::Guard<platform::Mutex> g(m_mutex);
        if (m_state == State::Closing) {
            // It would find the session's connections still open, on a
            // thread that must not wait for them (the window's, in a stop).
            platform::log("[ ch:%d ] request dropped: the session is ending", ch);
            return;
        }
        if (m_state == State::Open && ch >= 0 && ch < kChannels) {
            Lane& lane = m_lanes[ch];
            Queue& q = m_queues[ch];
            if (q.requests.size() >= kMaxQueued) {
                platform::log("[ ch:%d ] %zu requests wait already, request refused", ch, q.requests.size());
                return;
            }
            q.requests.push_back({std::move(request), final});
            if (!lane.thread.isSet()) lane.thread.start([this, ch] { serve(ch); });
            lane.wake.notify_one();
            return;
        }
    }
    request();
}

void RequestSender::pauseUntil(int ch, int64_t untilUs) {
    if (ch < 0 || ch >= kChannels) return;
    platform::UniqueLock<platform::Mutex> g(m_mutex);
    auto over = [&]() REQUIRES(m_mutex) { return m_state != State::Open || cancelled(); };
    for (;;) {
        const int64_t left = untilUs - platform::monoMicros();
        if (left <= 0 || over()) return;
        (void)m_lanes[ch].wake.wait_for(g, std::chrono::microseconds(left), over);
    }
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
        if (cancelled()) return;
        // A close may have dropped it meanwhile (and kept a final one behind it).
        if (!q.requests.empty()) {
            Pending request = std::move(q.requests.front());
            q.requests.pop_front();
            q.runningFinal = request.final;
            g.unlock();
            request.run();
            request = {};  // what it holds goes before the lock is taken again
            g.lock();
        }
        q.busy = q.runningFinal = false;
        if (m_state == State::Closing) m_drained.notify_all();
    }
}

}  // namespace session
