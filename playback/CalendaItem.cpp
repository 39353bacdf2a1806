/*
 * Paints one cell of the month calendar: a rounded fill for a selected or highlighted date cell,
 * then the cell's text. Cell rectangles are bottom-left based and go through qtRect, with the
 * height of the calendar's bounds, to reach Qt's top-left coordinates.
 */
#include "playback/CalendaItem.h"

#include <QFont>
#include <QPainter>
#include <QPainterPath>

QRectF qtRect(calendar::RectF r, float boundsHeight) {
    const calendar::RectF q = calendar::toTopLeft(r, boundsHeight);
    return QRectF(q.x, q.y, q.w, q.h);
}

void CalendaItem::drawBG(QPainter& p, bool enabled, float H) const {
    // Weekday header cells never get a fill, and no cell does while the calendar is disabled;
    // drawItem still paints their text.
    if (m_isDayItem || !enabled) return;
    QColor fill;
    if (m_selected)
        fill = QColor::fromRgbF(0.6f, 0.6f, 0.9f, 0.9f);  // selection wins over the highlight
    else if (m_highlight)
        fill = QColor::fromRgbF(0.6f, 0.6f, 0.6f, 0.8f);
    else
        return;
    QPainterPath path;
    path.addRoundedRect(qtRect(m_itemRect, H), 5, 5);
    p.fillPath(path, fill);
}

void CalendaItem::drawItem(QPainter& p, bool enabled, float H) const {
    if (m_text.isEmpty()) return;
    // A selected cell's text is larger and blue only while the calendar is enabled, so a disabled
    // calendar shows no selection.
    const bool large = enabled && m_selected;
    QFont font(QStringLiteral("Helvetica"));
    font.setPixelSize(large ? 13 : 11);  // points of the design are pixels here
    QColor colour;
    if (m_isDayItem)
        colour = m_isSunday ? QColor::fromRgbF(1, 0, 0) : QColor::fromRgbF(0.4f, 0.4f, 0.4f, 1.0f);
    else
        colour = large ? QColor::fromRgbF(0, 0, 1) : QColor::fromRgbF(1, 1, 1);
    p.setFont(font);
    p.setPen(colour);
    // The first line sits at the top of the rectangle, centred.
    p.drawText(qtRect(calendar::cellTextRect(m_itemRect, large), H), Qt::AlignHCenter | Qt::AlignTop | Qt::TextDontClip,
               m_text);
}
