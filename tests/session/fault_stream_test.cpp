// Odd bytes from a recorder in the middle of a live session: stray bytes, a
// '$' frame with a wrong length, a reply header without its blank line, a
// frame of 500 packets, reply blocks shorter than the offsets read, and a
// flood faster than the viewer reads. Each goes to channel 1 of two; channel
// 0 plays on throughout, the session stays up, the stop tears everything down
// within the bound, and a new session on the same view object plays. A reply
// whose body no buffer could hold ends the session instead.
#include "support/fault_session.h"

#include <random>

namespace {

using Bytes = std::vector<uint8_t>;
using faulttest::FaultSession;
using faulttest::kTeardownBoundMs;
using viewtest::waitUntil;

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes interleaved(uint8_t channel, const Bytes& payload) {
    Bytes f{'$', channel, uint8_t(payload.size() >> 8), uint8_t(payload.size())};
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
}

Bytes rtp(uint16_t seq, bool marker, const Bytes& payload) {
    Bytes p{0x80, uint8_t(96 | (marker ? 0x80 : 0)), uint8_t(seq >> 8), uint8_t(seq), 0, 1, 0, 0, 0x0B, 0xAD, 0xF0, 0x0D};
    p.insert(p.end(), payload.begin(), payload.end());
    return p;
}

Bytes strayBytes() {
    std::mt19937 gen(8);
    Bytes b(4000);
    for (auto& x : b) x = uint8_t(gen());
    return b;
}

// Announces 65535 bytes and brings 100: the rest of the frame is the stream
// that follows.
Bytes wrongLengthFrame() {
    Bytes f{'$', 0, 0xFF, 0xFF};
    f.resize(4 + 100, 0x5A);
    return f;
}

// An SPS opens the frame after a sequence gap, 499 fragments follow without
// a marker: the 500th packet drops the frame.
Bytes fiveHundredPackets() {
    Bytes all;
    uint16_t seq = 40000;
    all = interleaved(0, rtp(seq++, false, {0x67, 0x42, 0x00, 0x1E}));  // the gap: dropped
    all.resize(0);
    const Bytes gap = interleaved(0, rtp(seq, false, {0x67, 0x42}));
    all.insert(all.end(), gap.begin(), gap.end());
    seq += 10;
    for (int i = 0; i < 500; ++i) {
        Bytes payload = i == 0 ? Bytes{0x67, 0x42, 0x00, 0x1E} : Bytes{0x7C, 0x05, 1, 2, 3, 4, 5, 6, 7, 8};
        const Bytes f = interleaved(0, rtp(seq++, false, payload));
        all.insert(all.end(), f.begin(), f.end());
    }
    return all;
}

// A log-info reply block of 20 bytes where 778 are read, and a keep-alive
// reply whose length field says 36 with only 24 bytes of body.
Bytes shortBlocks() {
    Bytes out;
    for (auto [code, len, size] : {std::tuple{36, 778, 20}, std::tuple{20, 36, 24}}) {
        Bytes block(size_t(size), 0);
        std::memcpy(block.data(), "YBXC", 4);
        block[4] = uint8_t(len);
        block[5] = uint8_t(len >> 8);
        block[8] = uint8_t(code);
        block[9] = 1;
        const Bytes head = text("RTSP/1.0 200 OK\r\nCSeq: 9\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n");
        out.insert(out.end(), head.begin(), head.end());
        out.insert(out.end(), block.begin(), block.end());
    }
    return out;
}

// 16 MiB of audio frames in one write: the recorder sends as fast as the
// connection takes it, faster than the viewer's paced reads.
Bytes flood() {
    const Bytes frame = interleaved(2, Bytes(1400, 0xFF));
    Bytes all;
    all.reserve(16u << 20);
    while (all.size() + frame.size() <= (16u << 20)) all.insert(all.end(), frame.begin(), frame.end());
    return all;
}

struct OddInput {
    const char* name;
    Bytes (*bytes)();
    int64_t shortBlockAfter;  // >= 0: the recorder's own reply blocks cut to this many bytes
    const char* logged;       // a line the receive loop writes, or nullptr
};

const OddInput kCases[] = {
    {"StrayBytes", strayBytes, -1, nullptr},
    {"WrongFrameLength", wrongLengthFrame, -1, nullptr},
    {"HeaderWithoutBlankLine", [] { return text("RTSP/1.0 200 OK\r\nCSeq: 77\r\nContent-Length: 20\r\n"); }, -1,
     "Not found end of packet!!!"},
    {"FiveHundredPacketFrame", fiveHundredPackets, -1, nullptr},
    {"ReplyBlocksShorterThanTheirOffsets", shortBlocks, 12, "MSG_RTSP_STORLOGINFO m_ch = 1"},
    {"FloodFasterThanTheViewerReads", flood, -1, nullptr},
};

// Test names read "GetParam() = StrayBytes", not the bytes of the record.
void PrintTo(const OddInput& c, std::ostream* os) { *os << c.name; }

class FaultOddInput : public FaultSession, public ::testing::WithParamInterface<OddInput> {};

TEST_P(FaultOddInput, SessionStaysUpAndTheOtherChannelPlaysOn) {
    const OddInput& c = GetParam();
    sim::Config cfg = recorder(2);
    cfg.width = 352;  // a stream fast enough to refill a swallowed 64 KiB quickly
    cfg.height = 240;
    cfg.fps = 25;
    cfg.maxPacket = 1000;
    startPlaying(cfg);
    ASSERT_FALSE(HasFatalFailure());

    if (c.shortBlockAfter >= 0) {
        sim::RecorderSim::Faults f;
        f.shortBlockAfter = c.shortBlockAfter;
        rec->setFaults(f);
    }
    const size_t keepAlives = viewtest::blocksOn(*rec, 1, ASK_KEEPALIVE).size();
    ASSERT_TRUE(rec->sendRaw(1, c.bytes()));

    EXPECT_TRUE(plays(0, 10)) << "channel 0 stopped playing";
    EXPECT_TRUE(plays(1, 3, 8000)) << "channel 1 did not recover";
    if (c.logged) {
        EXPECT_TRUE(waitUntil([&] { return log.find(c.logged) >= 0; }, 4000)) << c.logged;
        if (HasFailure()) for (const auto& l : log.lines()) std::printf("LOG %s\n", l.c_str());
    }
    // Still connected and kept alive.
    EXPECT_TRUE(waitUntil([&] { return viewtest::blocksOn(*rec, 1, ASK_KEEPALIVE).size() > keepAlives; }, 3000));
    EXPECT_EQ(dlg->m_isConnected.load(), 1);
    EXPECT_EQ(dlg->m_last_errno.load(), 0);
    EXPECT_TRUE(dlg->tcpRecvThread.isRunning());

    stopWithinBound("Disconnected");
    expectNewSessionPlays(2);
}

INSTANTIATE_TEST_SUITE_P(Recorder, FaultOddInput, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<OddInput>& i) { return std::string(i.param.name); });

