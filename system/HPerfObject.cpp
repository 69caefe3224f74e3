/*
 * Keeps three counter samples and turns their differences into seconds. Both timing calls return a
 * reference to the one shared result, so the next such call overwrites what an earlier one
 * returned.
 */
#include "system/HPerfObject.h"

#include "core/HString.h"

const HValue& HPerfObject::CallMethod(const char* name, HArgs& arguments)
{
    (void)arguments;
    if (name == nullptr)
        return HValue::GetEmptyValue();
    HString key(name);
    if (key.CompareNoCase("Start") == 0) {
        m_start.Query();
        m_last = m_start;
        m_previous = m_start;
        return HValue::GetEmptyValue();
    }
    if (key.CompareNoCase("Update") == 0) {
        m_previous = m_last;
        m_last.Query();
        m_result.SetDouble(m_last.SecondsSince(m_previous));
        return m_result;
    }
    if (key.CompareNoCase("Elapse") == 0) {
        // Takes no new sample: Start at 0 s and Update at 2 s still give 2 when asked at 5 s.
        m_result.SetDouble(m_last.SecondsSince(m_start));
        return m_result;
    }
    return HValue::GetEmptyValue();
}

HPerfObject& GetPerfObject()
{
    // Never destroyed: templates may reach it until the process ends.
    static HPerfObject* object = new HPerfObject();
    return *object;
}
