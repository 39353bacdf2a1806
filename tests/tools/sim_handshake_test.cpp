// The simulator's recorder side of the handshake, checked byte by byte over a
// raw loopback socket.
#include <gtest/gtest.h>

#include "tools/recorder-sim/RecorderSim.h"
#include "support/sim_client.h"

using simtest::Client;
using simtest::getParameter;
using simtest::le16;
using simtest::le32;

namespace {

// Every test here starts from this config, with video encoding turned off, because only the
// handshake replies and the request log are checked.
sim::Config noVideo() {
    sim::Config c;
    c.encodeVideo = false;
    return c;
}

// The channel number in the URL is what the simulator records as the request's channel; for
// example, describe(3, 4098) names Channel=3 with CSeq 4098.
std::string describe(int ch, int cseq) {
    return "DESCRIBE rtsp://127.0.0.1/Live/Channel=" + std::to_string(ch) + " RTSP/1.0\r\nCSeq: " +
           std::to_string(cseq) + "\r\nAccept: application/sdp\r\nUser-Agent: test\r\n\r\n";
}

// Two zero-padded 20-byte fields: "admin" at offset 0 and "pw" at offset 20, with zeros everywhere
// else in the 40 bytes.
std::vector<uint8_t> loginPayload() {
    std::vector<uint8_t> p(40, 0);
    std::memcpy(p.data(), "admin", 5);
    std::memcpy(p.data() + 20, "pw", 2);
    return p;
}

}  // namespace

