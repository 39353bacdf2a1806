// Playback of recordings over real sockets: what a search window's session
// receives after each play-speed command, reassembled and decoded here with
// libavcodec (the recorder's framing, none of the viewer's code).
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>

#include "support/sim_client.h"
#include "support/sim_recorder.h"
#include "tools/recorder-sim/RecorderSim.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

using simtest::be16;
using simtest::be32;
using simtest::Client;

namespace {

int64_t nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

struct Event {
    enum Kind { Report, Picture, Reply } kind = Report;
    int64_t atMs = 0;
    double ntp = 0;                // Report: seconds since 1970 with the fraction
    bool key = false;              // Picture: it carried an IDR
    sim::RecordedStamp stamp;      // Picture: read from the decoded picture (channel -1 when unreadable)
    std::vector<uint8_t> luma;     // Picture: the decoded Y plane, w x h
    int code = -1;                 // Reply: block code
};

// One playback connection: sends the PLAY of its channel, then reads and
// decodes what comes.
class Viewer {
public:
    Viewer(int port, int ch) : c_(port), ch_(ch) {
        const AVCodec* dec = avcodec_find_decoder(AV_CODEC_ID_H264);
        ctx_ = avcodec_alloc_context3(dec);
        avcodec_open2(ctx_, dec, nullptr);
        frame_ = av_frame_alloc();
        pkt_ = av_packet_alloc();
        std::string play = "PLAY rtsp://127.0.0.1/Playback/Channel=" + std::to_string(ch) +
                           " RTSP/1.0\r\nCSeq: 3\r\nSession: 5150\r\n"
                           "Range: clock=20000105T001500Z-20000123T181343Z\r\n\r\n";
        c_.send(play);
        c_.readReply();
    }
    ~Viewer() {
        av_packet_free(&pkt_);
        av_frame_free(&frame_);
        avcodec_free_context(&ctx_);
    }
    // A search transfer: newer form (36 bytes, with mask) or older (28 bytes).
    bool command(int cmd, int32_t begin, uint32_t mask, bool newForm = true) {
        std::vector<uint8_t> p(newForm ? 20 : 12, 0);
        for (int i = 0; i < 4; ++i) p[size_t(i)] = uint8_t(uint32_t(begin) >> (8 * i));
        p[8] = uint8_t(cmd);
        if (newForm)
            for (int i = 0; i < 4; ++i) p[size_t(12 + i)] = uint8_t(mask >> (8 * i));
        std::string s = simtest::getParameter(ch_, ++cseq_, 25, newForm ? 36 : 28, p, newForm ? 8 : 1);
        s.replace(s.find("/Live/"), 6, "/Playback/");
        return c_.send(s);
    }
    // Reads for up to timeoutMs until pred(events so far) holds.
    bool readUntil(const std::function<bool(const std::vector<Event>&)>& pred, int timeoutMs) {
        const int64_t end = nowMs() + timeoutMs;
        while (!pred(events)) {
            if (!step(end)) return pred(events);
        }
        return true;
    }
    // Reads everything that arrives during ms.
    void readFor(int ms) {
        readUntil([](const std::vector<Event>&) { return false; }, ms);
    }
    std::vector<Event> events;

    std::vector<Event> of(Event::Kind k, size_t from = 0) const {
        std::vector<Event> out;
        for (size_t i = from; i < events.size(); ++i)
            if (events[i].kind == k) out.push_back(events[i]);
        return out;
    }

private:
    bool step(int64_t end) {
        auto& b = c_.buffer();
        if (b.size() >= 4 && b[0] == '$') {
            const size_t len = be16(&b[2]);
            if (b.size() >= 4 + len) {
                std::vector<uint8_t> p(b.begin() + 4, b.begin() + long(4 + len));
                const int ich = b[1];
                b.erase(b.begin(), b.begin() + long(4 + len));
                if (ich == 1 && p.size() >= 28 && p[1] == 200) {
                    Event e;
                    e.kind = Event::Report;
                    e.atMs = nowMs();
                    e.ntp = double(be32(&p[8]) - 2208988800u) + double(be32(&p[12])) / 4294967296.0;
                    events.push_back(e);
                } else if (ich == 0) {
                    rtp(p);
                }
                return true;
            }
        } else if (b.size() >= 4 && b[0] == 'R') {
            simtest::Reply r = c_.readReply(int(std::max<int64_t>(1, end - nowMs())));
            if (!r.ok) return false;
            Event e;
            e.kind = Event::Reply;
            e.atMs = nowMs();
            e.code = r.body.size() > 8 ? r.body[8] : -1;
            events.push_back(e);
            return true;
        } else if (!b.empty() && b[0] != '$' && b[0] != 'R') {
            ADD_FAILURE() << "stray byte " << int(b[0]);
            return false;
        }
        const int64_t left = end - nowMs();
        if (left <= 0) return false;
        c_.fill(b.size() + 1, int(std::min<int64_t>(left, 100)));
        return nowMs() < end;
    }

