// Whole live sessions against the recorder simulator: the receive loop takes
// channels 1..N-1 through their handshake, switches live video on once,
// keeps every channel alive and fills every frame queue with frames that
// decode to the recorder's own pictures.
#include "live/Main_Dialog.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "platform/Time.h"
#include "tools/recorder-sim/RecorderSim.h"
#include "support/recorder_session.h"
#include "support/log_capture.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <QLabel>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

using testsupport::waitUntil;

// Decodes Annex-B access units into tightly packed YUV planes, display order.
class Decoder {
public:
    Decoder() {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
        m_ctx = avcodec_alloc_context3(codec);
        m_ctx->thread_count = 1;
        avcodec_open2(m_ctx, codec, nullptr);
        m_pkt = av_packet_alloc();
        m_frame = av_frame_alloc();
    }
    ~Decoder() {
        av_frame_free(&m_frame);
        av_packet_free(&m_pkt);
        avcodec_free_context(&m_ctx);
    }
    void decode(const Bytes& au) {
        m_pkt->data = const_cast<uint8_t*>(au.data());
        m_pkt->size = int(au.size());
        avcodec_send_packet(m_ctx, m_pkt);
        drain();
    }
    std::vector<Bytes> finish() {
        avcodec_send_packet(m_ctx, nullptr);
        drain();
        return std::move(m_pictures);
    }

private:
    void drain() {
        while (avcodec_receive_frame(m_ctx, m_frame) == 0) {
            Bytes pic;
            for (int plane = 0; plane < 3; ++plane) {
                int w = plane ? (m_frame->width + 1) / 2 : m_frame->width;
                int h = plane ? (m_frame->height + 1) / 2 : m_frame->height;
                for (int y = 0; y < h; ++y) {
                    const uint8_t* row = m_frame->data[plane] + y * m_frame->linesize[plane];
                    pic.insert(pic.end(), row, row + w);
                }
            }
            m_pictures.push_back(std::move(pic));
            av_frame_unref(m_frame);
        }
    }
    AVCodecContext* m_ctx = nullptr;
    AVPacket* m_pkt = nullptr;
    AVFrame* m_frame = nullptr;
    std::vector<Bytes> m_pictures;
};

using LogLines = testsupport::LogCapture;

class RecvSession : public sessiontest::RecorderSession {
protected:
    // A recorder made from cfg and a new view connected to it.
    void connect(sim::Config cfg) {
        startRecorder(cfg);
        ASSERT_FALSE(HasFatalFailure());
        if (!dlg) dlg = std::make_unique<Main_Dialog>();
        startSession();
        ASSERT_TRUE(waitUntil([&] { return dlg->m_isConnected.load() == 1; }, 10000)) << "session did not connect";
    }

    // Keep-alives come in passes that reach every channel in turn, one pass a
    // period. The period is checked as the mean over channel 0's passes (it
    // goes first in each): a busy machine delays a single request, but the
    // next pass is still counted from the start of the last one.
    void expectKeepAlivePeriod(int n, int periodMs) {
        const auto first = blocks(0, 19);
        ASSERT_GE(first.size(), 3u);
        // A channel whose last keep-alive is still unanswered gets the '$'
        // substitute in that pass (a slow receive thread on a busy machine):
        // either one is that pass's sign of life.
        const auto signs = [&](int ch) { return blocks(ch, 19).size() + size_t(rec->interleavedReceived(ch)); };
        const size_t passes = signs(0);
        for (int ch = 1; ch < n; ++ch) {
            const size_t got = signs(ch);
            EXPECT_LE(got, passes + 1) << "channel " << ch;
            EXPECT_GE(got + 1, passes) << "channel " << ch;
        }
        const int64_t meanMs = (first.back().atUs - first.front().atUs) / 1000 / int64_t(first.size() - 1);
        EXPECT_GE(meanMs, periodMs - 100);
        EXPECT_LE(meanMs, periodMs + 350);
    }

    // Stop the session's decoders so that this test reads the frame queues itself.
    void takeOverFrameQueues(int n) {
        dlg->stopDecoderThreads();
        for (int ch = 0; ch < n; ++ch) {
            std::lock_guard<std::recursive_mutex> g(dlg->frameQueueLock(ch));
            dlg->m_bIFrame[ch] = 1;  // whatever the decoders took, start at a key frame
        }
    }

