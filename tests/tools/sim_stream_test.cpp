// Streaming of the simulator: interleaved RTP/RTCP after a live-transfer
// request, reassembled here by hand and compared with what was encoded; and
// the encoded pattern decoded with libavcodec.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/sim_client.h"
#include "support/sim_recorder.h"
#include "tools/recorder-sim/RecorderSim.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

using simtest::be16;
using simtest::be32;
using simtest::Client;
using simtest::getParameter;

namespace {

// One unit cut from the client's TCP stream by takeUnit: either an interleaved '$' frame or a
// complete RTSP message.
struct Unit {
    int channel = -1;            // '$' channel, or -1 for an RTSP message
    std::vector<uint8_t> data;   // RTP/RTCP packet, or the whole message
};

// Cuts the front of a client's buffer into one unit; false when incomplete.
size_t g_strayBytes = 0;

// Drops bytes until a '$' (interleaved frame) or an 'R' (start of an "RTSP/..." reply).
// Interleaved frames are '$', a channel byte and a big-endian 16-bit length, so "$\x00\x02\x58"
// needs 4 + 600 bytes before it is taken. On false the buffer keeps everything after the skipped
// bytes, so a later call resumes once more data has arrived.
bool takeUnit(std::vector<uint8_t>& b, Unit& u) {
    size_t skip = 0;
    while (skip < b.size() && b[skip] != '$' && b[skip] != 'R') ++skip;
    // The count adds up over calls; the fault test zeroes it before reading and expects it above
    // zero only for stray bytes.
    g_strayBytes += skip;
    b.erase(b.begin(), b.begin() + long(skip));
    // Four bytes is the interleaved header; an RTSP message is always longer, so nothing complete
    // is lost by waiting.
    if (b.size() < 4) return false;
    if (b[0] == '$') {
        size_t len = be16(&b[2]);
        if (b.size() < 4 + len) return false;
        u.channel = b[1];
        u.data.assign(b.begin() + 4, b.begin() + long(4 + len));
        b.erase(b.begin(), b.begin() + long(4 + len));
        return true;
    }
    std::string s(b.begin(), b.end());
    size_t h = s.find("\r\n\r\n");
    if (h == std::string::npos) return false;
    size_t len = 0, cl = s.find("Content-Length: ");
    // A Content-Length found only after the blank line belongs to the body and is ignored; 16 is
    // the length of "Content-Length: ". Without the header the body is taken as empty.
    if (cl != std::string::npos && cl < h) len = std::stoul(s.substr(cl + 16));
    if (b.size() < h + 4 + len) return false;
    u.channel = -1;
    u.data.assign(b.begin(), b.begin() + long(h + 4 + len));
    b.erase(b.begin(), b.begin() + long(h + 4 + len));
    return true;
}

// What readFrames gathered. seqInOrder turns false for good at the first video packet whose
// sequence number is not the previous one plus 1 (mod 65536); payloadType and ssrc come from the
// last video packet.
struct Stream {
    std::vector<std::vector<uint8_t>> frames;  // reassembled access units
    std::vector<uint32_t> timestamps;
    std::vector<std::vector<uint8_t>> reports;  // RTCP on channel 1
    int audioPackets = 0;
    bool seqInOrder = true;
    int payloadType = -1;
    uint32_t ssrc = 0;
};

// Reads until `want` frames are complete; rebuilds NAL units from single-NAL
// and FU-A packets (the recorder's framing, not the viewer's code).
Stream readFrames(Client& c, size_t want, int timeoutMs) {
    Stream st;
    std::vector<uint8_t> au;
    int lastSeq = -1;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    static const uint8_t sc[4] = {0, 0, 0, 1};
    while (st.frames.size() < want && std::chrono::steady_clock::now() < end) {
        Unit u;
        if (!takeUnit(c.buffer(), u)) {
            // Asks for at least one byte more, waiting up to 200 ms; both outcomes loop again, and
            // only the deadline ends a silent stream.
            if (!c.fill(c.buffer().size() + 1, 200)) continue;
            continue;
        }
        if (u.channel == 1) st.reports.push_back(u.data);
        if (u.channel == 2) ++st.audioPackets;
        // Only channel 0 is video; 13 bytes is the 12-byte RTP header plus one NAL header byte.
        if (u.channel != 0 || u.data.size() < 13) continue;
        const auto& p = u.data;
        int seq = be16(&p[2]);
        // The mask keeps a wrap in order: 65535 followed by 0 counts as in order.
        if (lastSeq >= 0 && seq != ((lastSeq + 1) & 0xFFFF)) st.seqInOrder = false;
        lastSeq = seq;
        st.payloadType = p[1] & 0x7F;
        st.ssrc = be32(&p[8]);
        int type = p[12] & 0x1F;
        // Type 28 is an FU-A fragment. On its start bit the NAL header is rebuilt from the
        // indicator's NRI bits and the fragment's type: indicator 0x7C with header 0x85 gives
        // 0x65. Continuations are appended as they come, so after a dropped packet the access unit
        // no longer matches any encoded frame.
        if (type == 28) {
            uint8_t fu = p[13];
            if (fu & 0x80) {
                au.insert(au.end(), sc, sc + 4);
                au.push_back(uint8_t((p[12] & 0x60) | (fu & 0x1F)));
            }
            au.insert(au.end(), p.begin() + 14, p.end());
        } else {
            au.insert(au.end(), sc, sc + 4);
            au.insert(au.end(), p.begin() + 12, p.end());
        }
        // The marker bit closes the access unit; a unit still open when time runs out is
        // discarded.
        if (p[1] & 0x80) {
            st.frames.push_back(au);
            st.timestamps.push_back(be32(&p[4]));
            au.clear();
        }
    }
    return st;
}

sim::Config smallVideo() {
    sim::Config c = testsupport::smallVideo(2, 320, 240, 20, 10);
    c.maxPacket = 600;
    // Sender reports every 200 ms, so several fall inside the 5 s read window.
    c.rtcpIntervalMs = 200;
    return c;
}

}  // namespace

