/*
 * A month calendar drawn by hand: a 7×7 grid of cells, back and forward buttons and a year.month
 * label. The grid's last row (elements 42-48) holds the weekday letters; the first 42 cells take
 * the month's days. Geometry works with y upward, so points and rects are flipped against the
 * widget height on the way in and out. Picking a month or a day only records a request; a 500 ms
 * timer later sends it to Parent_. The replies onLogDate and onTimeLine then highlight days, store
 * a time range and end the busy indicator. The selected month is kept as UTC seconds and read back
 * through extractComp.
 */
#include "playback/CalendaCtrl.h"

#include "live/control_states.h"
#include "platform/Log.h"
#include "platform/Time.h"
#include "playback/CalendaParent.h"
#include "protocol/calendar_dates.h"

#include <QDateTime>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QTimeZone>
#include <QTimer>

namespace {

constexpr int kCells = 49;
constexpr int kDateCells = 42;
constexpr const char* kWeekdays = "SMTWTFS";

}  // namespace

CalendaCtrl::CalendaCtrl(QWidget* parent) : QFrame(parent), m_clock([] { return platform::wallMicros(); }) {
    installAccessibility();  // before the name: naming it shows it to the bus
    setAccessibleName(QStringLiteral("Calendar"));
    setFocusPolicy(Qt::StrongFocus);
    m_items.reserve(kCells);
    for (int r = 0; r < 7; ++r) {
        for (int j = 0; j < 7; ++j) {
            auto cell = std::make_unique<CalendaItem>();
            cell->setIndex({float(6 - r), float(j)});
            // Elements 42-48 (r == 6) are the weekday letters S M T W T F S, with Sunday in column
            // 0; elements 0-41 are the ones resetItemInfos clears and changeYearAndMonth fills.
            cell->setIsDayItem(r == 6);
            cell->setIsSunday(j == 0);
            if (r == 6) cell->setText(QString(QChar(kWeekdays[j])));
            m_items.push_back(std::move(cell));
        }
    }
    layoutItems();
    // The starting month comes from m_clock, which is the wall clock with its test offset unless
    // setClock replaced it.
    const int64_t now = nowSeconds();
    setMonth(extractYear(now), extractMonth(now));  // disabled, no owner: no request
    m_timer = new QTimer(this);
    m_timer->setInterval(500);
    // Every half second the pending month and day requests are checked, so a request goes out at a
    // tick and never at the click itself.
    connect(m_timer, &QTimer::timeout, this, [this] { requestTimerProc(); });
    m_timer->start();
}

CalendaCtrl::~CalendaCtrl() { m_timer->stop(); }

void CalendaCtrl::setClock(Clock clock) { m_clock = std::move(clock); }

// m_clock gives microseconds; wholeSeconds brings them to the 32-bit seconds that requests are
// stamped with.
int32_t CalendaCtrl::nowSeconds() const { return calendar::wholeSeconds(m_clock()); }

// The cells follow the bounds: the form gives the widget its size after it is
// made, and the clicks use the item area of the bounds at the time.
void CalendaCtrl::layoutItems() {
    const calendar::RectF I = getItemRect();
    for (int r = 0; r < 7; ++r)
        for (int j = 0; j < 7; ++j) m_items[size_t(r * 7 + j)]->setItemRect(calendar::cellRect(I, r, j));
}

void CalendaCtrl::resizeEvent(QResizeEvent* e) {
    QFrame::resizeEvent(e);
    layoutItems();
}

CalendaItem* CalendaCtrl::item(int element) const {
    // An element out of range, such as -1 or 49, gives null, which onClickItem treats as a click
    // on no day.
    return element >= 0 && element < kCells ? m_items[size_t(element)].get() : nullptr;
}

void CalendaCtrl::setIndicator(bool busy) { controls::setAnimating(m_logDatePI, busy); }

