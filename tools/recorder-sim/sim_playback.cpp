/*
 * Handles a connection's search-block requests and the recorded playback they drive. A search
 * block with code 25 applies its command to a play session that connections can share. Code 33 is
 * answered with a mask of recorded days, and any other code with a pair of span values and a
 * 750-byte time line taken from the schedule. On each tick, tickPlayback asks the connection's
 * stream cursor which frames are due, and sendRecorded sends each one as a cached key frame or a
 * skip frame, packetised as RTP, with RTCP sender reports interleaved on channel 1. The public
 * RecorderSim accessors take d->mu before they read the commands, the playback state or the
 * schedule.
 */
#include "tools/recorder-sim/sim_impl.h"

#include <algorithm>
#include <cstdlib>

namespace sim {

// A connection on channel 0, or the first connection to play, starts a fresh PlaySession at the
// codec's fps. Any other channel joins the most recent session, so one search command moves all of
// them together.
void RecorderSim::Impl::joinPlayback(Conn& c) {
    if (c.channel == 0 || !latestSession) {
        latestSession = std::make_shared<PlaySession>();
        latestSession->fps = codec.fps;
    }
    c.play = latestSession;
}

void RecorderSim::Impl::handleSearchBlock(Conn& c, const std::string& cseq, const ParsedRequest& p) {
    const int v = p.version;
    const int32_t sid = p.sessionId;
    SearchCommand cmd = decodeSearchCommand(p.body);
    // Ties the command to the last entry in requests. When requests is empty the index is 0.
    cmd.index = requests.empty() ? 0 : requests.size() - 1;
    cmd.conn = c.index;
    cmd.channel = c.channel;
    cmd.atUs = nowUs();
    if (p.code == 25) {
        // A command is refused only when refuseSearchTransfer is negative and either no command
        // filter is set or the command matches it. The negative value then goes out as the reply's
        // error byte. For example, -1 and -1 refuse every code-25 command with error -1.
        const bool refused = faults.refuseSearchTransfer < 0 &&
                             (faults.refuseSearchCmd < 0 || cmd.cmd == faults.refuseSearchCmd);
        // The session is joined even for a refused command, but a refused command leaves it
        // unchanged.
        if (!c.play) joinPlayback(c);
        if (!refused) c.play->apply(cmd, cmd.atUs);
        replyBlockMsg(c, cseq, replyBlock(32, 20, v, sid, refused ? int8_t(faults.refuseSearchTransfer) : 0));
    } else if (p.code == 33) {
        // A non-zero cfg.dayMask overrides the schedule. The value sent is kept in the command so
        // tests can compare it.
        cmd.dayMaskSent = cfg.dayMask != 0 ? cfg.dayMask : schedule->dayMaskOf(cmd.month);
        Bytes b = replyBlock(34, 24, v, sid, 0);
        putLE32(&b[20], cmd.dayMaskSent);
        replyBlockMsg(c, cseq, std::move(b));
    } else {
        auto it = cfg.dlsSpans.find(cmd.day);
        // A day listed in dlsSpans uses its own span, and every other day uses the configured
        // default pair.
        cmd.dlsSent = it != cfg.dlsSpans.end() ? it->second : DlsSpan{cfg.dlsBegin, cfg.dlsEnd};
        // 778 bytes = 28 bytes of head (block header plus the two span values at offsets 20 and
        // 24) followed by the 750-byte time line at offset 28.
        Bytes b = replyBlock(36, 778, v, sid, 0);
        putLE32(&b[20], uint32_t(cmd.dlsSent.begin));
        putLE32(&b[24], uint32_t(cmd.dlsSent.end));
        const std::vector<uint8_t> line = schedule->timeLineOf(cmd.day, cfg.timeLineByte);
        std::copy(line.begin(), line.end(), b.begin() + 28);
        replyBlockMsg(c, cseq, std::move(b));
    }
    // Refused commands are logged as well as accepted ones.
    if (cfg.recordRequests) commands.push_back(cmd);
}

bool RecorderSim::Impl::inMask(const Conn& c) const {
    const int ch = streamChannel(c);
    // The session mask has 32 bits, so channel 32 and above never pass. A connection without a
    // session is never in the mask.
    return c.play && ch < 32 && ((c.play->mask >> unsigned(ch)) & 1u);
}

void RecorderSim::Impl::tickPlayback(Conn& c, int64_t t, int64_t& nextDue) {
    if (!c.play) return;
    c.cursor.jumpWhenBehind = cfg.playbackJumpsWhenBehind;
    // The cursor is advanced before the mask and encode checks. Frames that fall due while the
    // channel is masked out or encoding is off are used up rather than held for later.
    std::vector<StreamCursor::Due> due = c.cursor.due(*c.play, t, nextDue);
    if (!inMask(c) || !cfg.encodeVideo) return;
    for (const auto& f : due) sendRecorded(c, f, t);
}

void RecorderSim::Impl::sendRecorded(Conn& c, const StreamCursor::Due& f, int64_t t) {
    const int ch = streamChannel(c);
    const int fps = codec.fps;
    // floorDiv keeps negative frames in the right second: frame -1 at 30 fps belongs to second -1,
    // not second 0.
    const int64_t second = floorDiv(f.frame, fps);
    if (!schedule->recorded(ch, second)) return;
    if (c.outBytes > kMaxBacklog) {  // the peer does not keep up: drop, start again at a key frame
        // No second equals INT64_MIN, so the next frame sent is forced to be a key frame.
        c.pictureSecond = INT64_MIN;
        return;
    }
    if (c.rtp.ssrc == 0) c.rtp.ssrc = 0x59440000u + uint32_t(ch);
    std::shared_ptr<const Bytes> keyAu;
    std::shared_ptr<const std::vector<Bytes>> skips;
    const Bytes* au = nullptr;
    // Within the second of the last key frame, skip frames repeat that picture until kSkipFrames
    // are used. A new second, or running out of skip frames, encodes a fresh key frame. If that
    // encode fails, nothing is sent.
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
    // The timestamp comes from a per-connection counter, not from f.frame, so it follows the order
    // of sending rather than the position played.
    const uint32_t ts = rtpTimestampOf(c.rtpFrame++, fps);
    // The interval counts recorded frames, not wall time: a late tick on a
    // busy host must not put a report inside a second.
    const int64_t interval = std::max<int64_t>(1, int64_t(cfg.rtcpIntervalMs > 0 ? cfg.rtcpIntervalMs : 1000) * fps / 1000);
    // A report goes out on every step frame, on each new recorded second, or when frames are
    // interval apart. For example, rtcpIntervalMs 500 at 30 fps gives an interval of 15 frames.
    if (f.step || second != c.lastReportSecond || std::llabs(f.frame - c.lastReportFrame) >= interval) {
        // The report's wall time carries the recorded position: frame 45 at 30 fps is 1.5 s.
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
    // Tags the chunk just queued with its channel and timestamp, only when onFrameWritten is
    // configured.
    if (cfg.onFrameWritten && !c.out.empty()) {
        c.out.back().frameChannel = ch;
        c.out.back().frameTs = ts;
    }
    ++c.framesSent;
    ++c.playFrames;
    ++framesSent[ch];
    c.lastFrameSecond = second;
}

// When several open playback connections match the channel, the last one in conns wins. The
// position stays 0 until the session has applied a command, which is when generation becomes
// non-zero.
PlaybackState RecorderSim::Impl::playbackOf(int channel, int64_t t) const {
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

std::vector<SearchCommand> RecorderSim::searchCommands() const {
    std::lock_guard<std::mutex> lk(d->mu);
    d->syncLocked();
    return d->commands;
}

std::vector<SearchCommand> RecorderSim::searchCommands(int code) const {
    std::vector<SearchCommand> out;
    // Filters a snapshot, so the lock is not held while filtering.
    for (auto& c : searchCommands())
        if (c.code == code) out.push_back(c);
    return out;
}

// Polls every 5 ms, taking a fresh locked snapshot each time. pred runs at least once, even when
// timeoutMs is zero or negative.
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
    // Returns false while no schedule exists. t is in seconds.
    return d->schedule && d->schedule->recorded(channel, t);
}

uint32_t RecorderSim::dayMaskOf(int32_t month) const {
    std::lock_guard<std::mutex> lk(d->mu);
    if (!d->schedule) return 0;
    // Gives the same mask a code-33 reply would carry, or 0 without a schedule.
    return d->cfg.dayMask != 0 ? d->cfg.dayMask : d->schedule->dayMaskOf(month);
}

// Returns UTC seconds at midnight of a civil date, for example utcDay(1970, 1, 2) = 86400.
int64_t RecorderSim::utcDay(int year, int month, int day) { return daysFromCivil(year, month, day) * 86400; }

}  // namespace sim
