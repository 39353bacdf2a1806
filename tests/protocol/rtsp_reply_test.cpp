// Replies: header cut, body bounds, SDP control names and what each handshake reply gives.
#include "protocol/rtsp_reply.h"
#include "protocol/rtsp_text.h"
#include "protocol/unit_scan.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace rtspreply;

namespace {
// Views a string's bytes as the unsigned bytes the reply parsers take, without copying; the
// pointer is only good while the string lives and is unchanged.
const uint8_t* u8(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }
}  // namespace

// Worked numbers for r: the status line is 17 bytes, CSeq 9 and Content-Length 19, so the blank
// line starts at h = 43, and header plus terminator take h + 4 = 47 of the 52 bytes, leaving the 5
// body bytes.
TEST(RtspReplyHeader, CopiesTheHeaderWithAZeroAfterIt) {
    std::string r = "RTSP/1.0 200 OK\r\nCSeq: 3\r\nContent-Length: 5\r\n\r\nYBXC!";
    char scratch[kScratchSize];
    // Filling scratch with 'x' first means a missing zero after the copied header would show up as
    // trailing x's in std::string(scratch).
    std::memset(scratch, 'x', sizeof scratch);
    HeaderCut c = cutHeader(u8(r), r.size(), unitscan::kRecvBufferSize, scratch);
    ASSERT_EQ(c.kind, HeaderCut::Ok);
    EXPECT_EQ(c.h + 4, r.size() - 5);
    EXPECT_EQ(std::string(scratch), r.substr(0, r.size() - 5));
    // bodyLength reads Content-Length only from the h + 4 header bytes copied into scratch, not
    // from the received buffer.
    EXPECT_EQ(bodyLength(scratch, c.h + 4), 5u);
    // bodyState compares the bytes held with h + 4 + length: 52 held reaches 47 + 5 and is
    // Arrived, while 51 is one short and still Pending.
    EXPECT_EQ(bodyState(c.h, 5, r.size(), unitscan::kRecvBufferSize), Body::Arrived);
    EXPECT_EQ(bodyState(c.h, 5, r.size() - 1, unitscan::kRecvBufferSize), Body::Pending);

    // partial ends in "\r\n\r", one byte before the terminator is complete, so the cut waits for
    // more data rather than failing.
    std::string partial = "RTSP/1.0 200 OK\r\nCSeq: 3\r\n\r";
    EXPECT_EQ(cutHeader(u8(partial), partial.size(), unitscan::kRecvBufferSize, scratch).kind, HeaderCut::Wait);
}

