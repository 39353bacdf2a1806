// Channel connections: open one (connectToDvr) and write a whole request (tcpSend).
// m_device_s_addr caches the address of a session.
// Every socket is non-blocking for its whole life; every wait is bounded.
#include "live/Main_Dialog.h"
#include "platform/Log.h"
#include "platform/Time.h"
#include "platform/WorkerThread.h"
#include "protocol/outside_text.h"
#include "session/dns_client.h"
#include "session/net_socket.h"
#include "session/send_probe.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <string>
#include <system_error>

namespace {

constexpr int kWaitMs = 3000;  // connect and send waits
constexpr int kSendBufBytes = 5120;
// Holds a burst of video between two visits of the receive thread: a whole
// 1080p key frame, which 64 KiB did not (the recorder then waited on every
// visit for room).
constexpr int kRecvBufBytes = 262144;

// Dotted IPv4 text, in network order; -1 when it does not parse (the
// all-ones address counts as not parsing).
int32_t parseDotted(const char* host) {
    in_addr a{};
    if (inet_pton(AF_INET, host, &a) != 1) return -1;
    if (a.s_addr == INADDR_NONE) return -1;
    return int32_t(a.s_addr);
}

// A failed connect's reason, logged and kept for the status field. It holds
// the address, which a field, the site file or the registry gave.
int connectFailed(Main_Dialog& d, const std::string& reason) {
    platform::log("Connection Failed: %s", outsidetext::escaped(reason).c_str());
    d.setConnectFailure(reason);
    return -1;
}

// "host:port" and what went wrong there.
std::string at(const char* host, int port, const std::string& what) {
    return std::string(host) + ":" + std::to_string(port) + " " + what;
}
std::string refusal(const char* host, int port, int error) {
    return at(host, port,
              error == ECONNREFUSED ? "refused the connection" : "failed: " + std::system_category().message(error));
}

}  // namespace

int Main_Dialog::connectToDvr(const char* host, int port) {
    setConnectFailure({});
    if (!host || !*host) return connectFailed(*this, "no address given");

    int32_t addr = m_device_s_addr;
    if (addr == -1) addr = parseDotted(host);
    if (addr == -1) addr = dns_lookup_ipv4(host);
    // A lookup that the session's stop ended is no failure to tell.
    if (addr == -1 && platform::WorkerThread::currentIsCancelled()) return -1;
    if (addr == -1) {
        platform::log("Network access not available... 1");
        return connectFailed(*this, std::string(host) + " did not resolve");
    }
    m_device_s_addr = addr;

    // No SIGPIPE option on Linux: every send passes MSG_NOSIGNAL instead.
    net::Fd s = net::open(SOCK_STREAM, 0,
                          {{IPPROTO_TCP, TCP_NODELAY, 1},
                           {SOL_SOCKET, SO_SNDBUF, kSendBufBytes},
                           {SOL_SOCKET, SO_RCVBUF, kRecvBufBytes}});
    if (!s) return connectFailed(*this, refusal(host, port, errno));

    // One wait of at most 3 s, which a cancel of the session ends early.
    const net::Connecting c = net::connect(s.get(), uint32_t(addr), uint16_t(port), kWaitMs, true);
    switch (c.result) {
    case net::Connecting::Connected:
        platform::log("Tolmi Viewer, connect success, sock:%d, error:%d", s.get(), 0);
        return s.release();
    case net::Connecting::NotStarted:
        platform::log("iYBX-H, Connect fail...");
        return connectFailed(*this, refusal(host, port, c.error));
    case net::Connecting::PeerError:
        platform::log("Tolmi Viewer, Connection error:%d", c.error);
        return connectFailed(*this, refusal(host, port, c.error));
    case net::Connecting::Cancelled: return -1;
    case net::Connecting::ErrorUnread: return connectFailed(*this, at(host, port, "gave an error that cannot be read"));
    case net::Connecting::TimedOut:
        platform::log("Tolmi Viewer, SELECT TIMEOUT~~~~~~~~~ %d", 0);
        platform::log("Tolmi Viewer, Timeout");
        break;
    case net::Connecting::WaitFailed: platform::log("Tolmi Viewer, SELECT ERROR~~~~~~~~~"); break;
    }
    if (c.completedAtOnce) {
        platform::log("Tolmi Viewer, ret == 0");
        return s.release();
    }
    platform::log("Tolmi Viewer, Connect failed...");
    return connectFailed(*this, at(host, port, c.result == net::Connecting::TimedOut ? "did not answer within 3 s"
                                                                                      : "could not be waited for"));
}

namespace {

// Every byte of a request on sock (tcpSend's body).
int sendWhole(std::atomic<int>& lastErrno, int sock, const void* bytes, int length) {
    if (sock == -1) return -2;
    const auto* p = static_cast<const uint8_t*>(bytes);
    int sent = 0;
    // A writable socket that keeps refusing bytes must not hold us forever either.
    int64_t stuckSince = platform::monoMicros();
    do {
        if (lastErrno.load(std::memory_order_relaxed) != 0) return -2;
        // Writable within 3 s; a cancelled worker thread (a session thread,
        // a sender thread at the session's end) stops waiting within one slice.
        pollfd pf{sock, POLLOUT, 0};
        const net::Wait w = net::waitUntil(pf, platform::monoMicros() + int64_t(kWaitMs) * 1000, true);
        if (w == net::Wait::Cancelled) {
            platform::log("tcpSend: session stopped, %d of %d bytes sent", sent, length);
            return -1;
        }
        if (w == net::Wait::Failed) {
            platform::log("select error - tcpSend : %d", errno);
            return -1;
        }
        if (w == net::Wait::TimedOut) {
            platform::log("1. tcpSend:select timeout %d", 0);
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
                    lastErrno = -2;
                    platform::log("2, tcpSend:errno, %d", e);
                    return -2;
                }
            } else if (n > 0) {
                sent += int(n);
                stuckSince = platform::monoMicros();
            }
        }
        if (sent < length && platform::monoMicros() - stuckSince > int64_t(kWaitMs) * 1000) {
            platform::log("1. tcpSend:select timeout %d", 0);
            return -1;
        }
    } while (sent < length);
    return 0;
}

}  // namespace

int Main_Dialog::tcpSend(int sock, const void* bytes, int length) {
    session::SendProbe* probe = session::sendProbe();
    if (!probe) return sendWhole(m_last_errno, sock, bytes, length);
    probe->sending(sock);
    const int r = sendWhole(m_last_errno, sock, bytes, length);
    probe->sent(sock, static_cast<const uint8_t*>(bytes), length, r);
    return r;
}
