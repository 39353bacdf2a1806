#include "tools/recorder-sim/RecorderSim.h"

#include "tools/recorder-sim/sim_protocol.h"
#include "tools/recorder-sim/sim_recordings.h"

#include <arpa/inet.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace sim {

namespace {

int64_t nowUs() {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

// Output beyond this, waiting in our own queue, makes the stream skip frames
// (whole frames, up to the next key frame).
constexpr size_t kMaxBacklog = 768 * 1024;
// Input held for one connection; more without a complete request is dropped.
constexpr size_t kMaxInput = kMaxHeaderBytes + kMaxBodyBytes + 4096;

}  // namespace

uint32_t RecorderSim::rtpTimestampOf(uint64_t frameIndex, int fps) {
    if (fps <= 0) fps = 30;
    return uint32_t(frameIndex * 90000ULL / uint64_t(fps));
}

struct Chunk {
    int64_t due = 0;
    Bytes data;
    size_t off = 0;
    int frameChannel = -1;  // >= 0: the last bytes of a video frame (onFrameWritten)
    uint32_t frameTs = 0;
};

struct Conn {
    int fd = -1;
    int index = 0;
    int channel = -1;
    bool playbackMode = false;
    Bytes in;
    std::deque<Chunk> out;
    size_t outBytes = 0;
    bool dead = false;          // peer gone: stop writing, wait for the read to tell how
    bool resetSeen = false;     // a write already took the peer's reset (the read then sees an end)
    int kill = 0;               // 1 close, 2 reset (asked by closeAll)
    bool closeWhenFlushed = false;
    int64_t closeDeadline = 0;
    std::vector<size_t> requestIdx;
    bool played = false;

    // video
    bool video = false;
    uint64_t frameNo = 0;       // frames of the source loop passed through (sent or skipped)
    uint64_t rtpFrame = 0;      // frames on the RTP clock
    int64_t nextFrameUs = 0;
    int64_t nextRtcpUs = 0;
    bool skipToKey = false;
    RtpState rtp;
    uint32_t packets = 0, octets = 0;
    uint64_t pktCounter = 0;
    RtpState audio;
    uint32_t audioTs = 0;
    int64_t nextMotionUs = 0;
    int64_t nextLoginUs = 0;    // repeatLoginMs
    int loginVersion = 0;

    // playback of recordings (the session is shared by its connections)
    std::shared_ptr<PlaySession> play;
    StreamCursor cursor;
    int64_t pictureSecond = INT64_MIN;  // recorded second whose picture the peer's decoder holds
    int skipsSinceKey = 0;
    int64_t lastReportSecond = 0;
    int64_t lastReportFrame = 0;
    uint64_t playFrames = 0;
    int64_t lastFrameSecond = 0;

    uint64_t framesSent = 0;
    int interleavedIn = 0;
};

struct RecorderSim::Impl {
    Config cfg;
    mutable std::mutex mu;
    std::condition_variable cv;
    std::vector<Request> requests;
    std::vector<std::unique_ptr<Conn>> conns;
    Faults faults;
    int listenFd = -1;
    int wakeFd = -1;
    int port = -1;
    std::string addr;
    std::thread loop;
    bool stopping = false;
    bool running = false;
    int64_t startUs = 0;
    int accepted = 0, resets = 0, orderly = 0;
    std::map<int, uint64_t> framesSent;
    struct ConnInfo {
        int channel = -1;
        int interleavedIn = 0;
    };
    std::vector<ConnInfo> connInfo;  // by connection index, kept after close
    uint64_t killGeneration = 0, killDone = 0;
    std::vector<std::vector<Bytes>> encoded;  // per channel
    std::vector<std::vector<bool>> keyFrames;
    // recordings
    std::unique_ptr<Schedule> schedule;
    RecordingCodec codec;
    std::vector<SearchCommand> commands;
    std::shared_ptr<PlaySession> latestSession;  // of the newest channel-0 playback connection

    double recorderNow(int64_t t) const { return double(cfg.clockStart) + double(t - startUs) / 1e6; }

    void wake() {
        if (wakeFd >= 0) {
            uint64_t one = 1;
            ssize_t r = ::write(wakeFd, &one, sizeof one);
            (void)r;
        }
    }

