/*
 * Paces the live stream. For each connection, tick sends a sender report every rtcpIntervalMs and
 * one pre-encoded frame every 1/fps, looping the channel's frames while the RTP clock keeps
 * counting up. setVideo has to run before tick sends anything, since it chooses the starting frame
 * and the SSRCs. sendFrame packetizes a frame, applies the packet faults, and skips to a key frame
 * when the connection's queue grows too long. The same tick also drives repeated logins, motion
 * event blocks and playback connections.
 */
#include "tools/recorder-sim/sim_impl.h"

#include <algorithm>

namespace sim {

bool RecorderSim::Impl::hasVideo(const Conn& c) const {
    int ch = streamChannel(c);
    // Every channel from noVideoFromChannel upward reports no video.
    if (faults.noVideoFromChannel >= 0 && ch >= faults.noVideoFromChannel) return false;
    return ch < int(encoded.size()) && !encoded[size_t(ch)].empty();
}

void RecorderSim::Impl::setVideo(Conn& c, bool on) {
    if (on == c.video) return;
    c.video = on;
    if (!on || !hasVideo(c)) return;
    c.rtp.ssrc = 0x59420000u + uint32_t(streamChannel(c));
    c.audio.ssrc = 0x59430000u + uint32_t(streamChannel(c));
    c.audio.payloadType = 0;
    // Start at a key frame, at once, with a sender report first.
    const auto& keys = keyFrames[size_t(streamChannel(c))];
    size_t n = keys.size();
    // Moves frameNo on to the next key frame of the loop, giving up after one full lap if none is
    // marked.
    for (size_t k = 0; k < n && !keys[size_t(c.frameNo % n)]; ++k) ++c.frameNo;
    if (cfg.spreadKeyFrames && cfg.channels > 0 && cfg.gop > 0)
        c.frameNo += uint64_t(streamChannel(c) * cfg.gop / cfg.channels);
    int64_t t = nowUs();
    // The first frame and the first report are due at once.
    c.nextFrameUs = t;
    c.nextRtcpUs = t;
    c.skipToKey = false;
}

void RecorderSim::Impl::tick(Conn& c, int64_t t, int64_t& nextDue) {
    if (c.dead || faults.stall) return;
    if (faults.repeatLoginMs > 0 && c.played) {
        if (c.nextLoginUs <= t) {
            // The first pass only schedules; accepted logins go out from the second pass on, every
            // repeatLoginMs.
            if (c.nextLoginUs != 0) replyBlockMsg(c, "0", acceptedLogin(c.loginVersion, leadingNumber(cfg.sessionText)));
            c.nextLoginUs = t + int64_t(faults.repeatLoginMs) * 1000;
        }
        nextDue = std::min(nextDue, c.nextLoginUs);
    }
    if (c.playbackMode) {
        tickPlayback(c, t, nextDue);
    } else if (c.video && hasVideo(c)) {
        int64_t period = 1000000 / (cfg.fps > 0 ? cfg.fps : 30);
        // After falling more than half a second behind, the schedule restarts from now instead of
        // sending every missed frame.
        if (t - c.nextFrameUs > 500000) c.nextFrameUs = t;  // far behind: do not burst
        if (c.nextRtcpUs <= t) {
            sendReports(c, t);
            c.nextRtcpUs = t + int64_t(cfg.rtcpIntervalMs > 0 ? cfg.rtcpIntervalMs : 1000) * 1000;
        }
        // At most three frames per tick make up for smaller delays.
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

void RecorderSim::Impl::sendFrame(Conn& c, int64_t t) {
    int ch = streamChannel(c);
    const auto& frames = encoded[size_t(ch)];
    const auto& keys = keyFrames[size_t(ch)];
    size_t n = frames.size();
    // The frame index wraps around the encoded loop, but rtpFrame never does, so timestamps keep
    // rising from one lap to the next.
    size_t idx = size_t(c.frameNo % n);
    ++c.frameNo;
    uint32_t ts = rtpTimestampOf(c.rtpFrame++, cfg.fps);
    // Skipping starts above kMaxBacklog and ends only at a key frame once the queue is under half
    // of it: with 900 KiB queued, frames are skipped until it falls below 384 KiB. Skipped frames
    // still advance the RTP clock.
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
            // Each packet goes as two halves; the second half of the last packet is held back 2
            // ms.
            enqueue(c, Bytes(f.begin() + long(cut), f.end()), last ? 2000 : 0);
        } else {
            all.insert(all.end(), f.begin(), f.end());
        }
    }
    // Fires once: half the frame is queued, the fault is cleared, and every connection stops video
    // and closes when flushed or after 500 ms.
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
    // Tags the frame's last chunk, so the callback reports when the whole frame has been written.
    if (cfg.onFrameWritten && !c.out.empty()) {
        c.out.back().frameChannel = ch;
        c.out.back().frameTs = ts;
    }
    ++c.framesSent;
    ++framesSent[ch];
    if (cfg.sendAudio) {
        // One PCMU packet of 160 samples per video frame, filled with 0xFF, which is silence in
        // mu-law.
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

void RecorderSim::Impl::sendReports(Conn& c, int64_t t) {
    double clock = clockOf(c, t);
    // The report's timestamp is that of the next frame to be sent.
    uint32_t ts = rtpTimestampOf(c.rtpFrame, cfg.fps);
    enqueue(c, interleave(1, senderReport(c.rtp.ssrc, clock, ts, c.packets, c.octets)));
    if (cfg.sendAudio) enqueue(c, interleave(3, senderReport(c.audio.ssrc, clock, c.audioTs, 0, 0)));
}

Bytes RecorderSim::Impl::counted(Conn& c, const Bytes& pk) {
    c.packets++;
    // Octets count only the payload after the 12-byte RTP header, as sender reports require.
    c.octets += uint32_t(pk.size() - 12);
    return interleave(0, pk);
}

}  // namespace sim
