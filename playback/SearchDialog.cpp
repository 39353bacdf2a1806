// The search view object: set-up, form, connect button, layout change,
// playback clock, playback commands and the calendar requests.
// The request records of channel 0 that the commands and calendar requests
// carry are written on channel 0's sender thread with the request.
// Threads and locks of the fields used here: the notes at the fields
// (live/Main_Dialog.h, playback/SearchDialog.h).
#include "playback/SearchDialog.h"

#include "live/Bitmask.h"
#include "live/TwoFaceButton.h"
#include "live/VideoCIView.h"
#include "live/control_states.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "playback/CalendaCtrl.h"
#include "protocol/playback_speed.h"
#include "protocol/view_rules.h"
#include "session/settings.h"
#include "ui_SearchWindow.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>

#include <cstring>

using namespace playspeed;

using controls::enable;
using controls::intValue;
using controls::setAnimating;
using controls::showText;

SearchDialog::SearchDialog(QWidget* parent) : Main_Dialog(parent, FormBySubclass{}) {
    buildSearchForm();
    awakeFromNib();
}

SearchDialog::~SearchDialog() {
    // The search session must be gone before the live view's teardown frees
    // the pictures its render thread draws from.
    reset();
    platform::log("search Dialog - dealloc");
}

void SearchDialog::buildSearchForm() {
    Ui::SearchWindow ui;
    ui.setupUi(this);

    takeSharedOutlets(ui);
    m_calenda = ui.m_calenda;
    m_calenda->m_logDatePI = ui.m_logDatePI;
    m_textField_Hour = ui.m_textField_Hour;
    m_textField_Minute = ui.m_textField_Minute;
    m_textField_Second = ui.m_textField_Second;
    m_textField_currPlaySpeed = ui.m_textField_currPlaySpeed;
    m_goBackButton = ui.m_goBackButton;
    m_playButton = ui.m_playButton;
    m_rewButton = ui.m_rewButton;
    m_ffButton = ui.m_ffButton;
    m_reverseFrameButton = ui.m_reverseFrameButton;
    m_fowardFrameButton = ui.m_fowardFrameButton;

    setUpSharedControls();
    // The play button's two faces; the one titled "Play" carries the image named "play".
    m_playButton->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
    m_playButton->setAlternateIcon(style()->standardIcon(QStyle::SP_MediaPause));
    m_rewButton->setIcon(style()->standardIcon(QStyle::SP_MediaSeekBackward));
    m_ffButton->setIcon(style()->standardIcon(QStyle::SP_MediaSeekForward));
    m_reverseFrameButton->setIcon(style()->standardIcon(QStyle::SP_MediaSkipBackward));
    m_fowardFrameButton->setIcon(style()->standardIcon(QStyle::SP_MediaSkipForward));
    for (QPushButton* b : {m_rewButton, m_ffButton, m_reverseFrameButton, m_fowardFrameButton}) b->setText(QString());

    setAnimating(m_calenda->m_logDatePI, false);

    connect(m_goBackButton, &QPushButton::clicked, this, [this] { goBackButtonPressed(m_goBackButton); });
    // Enter in a time field presses Go To Time (a disabled button takes no click).
    for (QLineEdit* f : {m_textField_Hour, m_textField_Minute, m_textField_Second})
        connect(f, &QLineEdit::returnPressed, m_goBackButton, &QPushButton::click);
    connect(m_playButton, &QPushButton::clicked, this, [this] { playButtonPressed(m_playButton); });
    connect(m_rewButton, &QPushButton::clicked, this, [this] { rewButtonPressed(m_rewButton); });
    connect(m_ffButton, &QPushButton::clicked, this, [this] { ffButtonPressed(m_ffButton); });
    connect(m_reverseFrameButton, &QPushButton::clicked, this,
            [this] { reverseFrameButtonPressed(m_reverseFrameButton); });
    connect(m_fowardFrameButton, &QPushButton::clicked, this,
            [this] { fowardFrameButtonPressed(m_fowardFrameButton); });

    followViewBox();
}

void SearchDialog::awakeFromNib() {
    platform::log("search Dialog : awakeFromNib");
    Main_Dialog::awakeFromNib();
    for (QLineEdit* f : {m_textField_Hour, m_textField_Minute, m_textField_Second})
        if (f) f->setText(QStringLiteral("0"));
    setCurrPlaySpeed(SPEED_STOP);
    closeSearch = 0;
    if (m_calenda) {
        m_calenda->setParent(static_cast<CalendaParent*>(this));
        m_calenda->setEnabled(false);
    }
    for (QWidget* w : std::initializer_list<QWidget*>{m_textField_Hour, m_textField_Minute, m_textField_Second,
                                                      m_goBackButton})
        enable(w, false);
    showText(m_textField_currPlaySpeed, QStringLiteral("Stopped"));
    setPlaybackButtonsEnabled(false);
}