    // --- output ---------------------------------------------------------------
    void enqueue(Conn& c, Bytes data, int64_t delayUs = 0) {
        if (data.empty() || c.dead) return;
        int64_t due = delayUs > 0 ? nowUs() + delayUs : 0;
        if (!c.out.empty()) due = std::max(due, c.out.back().due);
        c.outBytes += data.size();
        c.out.push_back(Chunk{due, std::move(data), 0});
    }
    void enqueueText(Conn& c, const std::string& s, int64_t delayUs = 0) {
        enqueue(c, Bytes(s.begin(), s.end()), delayUs);
    }
    // A reply, honouring the reply faults.
    void reply(Conn& c, const std::string& text) {
        if (faults.stall || c.index == faults.silentConnection) return;
        std::string t = text;
        if (faults.garbageReplies) t = "GARBAGE FROM THE RECORDER\r\n\r\n";
        if (faults.splitReplies > 0) {
            size_t piece = size_t(faults.splitReplies);
            int64_t delay = 0;
            for (size_t off = 0; off < t.size(); off += piece) {
                std::string part = t.substr(off, piece);
                enqueue(c, Bytes(part.begin(), part.end()), delay);
                delay += 5000;
            }
            return;
        }
        enqueueText(c, t);
    }
    void replyBlockMsg(Conn& c, const std::string& cseq, Bytes block, const Bytes& before = {}) {
        if (faults.shortBlockAfter >= 0 && size_t(faults.shortBlockAfter) < block.size())
            block.resize(size_t(faults.shortBlockAfter));
        std::string text(before.begin(), before.end());
        text += replyText(cseq, {"Session: " + cfg.sessionText, "Content-Type: text/parameters",
                                 "Content-Length: " + std::to_string(block.size())});
        text.append(reinterpret_cast<const char*>(block.data()), block.size());
        reply(c, text);
    }
    Bytes acceptedLogin(int version, int32_t sid) const {
        Bytes b = replyBlock(17, 24, version, sid, 0);
        b[17] = cfg.deviceType;
        b[18] = faults.foreignDevice ? uint8_t(cfg.oemType ^ 0xA5) : cfg.oemType;
        b[19] = uint8_t(cfg.channels);
        b[20] = cfg.userRights;
        putLE16(&b[22], cfg.webPort);
        return b;
    }
    // Reply blocks that nothing asked for: a time line whose bytes hold a
    // '$' RTCP frame of NTP time 0, and a keep-alive reply.
    void unaskedReplies(Conn& c) {
        Bytes info = replyBlock(36, 778, 8, leadingNumber(cfg.sessionText), 0);
        const uint8_t frame[] = {'$', 1, 0, 28, 0x80, 200, 0, 6};
        std::copy(std::begin(frame), std::end(frame), info.begin() + 100);
        replyBlockMsg(c, "0", std::move(info));
        replyBlockMsg(c, "0", replyBlock(20, 36, 8, leadingNumber(cfg.sessionText), 0));
    }

    void flush(Conn& c, int64_t t) {
        while (!c.out.empty() && !c.dead) {
            Chunk& ch = c.out.front();
            if (ch.due > t) return;
            ssize_t n = ::send(c.fd, ch.data.data() + ch.off, ch.data.size() - ch.off, MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
                // A reset is reported once: when a write takes it, the read
                // after it sees a plain end, which is no orderly close.
                if (errno == ECONNRESET && !c.resetSeen) {
                    c.resetSeen = true;
                    ++resets;
                }
                c.dead = true;  // otherwise the read side tells whether it was a reset or a close
                break;
            }
            ch.off += size_t(n);
            c.outBytes -= size_t(n);
            if (ch.off < ch.data.size()) return;
            if (ch.frameChannel >= 0 && cfg.onFrameWritten) cfg.onFrameWritten(ch.frameChannel, ch.frameTs, nowUs());
            c.out.pop_front();
        }
        if (c.dead) {
            c.out.clear();
            c.outBytes = 0;
        }
    }

    // --- requests -------------------------------------------------------------
    void learnChannel(Conn& c, const std::string& url) {
        if (c.channel >= 0) return;
        int ch = channelOfUrl(url);
        if (ch < 0) return;
        c.channel = ch;
        for (size_t i : c.requestIdx) requests[i].channel = ch;
        connInfo[size_t(c.index)].channel = ch;
    }

    void handleRequest(Conn& c, ParsedRequest&& p) {
        learnChannel(c, p.url);
        if (p.url.find("/Playback/") != std::string::npos) c.playbackMode = true;
        if (c.playbackMode && !c.play && c.channel >= 0) joinPlayback(c);
        Request r;
        r.conn = c.index;
        r.channel = c.channel;
        r.method = p.method;
        r.url = p.url;
        r.headers = p.headers;
        r.raw = p.raw;
        r.body = p.body;
        r.atUs = nowUs();
        r.code = p.code;
        r.version = p.version;
        r.sessionId = p.sessionId;
        if (cfg.recordRequests) {
            c.requestIdx.push_back(requests.size());
            requests.push_back(std::move(r));
        }

        std::string cseq;
        for (const auto& [k, v] : p.headers)
            if (strcasecmp(k.c_str(), "CSeq") == 0) cseq = v;

        if (p.method == "OPTIONS") {
            std::vector<std::string> lines;
            lines.push_back(cfg.listGetParameter ? "Public: OPTIONS, DESCRIBE, SETUP, PLAY, GET_PARAMETER"
                                                 : "Public: OPTIONS, DESCRIBE, SETUP, PLAY");
            if (!cfg.agentVersion.empty()) lines.push_back("User-Agent: YBXC-" + cfg.agentVersion);
            reply(c, replyText(cseq, lines));
            if (c.index == faults.duplicateOptionsConnection) reply(c, replyText(cseq, lines));
            if (c.index == faults.unaskedRepliesConnection) unaskedReplies(c);
        } else if (p.method == "DESCRIBE") {
            std::string sdp = sdpText(addr, cfg.sdpVideo, cfg.sdpAudio, cfg.controls);
            reply(c, replyText(cseq, {"Content-Type: application/sdp"}, Bytes(sdp.begin(), sdp.end())));
        } else if (p.method == "SETUP") {
            std::vector<std::string> lines{"Session: " + cfg.sessionText};
            for (const auto& [k, v] : p.headers)
                if (strcasecmp(k.c_str(), "Transport") == 0) lines.push_back("Transport: " + v);
            reply(c, replyText(cseq, lines));
        } else if (p.method == "PLAY") {
            c.played = true;
            c.nextMotionUs = nowUs() + 200000;
            const std::string text = replyText(cseq, {"Session: " + cfg.sessionText, "Range: npt=0.000-"});
            if (c.index == faults.latePlayReplyConnection && !faults.stall) {
                enqueueText(c, text, 500 * 1000);
            } else {
                reply(c, text);
            }
        } else if (p.method == "GET_PARAMETER") {
            if (p.body.empty()) {
                reply(c, replyText(cseq, {"Session: " + cfg.sessionText}));
            } else if (!p.hasBlock) {
                reply(c, replyText(cseq, {"Session: " + cfg.sessionText}, {}, "451 Parameter Not Understood"));
            } else {
                handleBlock(c, cseq, p);
            }
        } else if (p.method == "TEARDOWN") {
            c.video = false;
            reply(c, replyText(cseq, {"Session: " + cfg.sessionText}));
        } else {
            reply(c, replyText(cseq, {}, {}, "501 Not Implemented"));
        }
    }