TEST(RtspReplyHeader, HeadersThatCannotBeHeldAreDroppedWithTheirBody) {
    char scratch[kScratchSize];
    // 1,019 header bytes plus the terminator still fit with a zero after them.
    std::string fits = "RTSP/1.0 200 OK\r\nX: " + std::string(1019 - 20, 'a') + "\r\n\r\n";
    // Pinning the size keeps this case at exactly 1023 bytes; an edit to the string would
    // otherwise move it without notice.
    ASSERT_EQ(fits.size(), 1023u);
    EXPECT_EQ(cutHeader(u8(fits), fits.size(), unitscan::kRecvBufferSize, scratch).kind, HeaderCut::Ok);

    std::string body = "0123456789";
    // longer is 17 + 20 + 3 + 1000 + 4 = 1044 bytes of header and comes back TooLong; held adds
    // the first 4 of its 10 body bytes.
    std::string longer = "RTSP/1.0 200 OK\r\nContent-Length: 10\r\nX: " + std::string(1000, 'a') + "\r\n\r\n";
    std::string held = longer + body.substr(0, 4);
    HeaderCut c = cutHeader(u8(held), held.size(), unitscan::kRecvBufferSize, scratch);
    ASSERT_EQ(c.kind, HeaderCut::TooLong);
    // On TooLong, drop covers every byte held (the header and the 4 body bytes), and skip counts
    // the body bytes still to come, 10 - 4 = 6, so the caller can discard the whole reply as it
    // arrives.
    EXPECT_EQ(c.drop, held.size());
    EXPECT_EQ(c.skip, 6u);

    // No terminator and the buffer is full: nothing will ever complete it.
    std::string noEnd = "RTSP/1.0 200 OK\r\n" + std::string(2000, 'z');
    // While the buffer has room, an unterminated header only means Wait; passing the held length
    // as the capacity next marks the buffer full, which turns the same text into TooLong with all
    // 2017 bytes dropped.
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
    // Each line sits alone in a minimal header; only the exact spelling "Content-Length: "
    // followed by a non-negative number counts, so the lower-case l, the minus sign and the
    // letters all read as 0.
    for (const auto& c : cases) {
        std::string h = "RTSP/1.0 200 OK\r\n" + c.line + "\r\n";
        uint64_t cl = bodyLength(h.data(), h.size());
        // The huge value is only checked to stay at least that large rather than wrap to a small
        // number.
        if (c.cl >= 100000000)
            EXPECT_GE(cl, c.cl) << c.line;
        else
            EXPECT_EQ(cl, c.cl) << c.line;
        // h = 40 with 44 bytes held means no body byte has arrived yet: a zero length is already
        // complete, a length above the receive buffer can never fit, and anything else waits.
        EXPECT_EQ(bodyState(40, cl, 44, unitscan::kRecvBufferSize),
                  cl == 0 ? Body::Arrived : (cl > unitscan::kRecvBufferSize ? Body::TooLarge : Body::Pending))
            << c.line;
    }
    // The header ends at 1000 + 4 = 1004, so a body of kRecvBufferSize - 1004 fills the buffer
    // exactly and is Arrived, while one byte more cannot fit and is TooLarge.
    EXPECT_EQ(bodyState(1000, unitscan::kRecvBufferSize - 1004, unitscan::kRecvBufferSize, unitscan::kRecvBufferSize), Body::Arrived);
    EXPECT_EQ(bodyState(1000, unitscan::kRecvBufferSize - 1003, unitscan::kRecvBufferSize, unitscan::kRecvBufferSize), Body::TooLarge);
}

TEST(RtspReplySdp, ControlNames) {
    // Value-initialised so every field starts empty; cur_field is then set to 3 to show that
    // parsing resets it to 0.
    SESSION_DESCRIPTION_PROTOCOL sdp{};
    std::string two = "v=0\r\nm=video 0 RTP/AVP 96\r\na=control:trackID=1\r\nm=audio\r\na=control:trackID=2";
    sdp.cur_field = 3;
    // Each a=control: value is copied in the order it appears, whatever m= line it follows, giving
    // one entry per control line.
    parseSdpControls(u8(two), two.size(), sdp);
    EXPECT_EQ(sdp.cur_field, 0);
    ASSERT_EQ(sdp.field_count, 2);
    EXPECT_STREQ(sdp.control[0], "trackID=1");
    EXPECT_STREQ(sdp.control[1], "trackID=2");

    std::string none = "v=0\r\nm=video 0 RTP/AVP 96\r\n";
    // A second parse into the same struct clears the old names: the count drops to 0 and
    // control[0] is emptied rather than left at "trackID=1".
    parseSdpControls(u8(none), none.size(), sdp);
    EXPECT_EQ(sdp.field_count, 0);
    EXPECT_STREQ(sdp.control[0], "");

    std::string many;
    // Lines ending in a bare "\n" are split as well as CR LF ones, and for these seven control
    // lines the expected count is kSdpControls.
    for (int i = 0; i < 6; ++i) many += "a=control:t" + std::to_string(i) + "\n";
    many += "a=control:" + std::string(300, 'L') + "\r\n";
    parseSdpControls(u8(many), many.size(), sdp);
    EXPECT_EQ(sdp.field_count, kSdpControls);
    EXPECT_STREQ(sdp.control[3], "t3");

    std::string longName = "a=control:" + std::string(300, 'L') + "\r\n";
    parseSdpControls(u8(longName), longName.size(), sdp);
    ASSERT_EQ(sdp.field_count, 1);
    // A name longer than an entry is cut to kTextSize - 1 characters, leaving room for its zero.
    EXPECT_EQ(std::strlen(sdp.control[0]), size_t(kTextSize - 1));
}

