/*
 * Keeps the to-do and warning lists in step with the properties of a mail, and recounts the
 * counters of the work lists. A mail is handled as a pair: the work record is what the lists hold,
 * the data record carries its state. Both setters take the work record out of its old list first
 * and insert it again only while the mail is open. Nothing is committed here.
 */
#include "maillogic/MailWorkLists.h"

#include <vector>

#include "core/HException.h"
#include "core/HValue.h"
#include "mailstore/MailDatabases.h"
#include "objdb/HIterator.h"
#include "objdb/HMap.h"
#include "objdb/HObject.h"
#include "objdb/HTarget.h"
#include "system/SystemAccess.h"

namespace {

HValue StampKey(int32_t seconds)
{
    HValue key;
    key.SetTimeStamp(seconds);
    return key;
}

void Unlink(HObject* work, const char* name)
{
    if (HTarget* target = ToTarget(work))
        target->UnlinkRelation(name);
}

// Not sent, not finished (-2) or sent (-3), not in the trash.
bool IsOpenMail(HObject* work, HObject* record)
{
    // The type is read from the work record, but status and deletion time from the data record, so
    // both must belong to the same mail.
    const int32_t status = record->GetProperty("Status").GetInt();
    return work->GetProperty("Type").GetText().CompareNoCase("Sent") != 0 && status != -2 && status != -3 &&
           record->GetProperty("DeleteTime").IsEmpty();
}

// A missing owner, relation or map is passed over, so callers need not check which lists exist.
void RecountRelation(HObject* owner, const char* name)
{
    HTarget* target = owner != nullptr ? ToTarget(owner) : nullptr;
    HMap* map = target != nullptr ? ToMap(target->GetRelation(name, 4)) : nullptr;
    if (map != nullptr)
        map->Recount();
}

// Every object of a keyed map, in key order.
std::vector<HObject*> MapMembers(HObject* object)
{
    std::vector<HObject*> members;
    HMap* map = object != nullptr ? ToMap(object) : nullptr;
    if (map == nullptr)
        return members;
    object->SetProperty("CanIterate", HValue().SetInt(1));
    HIterator* it = map->GetIterator();
    while (it != nullptr && it->HasNext()) {
        if (HObject* member = it->GetNext())
            members.push_back(member);
    }
    return members;
}

}  // namespace

void SetMailConfirmer(uint32_t aid, HObject* work, HObject* record, uint32_t uid)
{
    // Done before anything else, so that a mail given to another user does not stay in the former
    // user's list; with uid 0 this is what withdraws it.
    Unlink(work, "ToDo");
    if (IsOpenMail(work, record)) {
        if (uid == 0) {
            record->RemoveProperty("NextUID");
            return;
        }
        HObject* user = GetWorkUser(aid, uid, true);
        // Holds the MID of the mail assigned last, not a number of mails.
        user->SetPropertyInt("UnreadToDos", record->GetProperty("MID").GetInt());
        HObject* todo = GetRelationObject(user, "ToDo", 4, "ToDo", "LRTimeStampRelation");
        // The key is the mail's own time stamp, not the time of the assignment.
        ToMap(todo)->Insert(StampKey(work->GetProperty("TimeStamp").GetTimeStampRef()), work);
    }
    // Reached only for a mail that is not open: the confirmer is still noted, but no to-do list
    // receives it.
    if (uid != 0)
        record->SetPropertyInt("NextUID", static_cast<int32_t>(uid));
    else
        record->RemoveProperty("NextUID");
}

void SetMailWarningTime(uint32_t aid, HObject* work, HObject* record, const HDate& date, const HTime& time)
{
    // A negative hour means that no time was given. Both checks run before the unlink, so an
    // invalid date or time leaves the mail as it was; a bad time is refused even without a date.
    const bool hasDate = date.IsSet();
    if (hasDate && !date.IsValid())
        throw HServerException(10401, __FILE__, __LINE__);
    const bool hasTime = time.hour >= 0;
    if (hasTime && !time.IsValid())
        throw HServerException(10404, __FILE__, __LINE__);
    Unlink(work, "Warning");
    if (!hasDate) {
        work->RemoveProperty("WarningTime");
        record->RemoveProperty("WarningTime");
        return;
    }
    // A date without a time warns from midnight, 00:00:00 of that day.
    HDateTime when(date, hasTime ? time : HTime(0, 0, 0, 0));
    int32_t seconds = 0;
    if (!TimeStampFromDateTime(seconds, when))
        throw HServerException(10401, __FILE__, __LINE__);
    work->SetPropertyTimeStamp("WarningTime", seconds);
    record->SetPropertyTimeStamp("WarningTime", seconds);
    // A mail that is not open keeps its warning time in both records but does not enter the
    // warning list.
    if (IsOpenMail(work, record))
        ToMap(GetWarningRelation(aid, true))->Insert(StampKey(seconds), work);
}

void RecountWorkCounters(uint32_t aid)
{
    HObject* top = GetWorkIndexTop(aid, true);
    for (const char* name : {"Warning", "Inbox", "Garbages", "Waiting"})
        RecountRelation(top, name);
    // Each user has two lists of his own, counted apart from the lists of the top object above.
    for (HObject* user : MapMembers(GetWorkUsers(aid, true))) {
        RecountRelation(user, "Inbox");
        RecountRelation(user, "ToDo");
    }
    HObject* root = GetWorkFolderRoot(aid, true);
    RecountRelation(root, "Inbox");
    for (HObject* folder : MapMembers(root->GetObject("FolderSet")))
        RecountRelation(folder, "Inbox");
}
