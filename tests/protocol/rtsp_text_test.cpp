// Request texts byte for byte, and the reply header fields we read back.
#include "protocol/rtsp_text.h"
#include "protocol/wire.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// OPTIONS, DESCRIBE, SETUP, TEARDOWN, PLAY and the code-0 GET_PARAMETER all end with this
// User-Agent line and the empty line, so the expected texts append it.
constexpr const char* UA = "User-Agent: YBX client for Mac by Corvel team\r\n\r\n";

// The builders return the byte count, or a negative value on refusal; mapping refusal to
// "<refused>" gives a readable mismatch instead of building a string from a negative length turned
// huge.
std::string text(const char* buf, int n) { return n < 0 ? std::string("<refused>") : std::string(buf, size_t(n)); }

// Every request in these tests uses the same address and port; only the flags and the channel
// vary, and they pick the URL form.
rtsp::UrlParams url(int bLogin, int device, int islive, int ch) {
    rtsp::UrlParams u;
    u.addr = "10.0.0.7";
    u.port = 5445;
    u.bLogin = bLogin;
    u.device = device;
    u.islive = islive;
    u.ch = ch;
    return u;
}

// 0x80000001 prints as -2147483647 because OPTIONS, DESCRIBE, SETUP and TEARDOWN format the
// counter as signed, while PLAY prints the same counter as 2147483649.
TEST(RtspText, OptionsDescribeSetupTeardownUseSignedCSeq) {
    char b[kSendBufferSize];
    EXPECT_EQ(text(b, rtsp::buildOptions(b, sizeof b, "10.0.0.7", 257)),
              std::string("OPTIONS rtsp://10.0.0.7 RTSP/1.0\r\nCSeq: 257\r\n") + UA);
    // A counter past 2^31 prints as a signed number in these requests ...
    EXPECT_EQ(text(b, rtsp::buildOptions(b, sizeof b, "h", 0x80000001u)),
              std::string("OPTIONS rtsp://h RTSP/1.0\r\nCSeq: -2147483647\r\n") + UA);
    // bLogin, device and islive all set to 1 give the /Live/Channel= path form with the channel
    // number.
    EXPECT_EQ(text(b, rtsp::buildDescribe(b, sizeof b, url(1, 1, 1, 3), 7)),
              std::string("DESCRIBE rtsp://10.0.0.7/Live/Channel=3 RTSP/1.0\r\nCSeq: 7\r\nAccept: application/sdp\r\n") + UA);
    // SETUP and TEARDOWN name the host, port and control name; the interleaved pair follows the
    // control name, 0-1 for "video" and 2-3 for "trackID=1".
    EXPECT_EQ(text(b, rtsp::buildSetup(b, sizeof b, "10.0.0.7", 5445, "video", 9)),
              std::string("SETUP rtsp://10.0.0.7:5445/video RTSP/1.0\r\nCSeq: 9\r\n"
                          "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n") + UA);
    EXPECT_EQ(text(b, rtsp::buildTeardown(b, sizeof b, "10.0.0.7", 5445, "trackID=1", 10)),
              std::string("TEARDOWN rtsp://10.0.0.7:5445/trackID=1 RTSP/1.0\r\nCSeq: 10\r\n"
                          "Transport: RTP/AVP/TCP;unicast;interleaved=2-3\r\n") + UA);
    // ... and as unsigned in PLAY and GET_PARAMETER.
    std::string play = text(b, rtsp::buildPlay(b, sizeof b, url(1, 1, 1, 0), 0x80000001u, "5150"));
    EXPECT_NE(play.find("CSeq: 2147483649\r\n"), std::string::npos) << play;
}

