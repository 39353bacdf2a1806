/*
 * Turns a connection's buffered input into RTSP-style requests and answers them. processInput
 * splits the bytes into requests, interleaved packets or bad input, and passes each request to
 * handleRequest. handleRequest records the request, learns the channel, may join the connection to
 * playback, and replies by method. A GET_PARAMETER body that carries a block goes to handleBlock,
 * which switches on the block code and builds binary reply blocks. replyBlockMsg wraps those
 * blocks in a text reply with a Content-Length. The configured `faults` bend replies along the
 * way: duplicated, late, truncated or mislabelled replies, and closing or killing the connection.
 */
#include "tools/recorder-sim/sim_impl.h"

#include <algorithm>
#include <strings.h>

namespace sim {

// The loop stops once the connection is dead, marked to kill, or set to reset after flushing, so
// nothing more is answered on it. Consumed bytes are erased in one step after the loop.
void RecorderSim::Impl::processInput(Conn& c) {
    size_t pos = 0;
    while (pos < c.in.size() && !c.dead && c.kill == 0 && !c.resetWhenFlushed) {
        // takeInput sees only the unparsed tail that starts at pos.
        InputStep st = takeInput(c.in.data() + pos, c.in.size() - pos);
        if (st.kind == InputStep::NeedMore) break;
        pos += st.consumed;
        if (st.kind == InputStep::Request) {
            handleRequest(c, std::move(st.request));
        } else if (st.kind == InputStep::Interleaved) {
            c.lastRequestUs = nowUs();
            ++c.interleavedIn;
            ++connInfo[size_t(c.index)].interleavedIn;
        } else if (st.kind == InputStep::Bad) {
            reply(c, replyText("0", {}, {}, "400 Bad Request"));
        }
        // A step that consumes nothing would repeat forever on the same bytes, so the loop ends
        // there.
        if (st.consumed == 0) break;
    }
    // min keeps the erase inside the buffer even if pos ran past its size.
    c.in.erase(c.in.begin(), c.in.begin() + long(std::min(pos, c.in.size())));
    // Input above kMaxInput that still has not parsed is dropped whole, which keeps the buffer
    // bounded.
    if (c.in.size() > kMaxInput) c.in.clear();
}

// The channel is fixed by the first URL that names one. Requests already recorded for this
// connection are back-filled with it, through requestIdx.
void RecorderSim::Impl::learnChannel(Conn& c, const std::string& url) {
    if (c.channel >= 0) return;
    int ch = channelOfUrl(url);
    if (ch < 0) return;
    c.channel = ch;
    for (size_t i : c.requestIdx) requests[i].channel = ch;
    connInfo[size_t(c.index)].channel = ch;
}

void RecorderSim::Impl::handleRequest(Conn& c, ParsedRequest&& p) {
    learnChannel(c, p.url);
    // Once any URL contains "/Playback/", the connection stays in playback mode. It joins playback
    // only once, when the channel is known and c.play is still unset.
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
    c.lastRequestUs = r.atUs;
    r.code = p.code;
    r.version = p.version;
    r.sessionId = p.sessionId;
    // Requests are kept only when recordRequests is set. The index is stored so that learnChannel
    // can fix their channel later.
    if (cfg.recordRequests) {
        c.requestIdx.push_back(requests.size());
        requests.push_back(std::move(r));
    }

    std::string cseq;
    // The header name is matched case-insensitively, and the last CSeq wins. Without one, cseq
    // stays empty.
    for (const auto& [k, v] : p.headers)
        if (strcasecmp(k.c_str(), "CSeq") == 0) cseq = v;

    if (p.method == "OPTIONS") {
        std::vector<std::string> lines;
        lines.push_back(cfg.listGetParameter ? "Public: OPTIONS, DESCRIBE, SETUP, PLAY, GET_PARAMETER"
                                             : "Public: OPTIONS, DESCRIBE, SETUP, PLAY");
        if (!cfg.agentVersion.empty()) lines.push_back("User-Agent: YBXC-" + cfg.agentVersion);
        reply(c, replyText(cseq, lines));
        // Fault: on this one connection the OPTIONS reply is sent twice, with the same CSeq.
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
        // The first motion event is due 200 ms after PLAY.
        c.nextMotionUs = nowUs() + 200000;
        const std::string text = replyText(cseq, {"Session: " + cfg.sessionText, "Range: npt=0.000-"});
        // Fault: the PLAY reply is queued 500 ms late, except while stalled.
        if (c.index == faults.latePlayReplyConnection && !faults.stall) {
            enqueueText(c, text, 500 * 1000);
        } else {
            reply(c, text);
        }
    } else if (p.method == "GET_PARAMETER") {
        // An empty body is answered like a keep-alive. A body without a parsable block gets 451.
        if (p.body.empty()) {
            reply(c, replyText(cseq, {"Session: " + cfg.sessionText}));
        } else if (!p.hasBlock) {
            reply(c, replyText(cseq, {"Session: " + cfg.sessionText}, {}, "451 Parameter Not Understood"));
        } else {
            handleBlock(c, cseq, p);
        }
    } else if (p.method == "TEARDOWN") {
        // TEARDOWN only stops video; the connection stays open.
        c.video = false;
        reply(c, replyText(cseq, {"Session: " + cfg.sessionText}));
    } else {
        reply(c, replyText(cseq, {}, {}, "501 Not Implemented"));
    }
}

// Reads a little-endian 32-bit value at i, or 0 when fewer than 4 bytes remain. For example, a
// 10-byte body with i = 8 gives 0.
uint32_t RecorderSim::Impl::blockLE32(const ParsedRequest& p, size_t i) const {
    return i + 4 <= p.body.size() ? getLE32(p.body.data() + i) : 0;
}

void RecorderSim::Impl::handleBlock(Conn& c, const std::string& cseq, const ParsedRequest& p) {
    int v = p.version;
    int32_t sid = p.sessionId;
    switch (p.code) {
        // loginFault 1 sends no reply, 2 kills the connection, and 3 replies and then closes with
        // a reset within 500 ms.
        case 16: {  // login
            if (faults.loginFault == 1) break;
            if (faults.loginFault == 2) {
                c.kill = 2;
                break;
            }
            int8_t err = 0;
            // With loginErrorOnChannel set, only that channel fails, with loginError if it is
            // negative and otherwise -1. For example, channel 2 with loginError 0 gives -1.
            // Without it, a negative loginError fails every login.
            if (cfg.loginErrorOnChannel >= 0) {
                if (c.channel == cfg.loginErrorOnChannel) err = cfg.loginError < 0 ? cfg.loginError : -1;
            } else if (cfg.loginError < 0) {
                err = cfg.loginError;
            }
            Bytes b = err >= 0 ? acceptedLogin(v, sid) : replyBlock(17, 24, v, sid, err);
            // This only grows the block, padding it with zeros.
            if (faults.loginReplyBytes > b.size()) b.resize(faults.loginReplyBytes);
            Bytes before;
            // A sender report, framed as interleaved data, goes out ahead of the reply text.
            if (faults.interleavedBeforeLogin)
                before = interleave(1, senderReport(c.rtp.ssrc, recorderNow(nowUs()), 0, 0, 0));
            // The first copy takes b by value, so b is still whole for the second, moved send.
            if (faults.loginReplyTwice) replyBlockMsg(c, cseq, b, before);
            replyBlockMsg(c, cseq, std::move(b), before);
            c.loginVersion = v;
            if (faults.loginFault == 3) {
                c.closeWhenFlushed = c.resetWhenFlushed = true;
                c.closeDeadline = nowUs() + 500000;
            }
            break;
        }
        case 19: {  // keep-alive
            // The length is at least 20. The 16 keep-alive bytes from offset 20 are copied only as
            // far as the block reaches, so a 20-byte block carries none of them. They hold the
            // recorder time (LE32), the video flag at 4, the motion flag at 7 and 500 at 12.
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
            // Byte 16 of the body: nonzero turns live transfer on.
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
        // Unknown codes get a plain text reply with no block.
        default:
            reply(c, replyText(cseq, {"Session: " + cfg.sessionText}));
            break;
    }
}

void RecorderSim::Impl::replyBlockMsg(Conn& c, const std::string& cseq, Bytes block, const Bytes& before) {
    // Fault: the block is cut to shortBlockAfter bytes when it is longer.
    if (faults.shortBlockAfter >= 0 && size_t(faults.shortBlockAfter) < block.size())
        block.resize(size_t(faults.shortBlockAfter));
    std::string text(before.begin(), before.end());
    // Fault: when byte 8 of the block is 34, Content-Length states logDateContentLength instead of
    // the real size.
    const bool lies = faults.logDateContentLength >= 0 && block.size() > 8 && block[8] == 34;
    const std::string length = std::to_string(lies ? uint64_t(faults.logDateContentLength) : uint64_t(block.size()));
    text += replyText(cseq, {"Session: " + cfg.sessionText, "Content-Type: text/parameters", "Content-Length: " + length});
    text.append(reinterpret_cast<const char*>(block.data()), block.size());
    reply(c, text);
}

// Fills bytes 17..23 of the 24-byte reply: device type, OEM type, channel count, user rights, and
// the web port as LE16 at 22.
Bytes RecorderSim::Impl::acceptedLogin(int version, int32_t sid) const {
    Bytes b = replyBlock(17, 24, version, sid, 0);
    b[17] = cfg.deviceType;
    // Under the foreignDevice fault the OEM type is XORed with 0xA5, so it never equals
    // cfg.oemType.
    b[18] = faults.foreignDevice ? uint8_t(cfg.oemType ^ 0xA5) : cfg.oemType;
    b[19] = uint8_t(cfg.channels);
    b[20] = cfg.userRights;
    putLE16(&b[22], cfg.webPort);
    return b;
}

}  // namespace sim
