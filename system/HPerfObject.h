#pragma once
// The "Perf" script object: a stopwatch for timing parts of a page. One
// object lives for the process; a page that never calls "Start" measures
// from zero samples.

#include "core/HValue.h"
#include "core/ToolFunctions.h"
#include "objdb/HObject.h"

class HPerfObject : public HObject {
public:
    // "Start": every sample = now; the empty value.
    // "Update": previous = last, last = now; seconds from previous to last.
    // "Elapse": seconds from start to last (up to the latest "Update").
    // Names without regard to case; any other name: the empty value.
    const HValue& CallMethod(const char* name, HArgs& arguments) override;

    const HPerfCounter& GetStart() const { return m_start; }
    const HPerfCounter& GetLast() const { return m_last; }
    const HPerfCounter& GetPrevious() const { return m_previous; }

private:
    HPerfCounter m_start;
    HPerfCounter m_last;
    HPerfCounter m_previous;
    HValue m_result;
};

// The process-wide object; never deleted.
HPerfObject& GetPerfObject();
