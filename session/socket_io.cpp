// Channel connections: open one (connectToDvr) and write a whole request (tcpSend).
// Fields owned here: m_device_s_addr (address cache of a session).
// Every socket is non-blocking for its whole life; every wait is bounded.
#include "live/Main_Dialog.h"
#include "platform/Log.h"
#include "platform/Time.h"
#include "platform/WorkerThread.h"
#include "session/dns_client.h"
#include "session/send_budget.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kWaitMs = 3000;     // connect and send waits
constexpr int kSliceMs = 100;     // cancel is looked at this often while connecting
constexpr int kSendBufBytes = 5120;
constexpr int kRecvBufBytes = 65536;

// Dotted IPv4 text, in network order; -1 when it does not parse (the
// all-ones address counts as not parsing).
int32_t parseDotted(const char* host) {
    in_addr a{};
    if (inet_pton(AF_INET, host, &a) != 1) return -1;
    if (a.s_addr == INADDR_NONE) return -1;
    return int32_t(a.s_addr);
}

bool setOpt(int s, int level, int name, int value) {
    return setsockopt(s, level, name, &value, sizeof value) == 0;
}

}  // namespace

int Main_Dialog::connectToDvr(const char* host, int port) {
    if (!host || !*host) return -1;

    int32_t addr = m_device_s_addr;
    if (addr == -1) addr = parseDotted(host);
    if (addr == -1) addr = dns_lookup_ipv4(host);
    if (addr == -1) {
        platform::log("Network access not available... 1");
        return -1;
    }
    m_device_s_addr = addr;

    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    // No SIGPIPE option on Linux: every send passes MSG_NOSIGNAL instead.
    if (!setOpt(s, IPPROTO_TCP, TCP_NODELAY, 1) || !setOpt(s, SOL_SOCKET, SO_SNDBUF, kSendBufBytes) ||
        !setOpt(s, SOL_SOCKET, SO_RCVBUF, kRecvBufBytes)) {
        ::close(s);
        return -1;
    }
    int fl = fcntl(s, F_GETFL, 0);
    if (fl < 0 || fcntl(s, F_SETFL, fl | O_NONBLOCK) < 0) {
        ::close(s);
        return -1;
    }

    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(uint16_t(port));
    sa.sin_addr.s_addr = uint32_t(addr);
    int rc = ::connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    const bool completed = rc == 0;
    if (rc != 0 && errno != EINPROGRESS) {
        platform::log("iYBX-H, Connect fail...");
        ::close(s);
        return -1;
    }
    if (platform::WorkerThread::currentIsCancelled()) {
        ::close(s);
        return -1;
    }

    // One wait of at most 3 s, in slices so that a cancel ends it early.
    pollfd p{s, POLLIN | POLLOUT, 0};
    int ready = 0;
    bool cancelled = false;
    const int64_t deadline = platform::monoMicros() + int64_t(kWaitMs) * 1000;
    for (;;) {
        int64_t left = (deadline - platform::monoMicros()) / 1000;
        if (left <= 0) break;
        ready = poll(&p, 1, int(left < kSliceMs ? left : kSliceMs));
        if (ready != 0) break;
        if (platform::WorkerThread::currentIsCancelled()) {
            cancelled = true;
            break;
        }
    }
    if (ready > 0) {
        int err = 0;
        socklen_t len = sizeof err;
        if (getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) != 0) {
            ::close(s);
            return -1;
        }
        if (err != 0) {
            platform::log("Tolmi Viewer, Connection error:%d", err);
            ::close(s);
            return -1;
        }
        platform::log("Tolmi Viewer, connect success, sock:%d, error:%d", s, err);
        return s;
    }
    if (cancelled) {
        ::close(s);
        return -1;
    }
    if (ready == 0) {
        platform::log("Tolmi Viewer, SELECT TIMEOUT~~~~~~~~~ %d", ready);
        platform::log("Tolmi Viewer, Timeout");
    } else {
        platform::log("Tolmi Viewer, SELECT ERROR~~~~~~~~~");
    }
    if (completed) {
        platform::log("Tolmi Viewer, ret == 0");
        return s;
    }
    platform::log("Tolmi Viewer, Connect failed...");
    ::close(s);
    return -1;
}

namespace {

// Waits for the socket to become writable, at most waitMs and never beyond
// the main thread's deadline; a cancelled session thread stops waiting
// (its stop then waits for no more than this slice).
int waitWritable(pollfd& pf, int waitMs, bool& cancelled) {
    const int64_t mainDeadline = session::mainThreadDeadlineUs();
    int64_t deadline = platform::monoMicros() + int64_t(waitMs) * 1000;
    if (mainDeadline != 0 && mainDeadline < deadline) deadline = mainDeadline;
    for (;;) {
        const int64_t left = (deadline - platform::monoMicros() + 999) / 1000;
        const int r = poll(&pf, 1, int(left <= 0 ? 0 : (left < kSliceMs ? left : kSliceMs)));
        if (r != 0 || left <= 0) return r;
        if (platform::WorkerThread::currentIsCancelled()) {
            cancelled = true;
            return 0;
        }
    }
}

}  // namespace

int Main_Dialog::tcpSend(int sock, const void* bytes, int length) {
    if (sock == -1) return -2;
    const auto* p = static_cast<const uint8_t*>(bytes);
    int sent = 0;
    // A writable socket that keeps refusing bytes must not hold us forever either.
    int64_t stuckSince = platform::monoMicros();
    do {
        if (m_last_errno.load(std::memory_order_relaxed) != 0) return -2;
        pollfd pf{sock, POLLOUT, 0};
        bool cancelled = false;
        int r = waitWritable(pf, kWaitMs, cancelled);
        if (cancelled) {
            platform::log("tcpSend: session stopped, %d of %d bytes sent", sent, length);
            return -1;
        }
        if (r < 0) {
            platform::log("select error - tcpSend : %d", errno);
            return -1;
        }
        if (r == 0) {
            platform::log("1. tcpSend:select timeout %d", r);
            return -1;
        }
        if (!(pf.revents & (POLLOUT | POLLERR | POLLHUP))) {
            platform::log("not ready - tcpSend: %d", int(pf.revents));
            platform::pauseMs(10);
        } else if (length > sent) {
            ssize_t n = ::send(sock, p + sent, size_t(length - sent), MSG_NOSIGNAL);
            if (n < 0) {
                int e = errno;
                platform::pauseMs(10);
                if (e == EAGAIN || e == EWOULDBLOCK) {
                    platform::pauseMs(10);
                    platform::log("1. tcpSend:errno, %d", e);
                } else {
                    m_last_errno = -2;
                    platform::log("2, tcpSend:errno, %d", e);
                    return -2;
                }
            } else if (n > 0) {
                sent += int(n);
                stuckSince = platform::monoMicros();
            }
        }
        const int64_t mainDeadline = session::mainThreadDeadlineUs();
        if (sent < length && (platform::monoMicros() - stuckSince > int64_t(kWaitMs) * 1000 ||
                              (mainDeadline != 0 && platform::monoMicros() >= mainDeadline))) {
            platform::log("1. tcpSend:select timeout %d", 0);
            return -1;
        }
    } while (sent < length);
    return 0;
}