// Only the control's own flag changes. It gates the month buttons, the requests and the
// held-button colour, and it stops a running busy indicator.
void CalendaCtrl::setEnabled(bool enabled) {
    m_enabled = enabled;
    setIndicator(false);
    update();
}

// --- geometry ---

calendar::RectF CalendaCtrl::getContentRect() const { return calendar::getContentRect(width(), height()); }
calendar::RectF CalendaCtrl::getItemRect() const { return calendar::getItemRect(width(), height()); }
calendar::RectF CalendaCtrl::getMonthRect() const { return calendar::getMonthRect(width(), height()); }
calendar::RectF CalendaCtrl::getBackButtonRect() const { return calendar::getBackButtonRect(width(), height()); }
calendar::RectF CalendaCtrl::getForwardButtonRect() const { return calendar::getForwardButtonRect(width(), height()); }

// --- drawing ---

void CalendaCtrl::paintEvent(QPaintEvent* e) {
    QFrame::paintEvent(e);  // the box's own frame first
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    drawBG(p);
    drawItem(p);
    // The cursor is drawn only while the control has keyboard focus.
    if (hasFocus()) drawCursor(p);
}

void CalendaCtrl::drawBG(QPainter& p) {
    const float H = float(height());
    QPainterPath content;
    // qtRect flips each rect against the height H, because the geometry has y upward.
    content.addRoundedRect(qtRect(getContentRect(), H), 5, 5);
    p.fillPath(content, QColor::fromRgbF(0.77f, 0.77f, 0.77f, 0.8f));
    QPainterPath strip;
    strip.addRoundedRect(qtRect(getMonthRect(), H), 10, 10);
    p.fillPath(strip, Qt::white);
    for (const auto& cell : m_items) cell->drawBG(p, m_enabled, H);
}

void CalendaCtrl::drawItem(QPainter& p) {
    const float H = float(height());
    if (m_selectedMonth != 0) {
        const calendar::PointF ym = extractYearAndMonth(m_selectedMonth);
        QFont font(QStringLiteral("Helvetica"));
        font.setPixelSize(12);
        p.setFont(font);
        p.setPen(Qt::black);
        // The month is read back through UTC, so March 2024 shows as 2024.03.
        const QString label = QString::asprintf("%04d.%02d", int(ym.x), int(ym.y));
        p.drawText(qtRect(calendar::monthLabelRect(getMonthRect()), H), Qt::AlignHCenter | Qt::AlignTop | Qt::TextDontClip,
                   label);
    }
    drawButton(p, true);
    drawButton(p, false);
    for (const auto& cell : m_items) cell->drawItem(p, m_enabled, H);
}

void CalendaCtrl::drawButton(QPainter& p, bool back) {
    const float H = float(height());
    const bool held = back ? m_backButtonDown : m_forwardButtonDown;
    // The disc turns blue only while the button is held and the control is enabled; otherwise it
    // stays grey.
    const QColor disc = held && m_enabled ? QColor::fromRgbF(0.2f, 0.2f, 1.0f, 0.8f) : QColor::fromRgbF(0.6f, 0.6f, 0.6f, 0.7f);
    const calendar::RectF r = back ? getBackButtonRect() : getForwardButtonRect();
    QPainterPath path;
    path.addRoundedRect(qtRect(r, H), 10, 10);  // radii clamp to half the side: a disc
    p.fillPath(path, disc);
    const calendar::Triangle t = calendar::buttonTriangle(r, back);
    QPainterPath arrow;
    const auto q = [H](calendar::PointF v) {
        const calendar::PointF f = calendar::toTopLeft(v, H);
        return QPointF(f.x, f.y);
    };
    arrow.moveTo(q(t.a));
    arrow.lineTo(q(t.b));
    arrow.lineTo(q(t.c));
    arrow.closeSubpath();
    p.fillPath(arrow, Qt::white);
}

// --- mouse ---