    uint8_t blockByte(const ParsedRequest& p, size_t i) const { return i < p.body.size() ? p.body[i] : 0; }
    uint32_t blockLE32(const ParsedRequest& p, size_t i) const {
        return i + 4 <= p.body.size() ? getLE32(p.body.data() + i) : 0;
    }

    void handleBlock(Conn& c, const std::string& cseq, const ParsedRequest& p) {
        int v = p.version;
        int32_t sid = p.sessionId;
        switch (p.code) {
            case 16: {  // login
                int8_t err = 0;
                if (cfg.loginErrorOnChannel >= 0) {
                    if (c.channel == cfg.loginErrorOnChannel) err = cfg.loginError < 0 ? cfg.loginError : -1;
                } else if (cfg.loginError < 0) {
                    err = cfg.loginError;
                }
                Bytes b = err >= 0 ? acceptedLogin(v, sid) : replyBlock(17, 24, v, sid, err);
                Bytes before;
                if (faults.interleavedBeforeLogin)
                    before = interleave(1, senderReport(c.rtp.ssrc, recorderNow(nowUs()), 0, 0, 0));
                if (faults.loginReplyTwice) replyBlockMsg(c, cseq, b, before);
                replyBlockMsg(c, cseq, std::move(b), before);
                c.loginVersion = v;
                break;
            }
            case 19: {  // keep-alive
                int len = cfg.keepAliveLength < 20 ? 20 : cfg.keepAliveLength;
                Bytes b = replyBlock(20, len, v, sid, 0);
                uint8_t ka[16] = {};
                putLE32(ka, uint32_t(int64_t(recorderNow(nowUs()))));
                ka[4] = c.video ? 1 : 0;
                ka[7] = cfg.motionEvents ? 1 : 0;
                putLE32(ka + 12, 500);
                for (size_t i = 0; i < 16 && 20 + i < b.size(); ++i) b[20 + i] = ka[i];
                replyBlockMsg(c, cseq, std::move(b));
                break;
            }
            case 22: {  // live transfer on/off
                bool on = blockByte(p, 16) != 0;
                setVideo(c, on);
                replyBlockMsg(c, cseq, replyBlock(24, 20, v, sid, 0));
                break;
            }
            case 25:  // search transfer
            case 33:  // log date: recording days of the month
            case 35:  // log time line of a day
                handleSearchBlock(c, cseq, p);
                break;
            case 37:  // PTZ
                replyBlockMsg(c, cseq, replyBlock(38, 20, v, sid, 0));
                break;
            case 41:
                replyBlockMsg(c, cseq, replyBlock(48, 20, v, sid, 0));
                break;
            case 49:
                replyBlockMsg(c, cseq, replyBlock(50, 20, v, sid, 0));
                break;
            default:
                reply(c, replyText(cseq, {"Session: " + cfg.sessionText}));
                break;
        }
    }

    int streamChannel(const Conn& c) const { return c.channel < 0 ? 0 : c.channel; }
    bool hasVideo(const Conn& c) const {
        int ch = streamChannel(c);
        return ch < int(encoded.size()) && !encoded[size_t(ch)].empty();
    }

    void setVideo(Conn& c, bool on) {
        if (on == c.video) return;
        c.video = on;
        if (!on || !hasVideo(c)) return;
        c.rtp.ssrc = 0x59420000u + uint32_t(streamChannel(c));
        c.audio.ssrc = 0x59430000u + uint32_t(streamChannel(c));
        c.audio.payloadType = 0;
        // Start at a key frame, at once, with a sender report first.
        const auto& keys = keyFrames[size_t(streamChannel(c))];
        size_t n = keys.size();
        for (size_t k = 0; k < n && !keys[size_t(c.frameNo % n)]; ++k) ++c.frameNo;
        if (cfg.spreadKeyFrames && cfg.channels > 0 && cfg.gop > 0)
            c.frameNo += uint64_t(streamChannel(c) * cfg.gop / cfg.channels);
        int64_t t = nowUs();
        c.nextFrameUs = t;
        c.nextRtcpUs = t;
        c.skipToKey = false;
    }

