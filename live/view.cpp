// View half of Main_Dialog: set-up, teardown, actions, status clock.
// Threads and locks of the fields used here: the notes at the fields (live/Main_Dialog.h).
#include "live/Bitmask.h"
#include "live/MainMenuLink.h"
#include "live/Main_Dialog.h"
#include "live/PTZButton.h"
#include "live/TwoFaceButton.h"
#include "live/VideoCIView.h"
#include "live/control_states.h"
#include "platform/Log.h"
#include "protocol/view_rules.h"
#include "session/settings.h"

#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPalette>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libavutil/pixfmt.h>
}

#include <atomic>
#include <cstring>

using controls::setAnimating;
using controls::showText;

namespace {

// Locks or unlocks the four connection fields together: showConnecting turns them off, and
// showConnectIdle and sessionEndedControls turn them on again.
void setFieldsEnabled(std::initializer_list<QLineEdit*> fields, bool on) {
    for (QLineEdit* f : fields) controls::enable(f, on);
}

// The connected face's highlight: the button in the highlight colour. Unlike
// the pressed state (setDown), which Qt clears when the focus leaves the
// button, it stays whatever has the focus.
void setHighlighted(QPushButton* b, bool on) {
    if (!b) return;
    if (!on) {
        b->setPalette(QPalette());  // the inherited colours again
        return;
    }
    // Only the two button roles change. setColor without a group sets every group, and both
    // colours are read from the Active group, so the highlight looks the same when the window is
    // inactive.
    QPalette p = b->palette();
    p.setColor(QPalette::Button, p.color(QPalette::Active, QPalette::Highlight));
    p.setColor(QPalette::ButtonText, p.color(QPalette::Active, QPalette::HighlightedText));
    b->setPalette(p);
}

}  // namespace

// Sets up the dialog's state, views, picture buffers and clock timer. The logo is loaded before
// the views are initialised because each view is given it.
void Main_Dialog::awakeFromNib() {
    platform::log("awakeFromNib");
    std::memset(m_errorString, 0, sizeof m_errorString);

    // The old mask is deleted first, so calling this again does not leak it. After reset the mask
    // is null and the delete does nothing.
    delete m_displayChannelMask;
    m_displayChannelMask = new Bitmask;
    for (int i = 0; i < kChannels; ++i) m_displayChannelMask->setBit(true, i);

    m_isConnected = 0;
    m_selCh = 0;
    m_prevSelCh = 0;
    // Double-clicking out of the single-tile mode 1 returns to the previous split mode (see
    // mouseDown). Both the current and the previous mode start at 16.
    m_splitMode = 16;
    m_prevSplitMode = 16;
    m_groupCount = 0;
    m_prevGroupCount = 0;
    m_protVersion = -1;

    showText(m_textField_Time, QStringLiteral("Not Connected"));

    for (PTZButton* b : {m_ptzLeft, m_ptzUp, m_ptzRight, m_ptzDown, m_ptzLeftUp, m_ptzLeftDown, m_ptzRightUp,
                         m_ptzRightDown, m_ptzFocusIn, m_ptzFocusOut, m_ptzZoomIn, m_ptzZoomOut})
        if (b) b->setParentDialog(this);

    _logo = QImage(QStringLiteral(":/velto.jpg"));  // empty when the resource is missing

    // getView may return null for a channel, which then gets no parent and no init. init receives
    // the channel index and the logo loaded just above.
    for (int i = 0; i < kChannels; ++i) {
        if (VideoCIView* v = getView(i)) {
            v->setParentDialog(this);
            v->init(i, _logo);
        }
    }

    // One left-pointing arrow turned to each button's direction (counter-clockwise degrees).
    const std::pair<PTZButton*, double> arrows[] = {
        {m_ptzLeft, 0},         {m_ptzLeftUp, -45},     {m_ptzUp, -90},   {m_ptzRightUp, -135},
        {m_ptzRight, 180},      {m_ptzRightDown, -225}, {m_ptzDown, -270}, {m_ptzLeftDown, -315},
    };
    for (const auto& [b, degrees] : arrows)
        if (b) b->setArrowRotation(degrees);

    _output_pixelformat = AV_PIX_FMT_RGB24;
    for (int i = 0; i < kChannels; ++i) {
        m_stBuffer[i] = {};
        cur_width[i] = kPictureWidth;
        cur_height[i] = kPictureHeight;
        outAVpict[i] = {};
        // One buffer per channel at the full picture size, with rows aligned to 32 bytes.
        // cur_width and cur_height start at that size too.
        if (av_image_alloc(outAVpict[i].data, outAVpict[i].linesize, kPictureWidth, kPictureHeight,
                           AV_PIX_FMT_RGB24, 32) < 0) {
            platform::log("channel picture %d: allocation failed", i);
            // On failure the entry is emptied, so data[0] stays null, which reset checks before
            // freeing. The loop then moves on to the next channel.
            outAVpict[i] = {};
            continue;
        }
        // Not filled: only the converted top-left is ever read, and a page
        // stays out of memory until a picture of that size is written.
        outAVpict[i].linesize[0] = kPictureStride;
    }

    std::memset(m_site_name, 0, sizeof m_site_name);
    std::memset(m_dvr_addr, 0, sizeof m_dvr_addr);
    std::memset(m_dvr_id, 0, sizeof m_dvr_id);
    std::memset(m_dvr_pwd, 0, sizeof m_dvr_pwd);
    m_velto_s_addr = -1;
    m_device_s_addr = -1;
    // This default port is replaced by the port field's value when a connect takes the entered
    // values.
    m_dvr_port = 5445;

    for (auto& s : m_socks) s = -1;

    // The clock starts now, but timerProc shows nothing until m_isConnected is nonzero.
    startTimer();

    // The window may grow but not shrink below the size the form gave it.
    const QSize formSize = size().expandedTo(minimumSizeHint());
    resize(formSize);
    setMinimumSize(formSize);

    for (int i = 0; i < kChannels; ++i) bDecThxStop[i] = 0;
}

