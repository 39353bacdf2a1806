#pragma once
// Worker threads with a cancel request and a finished state, and the one
// start/stop helper that every pair of thread methods goes through.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace platform {

class WorkerThread {
public:
    explicit WorkerThread(std::function<void()> body);
    ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    void start();
    void cancel() { m_cancelled.store(true, std::memory_order_release); }
    bool isCancelled() const { return m_cancelled.load(std::memory_order_acquire); }
    bool isFinished() const { return m_finished.load(std::memory_order_acquire); }
    // Waits until the thread has finished or ms have passed; true when finished.
    bool waitFinishedFor(int ms);

    // Priority 0.0-1.0 of the calling worker; best effort (nice value), never fails.
    static void setCurrentPriority(double priority);
    // The worker running on the calling thread, or null on any other thread.
    static WorkerThread* current();
    // True when the calling thread is a worker whose cancel was requested.
    static bool currentIsCancelled();

private:
    void run();
    std::function<void()> m_body;
    std::thread m_thread;
    std::atomic<bool> m_cancelled{false};
    std::atomic<bool> m_finished{false};
    std::mutex m_finishMutex;
    std::condition_variable m_finishCv;
};

// A retained thread property: holds at most one worker. start() stops the old
// one first; stop() cancels, polls the finished state every 0.1 s and drops it.
// A stop made on the main thread runs pending main-thread hand-overs between
// its polls, so a worker's teardown can update controls while we wait.
class ThreadSlot {
public:
    ThreadSlot() = default;
    ~ThreadSlot();
    ThreadSlot(const ThreadSlot&) = delete;
    ThreadSlot& operator=(const ThreadSlot&) = delete;

    void start(std::function<void()> body);
    void stop();
    // Wait (0.1 s polls) until the held worker has finished; does not drop it.
    void waitForFinish();
    bool isSet() const;
    bool isRunning() const;  // set and not finished
    std::shared_ptr<WorkerThread> get() const;

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<WorkerThread> m_thread;
};

}  // namespace platform