    // Takes `count` frames out of each queue and checks that they decode to
    // consecutive pictures of the recorder's own encoding of that channel.
    void expectQueuesDecodeToTheRecordersPictures(int n, int count) {
        std::vector<std::vector<Bytes>> taken{size_t(n)};
        Bytes buf(kFrameInputSize);
        ASSERT_TRUE(waitUntil(
            [&] {
                bool all = true;
                for (int ch = 0; ch < n; ++ch) {
                    while (int(taken[ch].size()) < count) {
                        _STREAM_MGR h{0, 0, ch, nullptr};
                        if (dlg->getVideoData(&h, buf.data()) != 0) break;
                        EXPECT_EQ(h.channel_id, ch);
                        taken[ch].emplace_back(buf.begin(), buf.begin() + h.length);
                    }
                    all &= int(taken[ch].size()) >= count;
                }
                return all;
            },
            15000));
        for (int ch = 0; ch < n; ++ch) {
            Decoder ref;
            for (const auto& au : rec->encodedFrames(ch)) ref.decode(au);
            std::vector<Bytes> want = ref.finish();
            Decoder mine;
            for (const auto& au : taken[ch]) {
                ASSERT_GE(au.size(), 5u);
                EXPECT_EQ(Bytes(au.begin(), au.begin() + 4), (Bytes{0, 0, 0, 1}));
                mine.decode(au);
            }
            std::vector<Bytes> got = mine.finish();
            ASSERT_EQ(got.size(), taken[ch].size()) << "channel " << ch;
            auto first = std::find(want.begin(), want.end(), got[0]);
            ASSERT_NE(first, want.end()) << "channel " << ch << ": first picture is none of the recorder's";
            size_t k = size_t(first - want.begin());
            for (size_t j = 0; j < got.size(); ++j)
                ASSERT_EQ(got[j], want[(k + j) % want.size()]) << "channel " << ch << " picture " << j;
        }
    }
};

}  // namespace

TEST_F(RecvSession, FourChannelsPlayKeepAliveAndDecodeToTheRecordersPictures) {
    sim::Config cfg;
    cfg.channels = 4;
    cfg.width = 320;
    cfg.height = 240;
    cfg.maxPacket = 1000;  // slices go as FU-A
    connect(cfg);
    const int n = 4;
    takeOverFrameQueues(n);

    // Every channel logs in and plays; video goes on once per channel, after the fourth login.
    ASSERT_TRUE(rec->waitFor(
        [&](const std::vector<sim::Request>&) {
            for (int ch = 0; ch < n; ++ch)
                if (blocks(ch, 22).size() < 2) return false;
            return true;
        },
        10000));
    int64_t lastLogin = 0;
    for (int ch = 0; ch < n; ++ch) {
        auto logins = blocks(ch, 16);
        ASSERT_EQ(logins.size(), 1u) << ch;
        lastLogin = std::max(lastLogin, logins[0].atUs);
        bool played = false;
        for (const auto& r : rec->requestsOn(ch)) played |= r.method == "PLAY";
        EXPECT_TRUE(played) << ch;
    }
    for (int ch = 0; ch < n; ++ch) {
        int on = 0;
        for (const auto& r : blocks(ch, 22)) {
            ASSERT_GE(r.body.size(), 17u);
            if (r.body[16] == 1) {
                ++on;
                EXPECT_GT(r.atUs, lastLogin) << ch;
            }
        }
        EXPECT_EQ(on, 1) << "channel " << ch;
    }

    expectQueuesDecodeToTheRecordersPictures(n, 40);
    // The pictures differ per channel, so no channel got another's stream.
    EXPECT_NE(rec->encodedFrames(0), rec->encodedFrames(1));

    // Keep-alive requests on every channel, about every 950 ms.
    ASSERT_TRUE(waitUntil(
        [&] {
            for (int ch = 0; ch < n; ++ch)
                if (blocks(ch, 19).size() < 4) return false;
            return true;
        },
        15000));
    expectKeepAlivePeriod(n, 950);
    for (int ch = 0; ch < n; ++ch) {
        int32_t t = dlg->recorderTime(ch);
        EXPECT_GE(t, int32_t(cfg.clockStart)) << "RTCP time of channel " << ch;
        EXPECT_LE(t, int32_t(cfg.clockStart) + 120) << "RTCP time of channel " << ch;
    }
    EXPECT_EQ(dlg->m_last_errno.load(), 0);
}

// Whole slices in one packet: a packet slot first filled by a small packet
// (a parameter set) later takes slices of many kilobytes, and every byte of
// them must reach the frame.
TEST_F(RecvSession, PacketsOfEverySizeUpToManyKilobytesDecode) {
    sim::Config cfg;
    cfg.channels = 2;
    cfg.maxPacket = 30000;
    connect(cfg);
    takeOverFrameQueues(2);
    expectQueuesDecodeToTheRecordersPictures(2, 40);
    EXPECT_EQ(dlg->m_last_errno.load(), 0);
}

TEST_F(RecvSession, StrayBytesAndSplitFramesOnTheWireStillDecode) {
    sim::Config cfg;
    cfg.channels = 2;
    cfg.width = 160;
    cfg.height = 128;
    cfg.maxPacket = 700;  // the encoder's SEI still goes whole: a fragmented one would end the frame early
    connect(cfg);
    takeOverFrameQueues(2);
    sim::RecorderSim::Faults f;
    f.strayBytes = true;
    f.splitFrames = true;
    rec->setFaults(f);
    expectQueuesDecodeToTheRecordersPictures(2, 30);
    EXPECT_EQ(dlg->m_last_errno.load(), 0);
}

TEST_F(RecvSession, DeviceType200KeepsAliveEvery4750Ms) {
    sim::Config cfg;
    cfg.channels = 2;
    cfg.deviceType = 200;
    cfg.encodeVideo = false;
    connect(cfg);
    ASSERT_TRUE(waitUntil([&] { return blocks(1, 19).size() >= 3; }, 30000));
    expectKeepAlivePeriod(2, 4750);
}