    void rtp(const std::vector<uint8_t>& p) {
        if (p.size() < 13) return;
        static const uint8_t sc[4] = {0, 0, 0, 1};
        const int type = p[12] & 0x1F;
        if (type == 28) {
            const uint8_t fu = p[13];
            if (fu & 0x80) {
                au_.insert(au_.end(), sc, sc + 4);
                au_.push_back(uint8_t((p[12] & 0x60) | (fu & 0x1F)));
                if ((fu & 0x1F) == 5) key_ = true;
            }
            au_.insert(au_.end(), p.begin() + 14, p.end());
        } else {
            if (type == 5) key_ = true;
            au_.insert(au_.end(), sc, sc + 4);
            au_.insert(au_.end(), p.begin() + 12, p.end());
        }
        if (!(p[1] & 0x80)) return;
        Event e;
        e.kind = Event::Picture;
        e.atMs = nowMs();
        e.key = key_;
        pkt_->data = au_.data();
        pkt_->size = int(au_.size());
        if (avcodec_send_packet(ctx_, pkt_) == 0 && avcodec_receive_frame(ctx_, frame_) == 0) {
            const int w = frame_->width, h = frame_->height;
            e.luma.resize(size_t(w) * size_t(h));
            for (int y = 0; y < h; ++y)
                std::copy_n(frame_->data[0] + size_t(y) * size_t(frame_->linesize[0]), w, e.luma.begin() + long(y) * w);
            const auto& l = e.luma;
            if (!sim::readRecordedStamp([&](int x, int y) { return int(l[size_t(y) * size_t(w) + size_t(x)]); }, 0, 0,
                                        w, h, e.stamp))
                e.stamp = {};
        }
        events.push_back(std::move(e));
        au_.clear();
        key_ = false;
    }

    Client c_;
    int ch_;
    int cseq_ = 3;
    std::vector<uint8_t> au_;
    bool key_ = false;
    AVCodecContext* ctx_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* pkt_ = nullptr;
};

const int64_t kDay0 = sim::RecorderSim::utcDay(2026, 3, 9);
const int32_t kBegin = int32_t(kDay0 + 10 * 3600);  // 10:00:00 on a recorded day

sim::Config playConfig() {
    sim::Config c = testsupport::smallVideo(2, 160, 120, 2, 2);  // live video, unused here
    c.recordedUntil = kDay0;
    // Every frame and picture is checked: a busy host makes them late, never missing.
    c.playbackJumpsWhenBehind = false;
    return c;
}

size_t countKind(const std::vector<Event>& ev, Event::Kind k, size_t from = 0) {
    size_t n = 0;
    for (size_t i = from; i < ev.size(); ++i) n += ev[i].kind == k;
    return n;
}
size_t afterReply(const std::vector<Event>& ev, size_t nth = 1) {
    for (size_t i = 0; i < ev.size(); ++i)
        if (ev[i].kind == Event::Reply && --nth == 0) return i + 1;
    return ev.size() + 1;
}

}  // namespace

TEST(SimPlayback, PlayX1SendsEveryFrameOfEachRecordedSecondAfterItsReport) {
    sim::RecorderSim s(playConfig());
    int port = s.start();
    Viewer v0(port, 0), v1(port, 1);
    ASSERT_TRUE(v0.command(1, kBegin, 0x3));
    // Two recorded seconds and the report of the third.
    ASSERT_TRUE(v0.readUntil([](const std::vector<Event>& ev) { return countKind(ev, Event::Report) >= 3; }, 60000));
    const auto& ev = v0.events;
    ASSERT_EQ(ev.front().kind, Event::Reply);
    ASSERT_EQ(ev[1].kind, Event::Report);
    EXPECT_DOUBLE_EQ(ev[1].ntp, double(kBegin));
    std::vector<double> reports;
    int pictures = 0;
    const Event* key = nullptr;
    for (size_t i = 1; i < ev.size(); ++i) {
        if (ev[i].kind == Event::Report) {
            if (reports.size() == 1) {
                EXPECT_EQ(pictures, 30) << "frames of the first recorded second";
            }
            reports.push_back(ev[i].ntp);
            pictures = 0;
            continue;
        }
        if (ev[i].kind != Event::Picture) continue;
        const int64_t second = kBegin + int64_t(reports.size()) - 1;
        SCOPED_TRACE(second);
        EXPECT_EQ(ev[i].key, pictures == 0) << "a key frame starts each second, skip frames follow";
        ASSERT_EQ(ev[i].stamp.channel, 0);
        EXPECT_EQ(ev[i].stamp.secondOfDay, int(second - kDay0));
        EXPECT_EQ(ev[i].stamp.dayOfMonth, 9);
        if (ev[i].key) key = &ev[i];
        ASSERT_NE(key, nullptr);
        EXPECT_EQ(ev[i].luma, key->luma) << "a skip frame repeats its key picture exactly";
        ++pictures;
    }
    EXPECT_EQ(reports, (std::vector<double>{double(kBegin), double(kBegin + 1), double(kBegin + 2)}));
    // The other channel of the session plays its own recording of the same moment.
    ASSERT_TRUE(v1.readUntil([](const std::vector<Event>& e) { return countKind(e, Event::Picture) >= 1; }, 30000));
    const auto pics = v1.of(Event::Picture);
    EXPECT_EQ(pics[0].stamp.channel, 1);
    EXPECT_NEAR(pics[0].stamp.secondOfDay, kBegin - kDay0, 3);
    EXPECT_TRUE(s.streaming(1));
    const sim::PlaybackState st = s.playback(0);
    EXPECT_TRUE(st.playing);
    EXPECT_EQ(st.code, 1);
    EXPECT_GE(st.lastReportSecond, kBegin + 2);
    EXPECT_GE(st.framesSent, 60u);
}

