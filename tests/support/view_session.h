#pragma once
// Shared by the session tests of the view and of the windows above it: a
// recorder simulator on loopback, a polling wait that keeps the event loop and
// the main-thread hand-over going, and a log capture that checks that no
// password is logged.
#include "live/Main_Dialog.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "platform/Time.h"
#include "tools/recorder-sim/RecorderSim.h"
#include "support/log_capture.h"
#include "support/sim_recorder.h"
#include "support/wait.h"

#include <QApplication>
#include <QLineEdit>
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace viewtest {

constexpr const char* kId = "ruvok";
constexpr const char* kPassword = "pw-h6-secret";

using testsupport::smallRecorder;
using testsupport::waitUntil;

class LogCapture : public testsupport::LogCapture {
public:
    void expectNoPassword() const { expectNowhere(kPassword); }
};

// Fills the connect fields for a recorder on loopback.
inline void fillFields(Main_Dialog& d, int port) {
    d.m_textField_IPDNS->setText("127.0.0.1");
    d.m_textField_Port->setText(QString::number(port));
    d.m_textField_ID->setText(kId);
    d.m_textField_Pwd->setText(kPassword);
}

// GET_PARAMETER blocks with this code that a channel received, from index `from` on.
inline std::vector<sim::Request> blocksOn(const sim::RecorderSim& s, int channel, int code, size_t from = 0) {
    std::vector<sim::Request> out;
    const auto all = s.requests();
    for (size_t i = from; i < all.size(); ++i)
        if (all[i].channel == channel && all[i].method == "GET_PARAMETER" && all[i].code == code) out.push_back(all[i]);
    return out;
}

inline int body(const sim::Request& r, size_t i) { return i < r.body.size() ? int(r.body[i]) : -1; }

}  // namespace viewtest