void SearchDialog::setClose() { closeSearch = 1; }

void SearchDialog::setPlaybackButtonsEnabled(bool on) {
    for (QWidget* w : std::initializer_list<QWidget*>{m_playButton, m_rewButton, m_ffButton, m_fowardFrameButton,
                                                      m_reverseFrameButton})
        enable(w, on);
}

bool SearchDialog::playFaceShown() const { return m_playButton && m_playButton->text() == QLatin1String(kPlayFaceTitle); }

void SearchDialog::applyFaceRule() {
    if (m_playButton && playFaceShown()) m_playButton->swapFaces();
}

void SearchDialog::startTimer() { runTimer(500, [this] { searchTimerProc(); }); }

void SearchDialog::disablePlaybackControls() {
    auto off = [](QWidget* w) {
        if (w && w->isEnabled()) w->setEnabled(false);
    };
    off(m_textField_Hour);
    off(m_textField_Minute);
    off(m_textField_Second);
    off(m_goBackButton);
    if (m_calenda && m_calenda->isEnabled()) m_calenda->setEnabled(false);
    off(m_textField_currPlaySpeed);
    if (m_playButton && m_playButton->isEnabled()) {
        applyFaceRule();
        m_playButton->setEnabled(false);
    }
    off(m_rewButton);
    off(m_ffButton);
    off(m_reverseFrameButton);
    off(m_fowardFrameButton);
}

void SearchDialog::searchTimerProc() {
    if (m_isConnected == 0) {
        disablePlaybackControls();
        return;
    }
    int32_t times[kChannels];
    for (int ch = 0; ch < kChannels; ++ch) times[ch] = recorderTime(ch);
    const int32_t c = foldClock(times, kChannels, getCurrPlaySpeed());
    if (c == 0) return;

    if (m_calenda) {
        const int y = CalendaCtrl::extractYear(c), m = CalendaCtrl::extractMonth(c), d = CalendaCtrl::extractDay(c);
        const int sy = m_calenda->getSelectedYear(), sm = m_calenda->getSelectedMonth();
        const int sd = m_calenda->getSelectedDay();
        if (y == sy && m == sm) {
            if (d != sd) {
                platform::log("day diff");
                m_calenda->changeDay(m_calenda->FindItemByDay(d));
                m_calenda->update();
            }
        } else {
            platform::log("month diff");
            const bool later = y > sy || (y == sy && m > sm);
            m_calenda->changeYearAndMonth(y, m);
            const int day = later ? 1 : CalendaCtrl::getDayCountOfMonth(y, m);
            m_calenda->changeDay(m_calenda->FindItemByDay(day));
            m_calenda->update();
        }
    }
    statusDisplay(QString::fromStdString(viewrules::formatClock(c)));
}

void SearchDialog::connectButtonPressed(QPushButton* sender) {
    platform::log("connectButtonPressed");
    QPushButton* button = sender ? sender : m_connectButton;
    if (m_isConnected == 1) {
        m_isConnected = 0;
        showConnectIdle(button);

        if (m_calenda) m_calenda->setEnabled(false);
        for (QWidget* w : std::initializer_list<QWidget*>{m_textField_Hour, m_textField_Minute, m_textField_Second,
                                                          m_goBackButton})
            enable(w, false);
        showText(m_textField_currPlaySpeed, QStringLiteral("Stopped"));
        applyFaceRule();
        enable(m_playButton, false);
        for (QWidget* w : std::initializer_list<QWidget*>{m_rewButton, m_ffButton, m_fowardFrameButton,
                                                          m_reverseFrameButton})
            enable(w, false);
        stopSearchCommThread();
        return;
    }
    showConnecting(button);
    statusDisplay(QStringLiteral("Connecting..."));
    startSearchCommThread();
}

bool SearchDialog::setSplitMode(int mode, int start, int page) {
    const bool r = Main_Dialog::setSplitMode(mode, start, page);
    if (!r) return r;
    // The receive thread's pause may not come between the two commands: it
    // would write back the mask half set, or change the code to send again.
    platform::Guard<platform::RecursiveMutex> g(m_searchLock);
    const int remembered = getCurrPlaySpeed();
    if (!m_displayChannelMask) return true;
    m_displayChannelMask->setMask(0);
    searchTransfer(SPEED_PAUSE, 0);
    const int first = m_splitMode * m_groupCount;
    for (int i = first; i < first + m_splitMode; ++i) m_displayChannelMask->setBit(true, i <= 15 ? i : i - 16);
    searchTransfer(remembered, 0);
    return true;
}

// ---- playback commands ----