// One connection walks the whole sequence (OPTIONS, DESCRIBE, SETUP, the login block, a code 22
// block, then PLAY), checks each reply, and finally checks the simulator's own log of what it
// received.
TEST(SimHandshake, FullSequenceRepliesAtTheOffsets) {
    sim::Config cfg = noVideo();
    cfg.channels = 7;
    cfg.deviceType = 201;
    cfg.webPort = 8080;
    cfg.sdpAudio = true;
    cfg.controls = {"trackID=video", "trackID=audio"};
    sim::RecorderSim s(cfg);
    // start() hands back the listening port, so anything not above zero means the listener did not
    // come up.
    int port = s.start();
    ASSERT_GT(port, 0);
    Client c(port);
    ASSERT_TRUE(c.ok());

    ASSERT_TRUE(c.send("OPTIONS rtsp://127.0.0.1 RTSP/1.0\r\nCSeq: 4097\r\nUser-Agent: t\r\n\r\n"));
    auto r = c.readReply();
    ASSERT_TRUE(r.ok);
    // rfind at position 0 only matches at the very start, so this checks that the status line
    // opens the header.
    EXPECT_EQ(r.header.rfind("RTSP/1.0 200 OK\r\n", 0), 0u);
    EXPECT_NE(r.header.find("CSeq: 4097\r\n"), std::string::npos);
    EXPECT_NE(r.header.find("Public: OPTIONS, DESCRIBE, SETUP, PLAY, GET_PARAMETER\r\n"), std::string::npos);
    EXPECT_NE(r.header.find("User-Agent: YBXC-008\r\n"), std::string::npos);

    ASSERT_TRUE(c.send(describe(3, 4098)));
    r = c.readReply();
    ASSERT_TRUE(r.ok);
    std::string sdp(r.body.begin(), r.body.end());
    EXPECT_NE(sdp.find("m=video"), std::string::npos);
    EXPECT_NE(sdp.find("m=audio"), std::string::npos);
    // The control lines follow the order of cfg.controls, so the video control must come before
    // the audio one.
    size_t v = sdp.find("a=control:trackID=video\r\n"), a = sdp.find("a=control:trackID=audio\r\n");
    ASSERT_NE(v, std::string::npos);
    ASSERT_NE(a, std::string::npos);
    EXPECT_LT(v, a);

    ASSERT_TRUE(c.send("SETUP rtsp://127.0.0.1:5445/trackID=video RTSP/1.0\r\nCSeq: 4099\r\n"
                       "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\nUser-Agent: t\r\n\r\n"));
    r = c.readReply();
    ASSERT_TRUE(r.ok);
    // The session id and timeout given here are the ones the PLAY request sends back later.
    EXPECT_NE(r.header.find("Session: 5150;timeout=60\r\n"), std::string::npos);

    ASSERT_TRUE(c.send(getParameter(3, 4100, 16, 56, loginPayload())));
    r = c.readReply();
    ASSERT_TRUE(r.ok);
    // The header fields read below run up to byte 23, so a shorter body would make those reads go
    // out of range.
    ASSERT_GE(r.body.size(), 24u);
    EXPECT_EQ(std::memcmp(r.body.data(), "YBXC", 4), 0);
    // The little-endian length at offset 4 covers the whole body, header included.
    EXPECT_EQ(le32(&r.body[4]), r.body.size());
    // Reply codes are not simply request code plus one: 16 gets 17, but 22 gets 24 and 25 gets 32.
    EXPECT_EQ(r.body[8], 17);
    // From offset 16 the fields are the signed login result, cfg.deviceType, a marker that the
    // foreign-device fault changes, cfg.channels, a byte that must be 1, and cfg.webPort as le16
    // at offset 22.
    EXPECT_EQ(int8_t(r.body[16]), 0);
    EXPECT_EQ(r.body[17], 201);
    EXPECT_EQ(r.body[18], 0x5A);
    EXPECT_EQ(r.body[19], 7);
    EXPECT_EQ(r.body[20], 1);
    EXPECT_EQ(le16(&r.body[22]), 8080);

    ASSERT_TRUE(c.send(getParameter(3, 4101, 22, 20, {0})));
    r = c.readReply();
    ASSERT_TRUE(r.ok);
    ASSERT_GE(r.body.size(), 17u);
    EXPECT_EQ(r.body[8], 24);

    ASSERT_TRUE(c.send("PLAY rtsp://127.0.0.1/Live/Channel=3 RTSP/1.0\r\nCSeq: 4102\r\nSession: 5150;timeout=60\r\n"
                       "Range: npt=0.000-\r\nUser-Agent: t\r\n\r\n"));
    r = c.readReply();
    ASSERT_TRUE(r.ok);
    EXPECT_NE(r.header.find("CSeq: 4102"), std::string::npos);

    // The log holds one entry per request, in the order they arrived, so its indices line up with
    // the requests sent above.
    auto reqs = s.requests();
    ASSERT_EQ(reqs.size(), 6u);
    std::vector<std::string> methods;
    for (const auto& q : reqs) {
        methods.push_back(q.method);
        EXPECT_EQ(q.channel, 3) << q.method;  // OPTIONS too, once a later URL named the channel
        // All six requests came over the single connection this test opened.
        EXPECT_EQ(q.conn, 0);
    }
    EXPECT_EQ(methods, (std::vector<std::string>{"OPTIONS", "DESCRIBE", "SETUP", "GET_PARAMETER", "GET_PARAMETER", "PLAY"}));
    // Entry 3 is the login block, and its parsed code, version and session id must match what was
    // sent.
    EXPECT_EQ(reqs[3].code, 16);
    EXPECT_EQ(reqs[3].version, 8);
    EXPECT_EQ(reqs[3].sessionId, 5150);
    EXPECT_EQ(reqs[0].headers.at("CSeq"), "4097");
    // The receive timestamps must not go backwards between the first and the last request.
    EXPECT_LE(reqs[0].atUs, reqs[5].atUs);
    EXPECT_FALSE(s.streaming(3));
}

