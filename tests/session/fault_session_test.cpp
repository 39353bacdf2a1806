// A recorder that ends the session: it closes in the middle of a fragmented
// frame, resets during the handshake, or stops answering. Each session ends
// (or is stopped) with every thread stopped and every connection closed
// within faulttest::kTeardownBoundMs, and the same view object then connects
// again and plays.
#include "support/fault_session.h"

namespace {

using faulttest::FaultSession;
using faulttest::kTeardownBoundMs;
using viewtest::waitUntil;

TEST_F(FaultSession, CloseInTheMiddleOfAFragmentedFrameEndsTheSessionWithNetworkLoss) {
    startPlaying(recorder(2));
    ASSERT_FALSE(HasFatalFailure());

    sim::RecorderSim::Faults f;
    f.closeMidFrame = true;
    rec->setFaults(f);
    ASSERT_TRUE(rec->waitFor([&](const std::vector<sim::Request>&) { return rec->connectionsOpen() == 0; }, 3000));
    // The half frame never completes; the read sees the close, and the
    // window tells that the recorder or the network ended the session.
    expectEnded(kTeardownBoundMs, "Network loss...");
    EXPECT_EQ(dlg->m_last_errno.load(), -2);
    EXPECT_GE(log.find("connection closed by the recorder"), 0);
    expectNewSessionPlays(2);
}

TEST_F(FaultSession, ResetDuringTheHandshakeFailsTheConnect) {
    startRecorder(recorder(2));
    sim::RecorderSim::Faults f;
    f.stall = true;  // read the OPTIONS and say nothing, then reset
    rec->setFaults(f);
    startSession();
    ASSERT_TRUE(rec->waitFor([](const std::vector<sim::Request>& rs) { return sessiontest::countMethod(rs, "OPTIONS") > 0; }, 3000));
    rec->closeAll(/*reset=*/true);
    expectEnded(kTeardownBoundMs, "Connection Failed");
    EXPECT_EQ(dlg->m_last_errno.load(), -3);
    EXPECT_GE(log.find("rtsp option recv failed."), 0);
    expectNewSessionPlays(2);
}

TEST_F(FaultSession, RecorderThatStopsAnsweringKeepsTheSessionUntilDisconnect) {
    // A recorder that still reads takes every keep-alive, so no send fails
    // and nothing ends the session by itself; the viewer keeps it alive and
    // Disconnect ends it at once.
    startPlaying(recorder(2));
    ASSERT_FALSE(HasFatalFailure());
    sim::RecorderSim::Faults f;
    f.stall = true;
    rec->setFaults(f);
    const size_t before = viewtest::blocksOn(*rec, 1, ASK_KEEPALIVE).size();
    ASSERT_TRUE(waitUntil([&] { return viewtest::blocksOn(*rec, 1, ASK_KEEPALIVE).size() >= before + 2; }, 4000))
        << "keep-alive stopped going out";
    EXPECT_EQ(dlg->m_isConnected.load(), 1);
    EXPECT_EQ(dlg->m_last_errno.load(), 0);
    EXPECT_TRUE(dlg->tcpCommThread.isRunning());
    EXPECT_EQ(statusText().rfind("Receiving DVR Time...", 0) == 0 || statusText().rfind("20", 0) == 0, true)
        << statusText();
    EXPECT_LT(log.find("keep alive failed..."), 0);

    const int resetsBefore = rec->resetsSeen();
    stopWithinBound("Disconnected");
    EXPECT_TRUE(waitUntil([&] { return rec->resetsSeen() >= resetsBefore + 2; }, kTeardownBoundMs))
        << "the connections were not reset";
    expectNewSessionPlays(2);
}

TEST_F(FaultSession, DisconnectWhileTheRecorderSaysNothingDuringTheHandshake) {
    startRecorder(recorder(1));
    sim::RecorderSim::Faults f;
    f.stall = true;
    rec->setFaults(f);
    startSession();
    ASSERT_TRUE(rec->waitFor([](const std::vector<sim::Request>& rs) { return sessiontest::countMethod(rs, "OPTIONS") > 0; }, 3000));
    // The reply read looks at the cancel every 10 ms.
    stopWithinBound("Connection Failed");
    expectNewSessionPlays(1);
}


// Replies of the handshake that the reader must refuse (or take in pieces):
// the session fails with its status text, or connects; then a new one plays.
struct HandshakeFault {
    const char* name;
    sim::RecorderSim::Faults faults;
    const char* status;  // nullptr: the session connects
};

sim::RecorderSim::Faults faults(void (*set)(sim::RecorderSim::Faults&)) {
    sim::RecorderSim::Faults f;
    set(f);
    return f;
}

const HandshakeFault kHandshakeFaults[] = {
    {"RepliesThatAreNotRtsp", faults([](auto& f) { f.garbageReplies = true; }), "Connection Failed"},
    {"LoginBlockCutBeforeItsDeviceCode", faults([](auto& f) { f.shortBlockAfter = 17; }), "Unknown Device"},
    {"EveryReplyInSevenBytePieces", faults([](auto& f) { f.splitReplies = 7; }), nullptr},
};

void PrintTo(const HandshakeFault& c, std::ostream* os) { *os << c.name; }

class FaultHandshake : public FaultSession, public ::testing::WithParamInterface<HandshakeFault> {};

TEST_P(FaultHandshake, EndsWithItsStatusOrConnects) {
    const HandshakeFault& c = GetParam();
    startRecorder(recorder(2));
    rec->setFaults(c.faults);
    if (!c.status) {
        connect();
        ASSERT_FALSE(HasFatalFailure());
        expectPlays(2);
        stopWithinBound("Disconnected");
    } else {
        startSession();
        expectEnded(kTeardownBoundMs, c.status);
        EXPECT_LT(dlg->m_last_errno.load(), 0);
    }
    expectNewSessionPlays(2);
}

INSTANTIATE_TEST_SUITE_P(Recorder, FaultHandshake, ::testing::ValuesIn(kHandshakeFaults),
                         [](const ::testing::TestParamInfo<HandshakeFault>& i) { return std::string(i.param.name); });

}  // namespace