// A reply that claims more body than a channel's buffer can hold: nothing
// after it on that connection could be read, so the session ends with a
// text instead of the channel skipping what comes and going deaf.
TEST_F(FaultSession, ARepliesBodyBeyondTheBufferEndsTheSessionWithItsText) {
    struct Case {
        int channel;
        const char* length;
    } cases[] = {{1, "300000"}, {1, "2147483647"}, {0, "4294967295"}};
    sim::Config cfg = recorder(2);
    startPlaying(cfg);
    ASSERT_FALSE(HasFatalFailure());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        ASSERT_TRUE(rec->sendRaw(c.channel, text(std::string("RTSP/1.0 200 OK\r\nCSeq: 77\r\nContent-Length: ") +
                                                 c.length + "\r\n\r\n")));
        expectEnded(kTeardownBoundMs, "Connection Failed");
        EXPECT_EQ(dlg->m_last_errno.load(), -3);
        EXPECT_GE(log.find(std::string("[ ch:") + std::to_string(c.channel) + " ] reply of "), 0);
        EXPECT_GE(log.find("unreadable reply"), 0);
        rec->setFaults({});
        connect();
        ASSERT_FALSE(HasFatalFailure());
        expectPlays(2);
    }
    stopWithinBound("Disconnected");
}

}  // namespace