TEST(SimHandshake, ConfigVariantsShapeTheReplies) {
    struct Case {
        const char* name;
        // tweak edits either the config, which is read when the simulator is built, or the faults,
        // which are applied after start().
        void (*tweak)(sim::Config&, sim::RecorderSim::Faults&);
        int code, len;
        void (*check)(const simtest::Reply&);
    };
    const Case cases[] = {
        {"login refused", [](sim::Config& c, sim::RecorderSim::Faults&) { c.loginError = -3; }, 16, 56,
         [](const simtest::Reply& r) { EXPECT_EQ(int8_t(r.body.at(16)), -3); }},
        {"foreign device", [](sim::Config&, sim::RecorderSim::Faults& f) { f.foreignDevice = true; }, 16, 56,
         [](const simtest::Reply& r) { EXPECT_NE(r.body.at(18), 0x5A); EXPECT_EQ(int8_t(r.body.at(16)), 0); }},
        {"keep-alive 36", [](sim::Config&, sim::RecorderSim::Faults&) {}, 19, 16,
         [](const simtest::Reply& r) {
             ASSERT_EQ(r.body.size(), 36u);
             EXPECT_EQ(r.body[8], 20);
             EXPECT_EQ(le32(&r.body[4]), 36u);
             EXPECT_GE(le32(&r.body[20]), 1704067200u);  // live_time: the recorder clock
             EXPECT_EQ(le32(&r.body[32]), 500u);
         }},
        {"keep-alive 32", [](sim::Config& c, sim::RecorderSim::Faults&) { c.keepAliveLength = 32; }, 19, 16,
         [](const simtest::Reply& r) { EXPECT_EQ(r.body.size(), 32u); EXPECT_EQ(le32(&r.body[4]), 32u); }},
        {"log date", [](sim::Config& c, sim::RecorderSim::Faults&) { c.dayMask = 0x00012345; }, 33, 20,
         [](const simtest::Reply& r) { EXPECT_EQ(r.body.at(8), 34); EXPECT_EQ(le32(&r.body.at(20)), 0x12345u); }},
        {"log info", [](sim::Config& c, sim::RecorderSim::Faults&) { c.dlsBegin = 100; c.dlsEnd = 200; }, 35, 20,
         [](const simtest::Reply& r) {
             ASSERT_EQ(r.body.size(), 778u);
             EXPECT_EQ(r.body[8], 36);
             EXPECT_EQ(le32(&r.body[20]), 100u);
             EXPECT_EQ(le32(&r.body[24]), 200u);
             EXPECT_EQ(r.body[777], 0);  // day 0 (1970) holds no recordings
         }},
        {"ptz", [](sim::Config&, sim::RecorderSim::Faults&) {}, 37, 20,
         [](const simtest::Reply& r) { EXPECT_EQ(r.body.at(8), 38); }},
        {"search", [](sim::Config&, sim::RecorderSim::Faults&) {}, 25, 28,
         [](const simtest::Reply& r) { EXPECT_EQ(r.body.at(8), 32); }},
        {"short block", [](sim::Config&, sim::RecorderSim::Faults& f) { f.shortBlockAfter = 18; }, 16, 56,
         [](const simtest::Reply& r) { EXPECT_EQ(r.body.size(), 18u); EXPECT_EQ(r.body.at(8), 17); }},
    };
    // Each case gets its own simulator and connection, so no config or fault carries over into the
    // next case.
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        sim::Config cfg = noVideo();
        sim::RecorderSim::Faults f;
        k.tweak(cfg, f);
        sim::RecorderSim s(cfg);
        int port = s.start();
        ASSERT_GT(port, 0);
        // Faults are set after start() but before the client connects, so they are already in
        // place for the first block.
        s.setFaults(f);
        Client c(port);
        // Only the login block (code 16) carries a payload; every other case sends an empty one on
        // channel 0 with CSeq 1.
        ASSERT_TRUE(c.send(getParameter(0, 1, k.code, k.len, k.code == 16 ? loginPayload() : std::vector<uint8_t>{})));
        auto r = c.readReply();
        ASSERT_TRUE(r.ok);
        k.check(r);
    }
}

