// Split layouts, paging and channel selection of the live view.
// The live-video requests go through the sender (sendLiveVideo writes
// m_liveParam[ch].video with its request).
// Threads and locks of the fields used here: the notes at the fields (live/Main_Dialog.h).
#include "live/Main_Dialog.h"
#include "live/VideoCIView.h"
#include "platform/Log.h"
#include "protocol/layout_geometry.h"

#include <QFrame>
#include <QPainter>

#include <atomic>

void Main_Dialog::split1ButtonPressed(QPushButton*) { setSplitMode(1, 0, 0); }
void Main_Dialog::split4ButtonPressed(QPushButton*) { setSplitMode(4, 0, 0); }
void Main_Dialog::split9ButtonPressed(QPushButton*) { setSplitMode(9, 0, 0); }
void Main_Dialog::split10ButtonPressed(QPushButton*) { setSplitMode(10, 0, 0); }
void Main_Dialog::split16ButtonPressed(QPushButton*) { setSplitMode(16, 0, 0); }

VideoCIView* Main_Dialog::getView(int ch) const {
    if (ch < 0 || ch >= kChannels) return nullptr;
    return m_imageView[ch];
}

void Main_Dialog::setSelectChannel(int ch) {
    m_prevSelCh = m_selCh;
    m_selCh = ch;
    // The two labels change colour.
    wakeRender(m_prevSelCh);
    wakeRender(ch);
    if (m_splitMode == 1) m_groupCount = ch;
    platform::log("select channel %d", ch);
    if (m_viewBox) m_viewBox->update();
    update();
}

bool Main_Dialog::setSplitMode(int mode, int start, int page) {
    const QRect box = m_viewBox ? m_viewBox->geometry() : QRect();
    platform::log("view box frame (%d, %d, %d, %d)", box.x(), box.y(), box.width(), box.height());
    const float W = float(box.width()), H = float(box.height());

    const layout::State now{m_splitMode, m_prevSplitMode, m_groupCount};
    const layout::Plan plan = layout::planSplitMode(now, mode, start, page, W, H);
    if (!plan.changed) return true;

    if (plan.hideAll)
        for (int ch = 0; ch < kChannels; ++ch)
            if (VideoCIView* v = getView(ch)) v->hide();
    if (plan.pageTurn)
        platform::log("[prev] %d ~ %d => [curr] %d ~ %d", plan.prevFirst, plan.prevEnd, plan.currFirst, plan.currEnd);
    for (int ch : plan.hide)
        if (VideoCIView* v = getView(ch)) v->hide();
    for (const layout::Placement& pl : plan.place) {
        VideoCIView* v = getView(pl.ch);
        if (!v) continue;
        const layout::Rect r = layout::toTopLeft(pl.frame, H);
        v->setGeometry(r.x, r.y, r.w, r.h);
        v->show();
    }

    m_groupCount = plan.next.groupCount;
    m_prevSplitMode = plan.next.prevSplitMode;
    m_splitMode = plan.next.splitMode;
    platform::log("split mode %d, selected channel %d", m_splitMode, m_selCh.load());
    if (m_viewBox) m_viewBox->update();
    update();

    // Live video for the shown page only (live sessions; a playback session
    // skips it): every connected channel off, then the page's channels on,
    // each after its channel's earlier requests.
    if (liveMode(0) == 1) {
        for (int ch = 0; ch < kChannels; ++ch)
            if (m_socks[ch] != -1) sendInOrder(ch, [this, ch] { (void)sendLiveVideo(ch, 0); });
        platform::log("live transfer -> start : %d, end : %d", plan.liveFirst, plan.liveEnd);
        for (int ch : plan.videoOn) sendInOrder(ch, [this, ch] { (void)sendLiveVideo(ch, 1); });
    }
    return true;
}

void Main_Dialog::drawSelStroke(QPainter& p) {
    const int ch = m_selCh;
    if (!layout::onVisiblePage(ch, m_splitMode, m_groupCount)) return;
    // The tile's frame moved by the box origin and one point right and up
    // (up is -1 in Qt's y); the 4-point line is centred on the edge.
    const QRect box = m_viewBox ? m_viewBox->geometry() : QRect();
    QRectF r(0, box.height(), 0, 0);  // a zero frame sits at the box's bottom-left
    if (VideoCIView* v = getView(ch)) r = QRectF(v->geometry());
    r.translate(box.x() + 1, box.y() - 1);
    p.save();
    p.setPen(QPen(Qt::red, 4, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    p.setBrush(Qt::NoBrush);
    p.drawRect(r);
    p.restore();
}