TEST(RtspReplyHandshake, OptionsOfferGetParameterAndNameTheirVersion) {
    struct Case {
        const char* name;
        std::string reply;
        bool offered;
        int version;     // rtsp::protVersionOf of the text from the offer on
        size_t len = 0;  // bytes of the reply read (0: all)
    } cases[] = {
        {"the recorder's own", "RTSP/1.0 200 OK\r\nPublic: OPTIONS, GET_PARAMETER\r\nUser-Agent: YBXC-008\r\n\r\n", true, 8},
        {"an older one", "RTSP/1.0 200 OK\r\nPublic: GET_PARAMETER\r\nUser-Agent: YBXC-004\r\n\r\n", true, 4},
        {"another make's agent", "RTSP/1.0 200 OK\r\nPublic: GET_PARAMETER\r\nUser-Agent: ZEFTON-009\r\n\r\n", true, 9},
        {"no agent", "RTSP/1.0 200 OK\r\nPublic: OPTIONS, GET_PARAMETER\r\n\r\n", true, 1},
        {"an agent before the offer is not read", "RTSP/1.0 200 OK\r\nUser-Agent: YBXC-008\r\nPublic: GET_PARAMETER\r\n\r\n",
         true, 1},
        {"no offer", "RTSP/1.0 200 OK\r\nPublic: OPTIONS, DESCRIBE\r\nUser-Agent: YBXC-008\r\n\r\n", false, 0},
        {"an offer past the length given", "RTSP/1.0 200 OK\r\n\r\nGET_PARAMETER", false, 0, 19},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A len of 0 in the table means the whole reply; the last case passes 19, the length of
        // the status line and blank line alone, so the GET_PARAMETER after them lies outside the
        // text read.
        const OptionsReply o = readOptions(c.reply.c_str(), c.len ? c.len : c.reply.size());
        EXPECT_EQ(o.getParameter != nullptr, c.offered);
        // getParameter points into the reply at the GET_PARAMETER word, so a version read from it
        // only sees User-Agent lines that come after the Public line; with none there the version
        // is 1.
        if (o.getParameter) {
            EXPECT_EQ(std::string(o.getParameter).rfind("GET_PARAMETER", 0), 0u);
            EXPECT_EQ(rtsp::protVersionOf(o.getParameter), c.version);
        }
    }
}

