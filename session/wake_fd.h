#pragma once
// A wake-up that a thread sleeping in poll waits on beside its sockets: the
// stop of the thread cancels it and then wakes it, so that the stop takes
// what the thread needs to end, not the rest of its wait.
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace rx {

class WakeFd {
public:
    WakeFd() : m_fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
    ~WakeFd() {
        if (m_fd >= 0) ::close(m_fd);
    }
    WakeFd(const WakeFd&) = delete;
    WakeFd& operator=(const WakeFd&) = delete;

    // -1 when none could be made: the waits then end by their time-out.
    int fd() const { return m_fd; }
    void wake() const {
        const uint64_t one = 1;
        if (m_fd >= 0) (void)!::write(m_fd, &one, sizeof one);
    }
    void drain() const {
        uint64_t n = 0;
        if (m_fd >= 0) (void)!::read(m_fd, &n, sizeof n);
    }

private:
    int m_fd;
};

}  // namespace rx
