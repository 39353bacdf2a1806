#include "session/dns_client.h"

#include "platform/Log.h"
#include "platform/Output.h"
#include "platform/Time.h"
#include "platform/WorkerThread.h"
#include "protocol/dns_message.h"
#include "session/net_socket.h"
#include "session/settings.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <random>
#include <string>
#include <sys/random.h>
#include <sys/socket.h>
#include <vector>

namespace {

constexpr int kMessageSize = 65536;
constexpr int kReceiveTries = 301;  // 10 ms apart: about 3 s
constexpr int kPollMs = 10;
constexpr uint16_t kDnsPort = 53;

// A fresh query ID per lookup, so that an answer cannot be forged blind.
uint16_t randomId() {
    uint16_t id = 0;
    for (int tries = 0; tries < 8; ++tries) {
        const ssize_t n = getrandom(&id, sizeof id, 0);
        if (n == ssize_t(sizeof id)) return id;
        if (n < 0 && errno != EINTR) break;
    }
    std::random_device rd;
    return uint16_t(rd());
}

}  // namespace

int32_t dns_lookup_ipv4(const char* host) {
    if (!host) return -1;
    std::vector<uint8_t> buf(kMessageSize);
    const int queryLen = dns::buildQuery(randomId(), host, buf.data(), buf.size());
    if (queryLen < 0) return -1;  // name too long for a query
    const std::vector<uint8_t> query(buf.begin(), buf.begin() + queryLen);

    const net::Fd s = net::open(SOCK_DGRAM, IPPROTO_UDP);
    if (!s) return -1;

    const std::string server = dns::isDdnsName(host, settings::ddnsDomain) ? settings::ddnsNameServer
                                                                           : settings::publicNameServerAddress();
    sockaddr_in dest{};
    dest.sin_family = AF_INET;
    dest.sin_port = htons(kDnsPort);
    if (inet_pton(AF_INET, server.c_str(), &dest.sin_addr) != 1) return -1;

    // The printed lines go to the writer of standard output: a full pipe or
    // a stopped terminal must not hold the session thread.
    std::string out = "\nSending Packet...";
    if (sendto(s.get(), query.data(), query.size(), 0, reinterpret_cast<sockaddr*>(&dest), sizeof dest) < 0)
        out += "sendto: " + std::to_string(errno) + "  error";
    else
        out += "Sent";
    out += "\nReceiving answer...";
    platform::print(std::move(out));

    ssize_t got = -1;
    // Datagrams that do not answer our query are dropped; they do not extend
    // the wait beyond its bound. A stop of the session ends the wait at the
    // next try.
    const int64_t deadline = platform::monoMicros() + int64_t(kReceiveTries) * kPollMs * 1000;
    for (int tries = 0; tries < kReceiveTries;) {
        if (platform::WorkerThread::currentIsCancelled()) return -1;
        sockaddr_in from{};
        socklen_t fromLen = sizeof from;
        const ssize_t n = recvfrom(s.get(), buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (n >= 0) {
            const bool fromServer = fromLen >= sizeof from && from.sin_family == AF_INET &&
                                    from.sin_addr.s_addr == dest.sin_addr.s_addr && from.sin_port == dest.sin_port;
            if (fromServer && dns::answersQuery(buf.data(), size_t(n), query.data(), query.size())) {
                got = n;
                break;
            }
            if (platform::monoMicros() >= deadline) break;
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
        if (++tries >= kReceiveTries) break;
        platform::pauseMs(kPollMs);
    }
    if (got < 0) {
        platform::log("dns_lookup_ipv4: no answer from %s", server.c_str());
        return -1;
    }

    dns::Reply header;
    dns::readHeader(buf.data(), size_t(got), header);
    out = "\nReceived." + dns::describeCounts(header);
    if (header.anCount == 0) {
        platform::print(std::move(out));
        return -1;
    }
    // The question was checked to be our own, so the records start right after it.
    const dns::Reply reply = dns::parseReply(buf.data(), size_t(got), query.size());
    platform::print(out + dns::describeRecords(reply));
    return dns::answerAddress(reply);
}
