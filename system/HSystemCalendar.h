// The calendar objects "Week", "Month" and "Year" that templates loop over
// to draw calendars. A template sets a few properties, then iterates the
// object and gets one date value per step. The system object owns one of
// each for the whole request; settings stay between loops, and every loop
// starts afresh with GetIterator.
//
// The start date, when the template set none, is the request argument
// "Date" when it holds a date, else the owner's current date; the chosen
// date then stays set.
#pragma once

#include "core/HDateTime.h"
#include "core/HValue.h"
#include "objdb/HObject.h"
#include "objdb/HVector.h"

// What a calendar object asks of its owner (the system object).
class HCalendarOwner {
public:
    virtual ~HCalendarOwner() = default;
    // The request's local date: the start date when no other is given.
    virtual HDate GetCalendarToday() = 0;
};

// What the three objects share: the owner, the start date, the cursor and
// the step counter.
class HSystemCalendar : public HObject, public HVector, public HVectorIterator {
public:
    // A null owner falls back on the script host's request date.
    explicit HSystemCalendar(HCalendarOwner* owner);
    ~HSystemCalendar() override;

    // Kind 3 gives the vector part; every other kind null.
    void* GetInterface(int kind) override;
    int IsEmpty() override { return 0; }

    const HDate& GetStartDate() const { return m_date; }
    const HDate& GetCursor() const { return m_cursor; }

protected:
    // Chooses the start date when none is valid, then cursor = date and
    // counter = 0.
    void Restart();
    // True for the property name, ASCII case ignored.
    static bool IsName(const char* name, const char* expected);

    HCalendarOwner* m_owner;
    HDate m_cursor;
    HDate m_date;
    int m_counter = 0;
};

// Seven days from the start date, whatever its weekday.
class HSystemWeek : public HSystemCalendar {
public:
    explicit HSystemWeek(HCalendarOwner* owner = nullptr) : HSystemCalendar(owner) {}

    // "Date": the start date.
    int SetProperty(const char* name, const HValue& value) override;

    int GetCount() override { return 7; }
    // The weekday names "日" .. "土" for 0-6 (in the process-wide shared
    // result value); the shared empty value for any other index.
    const HValue& GetAt(int index) override;
    HVectorIterator* GetIterator() override;

    int HasNext() override;
    const HValue& GetNext() override;

private:
    HValue m_result;
};

// The first day of each week row of the start date's month: four rows,
// then a fifth and a sixth while they start inside the month.
class HSystemMonth : public HSystemCalendar {
public:
    explicit HSystemMonth(HCalendarOwner* owner = nullptr) : HSystemCalendar(owner) {}

    // "Date": the start date; "Day": the first weekday of a row (0 Sunday
    // .. 6 Saturday).
    int SetProperty(const char* name, const HValue& value) override;

    HVectorIterator* GetIterator() override;
    int HasNext() override;
    const HValue& GetNext() override;

    int GetFirstWeekday() const { return m_firstWeekday; }

private:
    int m_firstWeekday = 0;
    HValue m_result;
};

// A run of months (the first of each, or every day of them), or the dates
// from the start date up to an end date.
class HSystemYear : public HSystemCalendar {
public:
    // Months a run holds at most.
    static constexpr int kMaxMonths = 100;

    explicit HSystemYear(HCalendarOwner* owner = nullptr) : HSystemCalendar(owner) {}

    // "Date" / "SetDate": the start date; "EndDate": the end date (end-date
    // mode); "Months": the run's length (capped at 100); "Step": "Day"
    // steps by day, anything else by month; "Top": an integer other than 0
    // starts the run at January.
    int SetProperty(const char* name, const HValue& value) override;

    int GetCount() override { return m_months; }
    HVectorIterator* GetIterator() override;
    int HasNext() override;
    // The step's date lives in the process-wide shared result value, valid
    // until the next such call.
    const HValue& GetNext() override;

private:
    HDate m_endDate;
    int m_months = 12;  // -1: end-date mode
    bool m_stepByDay = false;
    bool m_top = false;
};