// In the table, bLogin 0 gives host:port for all three requests; device 0 keeps DESCRIBE's path
// with channel 0 but drops PLAY and GET_PARAMETER to the bare host; islive values 1, 0 and 2 pick
// Live, Playback and Backup.
TEST(RtspText, UrlFormsFollowLoginAndDeviceFlags) {
    struct Case {
        int bLogin, device, islive, ch;
        const char* describeLine;
        const char* playLine;
        const char* getParamLine;
    } cases[] = {
        {0, 1, 1, 3, "DESCRIBE rtsp://10.0.0.7:5445 RTSP/1.0", "PLAY rtsp://10.0.0.7:5445 RTSP/1.0",
         "GET_PARAMETER rtsp://10.0.0.7:5445 RTSP/1.0"},
        {1, 1, 1, 3, "DESCRIBE rtsp://10.0.0.7/Live/Channel=3 RTSP/1.0", "PLAY rtsp://10.0.0.7/Live/Channel=3 RTSP/1.0",
         "GET_PARAMETER rtsp://10.0.0.7/Live/Channel=3 RTSP/1.0"},
        {1, 0, 1, 3, "DESCRIBE rtsp://10.0.0.7/Live/Channel=0 RTSP/1.0", "PLAY rtsp://10.0.0.7 RTSP/1.0",
         "GET_PARAMETER rtsp://10.0.0.7 RTSP/1.0"},
        // Only exactly 1 picks DESCRIBE's path form; PLAY takes any non-zero value.
        {2, 1, 0, 5, "DESCRIBE rtsp://10.0.0.7:5445 RTSP/1.0", "PLAY rtsp://10.0.0.7/Playback/Channel=5 RTSP/1.0",
         "GET_PARAMETER rtsp://10.0.0.7/Playback/Channel=5 RTSP/1.0"},
        {1, 1, 2, 15, "DESCRIBE rtsp://10.0.0.7/Backup/Channel=15 RTSP/1.0",
         "PLAY rtsp://10.0.0.7/Backup/Channel=15 RTSP/1.0", "GET_PARAMETER rtsp://10.0.0.7/Backup/Channel=15 RTSP/1.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.describeLine));
        char b[kSendBufferSize];
        uint8_t g[kSendBufferSize];
        rtsp::UrlParams u = url(c.bLogin, c.device, c.islive, c.ch);
        // Only the request line and its CR LF are compared; the other tests check the rest.
        EXPECT_EQ(text(b, rtsp::buildDescribe(b, sizeof b, u, 1)).substr(0, std::strlen(c.describeLine) + 2),
                  std::string(c.describeLine) + "\r\n");
        EXPECT_EQ(text(b, rtsp::buildPlay(b, sizeof b, u, 1, "S")).substr(0, std::strlen(c.playLine) + 2),
                  std::string(c.playLine) + "\r\n");
        // GET_PARAMETER writes into a byte buffer because it can carry a binary block; here it is
        // called with code 0 and no block.
        int n = rtsp::buildGetParameter(g, sizeof g, u, 1, 0, "S", nullptr, 0);
        EXPECT_EQ(text(reinterpret_cast<char*>(g), n).substr(0, std::strlen(c.getParamLine) + 2),
                  std::string(c.getParamLine) + "\r\n");
    }
}

TEST(RtspText, PlayCarriesSessionAndRangeByMode) {
    char b[kSendBufferSize];
    // With a session, PLAY carries a Session line, and live mode asks for a Range starting at npt
    // 0.
    EXPECT_EQ(text(b, rtsp::buildPlay(b, sizeof b, url(1, 1, 1, 5), 12, "5150;timeout=60")),
              std::string("PLAY rtsp://10.0.0.7/Live/Channel=5 RTSP/1.0\r\nCSeq: 12\r\nSession: 5150;timeout=60\r\n"
                          "Range: npt=0.000-\r\n") + UA);
    // Playback (0) and backup (2) both send the same fixed clock Range in place of the npt one.
    for (int mode : {0, 2}) {
        std::string t = text(b, rtsp::buildPlay(b, sizeof b, url(1, 1, mode, 0), 1, "1"));
        EXPECT_NE(t.find("\r\nRange: clock=20000105T001500Z-20000123T181343Z\r\n"), std::string::npos) << t;
    }
    EXPECT_EQ(rtsp::modeWord(0), std::string("Playback"));
    EXPECT_EQ(rtsp::modeWord(3), nullptr);
    // An islive value outside the shown modes, such as 7, makes buildPlay refuse with -1, in the
    // same way that modeWord(3) has no word.
    EXPECT_EQ(rtsp::buildPlay(b, sizeof b, url(1, 1, 7, 0), 1, "1"), -1);
}

TEST(RtspText, TransportIsASubstringTest) {
    // The pair is chosen by a case-sensitive substring search for "video": any name containing it
    // gets 0-1, and every other name, empty ones and "Video" included, gets 2-3.
    EXPECT_STREQ(rtsp::transportFor("video"), "Transport: RTP/AVP/TCP;unicast;interleaved=0-1");
    EXPECT_STREQ(rtsp::transportFor("trackvideo1"), "Transport: RTP/AVP/TCP;unicast;interleaved=0-1");
    EXPECT_STREQ(rtsp::transportFor("trackID=1"), "Transport: RTP/AVP/TCP;unicast;interleaved=2-3");
    EXPECT_STREQ(rtsp::transportFor(""), "Transport: RTP/AVP/TCP;unicast;interleaved=2-3");
    EXPECT_STREQ(rtsp::transportFor("Video"), "Transport: RTP/AVP/TCP;unicast;interleaved=2-3");
    char b[kSendBufferSize];
    // An empty control name (audio-only description on channel 0) still sets up.
    EXPECT_EQ(text(b, rtsp::buildSetup(b, sizeof b, "A", 9, "", 2)),
              std::string("SETUP rtsp://A:9/ RTSP/1.0\r\nCSeq: 2\r\nTransport: RTP/AVP/TCP;unicast;interleaved=2-3\r\n") + UA);
}

TEST(RtspText, GetParameterForms) {
    uint8_t g[kSendBufferSize];
    // s reads n bytes of g as text, or gives "<refused>" when n is negative.
    auto s = [&](int n) { return text(reinterpret_cast<char*>(g), n); };
    // Code 0: User-Agent, no Content lines, no block even if one is offered.
    const uint8_t junk[4] = {1, 2, 3, 4};
    // Code 0 is the plain form: a Session line and the User-Agent, no Content lines, and the 4
    // junk bytes offered are not appended.
    EXPECT_EQ(s(rtsp::buildGetParameter(g, sizeof g, url(1, 1, 1, 0), 300, 0, "5150", junk, 4)),
              std::string("GET_PARAMETER rtsp://10.0.0.7/Live/Channel=0 RTSP/1.0\r\nCSeq: 300\r\n"
                          "Session: 5150\r\n") + UA);
    // A code without a block: Content-Type and a zero Content-Length.
    EXPECT_EQ(s(rtsp::buildGetParameter(g, sizeof g, url(1, 1, 1, 0), 301, 24, "5150", nullptr, 0)),
              "GET_PARAMETER rtsp://10.0.0.7/Live/Channel=0 RTSP/1.0\r\nCSeq: 301\r\nContent-Type: text/parameters\r\n"
              "Session: 5150\r\nContent-Length: 0\r\n\r\n");
    // A negative code: no Content-Type, Content-Length 0.
    EXPECT_EQ(s(rtsp::buildGetParameter(g, sizeof g, url(1, 1, 1, 0), 302, -4, "5150", nullptr, 0)),
              "GET_PARAMETER rtsp://10.0.0.7/Live/Channel=0 RTSP/1.0\r\nCSeq: 302\r\nSession: 5150\r\n"
              "Content-Length: 0\r\n\r\n");
    // With a block: the bytes follow the empty line directly, NULs included.
    uint8_t block[16] = {'Y', 'B', 'X', 'C', 16, 0, 0, 0, 19, 1, 2, 0, 0x1e, 0x14, 0, 0};
    // n must equal the text head plus the 16 block bytes; the head is compared as text and the
    // block with memcmp, because the block holds zero bytes.
    int n = rtsp::buildGetParameter(g, sizeof g, url(1, 1, 1, 0), 303, 19, "5150", block, 16);
    std::string head = "GET_PARAMETER rtsp://10.0.0.7/Live/Channel=0 RTSP/1.0\r\nCSeq: 303\r\n"
                       "Content-Type: text/parameters\r\nSession: 5150\r\nContent-Length: 16\r\n\r\n";
    ASSERT_EQ(n, int(head.size()) + 16);
    EXPECT_EQ(s(int(head.size())), head);
    EXPECT_EQ(0, std::memcmp(g + head.size(), block, 16));
}

TEST(RtspText, EveryRequestEndsWithTheEmptyLineAndHasNoNul) {
    char b[kSendBufferSize];
    int i = 0;
    // check requires more than the empty line, that the text ends with it, that strlen equals the
    // returned count (so no zero byte sits inside) and that a zero follows right after;
    // GET_PARAMETER is left out because its block may hold zeros.
    auto check = [&](int n) {
        SCOPED_TRACE(i++);
        ASSERT_GT(n, 4);
        EXPECT_EQ(std::string(b + n - 4, 4), "\r\n\r\n");
        EXPECT_EQ(std::strlen(b), size_t(n));
        EXPECT_EQ(b[n], 0);
    };
    check(rtsp::buildOptions(b, sizeof b, "host.example", 1));
    check(rtsp::buildDescribe(b, sizeof b, url(1, 1, 1, 2), 1));
    check(rtsp::buildSetup(b, sizeof b, "h", 1, "audio", 1));
    check(rtsp::buildPlay(b, sizeof b, url(1, 1, 0, 2), 1, "77"));
    check(rtsp::buildTeardown(b, sizeof b, "h", 1, "video", 1));
}

// A 250-character address pushes OPTIONS past the buffer; the refusal returns -1 and leaves every
// byte zero.
TEST(RtspText, TooLongForTheBufferIsRefusedAndLeavesZeros) {
    char b[kSendBufferSize];
    std::string addr(250, 'a');
    EXPECT_EQ(rtsp::buildOptions(b, sizeof b, addr.c_str(), 1), -1);
    for (char c : b) ASSERT_EQ(c, 0);
    // A text exactly one byte short of the buffer fits (its NUL takes the last byte).
    std::string fixed = std::string("OPTIONS rtsp://") + " RTSP/1.0\r\nCSeq: 1\r\n" + UA;
    // fixed holds every OPTIONS byte except the host, so a host of kSendBufferSize - 1 -
    // fixed.size() bytes gives a text of exactly kSendBufferSize - 1 bytes, which is returned as
    // the count; one more host byte is refused.
    std::string fitting(kSendBufferSize - 1 - fixed.size(), 'h');
    EXPECT_EQ(rtsp::buildOptions(b, sizeof b, fitting.c_str(), 1), kSendBufferSize - 1);
    std::string over = fitting + "h";
    EXPECT_EQ(rtsp::buildOptions(b, sizeof b, over.c_str(), 1), -1);
    // A GET_PARAMETER whose block would run past the end is refused too.
    uint8_t g[kSendBufferSize];
    uint8_t block[56] = {};
    std::string session(160, '9');
    // With a 160-digit session the head plus the 56-byte block no longer fits and the request is
    // refused; with a short session the same block fits, and the count is larger than the block
    // alone.
    EXPECT_EQ(rtsp::buildGetParameter(g, sizeof g, url(1, 1, 1, 0), 1, 16, session.c_str(), block, 56), -1);
    EXPECT_GT(rtsp::buildGetParameter(g, sizeof g, url(1, 1, 1, 0), 1, 16, "5150", block, 56), 56);
}

// No User-Agent line, or one with an unknown prefix, reads as 1, while a known prefix with no
// digits after it reads as 0; a space before the digits is passed over, and reading stops at the
// first non-digit, so "12a" gives 12.
TEST(RtspText, ProtocolVersionFromOptionsReply) {
    struct Case {
        const char* text;
        int version;
    } cases[] = {
        {"RTSP/1.0 200 OK\r\nPublic: GET_PARAMETER\r\nUser-Agent: YBXC-012\r\n\r\n", 12},
        {"User-Agent: ZEFTON-9\r\n", 9},
        {"User-Agent: ZEFTON-7\r\nUser-Agent: YBXC-5\r\n", 5},  // YBXC wins wherever it stands
        {"User-Agent: YBXC-3\r\nUser-Agent: ZEFTON-7\r\n", 3},
        {"User-Agent: other\r\n", 1},
        {"", 1},
        {"User-Agent: YBXC-x12", 0},
        {"User-Agent: YBXC-008", 8},
        {"User-Agent: YBXC-12a", 12},
        {"User-Agent: YBXC-1234", 123},  // three characters only
        {"User-Agent: YBXC-", 0},        // text ends right after the prefix
        {"User-Agent: YBXC- 7", 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(rtsp::protVersionOf(c.text), c.version);
    }
    const char* t = "Public: GET_PARAMETER\r\nUser-Agent: YBXC-008\r\n";
    const char* m = nullptr;
    // The optional second argument receives the start of the agent line with the recorder's
    // prefix, and is set to null when only the other make's agent is present.
    rtsp::protVersionOf(t, &m);
    EXPECT_EQ(m, std::strstr(t, "User-Agent"));
    rtsp::protVersionOf("User-Agent: ZEFTON-9", &m);
    EXPECT_EQ(m, nullptr);
}

TEST(RtspText, ReplyHeaderFields) {
    std::string h = "RTSP/1.0 200 OK\r\nCSeq: 3\r\nSession: 5150;timeout=60\r\nContent-Length: 56\r\nX: y\r\n\r\n";
    // contentLength only matches "Content-Length: " with exactly one space, and gives 0 when the
    // field is absent or spelled any other way.
    EXPECT_EQ(rtsp::contentLength(h.data(), h.size()), 56);
    EXPECT_EQ(rtsp::contentLength("RTSP/1.0 200 OK\r\n\r\n", 19), 0);
    EXPECT_EQ(rtsp::contentLength("Content-Length:12\r\n", 19), 0);  // the exact text, one space
    // Bounded: the number is not read past len.
    EXPECT_EQ(rtsp::contentLength("Content-Length: 123", 17), 1);
    EXPECT_GT(rtsp::contentLength("Content-Length: 99999999999999", 30), long(kReplyBufferSize));  // saturates, no overflow
    char out[kTextSize];
    // sessionValue copies the value up to its CR LF; a 400-character value is cut to fit out with
    // its zero, and a text with no Session line returns false and leaves out as it was.
    ASSERT_TRUE(rtsp::sessionValue(h.data(), h.size(), out, sizeof out));
    EXPECT_STREQ(out, "5150;timeout=60");
    std::string longSession = "Session: " + std::string(400, '7') + "\r\n";
    ASSERT_TRUE(rtsp::sessionValue(longSession.data(), longSession.size(), out, sizeof out));
    EXPECT_EQ(std::strlen(out), size_t(kTextSize - 1));
    std::memcpy(out, "keep", 5);
    EXPECT_FALSE(rtsp::sessionValue("CSeq: 1\r\n", 9, out, sizeof out));
    EXPECT_STREQ(out, "keep");
}

}  // namespace