void CalendaCtrl::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return QFrame::mousePressEvent(e);
    const QPointF q = e->position();
    // Qt gives y downward from the top, but the grid works with y upward, so the point is flipped
    // against the height before any hit test.
    const calendar::PointF pt = calendar::fromTopLeft({float(q.x()), float(q.y())}, float(height()));
    if (calendar::isInRect(getContentRect(), pt)) {
        const calendar::RectF I = getItemRect();
        if (calendar::isInRect(I, pt)) {
            const calendar::GridIndex g = calendar::FindIndexByPoint(pt, I);
            // A press on a cell acts at once; a press on a button only marks it held, and the
            // month changes on release.
            if (g.row >= 0 && g.row <= 6 && g.column >= 0 && g.column <= 6) clickCell(item(g.row * 7 + g.column));
        } else if (calendar::isInRect(getBackButtonRect(), pt)) {
            m_backButtonDown = true;
        } else if (calendar::isInRect(getForwardButtonRect(), pt)) {
            m_forwardButtonDown = true;
        }
    }
    update();
    e->accept();
}

void CalendaCtrl::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return QFrame::mouseReleaseEvent(e);
    // The held button acts wherever the release happens, inside it or not; a release with neither
    // button held only repaints.
    if (m_backButtonDown) {
        onClickBack();
        m_backButtonDown = false;
    } else if (m_forwardButtonDown) {
        onClickForward();
        m_forwardButtonDown = false;
    }
    update();
    e->accept();
}

void CalendaCtrl::clickCell(CalendaItem* cell) {
    onClickItem(cell);
    requestTimeLine();
    // The cursor follows only a date cell that has a day. A weekday letter or an empty cell still
    // sends a timeline request for the selection as it stands.
    if (cell && !cell->IsDayItem() && cell->DayOfMonth() > 0) setCursorDay(cell->DayOfMonth());
}

void CalendaCtrl::onClickItem(CalendaItem* cell) {
    // A weekday cell, an empty cell or no cell leaves the selection as it was and disables going
    // back.
    if (!cell || cell->IsDayItem() || cell->DayOfMonth() <= 0) {
        if (Parent_) Parent_->setGoBackEnabled(false);
    } else {
        changeDay(cell);
        if (Parent_) {
            Parent_->resetSearchControls(true);
            // Going back is allowed only on a day that the last month reply highlighted.
            Parent_->setGoBackEnabled(cell->Highlight());
        }
    }
    // The selection after the click is remembered, so that onClickBack and onClickForward can
    // restore it when the user returns to that month.
    m_lastSelectYear = getSelectedYear();
    m_lastSelectMonth = getSelectedMonth();
    m_lastSelectDay = getSelectedDay();
}

void CalendaCtrl::onClickBack() {
    if (!m_enabled) return;
    const calendar::YearMonth ym = calendar::prevMonth({getSelectedYear(), getSelectedMonth()});
    setMonth(ym.year, ym.month);
    // setMonth cleared the selection, so returning to the month of the last click restores its
    // day. For example, pick 15 March, go to April, come back, and 15 is selected again.
    if (getSelectedYear() == m_lastSelectYear && getSelectedMonth() == m_lastSelectMonth && m_lastSelectDay >= 1)
        changeDay(FindItemByDay(m_lastSelectDay));
}

void CalendaCtrl::onClickForward() {
    if (!m_enabled) return;
    const calendar::YearMonth ym = calendar::nextMonth({getSelectedYear(), getSelectedMonth()});
    setMonth(ym.year, ym.month);
    if (getSelectedYear() == m_lastSelectYear && getSelectedMonth() == m_lastSelectMonth && m_lastSelectDay >= 1)
        changeDay(FindItemByDay(m_lastSelectDay));
}

// --- resets ---

void CalendaCtrl::resetItemInfos() {
    // Only the 42 date cells are cleared; the weekday letters keep their text.
    for (int i = 0; i < kDateCells; ++i) {
        m_items[size_t(i)]->setDayOfMonth(0);
        m_items[size_t(i)]->setText(QString());
    }
}

