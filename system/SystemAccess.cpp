/*
 * Finds or creates objects below a given object and parses short texts. The object functions check
 * each step and turn a missing, unsuitable or refused object into an exception through Fail, so
 * callers can use the result without a null test; FindChildByName is the exception and answers
 * null. Creation goes through CreateStoredObject, which places the new object in the database of a
 * neighbour, after which the caller's function attaches or links it. The parsers report bad input
 * by returning false, and the combined one splits its text and uses the other two.
 */
#include "core/ErrorCodes.h"
#include "system/SystemAccess.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "core/HValue.h"
#include "objdb/HCollection.h"
#include "objdb/HDatabase.h"
#include "objdb/HIterator.h"
#include "objdb/HObject.h"
#include "objdb/HPersist.h"
#include "objdb/HTarget.h"

namespace {

// The caller passes its own __LINE__, so the exception names the check that failed and not this
// helper.
[[noreturn]] void Fail(int code, int line)
{
    throw HServerException(code, __FILE__, line);
}

bool Answers(HObject* object, int kind)
{
    return kind == 0 || object->GetInterface(kind) != nullptr;
}

// atol of the bytes [begin, end), saturated far outside every field's range
// so that an overlong number can never wrap into a valid one.
long ParseNumber(const char* begin, const char* end)
{
    HString part(begin, static_cast<int>(end - begin));
    // atol skips leading white space and stops at the first character that is not a digit, so "7x"
    // reads as 7 and an empty part as 0. The range checks of the callers then refuse a 0 for month
    // or day but accept it for minutes.
    const long value = std::atol(part.GetText());
    if (value > INT_MAX / 2)
        return INT_MAX / 2;
    if (value < INT_MIN / 2)
        return INT_MIN / 2;
    return value;
}

bool InRange(long value, long low, long high) { return value >= low && value <= high; }

}  // namespace

HObject* GetChildObject(HObject* parent, const char* name, int kind, const char* className)
{
    if (parent == nullptr)
        Fail(ServerError::ObjectNotFound, __LINE__);
    HObject* child = parent->GetObject(name);
    // An existing child of the wrong kind is an error even when className is given; it is not
    // replaced by a new one.
    if (child != nullptr) {
        if (Answers(child, kind))
            return child;
        Fail(ServerError::ObjectNotFound, __LINE__);
    }
    if (className == nullptr)
        Fail(ServerError::ObjectNotFound, __LINE__);
    // Tested before anything is created, since the new object needs the database of a stored
    // parent.
    if (parent->GetInterface(kInterfacePersist) == nullptr)
        Fail(ServerError::ObjectNotCreated, __LINE__);
    HObject* created = CreateStoredObject(className, parent);
    // An object that answers as a relation is refused as a child, before it is attached.
    if (created->GetInterface(kInterfaceRelation) != nullptr)
        Fail(ServerError::ObjectNotCreated, __LINE__);
    if (!Answers(created, kind))
        Fail(ServerError::ObjectNotCreated, __LINE__);
    if (parent->SetObject(name, created) == 0)
        Fail(ServerError::ObjectNotCreated, __LINE__);
    return created;
}

HObject* GetRelationObject(HObject* target, const char* name, int relationKind, const char* reverseName,
                           const char* className)
{
    HTarget* owner = ToTarget(target);
    if (owner == nullptr)
        Fail(ServerError::ObjectNotFound, __LINE__);
    // An existing relation is returned before the other arguments are looked at, so a caller that
    // only wants to find one may pass null for reverseName and className.
    if (HObject* related = owner->GetRelation(name, relationKind))
        return related;
    if (reverseName == nullptr || className == nullptr)
        Fail(ServerError::ObjectNotFound, __LINE__);
    // A single object at the other end (kinds 0 and 1) and a keyed back link
    // (5) come into being from the other side only.
    if (relationKind == 0 || relationKind == 1 || relationKind == 5)
        Fail(ServerError::ObjectNotFound, __LINE__);
    HObject* created = CreateStoredObject(className, target);
    if (owner->SetRelation(name, created, reverseName, relationKind) == 0)
        Fail(ServerError::ObjectNotCreated, __LINE__);
    return created;
}

HObject* CreateStoredObject(const char* className, HObject* near)
{
    HPersist* stored = ToPersist(near);
    if (stored == nullptr || stored->GetDatabase() == nullptr)
        Fail(ServerError::ObjectNotCreated, __LINE__);
    // Stays null when the class name is unknown, so that this case ends in the same 502 as a null
    // answer from the database; other exceptions pass through unchanged.
    HPersist* created = nullptr;
    try {
        created = stored->GetDatabase()->CreateObject(className);
    } catch (const HToolsException& e) {
        // The registry refuses a class name it does not know.
        if (e.GetCode() != ToolsError::UnknownObjectClass)
            throw;
    }
    if (created == nullptr)
        Fail(ServerError::ObjectNotCreated, __LINE__);
    return created;
}

HObject* CreateRootObject(HSystem& system, const char* className, const char* databaseName)
{
    HObject* created = system.CreateObject(className, databaseName);
    if (created == nullptr)
        Fail(ServerError::ObjectNotCreated, __LINE__);
    return created;
}

