// The calendar without a mouse: its keyboard cursor, and what the
// accessibility bus shows of it (the shown month, the two month buttons and
// every day of the month by its date, each with a press action that does
// what a click there does).
// Fields owned here: m_cursorDay.
#include "playback/CalendaCtrl.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include <array>

namespace {

// Children of the calendar on the bus, in this order: the back and forward
// buttons, then day 1 to the last day of the shown month.
constexpr int kBack = 0;
constexpr int kForward = 1;
constexpr int kFirstDay = 2;
// Thirty-one is the longest month, so 33 slots cover both month buttons and every possible day;
// m_ids is sized by this, so any child index below childCount() fits.
constexpr int kMaxChildren = kFirstDay + 31;

// Days in the month the calendar shows: a 30-day month gives childCount() 32, February of a leap
// year gives 31.
int dayCount(const CalendaCtrl& c) { return CalendaCtrl::getDayCountOfMonth(c.getSelectedYear(), c.getSelectedMonth()); }

// Converts the calendar's own rectangle with the widget height, then maps its top-left corner to
// global coordinates, because the bus reports screen rectangles and childAt is asked in screen
// coordinates.
QRect onScreen(const CalendaCtrl& c, calendar::RectF r) {
    const QRect local = qtRect(r, float(c.height())).toAlignedRect();
    return QRect(c.mapToGlobal(local.topLeft()), local.size());
}

// One month button or one day: no widget of its own, read from the calendar
// each time it is asked.
class CalendarPart : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    // m_cal is a QPointer, so once the calendar is destroyed it reads null and isValid() turns
    // false instead of leaving a dangling pointer.
    CalendarPart(CalendaCtrl* cal, int index) : m_cal(cal), m_index(index) {}

