#pragma once
// What the calendar and the day picker send to the search view object that owns
// them. SearchDialog implements it; a nil owner is a null pointer.
#include <cstdint>

class CalendaParent {
public:
    virtual void logDate(int32_t month) = 0;        // month value: seconds of its first day, 00:00 UTC
    virtual void logTimeLine(int32_t day) = 0;      // day value: seconds of that day, 00:00 UTC
    virtual void resetSearchControls(bool fromSelectedDay) = 0;
    virtual void setGoBackEnabled(bool enabled) = 0;

protected:
    ~CalendaParent() = default;
};
