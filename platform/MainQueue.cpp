/*
 * Hands callbacks from any thread to the main thread through one mutex-guarded queue, run in the
 * order posted. postToMain queues a callback and, when a Qt application exists, schedules a drain
 * on the application's thread. drainMainQueue runs callbacks one at a time with the lock released,
 * so a callback may post more and they run in the same drain.
 */
#include "platform/MainQueue.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <deque>
#include <mutex>
#include <thread>

namespace platform {

namespace {
std::mutex g_mutex;
std::deque<std::function<void()>> g_queue;
bool g_haveMain = false;
std::thread::id g_mainId;

// The first caller fixes the main thread, unless a Qt application exists and the caller is not its
// thread: that caller gets an empty id, so it never counts as main.
std::thread::id mainId() {
    std::lock_guard<std::mutex> g(g_mutex);
    if (!g_haveMain) {
        if (auto* app = QCoreApplication::instance(); app && app->thread() != QThread::currentThread()) {
            // Not on the GUI thread: cannot learn it from here; wait for a main-thread call.
            return std::thread::id();
        }
        g_mainId = std::this_thread::get_id();
        g_haveMain = true;
    }
    return g_mainId;
}
}  // namespace

void setMainThreadToCurrent() {
    std::lock_guard<std::mutex> g(g_mutex);
    g_mainId = std::this_thread::get_id();
    g_haveMain = true;
}

bool isMainThread() { return mainId() == std::this_thread::get_id(); }

void postToMain(std::function<void()> fn) {
    {
        std::lock_guard<std::mutex> g(g_mutex);
        g_queue.push_back(std::move(fn));
    }
    if (auto* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, [] { drainMainQueue(); }, Qt::QueuedConnection);
}

void drainMainQueue() {
    if (!isMainThread()) return;
    for (;;) {
        std::function<void()> fn;
        {
            std::lock_guard<std::mutex> g(g_mutex);
            if (g_queue.empty()) return;
            fn = std::move(g_queue.front());
            g_queue.pop_front();
        }
        fn();
    }
}

}  // namespace platform