void CalendaCtrl::resetItemHighlights() {
    for (const auto& cell : m_items) cell->setHighlight(false);
}

void CalendaCtrl::resetItemSelects() {
    for (const auto& cell : m_items) cell->setSelected(false);
    m_currSelectItem = nullptr;
    m_prevSelectItem = nullptr;
}

void CalendaCtrl::resetItems() {
    resetItemInfos();
    resetItemHighlights();
    resetItemSelects();
}

// --- months and days ---

void CalendaCtrl::setMonth(int year, int month) {
    changeYearAndMonth(year, month);
    update();
}

void CalendaCtrl::changeYearAndMonth(int year, int month) {
    // The month travels as 32-bit seconds; a month outside them would show
    // and ask for a wrapped-around date.
    const std::optional<int32_t> value = calendar::monthValue(year, month);
    // An out-of-range month leaves the shown month, the cells and the selection unchanged.
    if (!value) {
        platform::log("calendar: month %04d-%02d out of range", year, month);
        return;
    }
    resetItems();
    m_selectedMonth = *value;
    m_selectedDay = 0;
    // f is the weekday of the 1st, and dayElement places day d from it. Each cell outside days
    // 1..n keeps day 0 and no text.
    const int f = getDaybyDate(year, month, 1);
    const int n = getDayCountOfMonth(year, month);
    for (int d = 1; d <= n; ++d) {
        CalendaItem* cell = m_items[size_t(calendar::dayElement(f, d))].get();
        cell->setDayOfMonth(d);
        cell->setText(QString::number(d));
    }
    // Each month change asks for that month's day mask. Without Parent_, or while disabled,
    // nothing is asked.
    requestLogDate();
}

void CalendaCtrl::changeDay(CalendaItem* cell) {
    // Choosing the selected cell again changes nothing; a null cell clears the selection and sets
    // the day to 0.
    if (cell == m_currSelectItem) return;
    m_prevSelectItem = m_currSelectItem;
    m_currSelectItem = cell;
    if (cell) cell->setSelected(true);
    if (m_prevSelectItem) m_prevSelectItem->setSelected(false);
    m_selectedDay = cell ? cell->DayOfMonth() : 0;
}

CalendaItem* CalendaCtrl::FindItemByDay(int day) const {
    // Returns the first cell with that day of the month, or null when the month has no such day,
    // such as 31 in April.
    for (const auto& cell : m_items)
        if (cell->DayOfMonth() == day) return cell.get();
    return nullptr;
}

int32_t CalendaCtrl::getSelectedDate() const { return calendar::selectedDate(m_selectedMonth, m_selectedDay); }

int CalendaCtrl::getSelectedYear() const { return int(extractYearAndMonth(m_selectedMonth).x); }

int CalendaCtrl::getSelectedMonth() const { return int(extractYearAndMonth(m_selectedMonth).y); }

// A negative day reads as 0, meaning no day is selected.
int CalendaCtrl::getSelectedDay() const { return m_selectedDay < 0 ? 0 : m_selectedDay; }

// --- requests ---

void CalendaCtrl::requestLogDate() {
    if (!Parent_ || !m_enabled) return;
    Parent_->resetSearchControls(false);
    platform::log(">>>>>> request Log Date : %ld", long(m_selectedMonth));
    // The request is only recorded here with the time; requestTimerProc sends it when the slot
    // says it is due.
    m_reqLogDate.record(m_selectedMonth, nowSeconds());
}

void CalendaCtrl::requestTimeLine() {
    if (!Parent_ || !m_enabled) return;
    Parent_->resetSearchControls(false);
    const int32_t day = getSelectedDate();
    platform::log(">>>>>> request TimeLine : %ld", long(day));
    m_reqTimeLine.record(day, nowSeconds());
}

