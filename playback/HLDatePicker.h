#pragma once
// A day picker for a search window, on Qt's month calendar: it outlines the
// days of its month that hold recordings, asks its owner for the day mask of
// the month before or after when its month arrows are pressed, and tells its
// owner when the user picks another day. Nothing in the program places one;
// an owner that does sets its owner link, its month (the first day of the
// shown month, also after the user pages) and its day mask, then redraws it.
//
// The day-change notice: the owner is sent resetSearchControls(false) (pause,
// go-to-time off until the picked day's log information is asked for and
// arrives, as after a calendar click), then dayChanged() carries the picked
// day's value, the seconds of that day at 00:00 UTC, for the owner to select
// and ask for.
//
// Main thread only. Dates are days without a time; a date's seconds are
// those of its 00:00 UTC. The days offered are those with a 32-bit day value.
#include "live/Bitmask.h"
#include "protocol/calendar_geometry.h"

#include <QCalendarWidget>
#include <QDate>

#include <cstdint>

class CalendaParent;

class HLDatePicker : public QCalendarWidget {
    Q_OBJECT

public:
    explicit HLDatePicker(QWidget* parent = nullptr);

    // A day of the month whose recording days are outlined (null: none).
    QDate month() const { return m_month; }
    void setMonth(const QDate& day) { m_month = day; }
    // Bit i: day i + 1 of that month holds recordings.
    int32_t dayMask() const { return m_dayMask.mask(); }
    void setDayMask(int32_t mask) { m_dayMask.setMask(mask); }
    // The owner; not owned, nullptr = none. (Hides QWidget::setParent(QWidget*),
    // like the calendar's; parent() stays QObject's.)
    void setParent(CalendaParent* owner) { m_owner = owner; }
    CalendaParent* Parent() const { return m_owner; }

    static int getDayOfWeek(const QDate& date);  // 0 = Sunday
    static QDate getFirstDayOfMonth(const QDate& date);
    // Where day d of a month whose first day is weekday w sits on the
    // picker's month grid (bottom-left based, this picker's height).
    calendar::RectF getCellRect(int day, int weekdayOfFirst) const;
    // A point in no outlined day's cell.
    bool isInInvalidDate(calendar::PointF p) const;

    // Shows a date as picked without telling the owner.
    void setDateValue(const QDate& date);

signals:
    void dayChanged(qint32 day);

protected:
    void paintCell(QPainter* painter, const QRect& rect, QDate date) const override;

private:
    void drawHLCell(QPainter* painter, const QRect& rect) const;
    void onArrow(int step);
    void onSelectionChanged();

    QDate m_month;
    Bitmask m_dayMask;
    int32_t m_pos = 0;  // month offset of the arrow presses; nothing reads it
    CalendaParent* m_owner = nullptr;
    int64_t m_prevSelDate = 0;  // seconds of the last picked day, 0 = none yet
    bool m_settingDate = false;
};
