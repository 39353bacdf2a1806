// DDNS lookup: asks the registry named by the address where the recorder is.
// The recorder's host replaces m_dvr_addr on success; m_last_errno becomes -3
// after a hard read error only. Every wait of it (the name, the connect, the
// request, the reply) ends when the session is stopped, as the socket waits do.
// Threads and locks of the fields used here: the notes at the fields (live/Main_Dialog.h).
#include "live/Main_Dialog.h"
#include "platform/Log.h"
#include "platform/WorkerThread.h"
#include "protocol/ddns_reply.h"
#include "protocol/outside_text.h"
#include "session/dns_client.h"
#include "session/net_socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <mutex>
#include <vector>

namespace {

constexpr int kRegistryPort = 80;
constexpr int kWaitMs = 3000;
constexpr int kSendBuffer = 960;
constexpr int kReceiveBuffer = 65536;
constexpr size_t kReplyBuffer = 65536;

int stopped() {
    platform::log("req_velto_ddns: session stopped");
    return -1;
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
        if (looked == -1 && platform::WorkerThread::currentIsCancelled()) return stopped();
        if (looked == -1) {
            platform::log("Network access not available... 2");
            return -1;
        }
        addr.s_addr = uint32_t(looked);
    }

    // Broken pipes are kept from raising a signal by the send itself (MSG_NOSIGNAL).
    net::Fd s = net::open(SOCK_STREAM, IPPROTO_TCP,
                          {{IPPROTO_TCP, TCP_NODELAY, 1},
                           {SOL_SOCKET, SO_SNDBUF, kSendBuffer},
                           {SOL_SOCKET, SO_RCVBUF, kReceiveBuffer}});
    if (!s) return -1;

    const net::Connecting c = net::connect(s.get(), addr.s_addr, kRegistryPort, kWaitMs, true);
    switch (c.result) {
    case net::Connecting::Connected: break;
    case net::Connecting::NotStarted: platform::log("iYBX RTSP, Connect fail..."); return -1;
    case net::Connecting::PeerError: platform::log("iYBX RTSP, Connection error:%d", c.error); return -1;
    case net::Connecting::Cancelled: return stopped();
    case net::Connecting::ErrorUnread: return -1;
    case net::Connecting::TimedOut:
        platform::log("iYBX RTSP, SELECT TIMEOUT~~~~~~~~~ %d", 0);
        platform::log("iYBX RTSP, Timeout");
        platform::log("iYBX RTSP, Connect failed...");
        return -1;
    case net::Connecting::WaitFailed:
        platform::log("iYBX RTSP, SELECT ERROR~~~~~~~~~");
        platform::log("iYBX RTSP, Connect failed...");
        return -1;
    }
    platform::log("iYBX RTSP, connect success, sock:%d, error:%d", s.get(), 0);

    {
        std::lock_guard<std::recursive_mutex> lock(m_reqLock[index]);
        char* req = m_send_buffer[index];
        std::memset(req, 0, kSendBufferSize);
        // The Host line carries the address as the user typed it.
        char typed[kTextSize] = {};
        std::memcpy(typed, m_dvr_addr, kTextSize - 1);
        const int len = ddns::buildRequest(typed, req, kSendBufferSize);
        if (len < 0) return -1;  // does not fit the request buffer: nothing is sent
        const int sent = tcpSend(s.get(), req, len);
        if (sent < 0 && platform::WorkerThread::currentIsCancelled()) return stopped();
        if (sent < 0) {
            platform::log("\nreq_velto_ddns - failed: %d", index);
            return -1;
        }
        // The Host line is the address as typed, from a field or the site file.
        platform::log("\n[%d]%s", index, outsidetext::escaped(req).c_str());
    }

    const net::Wait w = net::waitFor(s.get(), POLLIN, kWaitMs, true);
    if (w == net::Wait::Cancelled) return stopped();
    if (w == net::Wait::TimedOut) {
        platform::log("iYBX RTSP, SELECT TIMEOUT~~~~~~~~~ %d", 0);
        platform::log("iYBX RTSP, Timeout");
        return -1;
    }
    if (w != net::Wait::Ready) {
        platform::log("iYBX RTSP, SELECT ERROR~~~~~~~~~");
        return -1;
    }
    const int err = net::pendingError(s.get());
    if (err < 0) return -1;
    if (err != 0) {
        platform::log("iYBX RTSP, Connection error:%d", err);
        return -1;
    }

    // One read, one byte short of the buffer, so the text stays terminated.
    std::vector<char> reply(kReplyBuffer, '\0');
    const ssize_t got = recv(s.get(), reply.data(), kReplyBuffer - 1, 0);
    platform::log("recv_size: %d, %s", int(got), got > 0 ? outsidetext::escaped(reply.data()).c_str() : "");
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
