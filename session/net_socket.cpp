/*
 * Wraps POSIX sockets for the session code. Fd owns a descriptor, open makes a non-blocking
 * close-on-exec IPv4 socket, and connect starts a connection and then waits once through waitFor
 * and waitUntil. With watchCancel, the waits poll in slices of at most 100 ms, so a cancelled
 * worker leaves within one slice. pendingError reads SO_ERROR once the socket is ready.
 */
#include "session/net_socket.h"

#include "platform/Time.h"
#include "platform/WorkerThread.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace net {

namespace {

constexpr int kSliceMs = 100;  // cancel is looked at this often while waiting

}  // namespace

Fd& Fd::operator=(Fd&& other) noexcept {
    // The self-check keeps a self-move from closing its own descriptor.
    if (this != &other) reset(other.release());
    return *this;
}

int Fd::release() {
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

void Fd::reset(int fd) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = fd;
}

Fd open(int type, int protocol, std::initializer_list<Option> options) {
    Fd s(::socket(AF_INET, type | SOCK_CLOEXEC | SOCK_NONBLOCK, protocol));
    if (!s) return s;
    for (const Option& o : options) {
        // When an option fails, an empty Fd is returned and s closes the socket as it leaves
        // scope.
        if (setsockopt(s.get(), o.level, o.name, &o.value, sizeof o.value) != 0) return Fd();
    }
    return s;
}

Wait waitUntil(pollfd& p, int64_t deadlineUs, bool watchCancel) {
    for (;;) {
        // Milliseconds left, rounded up: with 1500 µs left, (1500 + 999) / 1000 = 2 ms, so
        // truncation never ends the wait early.
        const int64_t left = (deadlineUs - platform::monoMicros() + 999) / 1000;
        const int64_t step = watchCancel ? std::min<int64_t>(left, kSliceMs) : std::min<int64_t>(left, INT_MAX);
        const int r = poll(&p, 1, left <= 0 ? 0 : int(step));
        if (r > 0) return Wait::Ready;
        if (r < 0) {
            // An interrupted poll loops and recomputes the time left from the deadline.
            if (errno == EINTR) continue;
            return Wait::Failed;
        }
        // An empty poll before the deadline loops again. Cancel is checked only after such empty
        // polls.
        if (left <= 0) return Wait::TimedOut;
        if (watchCancel && platform::WorkerThread::currentIsCancelled()) return Wait::Cancelled;
    }
}

Wait waitFor(int fd, short events, int waitMs, bool watchCancel) {
    pollfd p{fd, events, 0};
    return waitUntil(p, platform::monoMicros() + int64_t(waitMs) * 1000, watchCancel);
}

int pendingError(int fd) {
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return -1;
    return err;
}

Connecting connect(int fd, uint32_t addr, uint16_t port, int waitMs, bool watchCancel) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = addr;
    Connecting c{Connecting::Connected};
    // An immediate success still goes through the wait and the SO_ERROR check; completedAtOnce
    // records that it happened.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) {
        c.completedAtOnce = true;
    } else if (errno != EINPROGRESS) {
        c.result = Connecting::NotStarted;
        c.error = errno;
        return c;
    }
    if (watchCancel && platform::WorkerThread::currentIsCancelled()) {
        c.result = Connecting::Cancelled;
        return c;
    }
    switch (waitFor(fd, POLLIN | POLLOUT, waitMs, watchCancel)) {
    case Wait::Ready:
        c.error = pendingError(fd);
        // If the pending error cannot be read, the result is ErrorUnread and error is reset to 0.
        if (c.error < 0) {
            c.result = Connecting::ErrorUnread;
            c.error = 0;
        } else if (c.error != 0) {
            c.result = Connecting::PeerError;
        }
        return c;
    case Wait::TimedOut: c.result = Connecting::TimedOut; return c;
    case Wait::Failed: c.result = Connecting::WaitFailed; return c;
    case Wait::Cancelled: c.result = Connecting::Cancelled; return c;
    }
    return c;
}

}  // namespace net