// Channel 0 sets up its media by their kinds, the further channels by the
// description's control names: one reply, two media lists.
TEST(RtspReplyHandshake, DescribeGivesTheMediaToSetUpByEachRule) {
    struct Case {
        const char* name;
        std::string body;
        std::vector<std::string> kinds;     // MediaKinds: control[0], control[1]
        int kindCount;
        std::vector<std::string> controls;  // ControlNames
    } cases[] = {
        {"video", "v=0\r\nm=video 0 RTP/AVP 96\r\na=control:trackID=video\r\n", {"video", ""}, 1, {"trackID=video"}},
        {"video and audio", "m=video 0 RTP/AVP 96\r\na=control:trackID=1\r\nm=audio 0 RTP/AVP 0\r\na=control:trackID=2\r\n",
         {"video", "audio"}, 2, {"trackID=1", "trackID=2"}},
        // The second slot keeps its kind: control 0 stays empty.
        {"audio only", "m=audio 0 RTP/AVP 0\r\na=control:a\r\n", {"", "audio"}, 1, {"a"}},
        {"no media", "v=0\r\ns=Recorder\r\n", {"", ""}, 0, {}},
        {"controls without media lines", "a=control:x\r\na=control:y\r\n", {"", ""}, 0, {"x", "y"}},
    };
    const std::string header = "RTSP/1.0 200 OK\r\nCSeq: 258\r\nContent-Type: application/sdp\r\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string head = header + "Content-Length: " + std::to_string(c.body.size()) + "\r\n\r\n";
        const std::string reply = head + c.body;
        // The body starts at head.size(), right after the blank line; MediaKinds puts "video" in
        // control[0] and "audio" in control[1] when those media lines appear and counts them,
        // while ControlNames lists the a=control values.
        const SESSION_DESCRIPTION_PROTOCOL k = readDescribe(reply.data(), head.size(), c.body.size(), DescribeRule::MediaKinds);
        EXPECT_EQ(k.cur_field, 0);
        EXPECT_EQ(k.field_count, c.kindCount);
        EXPECT_EQ(std::string(k.control[0]), c.kinds[0]);
        EXPECT_EQ(std::string(k.control[1]), c.kinds[1]);
        const SESSION_DESCRIPTION_PROTOCOL n = readDescribe(reply.data(), head.size(), c.body.size(), DescribeRule::ControlNames);
        EXPECT_EQ(n.cur_field, 0);
        // ControlNames counts control lines even without any m= line, as the last table case shows
        // with two names and zero kinds.
        ASSERT_EQ(n.field_count, int(c.controls.size()));
        for (size_t i = 0; i < c.controls.size(); ++i) EXPECT_EQ(std::string(n.control[i]), c.controls[i]);
    }
    // Only the kinds see the header: a media line there counts for channel 0 alone.
    const std::string odd = "RTSP/1.0 200 OK\r\nX: m=video\r\nContent-Length: 3\r\n\r\nv=0";
    // bodyAt points at the 3-byte body "v=0"; the only "m=video" is inside the X header line.
    const size_t bodyAt = odd.size() - 3;
    EXPECT_EQ(readDescribe(odd.data(), bodyAt, 3, DescribeRule::MediaKinds).field_count, 1);
    EXPECT_EQ(readDescribe(odd.data(), bodyAt, 3, DescribeRule::ControlNames).field_count, 0);
}

TEST(RtspReplyHandshake, SetupGivesItsSessionValue) {
    struct Case {
        const char* name;
        std::string header;
        bool found;
        std::string value;
    } cases[] = {
        {"with a time-out", "RTSP/1.0 200 OK\r\nSession: 5150;timeout=60\r\n\r\n", true, "5150;timeout=60"},
        {"last line without its end", "RTSP/1.0 200 OK\r\nSession: 77", true, "77"},
        {"empty", "RTSP/1.0 200 OK\r\nSession: \r\n\r\n", true, ""},
        {"none", "RTSP/1.0 200 OK\r\nCSeq: 3\r\n\r\n", false, "kept"},
        {"longer than a field", "RTSP/1.0 200 OK\r\nSession: " + std::string(400, 's') + "\r\n\r\n", true,
         std::string(kTextSize - 1, 's')},
    };
    // session starts as "kept", a zero, then 'z' bytes, so a reply with no Session line is seen to
    // leave the buffer untouched, and a reply with one must write its own terminator.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char session[kTextSize];
        std::memset(session, 'z', sizeof session);
        std::memcpy(session, "kept", 5);
        // The value runs to the line's CR LF or to the end of the given length, is copied even
        // when empty, and is cut to kTextSize - 1 characters when longer.
        EXPECT_EQ(readSetup(c.header.data(), c.header.size(), session), c.found);
        EXPECT_EQ(std::string(session), c.value);
        if (c.found) {
            // Checked only when found: the long value must end with a zero in the last byte, where
            // the 'z' fill would otherwise remain.
            EXPECT_EQ(session[kTextSize - 1], 0);
        }
    }
}
