#pragma once
// A recorder that stops reading one channel's connection while the viewer's
// own requests fill it, so that the channel's next send has to wait; and a
// main-thread timer that tells whether the window kept answering meanwhile.
#include "live/Main_Dialog.h"
#include "platform/Time.h"
#include "tools/recorder-sim/RecorderSim.h"

#include <QObject>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>

namespace stalltest {

// The recorder stops reading `connection` (channel ch's, in accept order) and
// keep-alive requests go through channel ch's sender until the connection
// takes no more. Returns how many were handed over (every one reaches the
// recorder, whole and in order, once it reads again), or -1 when the
// connection never filled.
inline int fillWhileUnread(Main_Dialog& d, sim::RecorderSim& rec, int ch, int connection) {
    sim::RecorderSim::Faults f = rec.faults();
    f.stopReadingConnection = connection;
    rec.setFaults(f);
    auto sent = std::make_shared<std::atomic<int>>(0);
    int posted = 0;
    for (int batch = 0; batch < 40; ++batch) {
        for (int i = 0; i < 50; ++i, ++posted)
            d.sendInOrder(ch, [&d, ch, sent] {
                (void)d.GET_PARAMETER(ch, ASK_KEEPALIVE);
                sent->fetch_add(1);
            });
        // Full: requests wait and none went out for 300 ms.
        int last = -1;
        for (int i = 0; i < 100; ++i) {
            const int now = sent->load();
            if (now == posted) break;
            if (now == last) return posted;
            last = now;
            platform::pauseMs(300);
        }
    }
    return -1;
}

// Returns as soon as another thread has taken channel ch's request lock
// after it was seen free: with the channel's sender waiting for room
// without it, that is the keep-alive thread starting a send that will wait
// (up to 3 s). False when it did not happen within timeoutMs. Runs no
// events meanwhile.
inline bool lockJustTaken(Main_Dialog& d, int ch, int timeoutMs) {
    bool seenFree = false;
    const int64_t end = platform::monoMicros() + int64_t(timeoutMs) * 1000;
    while (platform::monoMicros() < end) {
        if (d.m_reqLock[ch].try_lock()) {
            d.m_reqLock[ch].unlock();
            seenFree = true;
        } else if (seenFree) {
            return true;
        }
        platform::pauseMs(1);
    }
    return false;
}

// The longest gap between the ticks of a 10 ms timer on the main thread
// since start(): how long the window did not answer at worst.
class MainThreadGaps {
public:
    MainThreadGaps() {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const int64_t t = platform::monoMicros();
            m_maxUs = std::max(m_maxUs, t - m_lastUs);
            m_lastUs = t;
        });
    }
    void start() {
        m_lastUs = platform::monoMicros();
        m_maxUs = 0;
        m_timer.start();
    }
    int64_t maxMs() const { return std::max(m_maxUs, platform::monoMicros() - m_lastUs) / 1000; }

private:
    QTimer m_timer;
    int64_t m_lastUs = 0, m_maxUs = 0;
};

}  // namespace stalltest
