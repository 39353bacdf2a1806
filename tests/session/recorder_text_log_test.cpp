// What a recorder sends reaches the log escaped: a reply whose text holds a
// terminal's control sequences, DEL and bytes that are not UTF-8, read by
// both reply readers (channel 0's handshake and the receive loop).
#include "live/Main_Dialog.h"
#include "protocol/outside_text.h"
#include "support/recorder_session.h"
#include "tools/recorder-sim/RecorderSim.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class RecorderTextLog : public sessiontest::RecorderSession {};

}  // namespace

TEST_F(RecorderTextLog, AReplyWithControlsIsLoggedEscaped) {
    sim::Config cfg;
    cfg.channels = 2;
    cfg.encodeVideo = false;
    // The OPTIONS reply's agent line: the version, then a window title (OSC
    // ended by BEL), a clear screen, DEL, a cut sequence and a stray byte.
    cfg.agentVersion = "008 \x1b]0;owned\x07\x1b[2J\x7f\xc3(\xff";
    const int port = startRecorder(cfg);
    ASSERT_FALSE(HasFatalFailure());
    startSession(port);
    ASSERT_TRUE(rec->waitFor(
        [](const std::vector<sim::Request>& rs) { return sessiontest::countMethod(rs, "PLAY") == 2; }, 30000));
    dlg->stopTcpCommThread();

    const std::string shown = "User-Agent: YBXC-008 \\x1b]0;owned\\x07\\x1b[2J\\x7f\\xc3(\\xff";
    EXPECT_TRUE(log.has("RECV > [")) << "channel 0's reply read";
    EXPECT_EQ(dlg->m_protVersion.load(), 8);  // the version is read as before
    int withAgent = 0;
    for (const std::string& l : log.lines()) {
        withAgent += l.find(shown) != std::string::npos;
        // No line carries a control but its line ends, nor a byte that is
        // not plain text: the session's own lines are ASCII.
        for (const char ch : l) {
            const uint8_t b = uint8_t(ch);
            if ((b < 0x20 && b != '\n') || b >= 0x7F) {
                ADD_FAILURE() << "byte " << int(b) << " in the line: " << outsidetext::escaped(l);
                break;
            }
        }
    }
    // Channel 0's whole reply, and the agent line of each channel's OPTIONS reply.
    EXPECT_GE(withAgent, 3);
}
