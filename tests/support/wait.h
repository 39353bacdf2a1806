#pragma once
// Polling with a deadline, for tests that wait on session threads.
#include "platform/MainQueue.h"
#include "platform/Time.h"

#include <QApplication>

#include <cstdint>

namespace testsupport {

// Polls pred until it holds or timeoutMs passes. Runs Qt's events and the
// main-thread hand-over meanwhile, so control changes do not pile up and a
// session's teardown can make its changes.
template <class Pred>
bool waitUntil(Pred pred, int timeoutMs = 30000) {
    const int64_t end = platform::monoMicros() + int64_t(timeoutMs) * 1000;
    while (!pred()) {
        if (platform::monoMicros() > end) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        platform::drainMainQueue();
        platform::pauseMs(2);
    }
    QApplication::processEvents();
    platform::drainMainQueue();
    return true;
}

// The same without running any event: for tests that look at what worker
// threads alone did (a tile's first paint, for one, would change its image).
template <class Pred>
bool pollUntil(Pred pred, int timeoutMs = 30000) {
    const int64_t end = platform::monoMicros() + int64_t(timeoutMs) * 1000;
    while (!pred()) {
        if (platform::monoMicros() > end) return false;
        platform::pauseMs(2);
    }
    return true;
}

}  // namespace testsupport