void SearchDialog::searchTransfer(int code, int32_t beginTime) {
    uint64_t seq = 0;
    {
        platform::Guard<platform::RecursiveMutex> g(m_searchLock);
        if (beginTime != 0) platform::log("search transfer : time = %lu", (unsigned long)(uint32_t)beginTime);
        const AskedTransfer asked{code, beginTime, getCurrPlaySpeed(),
                                  m_displayChannelMask ? uint32_t(m_displayChannelMask->mask()) : 0u};
        seq = ++m_transferSeq;
        // Queued under m_searchLock: the commands go out in the order their
        // codes were decided, whichever thread decided them.
        sendInOrder(0, [this, asked, seq] { sendSearchTransfer(asked, seq); });
        setCurrPlaySpeed(code);
        for (int ch = 0; ch < kChannels; ++ch) setRecorderTime(ch, 0, 0);
    }
    if (platform::isMainThread())
        applyTransferControls(seq, code);
    else
        platform::postToMain([this, seq, code] { applyTransferControls(seq, code); });
}

void SearchDialog::sendSearchTransfer(const AskedTransfer& asked, uint64_t seq) {
    // The block's form and the channels it names are the recorder's and the
    // connections' as it goes out: channel 0 holds a command through its
    // handshake, before which the recorder's version is not known.
    const bool newerForm = isSearchTransfer2();
    uint32_t open = 0;
    for (int ch = 0; ch < kChannels; ++ch)
        if (m_socks[ch].load() != -1) open |= 1u << ch;
    const SearchTransfer s = fillSearchTransfer(asked.code, asked.beginTime, asked.current, newerForm, asked.display, open);
    if (newerForm) {
        // A channel without a connection stays out of the page's mask until the next layout change.
        platform::Guard<platform::RecursiveMutex> g(m_searchLock);
        if (m_displayChannelMask)
            m_displayChannelMask->setMask(int32_t(uint32_t(m_displayChannelMask->mask()) & (open | ~uint32_t(0xFFFF))));
    }
    std::lock_guard<std::recursive_mutex> g(m_reqLock[0]);
    if (newerForm) {
        tSEARCH_PARAM2& p = m_searchParam2[0];
        p.begin_time = s.beginTime;
        p.end_time = 0;
        p.cmd = s.cmd;
        p.is_seek = 0;
        p.is_iframe_only = 0;
        p.channel_mask = int32_t(s.channelMask);
    } else {
        tSEARCH_PARAM& p = m_searchParam[0];
        p.begin_time = s.beginTime;
        p.end_time = 0;
        p.cmd = s.cmd;
        p.reserved1 = p.avi_backup = p.reserved2 = 0;
    }
    // Awaited before it goes out: the reply may be read before the send returns.
    {
        platform::Guard<platform::Mutex> a(m_awaitedLock);
        if (m_awaitedReplies.size() >= kMaxAwaitedReplies) m_awaitedReplies.pop_front();
        m_awaitedReplies.push_back({m_sender.session(), seq});
    }
    if (GET_PARAMETER(0, ASK_SEARCHTRANSFER) != 0) {
        platform::Guard<platform::Mutex> a(m_awaitedLock);
        for (auto it = m_awaitedReplies.begin(); it != m_awaitedReplies.end(); ++it)
            if (it->seq == seq) {
                m_awaitedReplies.erase(it);
                break;
            }
    }
}

void SearchDialog::searchTransferReplied(int ch, int errorCode) {
    if (ch != 0) return;
    uint64_t seq = 0;
    {
        // Replies come in the order of the commands on channel 0: this one
        // answers the oldest command still awaited in this session.
        platform::Guard<platform::Mutex> a(m_awaitedLock);
        const uint64_t session = m_sender.session();
        while (!m_awaitedReplies.empty() && m_awaitedReplies.front().session != session) m_awaitedReplies.pop_front();
        if (m_awaitedReplies.empty()) return;
        seq = m_awaitedReplies.front().seq;
        m_awaitedReplies.pop_front();
    }
    if (errorCode < 0) platform::postToMain([this, seq, errorCode] { onTransferRefused(seq, errorCode); });
}

void SearchDialog::onTransferRefused(uint64_t seq, int errorCode) {
    platform::log("search transfer refused, error_code %d", errorCode);
    if (m_isConnected == 0) return;  // the session's end has set the controls
    {
        platform::Guard<platform::RecursiveMutex> g(m_searchLock);
        // A later command was given meanwhile: what it shows waits for its own reply.
        if (seq != m_transferSeq) return;
        setCurrPlaySpeed(SPEED_STOP);
        seq = ++m_transferSeq;
    }
    // Nothing plays that the window knows of: the controls of a stop, the
    // refusal in the speed field, and the play button's face that plays.
    applyTransferControls(seq, SPEED_STOP);
    showText(m_textField_currPlaySpeed, QString::fromLatin1(kRefusedText));
    if (m_playButton && m_playButton->isEnabled() && !playFaceShown()) m_playButton->swapFaces();
}

