// The reply reader of the receive loop (channel 0's handshake replies are
// read by connect_reply.cpp): channels 1..N-1 through their handshake, reply
// and event blocks, and the step of every channel playing.
// Threads and locks of the fields used here: the notes at the fields (live/Main_Dialog.h).
#include "session/reply_handling.h"

#include "live/Main_Dialog.h"
#include "platform/Log.h"
#include "platform/Time.h"
#include "protocol/blocks.h"
#include "protocol/login_errors.h"
#include "protocol/rtsp_text.h"
#include "session/handshake_replies.h"
#include "session/receive_mode.h"
#include "session/reply_blocks.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace reply {

namespace {

using unitscan::RtspVerdict;
using unitscan::UnitAction;

RtspVerdict consume(uint64_t n) {
    RtspVerdict v;
    v.action = UnitAction::Consume;
    v.consume = size_t(n);
    return v;
}
RtspVerdict wait() { return RtspVerdict{UnitAction::Wait, 0, 0}; }
RtspVerdict endThread() { return RtspVerdict{UnitAction::End, 0, 0}; }

// PLAY on channel ch; its CSeq is kept, so that its reply counts in
// whatever state it comes.
int sendPlay(Main_Dialog& d, int ch) {
    std::lock_guard<std::recursive_mutex> g(d.m_reqLock[ch]);
    const int r = d.PLAY(ch);
    if (r == 0) d.m_playSeq[ch] = d.m_rtsp_seq[ch];
    return r;
}

// An accepted login: live video off until every channel plays, then PLAY.
void afterLogin(Main_Dialog& d, int ch) {
    if (d.liveMode(ch) == 1) (void)d.sendLiveVideo(ch, 0);
    if (sendPlay(d, ch) < 0) platform::log("PLAY send error: %ld\n", long(ch));
}

// The CSeq of a reply's header (0: none).
uint32_t cseqOf(const char* header, size_t len) {
    const char* m = rtsp::find(header, len, "CSeq: ");
    if (!m) return 0;
    uint64_t v = 0;
    for (const char* p = m + 6; p < header + len && *p >= '0' && *p <= '9' && v <= 0xFFFFFFFFu; ++p)
        v = v * 10 + uint64_t(*p - '0');
    return v <= 0xFFFFFFFFu ? uint32_t(v) : 0;
}

// A reply that no receive buffer could hold: the connection's byte stream
// can no longer be followed, so the session ends.
RtspVerdict unreadable(Main_Dialog& d, int ch, uint64_t bytes) {
    platform::log("[ ch:%d ] reply of %llu bytes cannot be held: unreadable reply\n", ch,
                  static_cast<unsigned long long>(bytes));
    if (d.m_errorString[0] == 0) std::snprintf(d.m_errorString, kErrorStringSize, "%s", "Connection Failed");
    int healthy = 0;
    d.m_last_errno.compare_exchange_strong(healthy, -3);
    return endThread();
}

}  // namespace

RtspVerdict handleReply(Main_Dialog& d, int ch, int n, const uint8_t* unit, size_t held, char* scratch) {
    return handleReply(d, ch, n, unit, held, scratch, rx::liveReceiveMode());
}

