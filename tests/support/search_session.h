#pragma once
// Shared by the search window's tests: a search view connected to the
// recorder simulator on loopback, and the steps a user takes in it.
#include "live/TwoFaceButton.h"
#include "live/control_states.h"
#include "playback/CalendaCtrl.h"
#include "playback/SearchDialog.h"
#include "protocol/playback_speed.h"
#include "support/view_session.h"

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

#include <string>

namespace searchtest {

using viewtest::blocksOn;
using viewtest::body;
using viewtest::waitUntil;

inline std::string status(const SearchDialog& d) { return d.m_textField_Time->text().toStdString(); }
inline std::string speed(const SearchDialog& d) { return d.m_textField_currPlaySpeed->text().toStdString(); }

// The search transfers channel 0 got, as (command, begin time, channel mask).
struct Transfer {
    int cmd;
    int32_t begin;
    uint32_t mask;
};
inline int32_t le32(const sim::Request& r, size_t i) {
    return int32_t(uint32_t(body(r, i)) | (uint32_t(body(r, i + 1)) << 8) | (uint32_t(body(r, i + 2)) << 16) |
                   (uint32_t(body(r, i + 3)) << 24));
}
inline std::vector<Transfer> transfers(const sim::RecorderSim& s, size_t from = 0) {
    std::vector<Transfer> out;
    for (const auto& r : blocksOn(s, 0, ASK_SEARCHTRANSFER, from))
        out.push_back({body(r, 24), le32(r, 16), r.body.size() >= 36 ? uint32_t(le32(r, 28)) : 0u});
    return out;
}

// Connects d to the recorder and waits until the session is up.
inline bool connect(SearchDialog& d, int port) {
    viewtest::fillFields(d, port);
    d.connectButtonPressed(d.m_connectButton);
    return waitUntil([&] { return d.m_calenda->isEnabled() && d.m_connectButton->text() == "Disconnect"; }, 30000);
}

// Clicks day `day` of the shown month and waits until its log information
// has come back (go-to-time enabled again).
inline bool chooseDay(SearchDialog& d, int day) {
    CalendaItem* item = d.m_calenda->FindItemByDay(day);
    if (!item) return false;
    d.m_calenda->onClickItem(item);
    d.m_calenda->requestTimeLine();
    if (!waitUntil([&] { return !d.m_goBackButton->isEnabled(); }, 10000)) return false;
    return waitUntil([&] { return d.m_goBackButton->isEnabled(); }, 6000);
}

inline void goToTime(SearchDialog& d, int h, int m, int s) {
    d.m_textField_Hour->setText(QString::number(h));
    d.m_textField_Minute->setText(QString::number(m));
    d.m_textField_Second->setText(QString::number(s));
    d.goBackButtonPressed(d.m_goBackButton);
}

// The calendar's busy indicator, as a tick that found its request not yet due leaves it.
inline bool calendarBusy(const SearchDialog& d) { return d.m_calenda->m_logDatePI->maximum() == 0; }
inline void setCalendarBusy(SearchDialog& d) { controls::setAnimating(d.m_calenda->m_logDatePI, true); }

// Waits for the playback clock (the fold over the channels) to show a time.
inline int32_t clockNow(const SearchDialog& d) {
    int32_t times[kChannels];
    for (int ch = 0; ch < kChannels; ++ch) times[ch] = d.recorderTime(ch);
    return playspeed::foldClock(times, kChannels, d.getCurrPlaySpeed());
}

}  // namespace searchtest
