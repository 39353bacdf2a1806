#include "live/PTZButton.h"

#include "live/Main_Dialog.h"
#include "live/ptz_hold.h"
#include "platform/Log.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QTransform>

PTZButton::PTZButton(QWidget* parent) : QPushButton(parent) {}

int PTZButton::tag() const { return property("tag").toInt(); }

void PTZButton::setTag(int tag) { setProperty("tag", tag); }

void PTZButton::setArrowRotation(double degreesCounterClockwise) {
    m_rotation = degreesCounterClockwise;
    constexpr int kSide = 32;
    QPixmap pm(kSide, kSide);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // Qt turns clockwise for positive angles on screen (y grows downward).
    QTransform t;
    t.translate(kSide / 2.0, kSide / 2.0);
    t.rotate(-degreesCounterClockwise);
    p.setTransform(t);
    QPainterPath arrow;  // pointing left, centred on the origin
    arrow.moveTo(-12, 0);
    arrow.lineTo(-2, -9);
    arrow.lineTo(-2, -4);
    arrow.lineTo(11, -4);
    arrow.lineTo(11, 4);
    arrow.lineTo(-2, 4);
    arrow.lineTo(-2, 9);
    arrow.closeSubpath();
    p.fillPath(arrow, palette().color(QPalette::ButtonText));
    p.end();
    setIcon(QIcon(pm));
    setIconSize(QSize(kSide / 2 + 4, kSide / 2 + 4));
}

void PTZButton::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton || m_held) {
        e->ignore();
        return;
    }
    const int cmd = tag();
    platform::log("PTZ cmd = %d", cmd);
    if (m_parent) m_press = m_parent->queuePtzPress(m_parent->getSelectChannel(), cmd, 1);
    m_held = true;
    setDown(true);
    e->accept();
}

void PTZButton::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton || !m_held) {
        e->ignore();
        return;
    }
    release();
    e->accept();
}

void PTZButton::release() {
    if (!m_held) return;
    platform::log("PTZ cmd = %d", 0);
    // The selection is read again. On the press's channel the stop queues
    // behind the press, so it follows it whatever became of the press.
    if (m_parent) m_parent->queuePtzStop(m_parent->getSelectChannel(), 1, m_press);
    m_press.reset();
    m_held = false;
    setDown(false);
}

// The highlight stays while held, wherever the pointer goes.
void PTZButton::mouseMoveEvent(QMouseEvent* e) { e->accept(); }