    double clockOf(const Conn&, int64_t t) const { return recorderNow(t); }

    void processInput(Conn& c) {
        size_t pos = 0;
        while (pos < c.in.size() && !c.dead && c.kill == 0) {
            InputStep st = takeInput(c.in.data() + pos, c.in.size() - pos);
            if (st.kind == InputStep::NeedMore) break;
            pos += st.consumed;
            if (st.kind == InputStep::Request) {
                handleRequest(c, std::move(st.request));
            } else if (st.kind == InputStep::Interleaved) {
                ++c.interleavedIn;
                ++connInfo[size_t(c.index)].interleavedIn;
            } else if (st.kind == InputStep::Bad) {
                reply(c, replyText("0", {}, {}, "400 Bad Request"));
            }
            if (st.consumed == 0) break;
        }
        c.in.erase(c.in.begin(), c.in.begin() + long(std::min(pos, c.in.size())));
        if (c.in.size() > kMaxInput) c.in.clear();
    }

    // --- streaming ------------------------------------------------------------
    // The packet faults both streams have: dropped and swapped packets, stray bytes before them.
    void packetFaults(Conn& c, std::vector<Bytes>& pkts) {
        if (faults.dropEveryNthPacket > 0) {
            std::vector<Bytes> kept;
            for (auto& pk : pkts)
                if (++c.pktCounter % uint64_t(faults.dropEveryNthPacket) != 0) kept.push_back(std::move(pk));
            pkts.swap(kept);
        }
        if (faults.reorderPackets)
            for (size_t i = 0; i + 1 < pkts.size(); i += 2) std::swap(pkts[i], pkts[i + 1]);
        if (faults.strayBytes) enqueue(c, Bytes{0x00, 0x7F, 0x11, 0x5A, 0x00});
    }

    // An RTP packet in its interleaved frame (channel 0), counted for the sender reports.
    Bytes counted(Conn& c, const Bytes& pk) {
        c.packets++;
        c.octets += uint32_t(pk.size() - 12);
        return interleave(0, pk);
    }

    void sendFrame(Conn& c, int64_t t) {
        int ch = streamChannel(c);
        const auto& frames = encoded[size_t(ch)];
        const auto& keys = keyFrames[size_t(ch)];
        size_t n = frames.size();
        size_t idx = size_t(c.frameNo % n);
        ++c.frameNo;
        uint32_t ts = rtpTimestampOf(c.rtpFrame++, cfg.fps);
        if (c.outBytes > kMaxBacklog) c.skipToKey = true;
        if (c.skipToKey) {
            if (!keys[idx] || c.outBytes > kMaxBacklog / 2) return;
            c.skipToKey = false;
        }
        std::vector<Bytes> pkts = packetizeH264(faults.hugePictures ? withPictureSize(frames[idx], 8192, 8192) : frames[idx],
                                                ts, cfg.maxPacket, c.rtp);
        bool fragmented = false;
        for (const auto& pk : pkts)
            if (pk.size() > 12 && (pk[12] & 0x1F) == 28) fragmented = true;
        packetFaults(c, pkts);

        Bytes all;
        for (const auto& pk : pkts) {
            Bytes f = counted(c, pk);
            if (faults.splitFrames) {
                size_t cut = std::max<size_t>(1, f.size() / 2);
                bool last = &pk == &pkts.back();
                enqueue(c, Bytes(f.begin(), f.begin() + long(cut)));
                enqueue(c, Bytes(f.begin() + long(cut), f.end()), last ? 2000 : 0);
            } else {
                all.insert(all.end(), f.begin(), f.end());
            }
        }
        if (faults.closeMidFrame && fragmented && !all.empty()) {
            all.resize(all.size() / 2);
            enqueue(c, std::move(all));
            faults.closeMidFrame = false;
            for (auto& o : conns) {
                o->closeWhenFlushed = true;
                o->closeDeadline = t + 500000;
                o->video = false;
            }
            return;
        }
        enqueue(c, std::move(all));
        if (cfg.onFrameWritten && !c.out.empty()) {
            c.out.back().frameChannel = ch;
            c.out.back().frameTs = ts;
        }
        ++c.framesSent;
        ++framesSent[ch];
        if (cfg.sendAudio) {
            Bytes a(12 + 160, 0xFF);
            a[0] = 0x80;
            a[1] = 0;  // PCMU
            putBE16(&a[2], c.audio.seq++);
            putBE32(&a[4], c.audioTs);
            putBE32(&a[8], c.audio.ssrc);
            c.audioTs += 160;
            enqueue(c, interleave(2, a));
        }
    }

    void sendReports(Conn& c, int64_t t) {
        double clock = clockOf(c, t);
        uint32_t ts = rtpTimestampOf(c.rtpFrame, cfg.fps);
        enqueue(c, interleave(1, senderReport(c.rtp.ssrc, clock, ts, c.packets, c.octets)));
        if (cfg.sendAudio) enqueue(c, interleave(3, senderReport(c.audio.ssrc, clock, c.audioTs, 0, 0)));
    }