    // A part for a late day loses validity when the calendar pages to a shorter month: index 32
    // (day 31) is valid in January and invalid in February, and becomes valid again on paging
    // back.
    bool isValid() const override { return m_cal && m_index < kFirstDay + dayCount(*m_cal); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return m_cal ? m_cal->window()->windowHandle() : nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(m_cal.data()); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    void setText(QAccessible::Text, const QString&) override {}

    QString text(QAccessible::Text t) const override {
        if (!isValid()) return {};
        if (t == QAccessible::Name) {
            if (m_index == kBack) return QStringLiteral("Previous Month");
            if (m_index == kForward) return QStringLiteral("Next Month");
            // A day is named by its full date, the year four digits and the month and day two
            // digits each, zero-padded.
            return QString::asprintf("%04d-%02d-%02d", m_cal->getSelectedYear(), m_cal->getSelectedMonth(), day());
        }
        if (t == QAccessible::Description && isDay()) {
            const CalendaItem* cell = m_cal->FindItemByDay(day());
            // Only a day whose cell is highlighted gets a description; every other day and both
            // buttons get an empty one.
            return cell && cell->Highlight() ? QStringLiteral("holds recordings") : QString();
        }
        return {};
    }
    QRect rect() const override {
        if (!isValid()) return {};
        if (m_index == kBack) return onScreen(*m_cal, m_cal->getBackButtonRect());
        if (m_index == kForward) return onScreen(*m_cal, m_cal->getForwardButtonRect());
        const CalendaItem* cell = m_cal->FindItemByDay(day());
        // A day with no cell found gets an empty rectangle rather than a stale one.
        return cell ? onScreen(*m_cal, cell->ItemRect()) : QRect();
    }
    QAccessible::Role role() const override { return isDay() ? QAccessible::ListItem : QAccessible::Button; }
    QAccessible::State state() const override {
        QAccessible::State s;
        if (!isValid()) {
            s.invalid = true;
            return s;
        }
        s.invisible = !m_cal->isVisible();
        if (isDay()) {
            // Days are picked whether or not the calendar is enabled, as clicks are.
            const CalendaItem* cell = m_cal->FindItemByDay(day());
            s.selectable = true;
            s.selected = cell && cell->Selected();
            s.focusable = true;
            // A day counts as focused only while the calendar itself has keyboard focus and its
            // cursor sits on that day.
            s.focused = m_cal->hasFocus() && m_cal->cursorDay() == day();
        } else {
            // Paging does nothing while the calendar is disabled.
            s.disabled = !m_cal->isEnabled();
        }
        return s;
    }
    void* interface_cast(QAccessible::InterfaceType t) override {
        // Only the action interface is offered, so the bus can press a part but finds no other
        // interfaces on it.
        return t == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }

    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override {
        // Any action name other than the press action is ignored, as is every call on an invalid
        // part.
        if (!isValid() || name != pressAction()) return;
        if (m_index == kBack)
            m_cal->onClickBack();
        else if (m_index == kForward)
            m_cal->onClickForward();
        else
            m_cal->clickCell(m_cal->FindItemByDay(day()));
        // The calendar is repainted after the press, as keyPressEvent does after the same calls.
        m_cal->update();
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    bool isDay() const { return m_index >= kFirstDay; }
    // Maps a child index to its day: index 2 is day 1 and index 32 is day 31.
    int day() const { return m_index - kFirstDay + 1; }

    QPointer<CalendaCtrl> m_cal;
    int m_index;
};

class CalendarAccessible : public QAccessibleWidget {
public:
    explicit CalendarAccessible(CalendaCtrl* cal) : QAccessibleWidget(cal, QAccessible::List) {}
    ~CalendarAccessible() override {
        // Only slots that child() registered hold a nonzero id, so those are the only interfaces
        // deleted.
        for (QAccessible::Id id : m_ids)
            if (id) QAccessible::deleteAccessibleInterface(id);
    }

    int childCount() const override { return kFirstDay + dayCount(*cal()); }
    QAccessibleInterface* child(int index) const override {
        if (index < 0 || index >= childCount()) return nullptr;
        // Each index is registered once and then reused, so the bus gets the same interface for an
        // index across month changes; the part reads the calendar live, so it then describes the
        // new month's day.
        QAccessible::Id& id = m_ids[size_t(index)];
        if (!id) id = QAccessible::registerAccessibleInterface(new CalendarPart(cal(), index));
        return QAccessible::accessibleInterface(id);
    }
    int indexOfChild(const QAccessibleInterface* part) const override {
        // Only registered slots are compared: a part that was never handed out cannot be one of
        // these.
        for (int i = 0; i < childCount(); ++i)
            if (m_ids[size_t(i)] && QAccessible::accessibleInterface(m_ids[size_t(i)]) == part) return i;
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        for (int i = 0; i < childCount(); ++i)
            if (QAccessibleInterface* part = child(i); part->rect().contains(x, y)) return part;
        return nullptr;
    }
    QAccessibleInterface* focusChild() const override {
        const int day = cal()->cursorDay();
        // With the cursor on day 5, the focused child is index 6; with no cursor day, or no focus,
        // there is none.
        return cal()->hasFocus() && day > 0 ? child(kFirstDay + day - 1) : nullptr;
    }
    // The month shown, as the strip shows it.
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value)
            return QString::asprintf("%04d.%02d", cal()->getSelectedYear(), cal()->getSelectedMonth());
        return QAccessibleWidget::text(t);
    }

private:
    CalendaCtrl* cal() const { return static_cast<CalendaCtrl*>(widget()); }

    // Mutable because the const child() fills slots on first request.
    mutable std::array<QAccessible::Id, kMaxChildren> m_ids{};
};

QAccessibleInterface* calendarFactory(const QString& className, QObject* object) {
    // Any other class gets nullptr, so Qt keeps its own interface for it.
    if (className == QLatin1String("CalendaCtrl") && object && object->isWidgetType())
        return new CalendarAccessible(static_cast<CalendaCtrl*>(object));
    return nullptr;
}

// The bus hears that the keyboard is on another day.
void tellFocus(CalendaCtrl* cal, int day) {
    // Nothing is sent while no accessibility client is active, while the calendar lacks focus, or
    // while there is no cursor day.
    if (!QAccessible::isActive() || !cal->hasFocus() || day <= 0) return;
    QAccessibleEvent e(cal, QAccessible::Focus);
    e.setChild(kFirstDay + day - 1);
    QAccessible::updateAccessibility(&e);
}

}  // namespace

