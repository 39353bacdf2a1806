// Event blocks, playback by search transfer, and the reply faults.
#include <gtest/gtest.h>

#include "support/sim_client.h"
#include "support/sim_recorder.h"
#include "tools/recorder-sim/RecorderSim.h"

using simtest::be16;
using simtest::be32;
using simtest::Client;
using simtest::getParameter;
using simtest::le16;

namespace {

// Mode becomes the first path element, as in "Live" or "Playback". The CSeq is fixed at 3.
std::string play(int ch, const char* mode) {
    return std::string("PLAY rtsp://127.0.0.1/") + mode + "/Channel=" + std::to_string(ch) +
           " RTSP/1.0\r\nCSeq: 3\r\nSession: 5150\r\nRange: npt=0.000-\r\n\r\n";
}

// Skips '$' frames; returns the first RTSP message that has a body, or the
// first RTCP report when wantReport, within the time given.
bool nextOf(Client& c, bool wantReport, std::vector<uint8_t>& out, int timeoutMs) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    auto& b = c.buffer();
    while (std::chrono::steady_clock::now() < end) {
        // An interleaved frame is '$', a channel byte, and a big-endian 16-bit length. It is taken
        // only once it is complete.
        if (b.size() >= 4 && b[0] == '$') {
            size_t len = be16(&b[2]);
            if (b.size() >= 4 + len) {
                // A frame on channel 1 counts as a report. Every other frame is discarded.
                bool report = b[1] == 1;
                std::vector<uint8_t> unit(b.begin() + 4, b.begin() + long(4 + len));
                b.erase(b.begin(), b.begin() + long(4 + len));
                if (report && wantReport) { out = unit; return true; }
                continue;
            }
        } else if (b.size() >= 4 && !wantReport) {
            auto r = c.readReply(timeoutMs);
            if (!r.ok) return false;
            if (!r.body.empty()) { out = r.body; return true; }
            continue;
        } else if (b.size() >= 4) {
            // When waiting for a report, RTSP messages are read and dropped.
            auto r = c.readReply(timeoutMs);  // a reply amid the stream
            if (!r.ok) return false;
            continue;
        }
        // The result is ignored. The wait lasts at most 100 ms, and the loop checks the overall
        // deadline again.
        c.fill(b.size() + 1, 100);
    }
    return false;
}

}  // namespace

// Video is off and motion events run every 50 ms. The first message with a body after PLAY must be
// a 140-byte block starting "YBXV" whose bytes 136..137 hold the configured mask, little-endian.
TEST(SimExtras, EventBlocksFollowPlay) {
    sim::Config cfg;
    cfg.encodeVideo = false;
    cfg.motionEvents = true;
    cfg.motionMask = 0x0A05;
    cfg.motionIntervalMs = 50;
    sim::RecorderSim s(cfg);
    Client c(s.start());
    ASSERT_TRUE(c.send(play(1, "Live")));
    ASSERT_TRUE(c.readReply().ok);
    std::vector<uint8_t> body;
    ASSERT_TRUE(nextOf(c, false, body, 2000));
    ASSERT_EQ(body.size(), 140u);
    EXPECT_EQ(std::string(body.begin(), body.begin() + 4), "YBXV");
    EXPECT_EQ(le16(&body[136]), 0x0A05);
}

TEST(SimExtras, SearchTransferPlaysFromTheBeginTime) {
    sim::Config cfg = testsupport::smallVideo(1, 160, 120, 10, 5);
    cfg.rtcpIntervalMs = 100;
    // recordedUntil equals the begin time asked for, so playback starts at the end of the
    // recording.
    const uint32_t begin = 1700000000;
    cfg.recordedUntil = begin;
    sim::RecorderSim s(cfg);
    Client c(s.start());
    ASSERT_TRUE(c.send(play(0, "Playback")));
    ASSERT_TRUE(c.readReply().ok);
    std::vector<uint8_t> p(20, 0);
    // The begin time is little-endian in payload bytes 0..3, which are block bytes 16..19.
    for (int i = 0; i < 4; ++i) p[size_t(i)] = uint8_t(begin >> (8 * i));
    p[8] = 1;  // play x1
    p[12] = 1; // channel mask: channel 0
    ASSERT_TRUE(c.send(getParameter(0, 4, 25, 36, p)));
    std::vector<uint8_t> sr;
    ASSERT_TRUE(nextOf(c, true, sr, 2000));
    ASSERT_EQ(sr.size(), 28u);
    // The sender report's seconds sit big-endian at offset 8. After the constant offset is
    // subtracted, they must fall within 2 s after begin.
    uint32_t ntp = be32(&sr[8]);
    EXPECT_GE(ntp - 2208988800u, begin);
    EXPECT_LE(ntp - 2208988800u, begin + 2);
    EXPECT_TRUE(s.streaming(0));

    p[8] = 16;  // pause
    ASSERT_TRUE(c.send(getParameter(0, 5, 25, 36, p)));
    // A pause must end the stream. The simulator's own wait polls until it does.
    EXPECT_TRUE(s.waitFor([&](const std::vector<sim::Request>&) { return !s.streaming(0); }, 30000));
}

