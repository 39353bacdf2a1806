// A recorder's Content-Length is taken as written up to a bound far past any
// buffer, so the receive loop skips exactly the body it declared (and logs
// that number); longer numbers saturate instead of overflowing.
#include "protocol/rtsp_reply.h"
#include "protocol/rtsp_text.h"
#include "protocol/unit_scan.h"

#include <gtest/gtest.h>

#include <string>

TEST(ContentLength, DeclaredLengthsAreExactUpToTheBoundThenSaturate) {
    struct Case {
        const char* value;
        long want;
    } cases[] = {
        {"2147483647", 2147483647L},
        {"4294967296", 4294967296L},
        {"999999999999", 999999999999L},
        {"1000000000001", 1000000000000L},
        {"99999999999999999999999999", 1000000000000L},
    };
    for (const Case& c : cases) {
        const std::string h = std::string("RTSP/1.0 200 OK\r\nContent-Length: ") + c.value + "\r\n\r\n";
        EXPECT_EQ(rtsp::contentLength(h.data(), h.size()), c.want) << c.value;
        EXPECT_EQ(rtspreply::bodyLength(h.data(), h.size()), uint64_t(c.want)) << c.value;
        EXPECT_EQ(rtspreply::bodyState(h.size() - 4, rtspreply::bodyLength(h.data(), h.size()), h.size(), unitscan::kRecvBufferSize),
                  rtspreply::Body::TooLarge);
    }
}
