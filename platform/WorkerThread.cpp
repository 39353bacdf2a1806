#include "platform/WorkerThread.h"

#include "platform/MainQueue.h"
#include "platform/Time.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

namespace {
thread_local WorkerThread* t_current = nullptr;
}

WorkerThread::WorkerThread(std::function<void()> body) : m_body(std::move(body)) {}

WorkerThread::~WorkerThread() {
    if (m_thread.joinable()) {
        if (m_thread.get_id() == std::this_thread::get_id())
            m_thread.detach();  // dropped by its own last reference
        else
            m_thread.join();
    }
}

void WorkerThread::start() { m_thread = std::thread([this] { run(); }); }

void WorkerThread::run() {
    t_current = this;
    m_body();
    t_current = nullptr;
    {
        std::lock_guard<std::mutex> g(m_finishMutex);
        m_finished.store(true, std::memory_order_release);
    }
    m_finishCv.notify_all();
}

bool WorkerThread::waitFinishedFor(int ms) {
    std::unique_lock<std::mutex> g(m_finishMutex);
    return m_finishCv.wait_for(g, std::chrono::milliseconds(ms), [this] { return isFinished(); });
}

WorkerThread* WorkerThread::current() { return t_current; }

bool WorkerThread::currentIsCancelled() { return t_current && t_current->isCancelled(); }

void WorkerThread::setCurrentPriority(double priority) {
    if (priority < 0.0) priority = 0.0;
    if (priority > 1.0) priority = 1.0;
    // 0.5 is the default; above it we may only ask, never fail.
    int nice = static_cast<int>((0.5 - priority) * 20.0);
    (void)setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), nice);
}

ThreadSlot::~ThreadSlot() { stop(); }

void ThreadSlot::start(std::function<void()> body) {
    stop();
    auto t = std::make_shared<WorkerThread>(std::move(body));
    {
        std::lock_guard<std::mutex> g(m_mutex);
        m_thread = t;
    }
    t->start();
}

// Looks at the finished state at least every 0.1 s, and at once when the
// thread ends: a stop of a session's threads one after another then takes
// what the threads need, not a tenth of a second for each.
static void waitFinished(const std::shared_ptr<WorkerThread>& t) {
    while (!t->isFinished()) {
        if (isMainThread()) drainMainQueue();
        t->waitFinishedFor(100);
    }
    if (isMainThread()) drainMainQueue();
}

void ThreadSlot::stop() {
    std::shared_ptr<WorkerThread> t = get();
    if (!t) return;
    t->cancel();
    waitFinished(t);
    std::lock_guard<std::mutex> g(m_mutex);
    if (m_thread == t) m_thread.reset();
}

void ThreadSlot::waitForFinish() {
    std::shared_ptr<WorkerThread> t = get();
    if (t) waitFinished(t);
}

bool ThreadSlot::isSet() const {
    std::lock_guard<std::mutex> g(m_mutex);
    return static_cast<bool>(m_thread);
}

bool ThreadSlot::isRunning() const {
    std::lock_guard<std::mutex> g(m_mutex);
    return m_thread && !m_thread->isFinished();
}

std::shared_ptr<WorkerThread> ThreadSlot::get() const {
    std::lock_guard<std::mutex> g(m_mutex);
    return m_thread;
}

}  // namespace platform