TEST(SimHandshake, OptionsVariantsAndPlainGetParameter) {
    sim::Config cfg = noVideo();
    // With these two settings, GET_PARAMETER is left out of the Public list and the User-Agent
    // line is left out of the reply.
    cfg.listGetParameter = false;
    cfg.agentVersion = "";
    sim::RecorderSim s(cfg);
    Client c(s.start());
    ASSERT_TRUE(c.send("OPTIONS rtsp://127.0.0.1 RTSP/1.0\r\nCSeq: 9\r\n\r\n"));
    auto r = c.readReply();
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.header.find("GET_PARAMETER"), std::string::npos);
    EXPECT_EQ(r.header.find("User-Agent"), std::string::npos);
    // The keep-alive substitute of a viewer ('$' 1, length 4, no body) and a
    // body-less GET_PARAMETER right behind it.
    ASSERT_TRUE(c.send(std::vector<uint8_t>{'$', 1, 0, 4}));
    ASSERT_TRUE(c.send("GET_PARAMETER rtsp://127.0.0.1/Live/Channel=2 RTSP/1.0\r\nCSeq: 10\r\nSession: 5150\r\n"
                       "User-Agent: t\r\n\r\n"));
    // A '$' frame gets no reply, so the first reply that arrives here belongs to the
    // GET_PARAMETER.
    r = c.readReply();
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.header.rfind("RTSP/1.0 200 OK", 0), 0u);
    EXPECT_TRUE(r.body.empty());
    // Only OPTIONS and GET_PARAMETER count as requests; the '$' frame is not logged as one.
    EXPECT_TRUE(s.waitFor([](const std::vector<sim::Request>& q) { return q.size() == 2; }, 30000));
    // The frame arrived before any URL on this connection named channel 2, yet it is still counted
    // against channel 2.
    EXPECT_EQ(s.interleavedReceived(2), 1);
}

TEST(SimHandshake, SurvivesHostileInputAndCountsEndings) {
    sim::RecorderSim s(noVideo());
    int port = s.start();
    {
        Client c(port);
        // 70000 bytes with no blank line, so the header never ends.
        std::vector<uint8_t> junk(70000, 'A');  // an endless header
        c.send(junk);
        c.send("\r\n\r\nDESCRIBE x RTSP/1.0\r\nContent-Length: 999999999\r\n\r\n");
        c.send(getParameter(0, 1, 16, 10, {}));                 // a block shorter than its header
        c.send(std::vector<uint8_t>{'$', 0, 0xFF, 0xFF, 1, 2, 3});  // a '$' frame that never completes
        ASSERT_TRUE(c.send("OPTIONS rtsp://x RTSP/1.0\r\nCSeq: 5\r\n\r\n"));
        bool sawOptions = false;
        // The junk may draw other replies first, so up to 20 replies are read until the one with
        // CSeq 5 shows up.
        for (int i = 0; i < 20 && !sawOptions; ++i) {
            auto r = c.readReply(30000);
            if (!r.ok) break;
            sawOptions = r.header.find("CSeq: 5\r\n") != std::string::npos;
        }
        EXPECT_TRUE(sawOptions);
    }
    // Leaving the scope closed the client the ordinary way, so the simulator must count exactly
    // one orderly close.
    EXPECT_TRUE(s.waitFor([&](const std::vector<sim::Request>&) { return s.orderlyClosesSeen() == 1; }, 30000));
    {
        Client c(port);
        ASSERT_TRUE(c.ok());
        // The test waits until the simulator holds the connection, so that the reset lands on an
        // accepted socket.
        ASSERT_TRUE(s.waitFor([&](const std::vector<sim::Request>&) { return s.connectionsOpen() == 1; }, 30000));
        // Linger switched on with a zero timeout makes close() send a reset instead of a normal
        // shutdown.
        linger lg{1, 0};
        setsockopt(c.fd(), SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    }
    EXPECT_TRUE(s.waitFor([&](const std::vector<sim::Request>&) { return s.resetsSeen() == 1; }, 30000));
    EXPECT_EQ(s.connectionsAccepted(), 2);
    EXPECT_EQ(s.connectionsOpen(), 0);
}

TEST(SimHandshake, CloseAllResetsEveryConnection) {
    sim::RecorderSim s(noVideo());
    int port = s.start();
    Client a(port), b(port);
    ASSERT_TRUE(s.waitFor([&](const std::vector<sim::Request>&) { return s.connectionsOpen() == 2; }, 30000));
    s.closeAll(true);
    // The count must already be zero when closeAll returns, without any waiting.
    EXPECT_EQ(s.connectionsOpen(), 0);
    uint8_t x;
    pollfd p{a.fd(), POLLIN, 0};
    // The reset makes the socket readable, and the recv that follows must then fail with
    // ECONNRESET.
    ASSERT_EQ(::poll(&p, 1, 2000), 1);
    EXPECT_EQ(::recv(a.fd(), &x, 1, 0), -1);
    EXPECT_EQ(errno, ECONNRESET);
}
