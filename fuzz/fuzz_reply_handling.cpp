// Replies of a recorder as the receive loop reads them, without the view
// object: the stream is cut by the unit scan, every reply's header is cut
// into the bounded scratch copy, its body measured, its SDP names and its
// reply or event block read. Input: a byte (the request awaited, unused
// here, so that the corpus is the shell target's), then the stream.
#include "fuzz_input.h"
#include "unit_feed.h"
#include "protocol/blocks.h"
#include "protocol/rtsp_reply.h"
#include "protocol/rtsp_text.h"
#include "protocol/unit_scan.h"

#include <cstring>

namespace {

class Replies : public unitscan::UnitHandler {
public:
    unitscan::UnitAction frame(unitscan::FrameKind, const uint8_t*, size_t) override {
        return unitscan::UnitAction::Consume;
    }
    void frameIncomplete(unitscan::FrameKind) override {}
    unitscan::RtspVerdict rtsp(const uint8_t* unit, size_t held) override {
        unitscan::RtspVerdict v;
        const rtspreply::HeaderCut cut = rtspreply::cutHeader(unit, held, unitscan::kRecvBufferSize, m_scratch);
        fuzz::check(m_scratch[rtspreply::kScratchSize - 1] == 0);
        if (cut.kind == rtspreply::HeaderCut::Wait) {
            ++waits;
            return v;
        }
        v.action = unitscan::UnitAction::Consume;
        if (cut.kind == rtspreply::HeaderCut::TooLong) {
            fuzz::check(cut.drop <= held);
            v.consume = cut.drop;
            v.skip = cut.skip;
            return v;
        }
        const size_t headerLen = cut.h + 4;
        fuzz::check(headerLen < rtspreply::kScratchSize);
        char session[kTextSize];
        if (rtsp::sessionValue(m_scratch, headerLen, session, sizeof session))
            fuzz::check(std::memchr(session, 0, sizeof session) != nullptr);
        (void)rtsp::protVersionOf(m_scratch);
        const uint64_t cl = rtspreply::bodyLength(m_scratch, headerLen);
        switch (rtspreply::bodyState(cut.h, cl, held, unitscan::kRecvBufferSize)) {
        case rtspreply::Body::Pending:
            ++waits;
            v.action = unitscan::UnitAction::Wait;
            return v;
        case rtspreply::Body::TooLarge:
            v.consume = size_t(headerLen + cl < held ? headerLen + cl : held);
            v.skip = headerLen + cl - v.consume;
            return v;
        case rtspreply::Body::Arrived: break;
        }
        const uint8_t* body = unit + headerLen;
        fuzz::check(headerLen + cl <= held);
        rtspreply::parseSdpControls(body, size_t(cl), m_sdp);
        fuzz::check(m_sdp.field_count >= 0 && m_sdp.field_count <= kSdpControls);
        for (const auto& c : m_sdp.control) fuzz::check(std::memchr(c, 0, kTextSize) != nullptr);
        const blocks::ReplyBlock b = blocks::readBlock(body, size_t(cl));
        if (b.magic() == blocks::Magic::Reply) {
            tLOGIN_PARAM login{};
            blocks::applyLogin(b, login);
            tKEEP_ALIVE keep{};
            blocks::applyKeepAlive(b, keep, 1, blocks::KeepAliveRule::ReceiveLoop);
            tLOGDATE_PARAM date{};
            blocks::applyLogDate(b, date);
            blocks::applyLogInfo(b, m_info);
        } else if (b.magic() == blocks::Magic::Event) {
            (void)blocks::eventMotion(b);
        }
        v.consume = size_t(headerLen + cl);
        return v;
    }
    ~Replies() override { blocks::releaseTimeLine(m_info); }
    int waits = 0;

private:
    char m_scratch[rtspreply::kScratchSize] = {};
    SESSION_DESCRIPTION_PROTOCOL m_sdp{};
    tLOGINFO_PARAM m_info{};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    (void)in.u8();
    Replies h;
    // Reads of 1400 bytes; a reply that waits for bytes that never come ends the input.
    fuzz::feedUnits(in, h, 1400, [&](const unitscan::ChannelBuffer&) { return h.waits <= 64; });
    return 0;
}
