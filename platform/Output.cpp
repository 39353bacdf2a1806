#include "platform/Output.h"

#include "platform/Log.h"
#include "platform/Mutex.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <deque>
#include <fcntl.h>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace platform {

namespace {

class Printer {
public:
    void hand(std::string text) EXCLUDES(m_mutex) {
        bool firstDrop = false;
        {
            Guard<Mutex> g(m_mutex);
            if (m_queued + text.size() > kPrintBacklog) {
                firstDrop = dropLocked();
            } else {
                m_queued += text.size();
                m_queue.push_back(std::move(text));
            }
        }
        if (firstDrop) noteDropping();
        m_work.notify_one();
    }

    uint64_t dropped() EXCLUDES(m_mutex) {
        Guard<Mutex> g(m_mutex);
        return m_dropped;
    }

    bool waitIdle(int ms) EXCLUDES(m_mutex) {
        UniqueLock<Mutex> g(m_mutex);
        return m_idle.wait_for(g, std::chrono::milliseconds(ms),
                               [this]() REQUIRES(m_mutex) { return m_queue.empty() && !m_writing; });
    }

    void run() EXCLUDES(m_mutex) {
        // SIGPIPE of a write here stays pending for this thread instead of
        // ending the program, whatever the program does with the signal; the
        // write fails with EPIPE.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        for (;;) {
            std::string text;
            {
                UniqueLock<Mutex> g(m_mutex);
                m_work.wait(g, [this]() REQUIRES(m_mutex) { return !m_queue.empty(); });
                text = std::move(m_queue.front());
                m_queue.pop_front();
                m_queued -= text.size();
                m_writing = true;
            }
            const bool whole = writeAll(text);
            bool firstDrop = false;
            {
                Guard<Mutex> g(m_mutex);
                m_writing = false;
                if (whole)
                    m_dropping = false;
                else
                    firstDrop = dropLocked();
            }
            if (firstDrop) noteDropping();
            m_idle.notify_all();
        }
    }

private:
    static bool writeAll(const std::string& text) {
        for (size_t done = 0; done < text.size();) {
            const ssize_t w = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return false;
            done += size_t(w);
        }
        return true;
    }

    // Counts a dropped text; true for the first of a run of them.
    bool dropLocked() REQUIRES(m_mutex) {
        ++m_dropped;
        const bool first = !m_dropping;
        m_dropping = true;
        return first;
    }

    static void noteDropping() { log("standard output takes nothing now: printed lines are dropped"); }

    Mutex m_mutex;
    CondVar m_work, m_idle;
    std::deque<std::string> m_queue GUARDED_BY(m_mutex);
    size_t m_queued GUARDED_BY(m_mutex) = 0;      // bytes in m_queue
    bool m_writing GUARDED_BY(m_mutex) = false;   // the writer holds a text
    bool m_dropping GUARDED_BY(m_mutex) = false;  // no text was written since the last drop
    uint64_t m_dropped GUARDED_BY(m_mutex) = 0;
};

Printer& printer() {
    // Never destroyed: at the program's end the writer may still be inside
    // a write that nothing will ever take.
    static Printer* const p = [] {
        auto* made = new Printer;
        std::thread([made] { made->run(); }).detach();
        return made;
    }();
    return *p;
}

}  // namespace

void protectStandardStreams() {
    std::signal(SIGPIPE, SIG_IGN);
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // Not close-on-exec: a program we start gets it as its own.
        const int null = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (null >= 0 && null != fd) {
            ::dup2(null, fd);
            ::close(null);
        }
    }
}

void print(std::string text) {
    if (!text.empty()) printer().hand(std::move(text));
}

uint64_t printsDropped() { return printer().dropped(); }

bool waitPrinted(int ms) { return printer().waitIdle(ms); }

}  // namespace platform