TEST(SimStream, LiveTransferStreamsTheEncodedFrames) {
    sim::Config cfg = smallVideo();
    cfg.sendAudio = true;
    sim::RecorderSim s(cfg);
    int port = s.start();
    ASSERT_GT(port, 0);
    const auto& enc = s.encodedFrames(1);
    ASSERT_EQ(enc.size(), 20u);
    Client c(port);
    // Arguments as used here: channel 1, CSeq 1, code 22, length 20, payload byte 1 turns video
    // on; the same request with 0 turns it off below.
    ASSERT_TRUE(c.send(getParameter(1, 1, 22, 20, {1})));
    auto r = c.readReply();
    ASSERT_TRUE(r.ok);
    ASSERT_TRUE(s.waitFor([&](const std::vector<sim::Request>&) { return s.streaming(1); }, 30000));
    EXPECT_FALSE(s.streaming(0));

    // 25 frames from a 20-frame loop, so the check below also covers the wrap back to the start.
    Stream st = readFrames(c, 25, 5000);
    ASSERT_EQ(st.frames.size(), 25u);
    EXPECT_TRUE(st.seqInOrder);
    EXPECT_EQ(st.payloadType, 96);
    EXPECT_GT(st.audioPackets, 0);
    // The first frame is a key frame with its parameter sets; then the loop goes on in order.
    EXPECT_EQ(st.frames[0][4] & 0x1F, 7);
    size_t start = 0;
    while (start < enc.size() && enc[start] != st.frames[0]) ++start;
    ASSERT_LT(start, enc.size()) << "first frame is not one of the encoded frames";
    for (size_t i = 0; i < st.frames.size(); ++i) {
        EXPECT_EQ(st.frames[i], enc[(start + i) % enc.size()]) << "frame " << i;
        if (i > 0) {
            // 3000 ticks of the 90 kHz clock is one frame at 30 fps (90000 / 30).
            EXPECT_EQ(st.timestamps[i] - st.timestamps[i - 1], 3000u);
        }
    }
    // Sender reports: 28 bytes, type 200, NTP seconds of the recorder clock.
    ASSERT_FALSE(st.reports.empty());
    const auto& sr = st.reports[0];
    ASSERT_EQ(sr.size(), 28u);
    EXPECT_EQ(sr[1], 200);
    EXPECT_EQ(be32(&sr[4]), st.ssrc);
    uint32_t ntp = be32(&sr[8]);
    // NTP seconds count from 1900, which is 2208988800 s before the Unix epoch; the report must
    // lie within 10 s after the recorder clock's starting second 1704067200.
    EXPECT_GE(ntp, 1704067200u + 2208988800u);
    EXPECT_LE(ntp, 1704067200u + 2208988800u + 10u);
    EXPECT_GE(s.framesSent(1), 25u);

    // Video off stops the stream.
    ASSERT_TRUE(c.send(getParameter(1, 2, 22, 20, {0})));
    ASSERT_TRUE(s.waitFor([&](const std::vector<sim::Request>&) { return !s.streaming(1); }, 30000));
    uint64_t sent = s.framesSent(1);
    // After video off, the frame counter must not move for 150 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(s.framesSent(1), sent);
}

