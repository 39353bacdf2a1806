/*
 * Builds the plain-text GET request sent to the DDNS registry and pulls the recorder's host name
 * out of the registry's redirect page. Both functions work only on caller buffers and strings, and
 * neither touches a socket.
 */
#include "protocol/ddns_reply.h"

#include <cstdio>
#include <cstring>

namespace ddns {

int buildRequest(const char* host, char* dst, size_t cap) {
    // The capacity check is against the fixed kRequestBufferSize, not the request's real length,
    // so callers must always pass a buffer of at least that size.
    if (!host || !dst || cap < kRequestBufferSize) return -1;
    if (std::strlen(host) > kMaxHostInRequest) return -1;
    const int n = std::snprintf(dst, cap,
                                "GET / HTTP/1.1\r\n"
                                "Accept: */*\r\n"
                                "User-Agent: Mozilla/4.0\r\n"
                                "Host: %s\r\n\r\n",
                                host);
    // snprintf returns the length the full text would need, so a value at or past cap means the
    // text was cut, and that is reported as -1.
    return (n < 0 || size_t(n) >= cap) ? -1 : n;
}

Answer readReply(std::string_view reply) {
    // Text after the first zero byte is ignored, so a page read into a zero-filled receive buffer
    // parses as its text alone.
    const size_t end = reply.find('\0');
    if (end != std::string_view::npos) reply = reply.substr(0, end);
    Answer a;
    if (reply.find("Location:") == std::string_view::npos || reply.find("Server:") == std::string_view::npos)
        return a;
    // The error marker is checked before the link, so it wins even when the page also carries a
    // link.
    if (reply.find("DVR_Error=") != std::string_view::npos) {
        a.code = -2;
        return a;
    }
    const size_t link = reply.find(kLinkPrefix);
    if (link == std::string_view::npos) return a;
    const std::string_view rest = reply.substr(link + kLinkPrefix.size());
    size_t stop = rest.find(':');
    if (stop == std::string_view::npos) stop = rest.find('/');
    if (stop == std::string_view::npos) return a;
    a.code = 0;
    // The host is cut at kMaxRecorderHost characters.
    a.host = std::string(rest.substr(0, stop < kMaxRecorderHost ? stop : kMaxRecorderHost));
    return a;
}

}  // namespace ddns