    void tick(Conn& c, int64_t t, int64_t& nextDue) {
        if (c.dead || faults.stall) return;
        if (faults.repeatLoginMs > 0 && c.played) {
            if (c.nextLoginUs <= t) {
                if (c.nextLoginUs != 0) replyBlockMsg(c, "0", acceptedLogin(c.loginVersion, leadingNumber(cfg.sessionText)));
                c.nextLoginUs = t + int64_t(faults.repeatLoginMs) * 1000;
            }
            nextDue = std::min(nextDue, c.nextLoginUs);
        }
        if (c.playbackMode) {
            tickPlayback(c, t, nextDue);
        } else if (c.video && hasVideo(c)) {
            int64_t period = 1000000 / (cfg.fps > 0 ? cfg.fps : 30);
            if (t - c.nextFrameUs > 500000) c.nextFrameUs = t;  // far behind: do not burst
            if (c.nextRtcpUs <= t) {
                sendReports(c, t);
                c.nextRtcpUs = t + int64_t(cfg.rtcpIntervalMs > 0 ? cfg.rtcpIntervalMs : 1000) * 1000;
            }
            for (int k = 0; k < 3 && c.nextFrameUs <= t && c.video; ++k) {
                sendFrame(c, t);
                c.nextFrameUs += period;
            }
            nextDue = std::min(nextDue, c.nextFrameUs);
            nextDue = std::min(nextDue, c.nextRtcpUs);
        }
        if (cfg.motionEvents && c.played) {
            if (c.nextMotionUs <= t) {
                Bytes b = eventBlock(cfg.motionMask, leadingNumber(cfg.sessionText));
                std::string text = "RTSP/1.0 200 OK\r\nCSeq: 0\r\nContent-Length: 140\r\n\r\n";
                Bytes m(text.begin(), text.end());
                m.insert(m.end(), b.begin(), b.end());
                enqueue(c, std::move(m));
                c.nextMotionUs = t + int64_t(cfg.motionIntervalMs > 0 ? cfg.motionIntervalMs : 1000) * 1000;
            }
            nextDue = std::min(nextDue, c.nextMotionUs);
        }
    }

    // --- recordings: search commands, calendar replies, playback -------------
    void joinPlayback(Conn& c) {
        if (c.channel == 0 || !latestSession) {
            latestSession = std::make_shared<PlaySession>();
            latestSession->fps = codec.fps;
        }
        c.play = latestSession;
    }

    void handleSearchBlock(Conn& c, const std::string& cseq, const ParsedRequest& p) {
        const int v = p.version;
        const int32_t sid = p.sessionId;
        SearchCommand cmd = decodeSearchCommand(p.body);
        cmd.index = requests.empty() ? 0 : requests.size() - 1;
        cmd.conn = c.index;
        cmd.channel = c.channel;
        cmd.atUs = nowUs();
        if (p.code == 25) {
            if (!c.play) joinPlayback(c);
            c.play->apply(cmd, cmd.atUs);
            replyBlockMsg(c, cseq, replyBlock(32, 20, v, sid, 0));
        } else if (p.code == 33) {
            cmd.dayMaskSent = cfg.dayMask != 0 ? cfg.dayMask : schedule->dayMaskOf(cmd.month);
            Bytes b = replyBlock(34, 24, v, sid, 0);
            putLE32(&b[20], cmd.dayMaskSent);
            replyBlockMsg(c, cseq, std::move(b));
        } else {
            auto it = cfg.dlsSpans.find(cmd.day);
            cmd.dlsSent = it != cfg.dlsSpans.end() ? it->second : DlsSpan{cfg.dlsBegin, cfg.dlsEnd};
            Bytes b = replyBlock(36, 778, v, sid, 0);
            putLE32(&b[20], uint32_t(cmd.dlsSent.begin));
            putLE32(&b[24], uint32_t(cmd.dlsSent.end));
            const std::vector<uint8_t> line = schedule->timeLineOf(cmd.day, cfg.timeLineByte);
            std::copy(line.begin(), line.end(), b.begin() + 28);
            replyBlockMsg(c, cseq, std::move(b));
        }
        if (cfg.recordRequests) commands.push_back(cmd);
    }

    bool inMask(const Conn& c) const {
        const int ch = streamChannel(c);
        return c.play && ch < 32 && ((c.play->mask >> unsigned(ch)) & 1u);
    }

    void tickPlayback(Conn& c, int64_t t, int64_t& nextDue) {
        if (!c.play) return;
        std::vector<StreamCursor::Due> due = c.cursor.due(*c.play, t, nextDue);
        if (!inMask(c) || !cfg.encodeVideo) return;
        for (const auto& f : due) sendRecorded(c, f, t);
    }

