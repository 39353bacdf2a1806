#pragma once
// The search window's month calendar: a box with a 7 x 7 grid of cells (a
// weekday header row over six rows of dates) under a strip with the month
// label between a back and a forward button. Days that hold recordings are
// highlighted; a click selects a day, the buttons page the months. Month and
// day requests to the owner are debounced by a 0.5 s timer: each kind goes
// out on the first tick in a later whole second than its last recording, and
// only the last value asked for goes out.
//
// The keyboard: the arrow keys (Home, End) move a cursor over the days of
// the shown month, Enter or Space picks its day and Page Up or Page Down
// page the months, each as a click there does. On the accessibility bus the
// calendar shows its month, the two buttons and every day by its date
// (playback/calendar_access.cpp).
//
// Threads: every operation runs on the main thread and takes no lock. Other
// threads hand their calls (the session's setEnabled/setParent/requestLogDate,
// the receive thread's onLogDate/onTimeLine) to the main thread in order.
//
// Dates are UTC: a month is the seconds from 1970-01-01 00:00 UTC to its first
// day at 00:00 UTC, a day the seconds to that day at 00:00 UTC (protocol/
// calendar_dates.h). The geometry is bottom-left based (protocol/
// calendar_geometry.h) and turns into Qt's coordinates in one place.
#include "live/Bitmask.h"
#include "playback/CalendaItem.h"
#include "protocol/calendar_geometry.h"
#include "protocol/calendar_request.h"

#include <QFrame>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class CalendaParent;
class QProgressBar;
class QTimer;

class CalendaCtrl : public QFrame {
    Q_OBJECT

public:
    explicit CalendaCtrl(QWidget* parent = nullptr);
    ~CalendaCtrl() override;

    // --- the owner's calls ---
    // The calendar's own enabled flag. It hides QWidget's on purpose: the
    // widget itself stays enabled, because clicks into the grid count whether
    // or not the calendar is enabled. A pending request stays pending.
    void setEnabled(bool enabled);
    bool isEnabled() const { return m_enabled; }
    // The owner that gets the requests and the control updates; not owned,
    // nullptr = none. (Hides QWidget::setParent(QWidget*): the calendar is
    // placed by its form, never re-parented through this type.)
    void setParent(CalendaParent* parent) { Parent_ = parent; }
    CalendaParent* Parent() const { return Parent_; }
    // Outlet: the search window's busy indicator, set by the owner's form
    // set-up; busy while a request waits. nullptr = none.
    QProgressBar* m_logDatePI = nullptr;

    // Records a month request for the shown month (enabled and with an owner only).
    void requestLogDate();
    // Shows (year, month) with no selection and records a month request; no
    // redraw (the caller asks for one). A month without a 32-bit month value
    // (before 1902, after 2037) or outside 1-12 changes nothing.
    void changeYearAndMonth(int year, int month);
    // Selects a cell (nullptr: none); no redraw.
    void changeDay(CalendaItem* item);
    // The first cell showing day d of the shown month, or nullptr.
    CalendaItem* FindItemByDay(int day) const;
    // Day value of the selected day, 0 when none.
    int32_t getSelectedDate() const;
    // The selected day's daylight-saving span from the last day reply, 0 and 0 when none.
    int32_t getDlsBegin() const { return m_dlsBegin; }
    int32_t getDlsEnd() const { return m_dlsEnd; }
    int getSelectedYear() const;
    int getSelectedMonth() const;  // 1-12
    int getSelectedDay() const;    // 0 = none

    // Date arithmetic on seconds since 1970, in UTC whatever the machine's zone.
    static int extractComp(int64_t date, const char* pattern);  // "yyyy", "MM", "dd", ...
    static int extractYear(int64_t date);
    static int extractMonth(int64_t date);
    static int extractDay(int64_t date);
    static calendar::PointF extractYearAndMonth(int64_t date);  // x = year, y = month
    static int getDayCountOfMonth(int year, int month);
    static int getDaybyDate(int year, int month, int day);  // 0 = Sunday

    // Replies of the recorder (on the main thread, in arrival order).
    void onLogDate(int32_t dayMask);                   // bit i: day i + 1 holds recordings
    void onTimeLine(int32_t dlsBegin, int32_t dlsEnd);  // the selected day's log information

    // --- inside the control (public for tests) ---
    void setMonth(int year, int month);  // changeYearAndMonth, then a redraw
    void requestTimeLine();
    void requestTimerProc();  // the 0.5 s tick
    void setDayMask(int32_t mask);
    void onClickItem(CalendaItem* item);
    // What a click on a cell of the grid does: onClickItem, then requestTimeLine.
    void clickCell(CalendaItem* item);
    // The day the keyboard is on (1 to the month's last day), 0 when none yet.
    int cursorDay() const;
    void setCursorDay(int day);
    void onClickBack();
    void onClickForward();
    void resetItems();
    void resetItemInfos();
    void resetItemHighlights();
    void resetItemSelects();

    // Rectangles for the current bounds (bottom-left based).
    calendar::RectF getContentRect() const;
    calendar::RectF getItemRect() const;
    calendar::RectF getMonthRect() const;
    calendar::RectF getBackButtonRect() const;
    calendar::RectF getForwardButtonRect() const;

    // Element 0-48 (row from the bottom x 7 + column), or nullptr.
    CalendaItem* item(int element) const;
    int32_t selectedMonth() const { return m_selectedMonth; }
    CalendaItem* currSelectItem() const { return m_currSelectItem; }
    bool backButtonDown() const { return m_backButtonDown; }
    bool forwardButtonDown() const { return m_forwardButtonDown; }
    int32_t pendingLogDate() const { return m_reqLogDate.value(); }
    int32_t pendingTimeLine() const { return m_reqTimeLine.value(); }

    // The clock of the request stamps, microseconds since 1970 (tests inject one).
    using Clock = std::function<int64_t()>;
    void setClock(Clock clock);

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;

private:
    void drawBG(QPainter& p);
    void drawItem(QPainter& p);
    void drawButton(QPainter& p, bool back);
    void drawCursor(QPainter& p);
    // The calendar's interface on the accessibility bus, once per program.
    static void installAccessibility();
    void layoutItems();
    int32_t nowSeconds() const;
    void setIndicator(bool busy);

    int32_t m_selectedMonth = 0;
    int m_selectedDay = 0;
    bool m_enabled = false;
    calendar::RequestSlot m_reqLogDate;   // pending month request and its stamp
    calendar::RequestSlot m_reqTimeLine;  // pending day request and its stamp
    bool m_backButtonDown = false;
    bool m_forwardButtonDown = false;
    QTimer* m_timer = nullptr;
    std::vector<std::unique_ptr<CalendaItem>> m_items;  // 49 cells
    CalendaItem* m_currSelectItem = nullptr;
    CalendaItem* m_prevSelectItem = nullptr;
    int m_lastSelectYear = 0;
    int m_lastSelectMonth = 0;
    int m_lastSelectDay = 0;
    CalendaParent* Parent_ = nullptr;
    int32_t m_dlsBegin = 0;
    int32_t m_dlsEnd = 0;
    Clock m_clock;
    int m_cursorDay = 0;
};