TEST_F(RecvSession, HandshakeOfALaterChannelAndTheInterleavedSubstitute) {
    sim::Config cfg;
    cfg.channels = 2;
    cfg.listGetParameter = false;
    cfg.encodeVideo = false;
    cfg.controls = {"trackID=1", "trackID=2"};
    connect(cfg);
    // One SETUP per control name, then the login; the session text is kept whole.
    ASSERT_TRUE(waitUntil([&] { return !blocks(1, 22).empty(); }, 5000));
    std::vector<std::string> order;
    for (const auto& r : rec->requestsOn(1)) order.push_back(r.method == "GET_PARAMETER" ? std::to_string(r.code) : r.method + " " + r.url.substr(r.url.rfind('/') + 1));
    ASSERT_GE(order.size(), 6u);
    EXPECT_EQ(order[0].substr(0, 7), "OPTIONS");
    EXPECT_EQ(order[1].substr(0, 8), "DESCRIBE");
    EXPECT_EQ(order[2], "SETUP trackID=1");
    EXPECT_EQ(order[3], "SETUP trackID=2");
    EXPECT_EQ(order[4], "16");
    {
        std::lock_guard<std::recursive_mutex> g(dlg->m_reqLock[1]);
        EXPECT_STREQ(dlg->m_session[1], "5150;timeout=60");
        EXPECT_EQ(dlg->m_sdp[1].field_count, 2);
    }
    // Two substitutes in a row and a request after them: the framing stays aligned.
    ASSERT_TRUE(waitUntil([&] { return rec->interleavedReceived(1) >= 2; }, 6000));
    EXPECT_TRUE(blocks(1, 19).empty());
    EXPECT_EQ(dlg->m_last_errno.load(), 0);
    EXPECT_EQ(dlg->ptzControl(1, 3, 1), 0);
    EXPECT_TRUE(rec->waitFor(
        [&](const std::vector<sim::Request>&) { return !blocks(1, 37).empty(); }, 3000));
}

TEST_F(RecvSession, RefusedLoginOnALaterChannelEndsTheSessionWithItsText) {
    sim::Config cfg;
    cfg.channels = 3;
    cfg.loginError = -3;
    cfg.loginErrorOnChannel = 2;
    cfg.encodeVideo = false;
    connect(cfg);
    ASSERT_TRUE(waitUntil([&] { return log.has("End tcpRecvThread!"); }, 8000));
    EXPECT_TRUE(log.has("Connect failed... error_code:-3"));
    EXPECT_TRUE(log.has("Password is incorrect..."));
    EXPECT_STREQ(dlg->m_errorString, "Invalid Password");
    // The session does not hold without its receiver: it ends, showing why.
    ASSERT_TRUE(waitUntil([&] { return !dlg->tcpCommThread.isRunning(); }, 8000));
    EXPECT_EQ(dlg->m_isConnected.load(), 0);
    EXPECT_STREQ(dlg->m_errorString, "Invalid Password");
    EXPECT_FALSE(dlg->tcpSendThread.isSet()) << "not every channel plays";
}

TEST_F(RecvSession, RecorderDroppingTheConnectionEndsTheSession) {
    for (bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "reset" : "orderly close");
        sim::Config cfg;
        cfg.channels = 2;
        cfg.width = 160;
        cfg.height = 128;
        connect(cfg);
        ASSERT_TRUE(waitUntil([&] { return dlg->tcpSendThread.isSet(); }, 8000));
        rec->closeAll(reset);
        ASSERT_TRUE(waitUntil([&] { return !dlg->tcpCommThread.isRunning(); }, 10000)) << "session did not end";
        EXPECT_LT(dlg->m_last_errno.load(), 0);
        // Seen by the read (a close, or the reset's error), not left to the keep-alive.
        EXPECT_TRUE(log.has(reset ? "errno != EINPROGRESS" : "connection closed by the recorder"));
        EXPECT_TRUE(waitUntil([&] { return dlg->m_textField_Time->text() == "Network loss..."; }, 3000))
            << dlg->m_textField_Time->text().toStdString();
        EXPECT_FALSE(dlg->tcpRecvThread.isRunning());
        EXPECT_FALSE(dlg->tcpSendThread.isRunning());
        EXPECT_FALSE(dlg->renderThread.isRunning());
        EXPECT_EQ(dlg->m_isConnected.load(), 0);
        TearDown();
    }
}

TEST(RecvThread, ChannelWithoutConnectionEndsTheThread) {
    LogLines log;
    Main_Dialog d;
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    d.m_loginParam[0].max_channel = 2;
    d.m_ch[0] = 0;
    d.m_ch[1] = 1;
    d.m_socks[0] = sv[0];
    d.m_socks[1] = -1;
    d.tcpRecvTProc();  // returns by itself after one pass
    EXPECT_TRUE(log.has("Invalid device or wrong channel..."));
    EXPECT_TRUE(log.has("End tcpRecvThread!"));
    d.m_socks[0] = -1;
    close(sv[0]);
    close(sv[1]);
}