    void sendRecorded(Conn& c, const StreamCursor::Due& f, int64_t t) {
        const int ch = streamChannel(c);
        const int fps = codec.fps;
        const int64_t second = floorDiv(f.frame, fps);
        if (!schedule->recorded(ch, second)) return;
        if (c.outBytes > kMaxBacklog) {  // the peer does not keep up: drop, start again at a key frame
            c.pictureSecond = INT64_MIN;
            return;
        }
        if (c.rtp.ssrc == 0) c.rtp.ssrc = 0x59440000u + uint32_t(ch);
        std::shared_ptr<const Bytes> keyAu;
        std::shared_ptr<const std::vector<Bytes>> skips;
        const Bytes* au = nullptr;
        if (c.pictureSecond == second && c.skipsSinceKey < kSkipFrames && (skips = codec.skipFrames())) {
            au = &(*skips)[size_t(c.skipsSinceKey)];
            ++c.skipsSinceKey;
        } else if ((keyAu = codec.keyFrame(ch, second))) {
            au = keyAu.get();
            c.pictureSecond = second;
            c.skipsSinceKey = 0;
        } else {
            return;
        }
        const uint32_t ts = rtpTimestampOf(c.rtpFrame++, fps);
        // The interval counts recorded frames, not wall time: a late tick on a
        // busy host must not put a report inside a second.
        const int64_t interval = std::max<int64_t>(1, int64_t(cfg.rtcpIntervalMs > 0 ? cfg.rtcpIntervalMs : 1000) * fps / 1000);
        if (f.step || second != c.lastReportSecond || std::llabs(f.frame - c.lastReportFrame) >= interval) {
            const double when = double(f.frame) / fps;
            enqueue(c, interleave(1, senderReport(c.rtp.ssrc, when, ts, c.packets, c.octets)));
            c.lastReportSecond = second;
            c.lastReportFrame = f.frame;
        }
        std::vector<Bytes> pkts = packetizeH264(*au, ts, cfg.maxPacket, c.rtp);
        packetFaults(c, pkts);
        Bytes all;
        for (const auto& pk : pkts) {
            Bytes fr = counted(c, pk);
            all.insert(all.end(), fr.begin(), fr.end());
        }
        enqueue(c, std::move(all));
        if (cfg.onFrameWritten && !c.out.empty()) {
            c.out.back().frameChannel = ch;
            c.out.back().frameTs = ts;
        }
        ++c.framesSent;
        ++c.playFrames;
        ++framesSent[ch];
        c.lastFrameSecond = second;
    }

    PlaybackState playbackOf(int channel, int64_t t) const {
        PlaybackState st;
        const Conn* best = nullptr;
        for (const auto& cp : conns)
            if (cp->fd >= 0 && cp->playbackMode && cp->play && streamChannel(*cp) == channel) best = cp.get();
        if (!best) return st;
        const PlaySession& s = *best->play;
        st.code = s.code;
        st.playing = s.playing && inMask(*best);
        st.position = s.generation ? s.position(t) : 0;
        st.framesSent = best->playFrames;
        st.lastFrameSecond = best->lastFrameSecond;
        st.lastReportSecond = best->lastReportSecond;
        return st;
    }

    // --- connections ----------------------------------------------------------
    void acceptAll() {
        for (int k = 0; k < 64; ++k) {
            sockaddr_in sa{};
            socklen_t len = sizeof sa;
            int fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&sa), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) return;
            int one = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            auto c = std::make_unique<Conn>();
            c->fd = fd;
            c->index = accepted++;
            connInfo.emplace_back();
            conns.push_back(std::move(c));
        }
    }

    void closeConn(Conn& c, bool reset) {
        if (c.fd < 0) return;
        if (reset) {
            linger lg{1, 0};
            setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
        } else {
            ::shutdown(c.fd, SHUT_RDWR);
        }
        ::close(c.fd);
        c.fd = -1;
    }

    // Reads what a connection has; false when it ended.
    bool readConn(Conn& c) {
        if (faults.stopReading) return true;
        uint8_t buf[65536];
        for (int k = 0; k < 16; ++k) {
            ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
            if (n > 0) {
                c.in.insert(c.in.end(), buf, buf + n);
                if (c.in.size() > 2 * kMaxInput) c.in.clear();
                continue;
            }
            if (n == 0) {
                if (!c.resetSeen) ++orderly;
                return false;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return true;
            if (errno == ECONNRESET && !c.resetSeen) ++resets;
            return false;
        }
        return true;
    }

    // Brings the books up to date with what the kernel already holds, so that a
    // query made after a peer's connect, request or close sees it. Called with
    // the lock held from any thread; never removes entries (the loop's poll
    // indexes stay valid).
    void syncLocked() {
        if (!running || stopping || listenFd < 0) return;
        size_t before = conns.size();
        acceptAll();
        bool touched = conns.size() != before;
        for (auto& cp : conns) {
            Conn& c = *cp;
            if (c.fd < 0 || c.kill) continue;
            size_t reqs = requests.size();
            bool alive = readConn(c);
            processInput(c);
            if (!alive) {
                ::close(c.fd);
                c.fd = -1;
            }
            if (!alive || requests.size() != reqs) touched = true;
        }
        if (touched) wake();
    }

    void run() {
        std::unique_lock<std::mutex> lk(mu);
        std::vector<pollfd> fds;
        while (!stopping) {
            int64_t t = nowUs();
            int64_t nextDue = t + 50000;
            // Kill requests first (closeAll).
            bool killed = false;
            for (auto& c : conns) {
                if (c->kill) {
                    closeConn(*c, c->kill == 2);
                    killed = true;
                }
                if (c->closeWhenFlushed && c->fd >= 0 && (c->out.empty() || t >= c->closeDeadline)) {
                    closeConn(*c, false);
                    killed = true;
                }
            }
            if (killed || killDone != killGeneration) {
                std::erase_if(conns, [](const std::unique_ptr<Conn>& c) { return c->fd < 0; });
                killDone = killGeneration;
                cv.notify_all();
            }
            for (auto& c : conns) {
                tick(*c, t, nextDue);
                flush(*c, t);
                if (!c->out.empty() && c->out.front().due > t) nextDue = std::min(nextDue, c->out.front().due);
                if (c->closeWhenFlushed) nextDue = std::min(nextDue, t + 5000);
            }
            fds.clear();
            fds.push_back({listenFd, POLLIN, 0});
            fds.push_back({wakeFd, POLLIN, 0});
            for (auto& c : conns) {
                short ev = faults.stopReading ? 0 : POLLIN;
                if (!c->out.empty() && c->out.front().due <= t && !c->dead) ev |= POLLOUT;
                fds.push_back({c->fd, ev, 0});
            }
            int timeoutMs = int(std::max<int64_t>(0, (nextDue - t + 999) / 1000));
            if (timeoutMs > 50) timeoutMs = 50;
            size_t nconn = conns.size();
            lk.unlock();
            int r = ::poll(fds.data(), nfds_t(fds.size()), timeoutMs);
            lk.lock();
            if (stopping) break;
            if (r <= 0) continue;
            if (fds[1].revents & POLLIN) {
                uint64_t v;
                ssize_t rr = ::read(wakeFd, &v, sizeof v);
                (void)rr;
            }
            // Connections may have been marked meanwhile, never removed: indexes hold.
            for (size_t i = 0; i < nconn && i < conns.size(); ++i) {
                Conn& c = *conns[i];
                short re = fds[i + 2].revents;
                if (c.fd < 0 || c.kill) continue;
                if (re & (POLLIN | POLLHUP | POLLERR)) {
                    bool alive = readConn(c);
                    processInput(c);
                    if (!alive) {
                        ::close(c.fd);
                        c.fd = -1;
                    }
                }
                if (c.fd >= 0 && (re & POLLOUT)) flush(c, nowUs());
            }
            std::erase_if(conns, [](const std::unique_ptr<Conn>& c) { return c->fd < 0; });
            if (fds[0].revents & POLLIN) acceptAll();
        }
        for (auto& c : conns) closeConn(*c, false);
        conns.clear();
    }
};

