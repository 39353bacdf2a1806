/*
 * Tracks one main-thread send deadline per thread: a MainSendBudget opens it only when none is
 * open, and restores the outer value on destruction, so nested budgets share the outermost end.
 * RequestLock polls try_lock every millisecond until that deadline on the main thread, and blocks
 * on any other thread.
 */
#include "session/send_budget.h"

#include "platform/MainQueue.h"
#include "platform/Time.h"

namespace session {

namespace {
thread_local int64_t t_budgetEndUs = 0;  // 0: no budget open
}

MainSendBudget::MainSendBudget() : m_outer(t_budgetEndUs) {
    if (t_budgetEndUs == 0 && platform::isMainThread())
        t_budgetEndUs = platform::monoMicros() + int64_t(kMainThreadSendMs) * 1000;
}

MainSendBudget::~MainSendBudget() { t_budgetEndUs = m_outer; }

int64_t mainThreadDeadlineUs() {
    if (!platform::isMainThread()) return 0;
    return t_budgetEndUs != 0 ? t_budgetEndUs : platform::monoMicros() + int64_t(kMainThreadSendMs) * 1000;
}

RequestLock::RequestLock(std::recursive_mutex& m) : m_m(m) {
    const int64_t deadline = mainThreadDeadlineUs();
    if (deadline == 0) {
        m_m.lock();
        m_owns = true;
        return;
    }
    // Another thread may hold it through a send of its own (up to 3 s).
    for (;;) {
        if (m_m.try_lock()) {
            m_owns = true;
            return;
        }
        // Past the deadline it returns without the lock; the bool operator tells the caller.
        if (platform::monoMicros() >= deadline) return;
        platform::pauseMs(1);
    }
}

}  // namespace session