void Main_Dialog::startTimer() { runTimer(1000, [this] { timerProc(); }); }

// Deleting the previous timer first leaves only one timer calling tick, and its timeout connection
// goes with it. The new timer is a child of the dialog.
void Main_Dialog::runTimer(int intervalMs, std::function<void()> tick) {
    delete m_timer;
    m_timer = new QTimer(this);
    m_timer->setInterval(intervalMs);
    QObject::connect(m_timer, &QTimer::timeout, this, std::move(tick));
    m_timer->start();
}

// Shows the latest recorder time over all channels, as picked by viewrules::latestTime. When
// disconnected, or when that time is 0, the field keeps its current text, such as "Connecting...".
void Main_Dialog::timerProc() {
    if (m_isConnected == 0) return;
    int32_t times[kChannels];
    for (int ch = 0; ch < kChannels; ++ch) times[ch] = recorderTime(ch);
    const int32_t t = viewrules::latestTime(times, kChannels);
    if (t == 0) return;
    showText(m_textField_Time, QString::fromStdString(viewrules::formatClock(t)));
}

// Teardown runs in order: the clock stops, then the TCP, render and decoder threads stop, and only
// after that are the views hidden and the picture buffers freed.
void Main_Dialog::reset() {
    platform::log("dialog reset");
    if (m_timer) {
        m_timer->stop();
        delete m_timer;
        m_timer = nullptr;
    }
    stopTcpCommThread();
    // The session teardown stops these already; a view must never outlive them.
    stopRenderThread();
    stopDecoderThreads();
    for (int i = 0; i < kChannels; ++i)
        if (VideoCIView* v = getView(i)) v->hide();
    std::memset(m_errorString, 0, sizeof m_errorString);

    delete m_displayChannelMask;
    m_displayChannelMask = nullptr;
    // Only the pointers are dropped here; the widgets are not deleted. The null fields make
    // setConnInfo and takeConnectValues skip them.
    for (auto& v : m_imageView) v = nullptr;
    m_textField_IPDNS = m_textField_Port = m_textField_ID = m_textField_Pwd = nullptr;

    for (auto& p : outAVpict) {
        if (p.data[0]) av_freep(&p.data[0]);
        p = {};
    }
    _logo = QImage();
}

void Main_Dialog::setConnInfo(const QString& ipDns, const QString& port, const QString& id, const QString& pwd) {
    // m_isConnected becomes 1 when showConnecting runs and stays 1 until a press of the connect
    // button sets it back to 0. During that time the fields are not overwritten.
    if (m_isConnected != 0) return;
    if (m_textField_IPDNS) m_textField_IPDNS->setText(ipDns);
    if (m_textField_Port) m_textField_Port->setText(port);
    if (m_textField_ID) m_textField_ID->setText(id);
    if (m_textField_Pwd) m_textField_Pwd->setText(pwd);
    update();
}

void Main_Dialog::alterEntrySetupButton() {
    TwoFaceButton* b = m_entryAndSetupButton;
    if (!b) return;
    if (viewrules::entryFacesNeedSwap(m_isConnected == 1, b->text().toStdString())) b->swapFaces();
}

void Main_Dialog::connectButtonPressed(QPushButton* sender) {
    platform::log("connectButtonPressed");
    QPushButton* button = sender ? sender : m_connectButton;
    // m_isConnected is set to 0 before the thread is stopped. The button goes back to Connect with
    // the fields unlocked.
    if (m_isConnected == 1) {
        m_isConnected = 0;
        showConnectIdle(button);
        stopTcpCommThread();
        return;
    }
    // showConnecting copies the entered values into m_dvr_* and sets m_isConnected to 1 before
    // startTcpCommThread runs.
    showConnecting(button);
    showText(m_textField_Time, QStringLiteral("Connecting..."));
    startTcpCommThread();
}

void Main_Dialog::showConnectIdle(QPushButton* button) {
    if (button) button->setText(QStringLiteral("Connect"));
    setHighlighted(m_connectButton, false);
    controls::enable(m_connectButton, true);
    setAnimating(m_connPI, false);
    setFieldsEnabled({m_textField_IPDNS, m_textField_Port, m_textField_ID, m_textField_Pwd}, true);
}