TEST(SimExtras, ReplyFaults) {
    struct Case {
        const char* name;
        sim::RecorderSim::Faults f;
        bool answered;
        bool rtsp;
    };
    std::vector<Case> cases(3);
    // A stall sends nothing. Garbage sends bytes that do not start with "RTSP". A split reply is
    // RTSP sent in pieces.
    cases[0] = {"stall", {}, false, false};
    cases[0].f.stall = true;
    cases[1] = {"garbage", {}, true, false};
    cases[1].f.garbageReplies = true;
    cases[2] = {"split", {}, true, true};
    cases[2].f.splitReplies = 5;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        sim::Config cfg;
        cfg.encodeVideo = false;
        sim::RecorderSim s(cfg);
        int port = s.start();
        // Faults are set after start but before the client connects, so the first request already
        // meets them.
        s.setFaults(k.f);
        Client c(port);
        ASSERT_TRUE(c.send("OPTIONS rtsp://127.0.0.1 RTSP/1.0\r\nCSeq: 1\r\n\r\n"));
        // Waiting until the request is recorded starts the fill timeout after receipt. The 200 ms
        // used for the unanswered case keeps that case short.
        EXPECT_TRUE(s.waitFor([](const std::vector<sim::Request>& q) { return q.size() == 1; }, 30000));
        bool got = c.fill(4, k.answered ? 30000 : 200);
        EXPECT_EQ(got, k.answered);
        if (got) {
            EXPECT_EQ(std::string(c.buffer().begin(), c.buffer().begin() + 4) == "RTSP", k.rtsp);
        }
        if (k.f.splitReplies) {
            // Pieces 5 ms apart: the first read has the first of them, or a few
            // more on a busy machine, never the whole reply.
            const size_t first = c.buffer().size();
            const simtest::Reply r = c.readReply(30000);
            EXPECT_TRUE(r.ok);
            // Fewer bytes before readReply than in the whole message shows the reply came in
            // pieces.
            EXPECT_LT(first, r.header.size() + r.body.size());
        }
    }
}

TEST(SimExtras, RefusedSearchTransfersAreAnsweredWithTheErrorAndNotApplied) {
    struct Case {
        const char* name;
        int refuseCmd;  // -1: every command
        bool playStreams, pauseStops;
    } cases[] = {{"every command", -1, false, false}, {"only pauses", 16, true, false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        sim::Config cfg = testsupport::smallVideo(1, 160, 120, 10, 5);
        cfg.recordedUntil = 1700000000;
        sim::RecorderSim s(cfg);
        Client c(s.start());
        sim::RecorderSim::Faults f;
        // -5 is the result the refusal puts in reply byte 16. refuseSearchCmd chooses the refused
        // command, with -1 meaning every one.
        f.refuseSearchTransfer = -5;
        f.refuseSearchCmd = k.refuseCmd;
        s.setFaults(f);
        ASSERT_TRUE(c.send(play(0, "Playback")));
        ASSERT_TRUE(c.readReply().ok);
        auto command = [&](int cmd, int cseq) {
            std::vector<uint8_t> p(20, 0);
            for (int i = 0; i < 4; ++i) p[size_t(i)] = uint8_t(uint32_t(cfg.recordedUntil) >> (8 * i));
            p[8] = uint8_t(cmd);
            p[12] = 1;  // channel mask: channel 0
            return c.send(getParameter(0, cseq, 25, 36, p));
        };
        std::vector<uint8_t> reply;
        ASSERT_TRUE(command(1, 4));
        ASSERT_TRUE(nextOf(c, false, reply, 2000));
        ASSERT_GE(reply.size(), 17u);
        // The reply block's code byte is 8, and its signed result is at byte 16.
        EXPECT_EQ(reply[8], 32);
        EXPECT_EQ(int8_t(reply[16]), k.playStreams ? 0 : -5);
        // When no stream is expected, a 300 ms wait is enough to show none started.
        EXPECT_EQ(s.waitFor([&](const std::vector<sim::Request>&) { return s.streaming(0); }, k.playStreams ? 30000 : 300),
                  k.playStreams);
        ASSERT_TRUE(command(16, 5));
        ASSERT_TRUE(nextOf(c, false, reply, 2000));
        EXPECT_EQ(int8_t(reply[16]), -5);
        EXPECT_EQ(s.streaming(0), k.playStreams);  // a refused pause leaves it as it was
        // Both commands count, whether refused or applied.
        EXPECT_EQ(s.searchCommands(25).size(), 2u);  // refused commands are recorded as received
    }
}

TEST(SimExtras, OneConnectionThatReadsNothingLeavesTheOthersAnswered) {
    sim::Config cfg;
    cfg.encodeVideo = false;
    sim::RecorderSim s(cfg);
    const int port = s.start();
    Client first(port), second(port);
    // Both connections must be accepted before the fault is set, so index 1 means the second one.
    ASSERT_TRUE(s.waitFor([&](const std::vector<sim::Request>&) { return s.connectionsAccepted() == 2; }, 30000));
    sim::RecorderSim::Faults f;
    f.stopReadingConnection = 1;
    s.setFaults(f);
    const std::string options = "OPTIONS rtsp://127.0.0.1 RTSP/1.0\r\nCSeq: 1\r\n\r\n";
    ASSERT_TRUE(first.send(options));
    ASSERT_TRUE(second.send(options));
    EXPECT_TRUE(first.readReply(30000).ok);
    // The unread connection gets no answer within 300 ms, while the first connection's reply has
    // already arrived.
    EXPECT_FALSE(second.fill(1, 300));
    s.setFaults({});  // it reads again: what waited is answered
    EXPECT_TRUE(second.readReply(30000).ok);
}