void SearchDialog::applyTransferControls(uint64_t seq, int code) {
    // A command handed over from another thread after a newer one of the main
    // thread was shown would show a stale state: the newest command wins.
    if (seq < m_controlsSeq) return;
    m_controlsSeq = seq;
    if (const char* t = speedText(code)) showText(m_textField_currPlaySpeed, QString::fromLatin1(t));
    const bool frames = frameStepsEnabled(code), ffRew = ffRewEnabled(code);
    enable(m_fowardFrameButton, frames);
    enable(m_reverseFrameButton, frames);
    enable(m_ffButton, ffRew);
    enable(m_rewButton, ffRew);
}

void SearchDialog::playButtonPressed(QPushButton*) {
    platform::log("playButton Pressed");
    searchTransfer(playPressed(getCurrPlaySpeed()), 0);
    if (m_playButton) m_playButton->swapFaces();
}

void SearchDialog::rewButtonPressed(QPushButton*) { speedButtonPressed("rewButtonPressed", rewPressed); }

void SearchDialog::ffButtonPressed(QPushButton*) { speedButtonPressed("ffButtonPressed", ffPressed); }

void SearchDialog::reverseFrameButtonPressed(QPushButton*) {
    speedButtonPressed("rframeButtonPressed", reverseFramePressed);
}

void SearchDialog::fowardFrameButtonPressed(QPushButton*) {
    speedButtonPressed("fframeButtonPressed", forwardFramePressed);
}

void SearchDialog::speedButtonPressed(const char* logLine, int (*next)(int)) {
    platform::log("%s", logLine);
    const int code = next(getCurrPlaySpeed());
    if (code >= 0) searchTransfer(code, 0);
}

void SearchDialog::goBackButtonPressed(QPushButton*) {
    const int32_t d = m_calenda ? m_calenda->getSelectedDate() : 0;
    const int32_t b = m_calenda ? m_calenda->getDlsBegin() : 0;
    const int32_t e = m_calenda ? m_calenda->getDlsEnd() : 0;
    const int h = intValue(m_textField_Hour), m = intValue(m_textField_Minute), s = intValue(m_textField_Second);
    applyFaceRule();
    enable(m_playButton, true);
    const int32_t t = goToTime(d, h, m, s, b, e);
    platform::log(">>>>  search_time: %ld, dls_begin: %ld, dls_end: %ld", long(t), long(b), long(e));
    searchTransfer(SPEED_PLAY_X1, t);
}

void SearchDialog::resetSearchControls(bool fromSelectedDay) {
    if (getCurrPlaySpeed() != SPEED_PAUSE) searchTransfer(SPEED_PAUSE, 0);
    setRecorderTime(0, fromSelectedDay && m_calenda ? m_calenda->getSelectedDate() : 0, 0);
    for (QLineEdit* f : {m_textField_Hour, m_textField_Minute, m_textField_Second})
        if (f) f->setText(QStringLiteral("0"));
    setGoBackEnabled(fromSelectedDay);
    if (m_playButton && m_playButton->isEnabled()) {
        applyFaceRule();
        m_playButton->setEnabled(false);
    }
    for (QWidget* w : std::initializer_list<QWidget*>{m_rewButton, m_ffButton, m_reverseFrameButton,
                                                      m_fowardFrameButton})
        if (w && w->isEnabled()) w->setEnabled(false);
}

void SearchDialog::setGoBackEnabled(bool enabled) {
    for (QWidget* w : std::initializer_list<QWidget*>{m_textField_Hour, m_textField_Minute, m_textField_Second,
                                                      m_goBackButton})
        enable(w, enabled);
}

// ---- calendar requests ----

void SearchDialog::logDate(int32_t month) {
    platform::log("ASK LOG DATE : %lu", (unsigned long)(uint32_t)month);
    sendInOrder(0, [this, month] {
        std::lock_guard<std::recursive_mutex> g(m_reqLock[0]);
        m_logdateParam[0].month = month;
        (void)GET_PARAMETER(0, ASK_LOGDATE);
    });
}

void SearchDialog::logTimeLine(int32_t day) {
    platform::log("ASK LOG TIMELINE : %lu", (unsigned long)(uint32_t)day);
    sendInOrder(0, [this, day] {
        std::lock_guard<std::recursive_mutex> g(m_reqLock[0]);
        m_loginfoParam[0].day = day;
        (void)GET_PARAMETER(0, ASK_LOGTIMELINE);
    });
}

// ---- status ----

void SearchDialog::statusDisplay(const QString& text) {
    platform::postToMain([this, text] { onStatusDisplay(text); });
}

void SearchDialog::onStatusDisplay(const QString& text) { showText(m_textField_Time, text); }