HObject* GetCollectionItem(HObject* collection, uint32_t oid, int kind)
{
    HCollection* members = ToCollection(collection);
    if (members == nullptr)
        Fail(ServerError::ObjectNotFound, __LINE__);
    // An unknown id and a member of the wrong kind give the same error, so the caller cannot tell
    // them apart.
    HObject* member = members->GetObjectByOID(oid);
    if (member == nullptr || !Answers(member, kind))
        Fail(ServerError::ObjectNotFound, __LINE__);
    return member;
}

HObject* FindChildByName(HObject* container, const char* value, const char* propertyName, uint32_t skipOid)
{
    HCollection* members = ToCollection(container);
    if (members == nullptr)
        return nullptr;
    // A null value looks for a member whose property text is empty.
    const char* wanted = value != nullptr ? value : "";
    const char* property = propertyName != nullptr ? propertyName : "Name";
    HIterator* it = members->GetIterator();
    if (it == nullptr)
        return nullptr;
    while (it->HasNext()) {
        HObject* member = it->GetNext();
        // skipOid lets a caller look for another member with the same name as one it already
        // holds, for example in a test for duplicates.
        if (member == nullptr || (skipOid != 0 && member->GetOID() == skipOid))
            continue;
        if (std::strcmp(member->GetProperty(property).GetText().GetText(), wanted) == 0)
            return member;
    }
    return nullptr;
}

HObject* GetUsersRoot()
{
    // Without a class name a missing collection is an error and is not created here.
    return GetChildObject(&GetSystem(), "Users", kInterfaceCollection, nullptr);
}

// ---- texts ----------------------------------------------------------------------------

int CheckNoSurrogates(const char* text)
{
    // Returns at the first character that is not white space; running into the terminator means
    // there was none, and that throws. Null is treated as the empty text.
    const auto* p = reinterpret_cast<const unsigned char*>(text != nullptr ? text : "");
    while (*p != 0) {
        if (*p == ' ' || (*p >= 9 && *p <= 13)) {
            ++p;
            continue;
        }
        // The tests run left to right and stop at the first mismatch, so a text cut off after 0xE3
        // is not read past its terminator.
        if (p[0] == 0xE3 && p[1] == 0x80 && p[2] == 0x80) {  // U+3000, the ideographic space
            p += 3;
            continue;
        }
        return 0;
    }
    throw HServerException(RequestError::BlankText, __FILE__, __LINE__);
}

bool ParseSlashDate(const char* text, HDate& out)
{
    // Unset before the first check, so that a malformed text does not leave the caller's earlier
    // date in place.
    out.year = HDate::kUnsetYear;
    if (text == nullptr)
        return false;
    const char* a = std::strchr(text, '/');
    if (a == nullptr || a == text)
        return false;
    const char* b = std::strchr(a + 1, '/');
    if (b == nullptr || b == a + 1)
        return false;
    // "2016/5/7" splits at a and b into 2016, 5 and 7. The third part runs to the end of the text.
    const long year = ParseNumber(text, a);
    const long month = ParseNumber(a + 1, b);
    const long day = ParseNumber(b + 1, b + 1 + std::strlen(b + 1));
    // Checked before the narrow fields take them: 2016/257/1 must not
    // become January.
    if (!InRange(year, -32767, 32767) || !InRange(month, 1, 12) || !InRange(day, 1, 31))
        return false;
    out.Set(static_cast<int>(year), static_cast<int>(month), static_cast<int>(day));
    // The range checks look at each field alone and let 2023/2/30 through; IsValid judges the date
    // as a whole.
    return out.IsValid();
}

bool ParseColonTime(const char* text, HTime& out)
{
    out = HTime();
    if (text == nullptr)
        return false;
    const char* a = std::strchr(text, ':');
    if (a == nullptr || a == text)
        return false;
    // The second colon is optional, but two in a row, as in "9::30", are refused because the
    // minutes would be empty.
    const char* b = std::strchr(a + 1, ':');
    if (b != nullptr && b == a + 1)
        return false;
    const char* end = text + std::strlen(text);
    const long hour = ParseNumber(text, a);
    const long minute = ParseNumber(a + 1, b != nullptr ? b : end);
    // Seconds default to 0 both without a second colon and when nothing follows it: "12:30" and
    // "12:30:" both give 12:30:00.
    const long second = (b != nullptr && b[1] != '\0') ? ParseNumber(b + 1, end) : 0;
    // Hour 24 is let through for the end of the day; IsValid then decides whether the minutes and
    // seconds go with it.
    if (!InRange(hour, 0, 24) || !InRange(minute, 0, 59) || !InRange(second, 0, 59))
        return false;
    out.Set(static_cast<int>(hour), static_cast<int>(minute), static_cast<int>(second), 0);
    return out.IsValid();
}

bool ParseSlashDateTime(const char* text, HDate& date, HTime& time)
{
    date.year = HDate::kUnsetYear;
    time = HTime();
    if (text == nullptr)
        return false;
    const char* space = std::strchr(text, ' ');
    if (space == nullptr || space == text || space[1] == '\0')
        return false;
    HString datePart(text, static_cast<int>(space - text));
    if (!ParseSlashDate(datePart.GetText(), date))
        return false;
    // When only the time is bad the answer is false but date already holds the parsed day, so
    // callers must go by the result and not by date.
    return ParseColonTime(space + 1, time);
}
