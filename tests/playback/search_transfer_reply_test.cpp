// A reply that the receive thread reads before the sender of its request is
// back from its send is matched to that request: the search window's first
// command, refused at once by the recorder, shows "Refused".
#include "support/search_session.h"
#include "support/send_record.h"

#include <QPushButton>
#include <gtest/gtest.h>

#include <atomic>

using namespace searchtest;

namespace {

TEST(SearchTransferReply, AReplyReadBeforeItsSendReturnedAnswersItsOwnCommand) {
    viewtest::LogCapture log;
    testsupport::SendRecord sends;
    // Channel 1 stays in its handshake (its connection is not read), so the
    // window's first command, the calendar's pause, is channel 0's first
    // request after its PLAY: no keep-alive, no other command before it.
    sim::RecorderSim rec(viewtest::smallRecorder(2, false));
    const int port = rec.start("127.0.0.1", 0);
    ASSERT_GT(port, 0);
    sim::RecorderSim::Faults f;
    f.stopReadingConnection = 1;
    f.refuseSearchTransfer = -5;
    rec.setFaults(f);
    std::atomic<bool> held{false};
    SearchDialog d;

    // That command's sender is held inside its send, after the bytes went
    // out, until the receive thread has read and handled the refusal.
    sends.onSent([&](const testsupport::SendRecord::Send& s) {
        if (s.code != ASK_SEARCHTRANSFER || s.sock != d.m_socks[0].load() || held.exchange(true)) return;
        const int64_t from = s.exitUs;
        (void)testsupport::pollUntil([&] {
            return log.atUsAfter("REPLY_RTSP_SEARCHTRANSFER m_ch = 0", from) >= 0 ||
                   log.atUsAfter("[ch:0]connect_status", from) >= 0;
        }, 30000);
    });

    viewtest::fillFields(d, port);
    d.connectButtonPressed(d.m_connectButton);
    ASSERT_TRUE(waitUntil([&] { return speed(d) == SearchDialog::kRefusedText; }, 30000))
        << "speed field: " << speed(d);
    EXPECT_TRUE(held);
    EXPECT_TRUE(log.has("REPLY_RTSP_SEARCHTRANSFER m_ch = 0 error_code = -5"));
    EXPECT_FALSE(log.has("[ch:0]connect_status")) << "the refusal was read as a PLAY reply";

    d.connectButtonPressed(d.m_connectButton);
    sends.onSent({});
    log.expectNoPassword();
}

}  // namespace
