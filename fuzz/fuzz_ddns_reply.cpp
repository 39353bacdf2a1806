// The DDNS registry's reply page, any bytes; and the request for any host.
#include "fuzz_input.h"
#include "protocol/ddns_reply.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> page(data, data + size);
    const ddns::Answer a =
        ddns::readReply(std::string_view(reinterpret_cast<const char*>(page.data()), page.size()));
    fuzz::check(a.code == 0 || a.code == -1 || a.code == -2);
    if (a.code == 0) fuzz::check(a.host.size() <= ddns::kMaxRecorderHost);

    // The page's first line as a host name for the request.
    std::string host(page.begin(), page.end());
    host = host.substr(0, host.find_first_of(std::string("\0\r\n", 3)));
    std::vector<char> dst(ddns::kRequestBufferSize, 'x');
    const int n = ddns::buildRequest(host.c_str(), dst.data(), dst.size());
    if (n >= 0) fuzz::check(size_t(n) < dst.size() && dst[size_t(n)] == 0);
    return 0;
}
