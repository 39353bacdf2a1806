#pragma once
// A view object in a session with the recorder simulator on loopback, for the
// session, live and fault tests: the recorder made from a config, the session
// started from the connect fields or by the Connect button, the command
// blocks the recorder got, and a teardown that stops both and checks that no
// password was logged.
#include "live/Main_Dialog.h"
#include "platform/MainQueue.h"
#include "support/view_session.h"
#include "tools/recorder-sim/RecorderSim.h"

#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace sessiontest {

// Byte i of each request's body (-1 past its end), in order.
inline std::vector<int> bodyBytes(const std::vector<sim::Request>& rs, size_t i) {
    std::vector<int> v;
    for (const sim::Request& r : rs) v.push_back(viewtest::body(r, i));
    return v;
}

// How many of the requests have this method.
inline int countMethod(const std::vector<sim::Request>& rs, const std::string& method) {
    int n = 0;
    for (const sim::Request& r : rs) n += r.method == method;
    return n;
}

class RecorderSession : public ::testing::Test {
protected:
    void TearDown() override {
        if (dlg) dlg->stopTcpCommThread();
        platform::drainMainQueue();
        dlg.reset();
        if (rec) rec->stop();
        log.expectNoPassword();
    }

    // A recorder made from cfg on a loopback port of its own (any earlier one
    // is replaced). Returns the port; a recorder that did not start fails
    // the test.
    int startRecorder(const sim::Config& cfg) {
        rec = std::make_unique<sim::RecorderSim>(cfg);
        const int port = rec->start("127.0.0.1", 0);
        if (port <= 0) [] { FAIL() << "the recorder simulator did not start"; }();
        return port;
    }

    // The session started without the button, from the view's connect
    // fields: the recorder's port unless another is given.
    void startSession(int port = -1, const char* host = "127.0.0.1") {
        std::snprintf(dlg->m_dvr_addr, sizeof dlg->m_dvr_addr, "%s", host);
        dlg->m_dvr_port = port >= 0 ? port : rec->port();
        std::snprintf(dlg->m_dvr_id, sizeof dlg->m_dvr_id, "%s", viewtest::kId);
        std::snprintf(dlg->m_dvr_pwd, sizeof dlg->m_dvr_pwd, "%s", viewtest::kPassword);
        dlg->startTcpCommThread();
    }

    // The fields filled for the recorder and Connect clicked, as a user does.
    void clickConnect() {
        viewtest::fillFields(*dlg, rec->port());
        QTest::mouseClick(dlg->m_connectButton, Qt::LeftButton);
    }
    // The same, true once the button offers Disconnect.
    bool connectByButton(int timeoutMs = 30000) {
        clickConnect();
        return viewtest::waitUntil([&] { return dlg->m_connectButton->text() == "Disconnect"; }, timeoutMs);
    }

    // The command blocks with code `code` that channel `channel` got, from
    // request index `from` on.
    std::vector<sim::Request> blocks(int channel, int code, size_t from = 0) const {
        return viewtest::blocksOn(*rec, channel, code, from);
    }

    viewtest::LogCapture log;
    std::unique_ptr<sim::RecorderSim> rec;
    std::unique_ptr<Main_Dialog> dlg = std::make_unique<Main_Dialog>();
};

}  // namespace sessiontest