TEST(SimPlayback, FastAndReversePlayShowKeyFramesAtTheirSpeed) {
    struct Case {
        int code;
        int step;          // recorded seconds between pictures (sign: direction)
        double speed;      // recorded seconds per real second
        size_t pictures;
    };
    const Case cases[] = {
        {12, 1, 4, 5},     // FF X4
        {15, 2, 16, 5},    // FF X16: at most 8 pictures a second
        {9, -1, 4, 5},     // REW X4
        {17, -4, 32, 5},   // REW X32
        {2, -1, 1, 3},     // REW X1
    };
    sim::RecorderSim s(playConfig());
    const int port = s.start();
    for (const auto& k : cases) {
        SCOPED_TRACE(k.code);
        Viewer v(port, 0);
        const int64_t sentMs = nowMs();
        ASSERT_TRUE(v.command(k.code, kBegin, 0x1));
        ASSERT_TRUE(v.readUntil([&](const std::vector<Event>& e) { return countKind(e, Event::Picture) >= k.pictures; },
                                60000));
        const auto pics = v.of(Event::Picture);
        const auto reps = v.of(Event::Report);
        ASSERT_GE(reps.size(), k.pictures);
        for (size_t i = 0; i < k.pictures; ++i) {
            EXPECT_TRUE(pics[i].key);
            EXPECT_EQ(pics[i].stamp.secondOfDay, int(kBegin - kDay0 + int64_t(i) * k.step));
            EXPECT_DOUBLE_EQ(reps[i].ntp, double(kBegin + int64_t(i) * k.step));
        }
        // Paced by the speed, not sent in a burst: the last picture is never
        // sent before it is due, counted from the command (the first step may
        // be short: going back from 10:00:00 is at once in 09:59:59). A busy
        // host only makes it later; the pacing itself is checked on the
        // recorder's own clock (SimRecordings.PlaybackIsPacedByItsSpeed).
        const double expectMs = double(k.pictures - 2) * std::abs(k.step) / k.speed * 1000.0;
        EXPECT_GE(double(pics[k.pictures - 1].atMs - sentMs), expectMs - 2.0);
        ASSERT_TRUE(v.command(16, 0, 0));
    }
}