RecorderSim::RecorderSim(Config cfg) : d(std::make_unique<Impl>()) { d->cfg = std::move(cfg); }

RecorderSim::~RecorderSim() { stop(); }

int RecorderSim::start(const std::string& addr, int port) {
    stop();
    Config& cfg = d->cfg;
    if (cfg.channels < 0) cfg.channels = 0;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Set before listen, so that accepted connections advertise the small window.
    if (cfg.receiveBuffer > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &cfg.receiveBuffer, sizeof cfg.receiveBuffer);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(uint16_t(port));
    if (inet_pton(AF_INET, addr.c_str(), &sa.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 64) != 0) {
        ::close(fd);
        return -1;
    }
    socklen_t len = sizeof sa;
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);

    // Skip frames of the recordings, made once per size and process.
    if (cfg.encodeVideo)
        RecordingCodec{cfg.recordingWidth & ~1, cfg.recordingHeight & ~1, cfg.fps > 0 ? cfg.fps : 30}.skipFrames();

    // The video of every channel, encoded in parallel.
    std::vector<std::vector<Bytes>> enc(size_t(cfg.encodeVideo ? cfg.channels : 0));
    {
        std::vector<std::thread> workers;
        for (size_t ch = 0; ch < enc.size(); ++ch)
            workers.emplace_back([&, ch] {
                auto frames = cfg.videoSource ? cfg.videoSource(int(ch))
                                              : encodePattern(int(ch), cfg.width, cfg.height, cfg.fps, cfg.sourceFrames, cfg.gop);
                enc[ch] = std::move(frames);
            });
        for (auto& w : workers) w.join();
    }

    std::lock_guard<std::mutex> lk(d->mu);
    d->encoded = std::move(enc);
    d->keyFrames.clear();
    for (const auto& frames : d->encoded) {
        std::vector<bool> keys;
        for (const auto& f : frames) keys.push_back(isKeyFrame(f));
        d->keyFrames.push_back(std::move(keys));
    }
    d->schedule = std::make_unique<Schedule>(cfg, int64_t(std::time(nullptr)));
    d->codec = RecordingCodec{cfg.recordingWidth & ~1, cfg.recordingHeight & ~1, cfg.fps > 0 ? cfg.fps : 30};
    d->latestSession.reset();
    d->listenFd = fd;
    d->wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    d->port = ntohs(sa.sin_port);
    d->addr = addr;
    d->stopping = false;
    d->running = true;
    d->startUs = nowUs();
    d->loop = std::thread([this] { d->run(); });
    return d->port;
}

void RecorderSim::stop() {
    {
        std::lock_guard<std::mutex> lk(d->mu);
        if (!d->running) return;
        d->stopping = true;
        d->wake();
    }
    if (d->loop.joinable()) d->loop.join();
    std::lock_guard<std::mutex> lk(d->mu);
    d->running = false;
    if (d->listenFd >= 0) ::close(d->listenFd);
    if (d->wakeFd >= 0) ::close(d->wakeFd);
    d->listenFd = d->wakeFd = -1;
    d->cv.notify_all();
}