TEST(SimStream, PacketFaultsShowOnTheWire) {
    struct Case {
        const char* name;
        void (*set)(sim::RecorderSim::Faults&);
        bool inOrder, intact, stray;
    };
    // Dropping every third packet or reordering packets breaks both the sequence and the frames;
    // split frames and stray bytes leave both intact, and only stray bytes are skipped by
    // takeUnit.
    const Case cases[] = {
        {"drop", [](sim::RecorderSim::Faults& f) { f.dropEveryNthPacket = 3; }, false, false, false},
        {"reorder", [](sim::RecorderSim::Faults& f) { f.reorderPackets = true; }, false, false, false},
        {"split", [](sim::RecorderSim::Faults& f) { f.splitFrames = true; }, true, true, false},
        {"stray", [](sim::RecorderSim::Faults& f) { f.strayBytes = true; }, true, true, true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        sim::RecorderSim s(smallVideo());
        int port = s.start();
        sim::RecorderSim::Faults f;
        k.set(f);
        s.setFaults(f);
        Client c(port);
        ASSERT_TRUE(c.send(getParameter(0, 1, 22, 20, {1})));
        ASSERT_TRUE(c.readReply().ok);
        g_strayBytes = 0;
        Stream st = readFrames(c, 8, 3000);
        ASSERT_EQ(st.frames.size(), 8u);
        EXPECT_EQ(st.seqInOrder, k.inOrder);
        const auto& enc = s.encodedFrames(0);
        bool intact = true;
        // A frame is intact when it equals one of the channel's encoded frames byte for byte.
        for (const auto& fr : st.frames) intact = intact && std::find(enc.begin(), enc.end(), fr) != enc.end();
        EXPECT_EQ(intact, k.intact);
        EXPECT_EQ(g_strayBytes > 0, k.stray);
    }
}

TEST(SimStream, CloseMidFrameClosesEveryConnection) {
    sim::RecorderSim s(smallVideo());
    int port = s.start();
    sim::RecorderSim::Faults f;
    Client c(port), other(port);
    ASSERT_TRUE(c.send(getParameter(0, 1, 22, 20, {1})));
    ASSERT_TRUE(c.readReply().ok);
    // Two open connections: the one streaming and the idle second client.
    ASSERT_TRUE(s.waitFor([&](const std::vector<sim::Request>&) { return s.connectionsOpen() == 2; }, 30000));
    f.closeMidFrame = true;
    s.setFaults(f);
    ASSERT_TRUE(s.waitFor([&](const std::vector<sim::Request>&) { return s.connectionsOpen() == 0; }, 30000));
    // The fault clears itself once it has fired.
    EXPECT_FALSE(s.faults().closeMidFrame);
}

TEST(SimEncode, PatternDecodesToItsSizeWithKeyFramesEveryGop) {
    // The test relies on 12 frames of 352 x 288 with a key frame every 6.
    auto frames = sim::encodePattern(3, 352, 288, 25, 12, 6);
    ASSERT_EQ(frames.size(), 12u);
    const AVCodec* dec = avcodec_find_decoder(AV_CODEC_ID_H264);
    ASSERT_NE(dec, nullptr);
    AVCodecContext* ctx = avcodec_alloc_context3(dec);
    ASSERT_EQ(avcodec_open2(ctx, dec, nullptr), 0);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* pic = av_frame_alloc();
    int decoded = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        const auto& au = frames[i];
        ASSERT_GE(au.size(), 5u);
        EXPECT_EQ(std::vector<uint8_t>(au.begin(), au.begin() + 4), (std::vector<uint8_t>{0, 0, 0, 1}));
        bool key = i % 6 == 0;
        EXPECT_EQ((au[4] & 0x1F) == 7, key) << "SPS first exactly on key frames, frame " << i;
        // The packet only points at the frame's bytes; it owns no buffer, so freeing it leaves the
        // vector alone.
        pkt->data = const_cast<uint8_t*>(au.data());
        pkt->size = int(au.size());
        ASSERT_EQ(avcodec_send_packet(ctx, pkt), 0);
        while (avcodec_receive_frame(ctx, pic) == 0) {
            EXPECT_EQ(pic->width, 352);
            EXPECT_EQ(pic->height, 288);
            ++decoded;
        }
    }
    // A null packet flushes the decoder, so frames it still holds come out and the total reaches
    // 12.
    avcodec_send_packet(ctx, nullptr);
    while (avcodec_receive_frame(ctx, pic) == 0) ++decoded;
    EXPECT_EQ(decoded, 12);
    av_frame_free(&pic);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);

    // Channels differ, frames move.
    EXPECT_NE(sim::patternFrameRGB(0, 0, 64, 48), sim::patternFrameRGB(1, 0, 64, 48));
    EXPECT_NE(sim::patternFrameRGB(0, 0, 64, 48), sim::patternFrameRGB(0, 1, 64, 48));
}