void Main_Dialog::takeConnectValues() {
    // The buffers are zeroed first, so a value shorter than the previous one leaves none of the
    // old tail behind. A missing field counts as empty text.
    std::memset(m_dvr_addr, 0, sizeof m_dvr_addr);
    std::memset(m_dvr_id, 0, sizeof m_dvr_id);
    std::memset(m_dvr_pwd, 0, sizeof m_dvr_pwd);
    auto text = [](QLineEdit* f) { return f ? f->text().toUtf8() : QByteArray(); };
    const QByteArray addr = text(m_textField_IPDNS), id = text(m_textField_ID), pwd = text(m_textField_Pwd);
    viewrules::copyField(m_dvr_addr, sizeof m_dvr_addr, {addr.constData(), size_t(addr.size())});
    viewrules::copyField(m_dvr_id, sizeof m_dvr_id, {id.constData(), size_t(id.size())});
    viewrules::copyField(m_dvr_pwd, sizeof m_dvr_pwd, {pwd.constData(), size_t(pwd.size())});
    m_dvr_port = controls::intValue(m_textField_Port);
}

void Main_Dialog::showConnecting(QPushButton* button) {
    platform::log("set connect");
    takeConnectValues();
    m_isConnected = 1;
    if (button) button->setText(QStringLiteral("Connecting..."));
    if (m_textField_Time) m_textField_Time->setToolTip(QString());  // the last failure's reason is gone
    controls::enable(m_connectButton, false);
    setAnimating(m_connPI, true);
    setFieldsEnabled({m_textField_IPDNS, m_textField_Port, m_textField_ID, m_textField_Pwd}, false);
}

void Main_Dialog::disconnectButtonPressed(QPushButton*) {
    platform::log("disconnectButtonPressed");
    stopTcpCommThread();
}

void Main_Dialog::searchButtonPressed(QPushButton*) { platform::log("searchButtonPressed"); }

void Main_Dialog::entryButtonPressed(QPushButton* sender) {
    QPushButton* button = sender ? sender : m_entryAndSetupButton;
    MainMenuLink* menu = MainMenuLink::application();
    // Any face other than the remote setup title, or no button at all, opens the site entry with
    // this dialog as its owner.
    if (!button || button->text() != QLatin1String(viewrules::kRemoteSetupTitle)) {
        if (menu) {
            menu->setSiteEntryOwner(this);
            menu->setSiteEntryOpened(true);
        }
        return;
    }
    const QString id = m_textField_ID ? m_textField_ID->text() : QString();
    // The entered ID is lowercased before it is compared with settings::adminAccount.
    if (!viewrules::isAdministrator(id.toLower().toStdString(), settings::adminAccount)) {
        QMessageBox alert(QMessageBox::Warning, QStringLiteral("Remote Setup - Unauthorized ID"),
                          QStringLiteral("Please log in with the administrator account (%1) to open the remote setup.")
                              .arg(QString::fromStdString(settings::adminAccount)),
                          QMessageBox::Ok, this);
        alert.exec();
        return;
    }
    if (!menu) return;
    // The receive thread may write channel 0's login record meanwhile.
    const uint8_t deviceType = recorderDeviceType();
    const uint16_t webPort = recorderWebPort();
    // m_dvr_addr may fill its buffer with no terminating zero, so strnlen keeps the length within
    // the buffer size.
    menu->OpenRemoteSetupDevType(viewrules::remoteSetupDevType(deviceType),
                                 QString::fromUtf8(m_dvr_addr, int(strnlen(m_dvr_addr, sizeof m_dvr_addr))),
                                 webPort, m_textField_IPDNS ? m_textField_IPDNS->text() : QString());
}

// The connect button becomes a highlighted, enabled Disconnect. m_isConnected is not changed here.
void Main_Dialog::sessionConnectedControls(const std::string& statusText) {
    if (m_connectButton) {
        m_connectButton->setText(QStringLiteral("Disconnect"));
        setHighlighted(m_connectButton, true);
        m_connectButton->setEnabled(true);
    }
    setAnimating(m_connPI, false);
    showText(m_textField_Time, QString::fromStdString(statusText));
    alterEntrySetupButton();
}

// The connect button returns to an enabled Connect and the connection fields are unlocked, but
// m_isConnected is not changed here.
void Main_Dialog::sessionEndedControls(const std::string& statusText) {
    if (m_connectButton) {
        m_connectButton->setText(QStringLiteral("Connect"));
        setHighlighted(m_connectButton, false);
        m_connectButton->setEnabled(true);
    }
    setAnimating(m_connPI, false);
    alterEntrySetupButton();
    showText(m_textField_Time,
               statusText.empty() ? QStringLiteral("Disconnected") : QString::fromStdString(statusText));
    // The text stays "Connection Failed"; why, where a connect told, is its tooltip.
    if (m_textField_Time)
        m_textField_Time->setToolTip(statusText == "Connection Failed" ? QString::fromStdString(connectFailure())
                                                                       : QString());
    setFieldsEnabled({m_textField_IPDNS, m_textField_Port, m_textField_ID, m_textField_Pwd}, true);
}