int RecorderSim::port() const {
    std::lock_guard<std::mutex> lk(d->mu);
    return d->port;
}

const Config& RecorderSim::config() const { return d->cfg; }

std::vector<Request> RecorderSim::requests() const {
    std::lock_guard<std::mutex> lk(d->mu);
    d->syncLocked();
    return d->requests;
}

std::vector<Request> RecorderSim::requestsOn(int channel) const {
    std::lock_guard<std::mutex> lk(d->mu);
    d->syncLocked();
    std::vector<Request> out;
    for (const auto& r : d->requests)
        if (r.channel == channel) out.push_back(r);
    return out;
}

bool RecorderSim::waitFor(const std::function<bool(const std::vector<Request>&)>& pred, int timeoutMs) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (pred(requests())) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

int RecorderSim::connectionsAccepted() const {
    std::lock_guard<std::mutex> lk(d->mu);
    d->syncLocked();
    return d->accepted;
}
int RecorderSim::connectionsOpen() const {
    std::lock_guard<std::mutex> lk(d->mu);
    d->syncLocked();
    int n = 0;
    for (const auto& c : d->conns)
        if (c->fd >= 0) ++n;
    return n;
}
int RecorderSim::resetsSeen() const {
    std::lock_guard<std::mutex> lk(d->mu);
    d->syncLocked();
    return d->resets;
}
int RecorderSim::orderlyClosesSeen() const {
    std::lock_guard<std::mutex> lk(d->mu);
    d->syncLocked();
    return d->orderly;
}

bool RecorderSim::streaming(int channel) const {
    std::lock_guard<std::mutex> lk(d->mu);
    for (const auto& c : d->conns) {
        if (c->fd < 0 || d->streamChannel(*c) != channel) continue;
        if (c->playbackMode ? (c->play && c->play->playing && d->inMask(*c)) : c->video) return true;
    }
    return false;
}

uint64_t RecorderSim::framesSent(int channel) const {
    std::lock_guard<std::mutex> lk(d->mu);
    auto it = d->framesSent.find(channel);
    return it == d->framesSent.end() ? 0 : it->second;
}

const std::vector<std::vector<uint8_t>>& RecorderSim::encodedFrames(int channel) const {
    static const std::vector<std::vector<uint8_t>> none;
    std::lock_guard<std::mutex> lk(d->mu);
    if (channel < 0 || size_t(channel) >= d->encoded.size()) return none;
    return d->encoded[size_t(channel)];
}

int RecorderSim::interleavedReceived(int channel) const {
    std::lock_guard<std::mutex> lk(d->mu);
    int n = 0;
    for (const auto& ci : d->connInfo)
        if (ci.channel == channel) n += ci.interleavedIn;
    return n;
}

void RecorderSim::setFaults(const Faults& f) {
    std::lock_guard<std::mutex> lk(d->mu);
    d->faults = f;
    d->wake();
}

RecorderSim::Faults RecorderSim::faults() const {
    std::lock_guard<std::mutex> lk(d->mu);
    return d->faults;
}

void RecorderSim::closeAll(bool reset) {
    std::unique_lock<std::mutex> lk(d->mu);
    if (!d->running) return;
    for (auto& c : d->conns) c->kill = reset ? 2 : 1;
    uint64_t gen = ++d->killGeneration;
    d->wake();
    d->cv.wait_for(lk, std::chrono::seconds(2), [&] { return d->killDone >= gen || !d->running; });
}

bool RecorderSim::sendRaw(int channel, const std::vector<uint8_t>& bytes) {
    std::lock_guard<std::mutex> lk(d->mu);
    bool any = false;
    for (auto& c : d->conns) {
        if (c->fd >= 0 && !c->dead && c->channel == channel) {
            d->enqueue(*c, bytes);
            any = true;
            break;
        }
    }
    if (any) d->wake();
    return any;
}

}  // namespace sim

// --- recordings ---------------------------------------------------------------

namespace sim {

std::vector<SearchCommand> RecorderSim::searchCommands() const {
    std::lock_guard<std::mutex> lk(d->mu);
    d->syncLocked();
    return d->commands;
}

std::vector<SearchCommand> RecorderSim::searchCommands(int code) const {
    std::vector<SearchCommand> out;
    for (auto& c : searchCommands())
        if (c.code == code) out.push_back(c);
    return out;
}

bool RecorderSim::waitForSearchCommands(const std::function<bool(const std::vector<SearchCommand>&)>& pred,
                                        int timeoutMs) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (pred(searchCommands())) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

PlaybackState RecorderSim::playback(int channel) const {
    std::lock_guard<std::mutex> lk(d->mu);
    d->syncLocked();
    return d->playbackOf(channel, nowUs());
}

bool RecorderSim::recorded(int channel, int64_t t) const {
    std::lock_guard<std::mutex> lk(d->mu);
    return d->schedule && d->schedule->recorded(channel, t);
}

uint32_t RecorderSim::dayMaskOf(int32_t month) const {
    std::lock_guard<std::mutex> lk(d->mu);
    if (!d->schedule) return 0;
    return d->cfg.dayMask != 0 ? d->cfg.dayMask : d->schedule->dayMaskOf(month);
}

int64_t RecorderSim::utcDay(int year, int month, int day) { return daysFromCivil(year, month, day) * 86400; }

}  // namespace sim
