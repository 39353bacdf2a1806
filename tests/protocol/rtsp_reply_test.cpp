// Replies in the receive loop: header cut, body bounds and SDP control names.
#include "protocol/rtsp_reply.h"
#include "protocol/unit_scan.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace rtspreply;

namespace {
const uint8_t* u8(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }
}  // namespace

TEST(RtspReplyHeader, CopiesTheHeaderWithAZeroAfterIt) {
    std::string r = "RTSP/1.0 200 OK\r\nCSeq: 3\r\nContent-Length: 5\r\n\r\nYBXC!";
    char scratch[kScratchSize];
    std::memset(scratch, 'x', sizeof scratch);
    HeaderCut c = cutHeader(u8(r), r.size(), unitscan::kRecvBufferSize, scratch);
    ASSERT_EQ(c.kind, HeaderCut::Ok);
    EXPECT_EQ(c.h + 4, r.size() - 5);
    EXPECT_EQ(std::string(scratch), r.substr(0, r.size() - 5));
    EXPECT_EQ(bodyLength(scratch, c.h + 4), 5u);
    EXPECT_EQ(bodyState(c.h, 5, r.size(), unitscan::kRecvBufferSize), Body::Arrived);
    EXPECT_EQ(bodyState(c.h, 5, r.size() - 1, unitscan::kRecvBufferSize), Body::Pending);

    std::string partial = "RTSP/1.0 200 OK\r\nCSeq: 3\r\n\r";
    EXPECT_EQ(cutHeader(u8(partial), partial.size(), unitscan::kRecvBufferSize, scratch).kind, HeaderCut::Wait);
}

TEST(RtspReplyHeader, HeadersThatCannotBeHeldAreDroppedWithTheirBody) {
    char scratch[kScratchSize];
    // 1,019 header bytes plus the terminator still fit with a zero after them.
    std::string fits = "RTSP/1.0 200 OK\r\nX: " + std::string(1019 - 20, 'a') + "\r\n\r\n";
    ASSERT_EQ(fits.size(), 1023u);
    EXPECT_EQ(cutHeader(u8(fits), fits.size(), unitscan::kRecvBufferSize, scratch).kind, HeaderCut::Ok);

    std::string body = "0123456789";
    std::string longer = "RTSP/1.0 200 OK\r\nContent-Length: 10\r\nX: " + std::string(1000, 'a') + "\r\n\r\n";
    std::string held = longer + body.substr(0, 4);
    HeaderCut c = cutHeader(u8(held), held.size(), unitscan::kRecvBufferSize, scratch);
    ASSERT_EQ(c.kind, HeaderCut::TooLong);
    EXPECT_EQ(c.drop, held.size());
    EXPECT_EQ(c.skip, 6u);

    // No terminator and the buffer is full: nothing will ever complete it.
    std::string noEnd = "RTSP/1.0 200 OK\r\n" + std::string(2000, 'z');
    EXPECT_EQ(cutHeader(u8(noEnd), noEnd.size(), unitscan::kRecvBufferSize, scratch).kind, HeaderCut::Wait);
    c = cutHeader(u8(noEnd), noEnd.size(), noEnd.size(), scratch);
    EXPECT_EQ(c.kind, HeaderCut::TooLong);
    EXPECT_EQ(c.drop, noEnd.size());
}

TEST(RtspReplyHeader, ContentLengthNeverOverflows) {
    struct Case {
        std::string line;
        uint64_t cl;
    } cases[] = {
        {"Content-Length: 20\r\n", 20},        {"Content-Length: -5\r\n", 0},
        {"Content-Length: abc\r\n", 0},        {"Content-length: 20\r\n", 0},
        {"Content-Length: 2147483647\r\n", 100000000}, {"", 0},
    };
    for (const auto& c : cases) {
        std::string h = "RTSP/1.0 200 OK\r\n" + c.line + "\r\n";
        uint64_t cl = bodyLength(h.data(), h.size());
        if (c.cl >= 100000000)
            EXPECT_GE(cl, c.cl) << c.line;
        else
            EXPECT_EQ(cl, c.cl) << c.line;
        EXPECT_EQ(bodyState(40, cl, 44, unitscan::kRecvBufferSize),
                  cl == 0 ? Body::Arrived : (cl > unitscan::kRecvBufferSize ? Body::TooLarge : Body::Pending))
            << c.line;
    }
    EXPECT_EQ(bodyState(1000, unitscan::kRecvBufferSize - 1004, unitscan::kRecvBufferSize, unitscan::kRecvBufferSize), Body::Arrived);
    EXPECT_EQ(bodyState(1000, unitscan::kRecvBufferSize - 1003, unitscan::kRecvBufferSize, unitscan::kRecvBufferSize), Body::TooLarge);
}

TEST(RtspReplySdp, ControlNames) {
    SESSION_DESCRIPTION_PROTOCOL sdp{};
    std::string two = "v=0\r\nm=video 0 RTP/AVP 96\r\na=control:trackID=1\r\nm=audio\r\na=control:trackID=2";
    sdp.cur_field = 3;
    parseSdpControls(u8(two), two.size(), sdp);
    EXPECT_EQ(sdp.cur_field, 0);
    ASSERT_EQ(sdp.field_count, 2);
    EXPECT_STREQ(sdp.control[0], "trackID=1");
    EXPECT_STREQ(sdp.control[1], "trackID=2");

    std::string none = "v=0\r\nm=video 0 RTP/AVP 96\r\n";
    parseSdpControls(u8(none), none.size(), sdp);
    EXPECT_EQ(sdp.field_count, 0);
    EXPECT_STREQ(sdp.control[0], "");

    std::string many;
    for (int i = 0; i < 6; ++i) many += "a=control:t" + std::to_string(i) + "\n";
    many += "a=control:" + std::string(300, 'L') + "\r\n";
    parseSdpControls(u8(many), many.size(), sdp);
    EXPECT_EQ(sdp.field_count, kSdpControls);
    EXPECT_STREQ(sdp.control[3], "t3");

    std::string longName = "a=control:" + std::string(300, 'L') + "\r\n";
    parseSdpControls(u8(longName), longName.size(), sdp);
    ASSERT_EQ(sdp.field_count, 1);
    EXPECT_EQ(std::strlen(sdp.control[0]), size_t(kTextSize - 1));
}
