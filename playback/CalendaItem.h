#pragma once
// One cell of the month calendar's 7 x 7 grid: a weekday letter of the header
// row, or a date cell showing a day of the shown month or nothing. A plain
// value with two painters; the calendar owns, changes and paints its cells on
// the main thread.
#include "protocol/calendar_geometry.h"

#include <QRectF>
#include <QString>

class QPainter;

class CalendaItem {
public:
    CalendaItem() = default;

    calendar::RectF ItemRect() const { return m_itemRect; }
    void setItemRect(calendar::RectF r) { m_itemRect = r; }
    // x = row counted from the top (0 = the weekday row), y = column (0 = Sunday).
    calendar::PointF Index() const { return m_index; }
    void setIndex(calendar::PointF p) { m_index = p; }
    const QString& Text() const { return m_text; }
    void setText(const QString& t) { m_text = t; }
    int DayOfMonth() const { return m_dayOfMonth; }
    void setDayOfMonth(int d) { m_dayOfMonth = d; }
    bool Highlight() const { return m_highlight; }
    void setHighlight(bool on) { m_highlight = on; }
    bool Selected() const { return m_selected; }
    void setSelected(bool on) { m_selected = on; }
    bool IsDayItem() const { return m_isDayItem; }  // a weekday header cell
    void setIsDayItem(bool on) { m_isDayItem = on; }
    bool IsSunday() const { return m_isSunday; }
    void setIsSunday(bool on) { m_isSunday = on; }

    // Painters, given the calendar's enabled flag and the height of its
    // bounds (the cell's rectangle is bottom-left based).
    void drawBG(QPainter& p, bool enabled, float boundsHeight) const;
    void drawItem(QPainter& p, bool enabled, float boundsHeight) const;

private:
    calendar::RectF m_itemRect;
    calendar::PointF m_index{-1, -1};
    QString m_text;
    int m_dayOfMonth = 0;
    bool m_highlight = false;
    bool m_selected = false;
    bool m_isDayItem = false;
    bool m_isSunday = false;
};

// The calendar's painting rectangle in Qt's top-left coordinates.
QRectF qtRect(calendar::RectF r, float boundsHeight);
