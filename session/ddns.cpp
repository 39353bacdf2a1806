// DDNS lookup: asks the registry named by the address where the recorder is.
// Fields: m_dvr_addr (replaced by the recorder's host on success),
// m_send_buffer[index] (the request, under m_reqLock[index]), m_last_errno
// (-3 after a hard read error only).
#include "live/Main_Dialog.h"
#include "platform/Log.h"
#include "protocol/ddns_reply.h"
#include "session/dns_client.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <vector>

namespace {

constexpr int kRegistryPort = 80;
constexpr int kWaitMs = 3000;
constexpr int kSendBuffer = 960;
constexpr int kReceiveBuffer = 65536;
constexpr size_t kReplyBuffer = 65536;

struct Socket {
    int fd = -1;
    ~Socket() {
        if (fd >= 0) close(fd);
    }
};

// Waits once for the socket; 1 ready, 0 time-out, -1 wait error.
int waitFor(int fd, short events) {
    pollfd p{fd, events, 0};
    for (;;) {
        const int r = poll(&p, 1, kWaitMs);
        if (r < 0 && errno == EINTR) continue;
        return r < 0 ? -1 : (r == 0 ? 0 : 1);
    }
}

// The socket's pending error, or -1 when it cannot be read.
int pendingError(int fd) {
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) < 0) return -1;
    return err;
}

}  // namespace

int Main_Dialog::req_velto_ddns(int index, const char* name) {
    if (index < 0 || index >= kChannels || !name) return -1;
    char host[kTextSize] = {};
    std::strncpy(host, name, kTextSize - 1);
    if (host[0] == '\0') return -1;

    in_addr addr{};
    if (inet_pton(AF_INET, host, &addr) != 1) {
        const int32_t looked = dns_lookup_ipv4(host);
        if (looked == -1) {
            platform::log("Network access not available... 2");
            return -1;
        }
        addr.s_addr = uint32_t(looked);
    }

    Socket s;
    s.fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (s.fd < 0) return -1;
    const int one = 1, sndbuf = kSendBuffer, rcvbuf = kReceiveBuffer;
    // Broken pipes are kept from raising a signal by the send itself (MSG_NOSIGNAL).
    if (setsockopt(s.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) < 0 ||
        setsockopt(s.fd, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf) < 0 ||
        setsockopt(s.fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf) < 0)
        return -1;
    const int fl = fcntl(s.fd, F_GETFL, 0);
    if (fl < 0 || fcntl(s.fd, F_SETFL, fl | O_NONBLOCK) < 0) return -1;

    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kRegistryPort);
    to.sin_addr = addr;
    if (::connect(s.fd, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0 && errno != EINPROGRESS) {
        platform::log("iYBX RTSP, Connect fail...");
        return -1;
    }

    int w = waitFor(s.fd, POLLIN | POLLOUT);
    if (w <= 0) {
        if (w == 0) {
            platform::log("iYBX RTSP, SELECT TIMEOUT~~~~~~~~~ %d", w);
            platform::log("iYBX RTSP, Timeout");
        } else {
            platform::log("iYBX RTSP, SELECT ERROR~~~~~~~~~");
        }
        platform::log("iYBX RTSP, Connect failed...");
        return -1;
    }
    int err = pendingError(s.fd);
    if (err < 0) return -1;
    if (err != 0) {
        platform::log("iYBX RTSP, Connection error:%d", err);
        return -1;
    }
    platform::log("iYBX RTSP, connect success, sock:%d, error:%d", s.fd, err);

    {
        std::lock_guard<std::recursive_mutex> lock(m_reqLock[index]);
        char* req = m_send_buffer[index];
        std::memset(req, 0, kSendBufferSize);
        // The Host line carries the address as the user typed it.
        char typed[kTextSize] = {};
        std::memcpy(typed, m_dvr_addr, kTextSize - 1);
        const int len = ddns::buildRequest(typed, req, kSendBufferSize);
        if (len < 0) return -1;  // does not fit the request buffer: nothing is sent
        const int sent = tcpSend(s.fd, req, len);
        if (sent < 0) {
            platform::log("\nreq_velto_ddns - failed: %d", index);
            return -1;
        }
        platform::log("\n[%d]%s", index, req);
    }

    w = waitFor(s.fd, POLLIN);
    if (w == 0) {
        platform::log("iYBX RTSP, SELECT TIMEOUT~~~~~~~~~ %d", w);
        platform::log("iYBX RTSP, Timeout");
        return -1;
    }
    if (w < 0) {
        platform::log("iYBX RTSP, SELECT ERROR~~~~~~~~~");
        return -1;
    }
    err = pendingError(s.fd);
    if (err < 0) return -1;
    if (err != 0) {
        platform::log("iYBX RTSP, Connection error:%d", err);
        return -1;
    }

    // One read, one byte short of the buffer, so the text stays terminated.
    std::vector<char> reply(kReplyBuffer, '\0');
    const ssize_t got = recv(s.fd, reply.data(), kReplyBuffer - 1, 0);
    platform::log("recv_size: %d, %s", int(got), got > 0 ? reply.data() : "");
    if (got < 0) {
        const int e = errno;
        platform::log("recv_size == SOCKET_ERROR");
        if (e != EINPROGRESS && e != EAGAIN && e != EWOULDBLOCK) {
            platform::log("errno != EINPROGRESS && errno!= EWOULDBLOCK");
            m_last_errno.store(-3, std::memory_order_relaxed);
        }
        return -1;
    }

    const ddns::Answer answer = ddns::readReply(std::string_view(reply.data(), size_t(got)));
    if (answer.code != 0) return answer.code;
    {
        // Every request builder reads the address under its channel's lock
        // (a PTZ press may build one meanwhile). Senders hold at most channel
        // k and then 0, so taking 1..15 and then 0 cannot deadlock.
        std::unique_lock<std::recursive_mutex> held[kChannels];
        for (int ch = 1; ch < kChannels; ++ch) held[ch] = std::unique_lock<std::recursive_mutex>(m_reqLock[ch]);
        held[0] = std::unique_lock<std::recursive_mutex>(m_reqLock[0]);
        std::memset(m_dvr_addr, 0, kTextSize);
        std::memcpy(m_dvr_addr, answer.host.data(), answer.host.size());
    }
    return 0;
}
