/*
 * Records a finished archive task twice: in the "Archive" object, whose fields are overwritten by
 * each run, and in a new entry of the log list. Outdated and surplus entries leave the front of
 * the list first; then the shared fields go to both objects and the run's details to the entry
 * alone.
 */
#include "batch/ArchiveOutcomes.h"

#include <deque>
#include <fstream>
#include <string>

#include "app/LRDataAccess.h"
#include "batch/PropertyNames.h"
#include "core/ErrorCodes.h"
#include "core/HValue.h"
#include "objdb/HCollection.h"
#include "objdb/HObject.h"
#include "system/SystemAccess.h"

namespace {

// The last lines of the file from byte start on, joined by LF; empty when
// it does not open.
HString LastLines(const char* path, int64_t start, size_t count)
{
    std::deque<std::string> lines;
    std::ifstream in(path != nullptr ? path : "", std::ios::binary);
    in.seekg(start);
    std::string line;
    while (std::getline(in, line)) {
        // Binary mode makes start a plain byte offset, but leaves the CR of CRLF endings to strip
        // here.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
        // Dropping the front at once keeps at most count lines in memory, however long the log is.
        if (lines.size() > count)
            lines.pop_front();
    }
    std::string joined;
    for (const std::string& l : lines) {
        if (!joined.empty())
            joined += '\n';
        joined += l;
    }
    return HString(joined.c_str(), int(joined.size()));
}

}  // namespace

void RecordArchiveOutcome(HObject* task, bool archived, int32_t errorCode, const HString& errorText,
                          const char* logPath, int64_t logStart, int32_t now)
{
    HObject* last = GetChildObject(GetTaskRoot(), "Archive", 0, "Object");
    HObject* list = GetArchiveLogList();
    HCollection* entries = ToCollection(list);
    // Old entries go first, so that the new one always finds room.
    while (entries->GetCount() > 0) {
        HObject* head = entries->GetHead();
        const HValue& end = head->GetProperty(BatchProp::ETime);
        // An entry without a time stamp counts as time 0, so it goes as expired.
        const int32_t at = end.GetType() == HValue::kTimeStamp ? end.GetTimeStampRef() : 0;
        // Both conditions must hold to stop: with 50 recent entries the oldest still goes, and the
        // new one makes 50 again. The age limit is 30 * 86400 = 2592000 seconds, inclusive.
        if (entries->GetCount() < kArchiveLogEntries && now - at <= kArchiveLogDays * 86400)
            break;
        entries->RemoveHead();
    }
    HObject* entry = CreateStoredObject("Object", list);
    entries->Add(ToPersist(entry));
    for (HObject* target : {last, entry}) {
        for (const char* name : {"WID", "Date", "Start", "Limit"})
            target->SetProperty(name, task->GetProperty(name));
        target->SetPropertyString(BatchProp::Error, errorText);
        target->SetPropertyInt(BatchProp::ErrorCode, errorCode);
    }
    HValue value;
    entry->SetProperty(BatchProp::ETime, value.SetTimeStamp(now));
    entry->SetPropertyCString(BatchProp::Result, archived ? "End" : "Error");
    entry->SetPropertyString(BatchProp::Lines, LastLines(logPath, logStart, kArchiveLogLines));
    if (!archived)
        entry->SetPropertyCString(BatchProp::Reason, GetErrorSentence(errorCode));
}
