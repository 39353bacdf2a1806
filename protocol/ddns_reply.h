#pragma once
// The DDNS registry exchange as text: the request we send and what its
// redirect page tells us. No sockets.
#include <cstddef>
#include <string>
#include <string_view>

namespace ddns {

constexpr size_t kRequestBufferSize = 260;
constexpr size_t kMaxHostInRequest = 195;  // 64 bytes of fixed text + the host + the end zero
constexpr size_t kMaxRecorderHost = 259;
constexpr std::string_view kLinkPrefix = "<a HREF=\"http://";

// Writes the GET request naming host in its Host line (letter case kept)
// into dst, terminated. Returns its length, or -1 (dst untouched) when host
// is longer than kMaxHostInRequest or dst smaller than kRequestBufferSize.
int buildRequest(const char* host, char* dst, size_t cap);

struct Answer {
    int code = -1;     // 0: host found, -1: not usable, -2: the registry reported an error
    std::string host;  // with code 0: the recorder's host, at most kMaxRecorderHost chars
};

// Reads the registry's reply page (the text up to its first zero byte). It
// must hold "Location:" and "Server:"; "DVR_Error=" gives -2; otherwise the
// link prefix names the host, which runs to the first ':' after it, else to
// the first '/', else the reply is not usable.
Answer readReply(std::string_view reply);

}  // namespace ddns
