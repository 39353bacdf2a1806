// Where each reply block goes: every reply code to its command's route, in
// the receive loop and in the connect sequence's reader.
#include "live/Main_Dialog.h"
#include "protocol/wire.h"
#include "session/receive_mode.h"
#include "session/reply_blocks.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<uint8_t> replyBlock(int code, int errorCode) {
    std::vector<uint8_t> b(20, 0);
    b[0] = 'Y', b[1] = 'B', b[2] = 'X', b[3] = 'C';
    wire::wr32le(&b[4], uint32_t(b.size()));
    b[8] = uint8_t(code);
    b[16] = uint8_t(int8_t(errorCode));
    return b;
}

}  // namespace

TEST(ReplyRoutes, EachReplyCodeGetsItsCommandsLineAndNoOther) {
    struct Case {
        int code, errorCode;
        const reply::BlockRules* rules;
        const char* line;  // nullptr: the block is dropped without a word
    } cases[] = {
        {REPLY_LIVETRANSFER, -1, &reply::kReceiveLoopRules, "REPLY_LIVETRANSFER m_ch = 6 error_code = -1 "},
        {MSG_RTSP_PTZCONTROL, 3, &reply::kReceiveLoopRules, "MSG_RTSP_PTZCONTROL m_ch = 6 error_code = 3 "},
        {REPLY_ALARMOUT, 0, &reply::kReceiveLoopRules, "REPLY_ALARMOUT "},
        {REPLY_AUDIOTRANSFER, 2, &reply::kReceiveLoopRules, "REPLY_AUDIOTRANSFER m_ch = 6 error_code = 2 "},
        {MSG_RTSP_SEARCHTRANSFER, 1, &reply::kReceiveLoopRules, "MSG_RTSP_SEARCHTRANSFER m_ch = 6 error_code = 1 "},
        {REPLY_LIVETRANSFER, 4, &reply::kConnectSequenceRules, "RELPY_RTSP_LIVETRANSFER ch = 6 error_code = 4"},
        // Command codes and codes of no command are no replies.
        {ASK_PTZCONTROL, 0, &reply::kReceiveLoopRules, nullptr},
        {ASK_BACKUP, 0, &reply::kReceiveLoopRules, nullptr},
        {0, 0, &reply::kReceiveLoopRules, nullptr},
        {99, 0, &reply::kReceiveLoopRules, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "code " << c.code);
        Main_Dialog d;
        d.m_ch[1] = 6;  // the channel's number, not its index, is logged
        const std::vector<uint8_t> b = replyBlock(c.code, c.errorCode);
        testsupport::LogCapture log;
        EXPECT_EQ(reply::applyBlock(d, 1, b.data(), b.size(), *c.rules, rx::liveReceiveMode()),
                  reply::BlockOutcome::Applied);
        std::vector<std::string> lines = log.lines();
        if (c.rules->bodyLog && !lines.empty()) lines.erase(lines.begin());  // the connect reader's "<<p>>" line
        if (!c.line) {
            EXPECT_TRUE(lines.empty()) << lines.front();
            continue;
        }
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(c.line), std::string::npos) << lines[0];
    }
}