void CalendaCtrl::requestTimerProc() {
    const int32_t now = nowSeconds();
    const calendar::RequestSlot::TickResult month = m_reqLogDate.tick(now);
    if (month.tick == calendar::RequestSlot::Tick::Due) {
        // Parent_ and m_enabled are checked again, because either may change between the record
        // and the tick.
        if (Parent_ && m_enabled) Parent_->logDate(month.value);
    } else if (month.tick == calendar::RequestSlot::Tick::Wait) {
        // A request still waiting turns the busy indicator on; onLogDate, onTimeLine and
        // setEnabled turn it off.
        setIndicator(true);
    }
    const calendar::RequestSlot::TickResult day = m_reqTimeLine.tick(now);
    if (day.tick == calendar::RequestSlot::Tick::Due) {
        if (Parent_ && m_enabled) Parent_->logTimeLine(day.value);
    } else if (day.tick == calendar::RequestSlot::Tick::Wait) {
        setIndicator(true);
    }
}

// --- replies ---

void CalendaCtrl::setDayMask(int32_t mask) {
    Bitmask days;
    days.setMask(mask);
    resetItemHighlights();
    // Bit i stands for day i+1. Mask 5 (bits 0 and 2) highlights the 1st and the 3rd; bits for
    // days the month lacks find no cell and are skipped.
    for (int i = 0; i <= 30; ++i) {
        if (!days.getBit(i)) continue;
        if (CalendaItem* cell = FindItemByDay(i + 1)) cell->setHighlight(true);
    }
}

void CalendaCtrl::onLogDate(int32_t dayMask) {
    // A new month mask clears the time range stored from the previous timeline reply.
    m_dlsBegin = 0;
    m_dlsEnd = 0;
    setDayMask(dayMask);
    // Going back follows whether the selected day is among the newly highlighted ones.
    if (Parent_ && m_currSelectItem) Parent_->setGoBackEnabled(m_currSelectItem->Highlight());
    update();
    setIndicator(false);
}

void CalendaCtrl::onTimeLine(int32_t dlsBegin, int32_t dlsEnd) {
    m_dlsBegin = dlsBegin;
    m_dlsEnd = dlsEnd;
    if (Parent_) Parent_->resetSearchControls(true);
    update();
    setIndicator(false);
}

// --- date arithmetic ---

int CalendaCtrl::extractComp(int64_t date, const char* pattern) {
    // The component is read in UTC with the C locale, so the text depends on neither the user's
    // locale nor their time zone.
    const QDateTime t = QDateTime::fromSecsSinceEpoch(date, Qt::UTC);
    const QString text = QLocale::c().toString(t, QString::fromLatin1(pattern));
    // The leading integer of the text, 0 when there is none.
    int i = 0;
    const bool negative = i < text.size() && text[i] == u'-';
    // A leading minus gives a negative value.
    if (negative) ++i;
    int64_t v = 0;
    // The leading digits are parsed, so "2024" gives 2024 and "03" gives 3. Digits stop being
    // taken once the value reaches INT32_MAX, and an overshoot is cut back to it.
    for (; i < text.size() && text[i].isDigit() && v < INT32_MAX; ++i) v = v * 10 + text[i].digitValue();
    if (v > INT32_MAX) v = INT32_MAX;
    return int(negative ? -v : v);
}

int CalendaCtrl::extractYear(int64_t date) { return extractComp(date, "yyyy"); }
int CalendaCtrl::extractMonth(int64_t date) { return extractComp(date, "MM"); }
int CalendaCtrl::extractDay(int64_t date) { return extractComp(date, "dd"); }

calendar::PointF CalendaCtrl::extractYearAndMonth(int64_t date) {
    return {float(extractYear(date)), float(extractMonth(date))};
}

int CalendaCtrl::getDayCountOfMonth(int year, int month) { return calendar::getDayCountOfMonth(year, month); }

int CalendaCtrl::getDaybyDate(int year, int month, int day) { return calendar::getDaybyDate(year, month, day); }
