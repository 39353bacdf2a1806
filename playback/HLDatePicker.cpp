#include "playback/HLDatePicker.h"

#include "platform/Log.h"
#include "playback/CalendaParent.h"
#include "protocol/calendar_dates.h"

#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

namespace {

int64_t secondsOf(const QDate& d) { return calendar::midnightUtc(d.year(), d.month(), d.day()); }

}  // namespace

HLDatePicker::HLDatePicker(QWidget* parent) : QCalendarWidget(parent) {
    setFirstDayOfWeek(Qt::Sunday);
    setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    // Only days whose value fits the 32 bits it is sent in.
    setDateRange(QDate(1902, 1, 1), QDate(2037, 12, 31));
    for (auto [name, step] : {std::pair{"qt_calendar_prevmonth", -1}, std::pair{"qt_calendar_nextmonth", 1}}) {
        if (auto* arrow = findChild<QToolButton*>(QString::fromLatin1(name))) {
            // One press, one month, one request.
            arrow->setAutoRepeat(false);
            connect(arrow, &QToolButton::pressed, this, [this, step = step] { onArrow(step); });
        }
    }
    connect(this, &QCalendarWidget::selectionChanged, this, [this] { onSelectionChanged(); });
}

int HLDatePicker::getDayOfWeek(const QDate& date) { return date.dayOfWeek() % 7; }

QDate HLDatePicker::getFirstDayOfMonth(const QDate& date) { return QDate(date.year(), date.month(), 1); }

calendar::RectF HLDatePicker::getCellRect(int day, int weekdayOfFirst) const {
    return calendar::getCellRect(day, weekdayOfFirst, float(height()));
}

bool HLDatePicker::isInInvalidDate(calendar::PointF p) const {
    platform::log("Point x = %02f y =%02f", double(p.x), double(p.y));
    if (!m_month.isValid()) return true;
    const int w = getDayOfWeek(m_month);
    for (int i = 0; i < 32; ++i)
        if (m_dayMask.isMatch(true, i) && calendar::isInRect(getCellRect(i + 1, w), p)) return false;
    return true;
}

void HLDatePicker::setDateValue(const QDate& date) {
    if (m_prevSelDate == 0 && date.isValid()) m_prevSelDate = secondsOf(date);
    m_settingDate = true;
    setSelectedDate(date);
    m_settingDate = false;
}

void HLDatePicker::paintCell(QPainter* painter, const QRect& rect, QDate date) const {
    QCalendarWidget::paintCell(painter, rect, date);
    // Outlines belong to the month they were given for, and only while that
    // month is the one on the page (the arrows page before the owner feeds
    // the new month).
    if (!m_month.isValid() || date.year() != m_month.year() || date.month() != m_month.month()) return;
    if (date.year() != yearShown() || date.month() != monthShown()) return;
    if (m_dayMask.isMatch(true, date.day() - 1)) drawHLCell(painter, rect);
}

void HLDatePicker::drawHLCell(QPainter* painter, const QRect& rect) const {
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    QPen pen(QColor::fromRgbF(0, 0, 1, 0.9f));
    pen.setWidthF(2.5);
    painter->setPen(pen);
    painter->setBrush(Qt::NoBrush);
    // Inside the cell, so that the neighbours do not paint over the stroke.
    painter->drawRoundedRect(QRectF(rect).adjusted(1.25, 1.25, -1.25, -1.25), 2, 2);
    painter->restore();
}

void HLDatePicker::onArrow(int step) {
    m_pos += step;
    platform::log(step < 0 ? "back Button Clicked!" : "forward Button Clicked!");
    if (!m_month.isValid() || !m_owner) return;
    // The arrows count from the month given, which they do not move. What
    // goes out is a month value (the first day), as the owner's logDate takes.
    const calendar::YearMonth here{m_month.year(), m_month.month()};
    const calendar::YearMonth there = step < 0 ? calendar::prevMonth(here) : calendar::nextMonth(here);
    if (const auto value = calendar::monthValue(there.year, there.month)) m_owner->logDate(*value);
}

void HLDatePicker::onSelectionChanged() {
    if (m_settingDate) return;
    const QDate picked = selectedDate();
    if (!picked.isValid()) return;
    const int64_t t = secondsOf(picked);
    if (calendar::dayNumber(t) == calendar::dayNumber(m_prevSelDate)) return;
    m_prevSelDate = t;
    if (m_owner) m_owner->resetSearchControls(false);
    emit dayChanged(qint32(t));
}