void CalendaCtrl::installAccessibility() {
    // The static local runs the lambda only once, so the factory is installed a single time
    // however many calendars call this.
    static const bool installed = [] {
        QAccessible::installFactory(calendarFactory);
        return true;
    }();
    (void)installed;
}

int CalendaCtrl::cursorDay() const {
    const int n = getDayCountOfMonth(getSelectedYear(), getSelectedMonth());
    // The stored day is clamped to the shown month: a stored 31 reads as 30 in a 30-day month, and
    // zero or less means no cursor.
    if (m_cursorDay <= 0) return 0;
    return m_cursorDay < n ? m_cursorDay : n;
}

void CalendaCtrl::setCursorDay(int day) {
    const int n = getDayCountOfMonth(getSelectedYear(), getSelectedMonth());
    // Clamped to 1 through the month's last day; an unchanged day causes no repaint and no focus
    // event.
    const int to = day < 1 ? 1 : (day > n ? n : day);
    if (to == m_cursorDay) return;
    m_cursorDay = to;
    update();
    tellFocus(this, to);
}

void CalendaCtrl::keyPressEvent(QKeyEvent* e) {
    const int day = cursorDay();
    switch (e->key()) {
    // With no cursor day, Left gives -1 and Right gives 1, and both land on day 1 after clamping.
    case Qt::Key_Left: setCursorDay(day - 1); break;
    case Qt::Key_Right: setCursorDay(day + 1); break;
    // A step of a week that would leave the month keeps the cursor in place: Up from day 3 stays
    // on 3, and Down from day 28 of a 30-day month stays on 28.
    case Qt::Key_Up: setCursorDay(day - 7 >= 1 ? day - 7 : day); break;
    case Qt::Key_Down: setCursorDay(day + 7 <= dayCount(*this) ? day + 7 : day); break;
    case Qt::Key_Home: setCursorDay(1); break;
    case Qt::Key_End: setCursorDay(dayCount(*this)); break;
    // Page Up and Page Down page the month exactly as the two month buttons do.
    case Qt::Key_PageUp: onClickBack(); update(); break;
    case Qt::Key_PageDown: onClickForward(); update(); break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        // Enter, Return and Space pick the cursor day as a click on its cell would, but only when
        // there is a cursor day.
        if (day > 0) clickCell(FindItemByDay(day));
        update();
        break;
    // Unhandled keys go to QFrame and return early, so they are not accepted here.
    default: QFrame::keyPressEvent(e); return;
    }
    e->accept();
}

void CalendaCtrl::focusInEvent(QFocusEvent* e) {
    QFrame::focusInEvent(e);
    // The keyboard starts on the selected day, else where it was, else on
    // today when today is in the month shown, else on the 1st.
    if (getSelectedDay() > 0) {
        // The selected day takes priority over any earlier cursor position; the cursor is kept
        // only when no day is selected.
        m_cursorDay = getSelectedDay();
    } else if (cursorDay() == 0) {
        const int32_t now = nowSeconds();
        // Today is used only when its year and month both match the month shown.
        const bool thisMonth = extractYear(now) == getSelectedYear() && extractMonth(now) == getSelectedMonth();
        m_cursorDay = thisMonth ? extractDay(now) : 1;
    }
    update();
    tellFocus(this, cursorDay());
}

void CalendaCtrl::focusOutEvent(QFocusEvent* e) {
    QFrame::focusOutEvent(e);
    update();
}

void CalendaCtrl::drawCursor(QPainter& p) {
    const CalendaItem* cell = FindItemByDay(cursorDay());
    if (!cell) return;
    QPainterPath ring;
    ring.addRoundedRect(qtRect(cell->ItemRect(), float(height())).adjusted(1, 1, -1, -1), 5, 5);
    p.strokePath(ring, QPen(palette().color(QPalette::Highlight), 1.5));
}