RtspVerdict handleReply(Main_Dialog& d, int ch, int n, const uint8_t* unit, size_t held, char* scratch,
                        rx::ReceiveMode& mode) {
    if (n > kChannels) n = kChannels;
    rtspreply::HeaderCut cut = rtspreply::cutHeader(unit, held, unitscan::kRecvBufferSize, scratch);
    if (cut.kind == rtspreply::HeaderCut::Wait) {
        platform::log("Not found end of packet!!!\n");
        return wait();
    }
    if (cut.kind == rtspreply::HeaderCut::TooLong) {
        if (cut.drop + cut.skip > unitscan::kRecvBufferSize) return unreadable(d, ch, cut.drop + cut.skip);
        platform::log("[ ch:%d ] reply header too long, dropped\n", ch);
        RtspVerdict v = consume(cut.drop);
        v.skip = cut.skip;
        return v;
    }
    const size_t headerLen = cut.h + 4;
    const char* header = scratch;

    auto bodyArrived = [&](uint64_t cl, const char* pendingLog, RtspVerdict& out) -> bool {
        switch (rtspreply::bodyState(cut.h, cl, held, unitscan::kRecvBufferSize)) {
        case rtspreply::Body::Arrived: return true;
        case rtspreply::Body::Pending:
            platform::log("%s", pendingLog);
            platform::pauseMs(1);
            out = wait();
            return false;
        case rtspreply::Body::TooLarge: out = unreadable(d, ch, headerLen + cl); return false;
        }
        return false;
    };

    // The reply to the channel's PLAY counts whatever request the channel
    // awaits by now (live video may have been switched on before it came).
    int awaited = d.m_last_command[ch].load();
    const uint32_t playSeq = d.m_playSeq[ch].load();
    if (awaited != RTSP_PLAY && playSeq != 0 && !d.m_played[ch].load() && cseqOf(header, headerLen) == playSeq)
        awaited = RTSP_PLAY;

    // Every reply goes whole, its body included, so that no body is later
    // scanned for units: a state that reads none waits for it all the same.
    if (awaited != RTSP_DESCRIBE && awaited != RTSP_GET_PARAMETER) {
        const uint64_t cl = rtspreply::bodyLength(header, headerLen);
        RtspVerdict out;
        if (cl > 0 && !bodyArrived(cl, "RTSP : Not enough packet size!!!\n", out)) return out;
        const RtspVerdict whole = consume(headerLen + cl);
        switch (awaited) {
        case RTSP_OPTIONS: {
            applyOptions(d, ch, header, headerLen);
            if (d.DESCRIBE(ch) < 0) {
                platform::log("%s", mode.describeFailedLog());
                return endThread();
            }
            return whole;
        }
        case RTSP_SETUP: {
            applySetup(d, ch, header, headerLen);
            if (d.m_sdp[ch].cur_field < d.m_sdp[ch].field_count) {
                if (d.SETUP(ch) < 0) {
                    platform::log("SETUP recv error\n");
                    return endThread();
                }
            } else if (d.m_bLogin[ch] == 1) {
                if (d.GET_PARAMETER(ch, ASK_LOGIN) < 0) {
                    platform::log("Fail - ASK_LOGIN \n");
                    return wait();
                }
            } else if (sendPlay(d, ch) < 0) {
                platform::log("\nPLAY send failed.\n");
                return endThread();
            }
            return whole;
        }
        case RTSP_PLAY:
            d.m_played[ch] = true;
            // The handshake is over: what the window asked for meanwhile goes
            // first, before the session's own step once every channel plays.
            d.m_sender.release(ch);
            mode.playReply(d, ch, n);
            return whole;
        case RTSP_TEARDOWN: return whole;
        default: platform::log("[ ch:%d ] RTSP_UNKNOWN \n", d.m_ch[ch]); return whole;
        }
    }

    if (awaited == RTSP_DESCRIBE) {
        uint64_t cl = rtspreply::bodyLength(header, headerLen);
        if (cl == 0) {
            // No description: not the awaited reply (a repeated one, say).
            // Left in place it would be read again at every visit.
            platform::log("[ ch:%d ] reply without a description, dropped\n", ch);
            return consume(headerLen);
        }
        RtspVerdict out;
        if (!bodyArrived(cl, "DESCRIBE : Not enough packet size!!!\n", out)) return out;
        // The further channels set up the description's control names;
        // channel 0 (the connect sequence) its media by their kinds.
        applyDescribe(d, ch, reinterpret_cast<const char*>(unit), headerLen, size_t(cl),
                      rtspreply::DescribeRule::ControlNames);
        if (d.SETUP(ch) < 0) {
            platform::log("SETUP recv error\n");
            return endThread();
        }
        return consume(headerLen + cl);
    }

    // RTSP_GET_PARAMETER
    uint64_t cl = rtspreply::bodyLength(header, headerLen);
    if (cl == 0) return consume(headerLen);
    RtspVerdict out;
    if (!bodyArrived(cl, "GET_PARAMETER : Not enough packet size!!!\n", out)) return out;
    switch (applyBlock(d, ch, unit + headerLen, size_t(cl), kReceiveLoopRules, mode)) {
    case BlockOutcome::LoginRefused: return endThread();
    case BlockOutcome::LoginAccepted: afterLogin(d, ch); break;
    case BlockOutcome::ForeignDevice:
    case BlockOutcome::LoginNotAwaited:
    case BlockOutcome::Applied: break;
    }
    return consume(headerLen + cl);
}

}  // namespace reply