TEST(SimPlayback, PauseAndStopSendNothingFrameStepsSendOneFrameEach) {
    sim::RecorderSim s(playConfig());
    Viewer v(s.start(), 0);
    ASSERT_TRUE(v.command(1, kBegin, 0x1));
    ASSERT_TRUE(v.readUntil([](const std::vector<Event>& e) { return countKind(e, Event::Picture) >= 10; }, 30000));
    ASSERT_TRUE(v.command(16, 0, 0));
    v.readUntil([](const std::vector<Event>& e) { return afterReply(e, 2) <= e.size(); }, 30000);
    const size_t paused = afterReply(v.events, 2);
    ASSERT_LE(paused, v.events.size());
    v.readFor(400);
    EXPECT_EQ(v.events.size(), paused) << "a pause sends nothing";
    EXPECT_FALSE(s.streaming(0));
    EXPECT_EQ(s.playback(0).code, 16);

    // Where the pause left the recording: the report before the last picture plus its place in the second.
    double at = 0;
    int sinceReport = 0;
    for (size_t i = 0; i < paused; ++i) {
        if (v.events[i].kind == Event::Report) { at = v.events[i].ntp; sinceReport = 0; }
        if (v.events[i].kind == Event::Picture) ++sinceReport;
    }
    const double last = at + (sinceReport - 1) / 30.0;
    const double pausePos = s.playback(0).position;
    EXPECT_GE(pausePos, last - 1e-6);
    EXPECT_LE(pausePos, last + 1.0);

    // Steps: each one report and one picture, 1/30 s apart on the report clock.
    const struct {
        int code;
        int dir;
    } steps[] = {{4, 1}, {4, 1}, {5, -1}, {5, -1}, {5, -1}};
    double prev = 0;
    int n = 0;
    for (const auto& st : steps) {
        const size_t from = v.events.size();
        ASSERT_TRUE(v.command(st.code, 0, 0x1));
        ASSERT_TRUE(v.readUntil([&](const std::vector<Event>& e) { return countKind(e, Event::Picture, from) >= 1; },
                                30000));
        v.readFor(150);
        EXPECT_EQ(countKind(v.events, Event::Picture, from), 1u);
        const auto reps = v.of(Event::Report, from);
        ASSERT_EQ(reps.size(), 1u);
        if (n++ > 0) {
            EXPECT_NEAR(reps[0].ntp - prev, st.dir / 30.0, 1e-6);
        }
        prev = reps[0].ntp;
        const auto pic = v.of(Event::Picture, from);
        EXPECT_EQ(pic[0].stamp.secondOfDay, int(std::floor(reps[0].ntp + 1e-6) - double(kDay0)));
    }
    // Stop: code 0 without a begin time.
    const size_t from = v.events.size();
    ASSERT_TRUE(v.command(0, 0, 0x1));
    v.readFor(400);
    EXPECT_EQ(countKind(v.events, Event::Picture, from), 0u);
    EXPECT_EQ(countKind(v.events, Event::Report, from), 0u);
    EXPECT_EQ(s.playback(0).code, 0);
}

TEST(SimPlayback, CommandZeroMovesTheMaskLimitsAndGapsSendNothing) {
    sim::Config cfg = playConfig();
    cfg.channels = 3;
    cfg.recordings[2] = {{kBegin + 3600, kBegin + 7200}};  // channel 2: 11:00 to 12:00 only
    sim::RecorderSim s(cfg);
    const int port = s.start();
    Viewer v0(port, 0), v1(port, 1), v2(port, 2);
    ASSERT_TRUE(v0.command(1, kBegin, 0x1 | 0x4));  // channel 1 left out
    ASSERT_TRUE(v0.readUntil([](const std::vector<Event>& e) { return countKind(e, Event::Picture) >= 3; }, 30000));
    v1.readFor(200);
    v2.readFor(100);
    EXPECT_EQ(countKind(v1.events, Event::Picture), 0u) << "outside the mask";
    EXPECT_EQ(countKind(v2.events, Event::Picture), 0u) << "no recording at 10:00";
    EXPECT_FALSE(s.streaming(1));

    // The repeat of play X1 with a new time, every channel.
    const size_t from = v0.events.size();
    ASSERT_TRUE(v0.command(0, kBegin + 3600, 0x7));
    size_t reply = from;
    ASSERT_TRUE(v0.readUntil(
        [&](const std::vector<Event>& e) {
            while (reply < e.size() && e[reply].kind != Event::Reply) ++reply;
            return reply < e.size() && countKind(e, Event::Picture, reply) >= 3;
        },
        30000));
    const auto reps = v0.of(Event::Report, reply);
    ASSERT_FALSE(reps.empty());
    EXPECT_DOUBLE_EQ(reps[0].ntp, double(kBegin + 3600));
    EXPECT_EQ(s.playback(0).code, 1);
    for (Viewer* v : {&v1, &v2}) {
        const size_t was = v->events.size();
        ASSERT_TRUE(v->readUntil([&](const std::vector<Event>& e) { return countKind(e, Event::Picture, was) >= 1; },
                                 30000));
        const auto pics = v->of(Event::Picture, was);
        EXPECT_NEAR(pics[0].stamp.secondOfDay, kBegin + 3600 - kDay0, 2);
    }
    EXPECT_EQ(v2.of(Event::Picture)[0].stamp.channel, 2);

    // The older block form has no mask: every channel plays.
    ASSERT_TRUE(v0.command(16, 0, 0, false));
    ASSERT_TRUE(v0.command(3, kBegin, 0, false));
    const size_t was = v1.events.size();
    EXPECT_TRUE(v1.readUntil(
        [&](const std::vector<Event>& e) {
            for (size_t i = was; i < e.size(); ++i)
                if (e[i].kind == Event::Picture && e[i].stamp.secondOfDay == kBegin - kDay0) return true;
            return false;
        },
        30000));
}
