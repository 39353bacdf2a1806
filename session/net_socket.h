#pragma once
// The viewer's sockets: one owning descriptor type, creation with options,
// a non-blocking connect, and waits that are always bounded. Nothing here
// logs: each caller keeps its own options and log texts.
#include <cstdint>
#include <initializer_list>
#include <poll.h>

namespace net {

// Owns one descriptor and closes it once: on destruction, reset() or when a
// moved-in one replaces it. release() hands it to a caller that keeps it as a
// plain int from then on.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : m_fd(fd) {}
    Fd(Fd&& other) noexcept : m_fd(other.release()) {}
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    int release();
    void reset(int fd = -1);

private:
    int m_fd = -1;
};

// One integer socket option, set with setsockopt.
struct Option {
    int level;
    int name;
    int value;
};

// A non-blocking IPv4 socket (SOCK_STREAM or SOCK_DGRAM) with the options set
// in their order; empty when the socket cannot be made or an option fails.
Fd open(int type, int protocol, std::initializer_list<Option> options = {});

enum class Wait { Ready, TimedOut, Failed, Cancelled };

// Waits until p.fd has one of p.events (p.revents tells which), until the
// monotonic deadline (platform::monoMicros) at the latest; once the deadline
// has passed it still looks once without waiting. With watchCancel a cancel of
// the calling worker thread ends the wait within 100 ms. Failed leaves errno.
Wait waitUntil(pollfd& p, int64_t deadlineUs, bool watchCancel);
// The same, for waitMs from now.
Wait waitFor(int fd, short events, int waitMs, bool watchCancel);

// The socket's pending error (0: none), or -1 when it cannot be read.
int pendingError(int fd);

struct Connecting {
    enum Result {
        Connected,    // ready, no pending error
        NotStarted,   // the connect failed at once (error: its errno)
        Cancelled,    // the calling worker thread was cancelled
        PeerError,    // ready with a pending error (error)
        ErrorUnread,  // ready, but the pending error could not be read
        TimedOut,     // not ready within the wait
        WaitFailed,   // the wait itself failed
    };
    Result result;
    int error = 0;
    bool completedAtOnce = false;  // the connect call itself succeeded
};

// Starts a connect of the non-blocking socket to the IPv4 address (network
// byte order) and port, and waits once, at most waitMs, for it to become
// readable or writable.
Connecting connect(int fd, uint32_t addr, uint16_t port, int waitMs, bool watchCancel);

}  // namespace net
