// How code outside the system object reaches the process-wide objects and
// the stored objects below them without testing for null: every failure is
// an HServerException with one of four codes, which the error page shows.
//   101 the process-wide object exists but is not of the class asked for
//   501 a required object is missing, or is of the wrong kind
//   502 a required object cannot be created, or the created object was refused
//   10204 a required text is empty or holds only white space
// Kinds are those of HObject::GetInterface; kind 0 asks for nothing.
#pragma once

#include <cstdint>

#include "core/HDateTime.h"
#include "core/HException.h"
#include "core/HServer.h"
#include "system/HSystem.h"

class HObject;

// ---- typed access to the process-wide objects ------------------------------------

// The system object as T (HGeneralSystem, the application object, ...):
// 501 when there is none, 101 when it is not a T.
template <class T>
T& GetSystemAs()
{
    T* typed = dynamic_cast<T*>(&GetSystem());
    if (typed == nullptr)
        throw HServerException(ServerError::Failed, __FILE__, __LINE__);
    return *typed;
}

// ---- objects below an object ------------------------------------------------------

// The child of parent by name, answering kind (501 when it does not); a
// missing child is created with className in parent's database and attached
// (501 without a class name, 502 when parent is not stored or the new object
// is refused).
HObject* GetChildObject(HObject* parent, const char* name, int kind, const char* className);
// The object at the other end of target's named relation; a missing one is
// created with className and linked with reverseName (501 when target has no
// relations, a name is missing, or relationKind is 0, 1 or 5, whose
// relations are never created here; 502 when linking fails).
HObject* GetRelationObject(HObject* target, const char* name, int relationKind, const char* reverseName,
                           const char* className);
// A new stored object of a registered class in the database of near; 502
// when near is not stored or the class is unknown.
HObject* CreateStoredObject(const char* className, HObject* near);
// A new stored object in the named database of system; 502 when none
// is made.
HObject* CreateRootObject(HSystem& system, const char* className, const char* databaseName);
// The member of a collection with that object id, answering kind; 501
// otherwise.
HObject* GetCollectionItem(HObject* collection, uint32_t oid, int kind);
// The first member of a collection whose property (propertyName, or "Name")
// equals value byte for byte, skipping the member skipOid (when not 0); null
// when none matches or container is not a collection.
HObject* FindChildByName(HObject* container, const char* value, const char* propertyName, uint32_t skipOid);
// The system object's "Users" collection; 501 when it has none.
HObject* GetUsersRoot();

// ---- texts ----------------------------------------------------------------------------

// 0 when text holds a character other than white space (bytes 9-13, the
// space, U+3000); 10204 otherwise, also for the empty text.
int CheckNoSurrogates(const char* text);
// "year/month/day"; false (year unset) unless it is a valid date.
bool ParseSlashDate(const char* text, HDate& out);
// "hour:minute[:second]"; false unless it is a valid time of day (24:00:00
// included).
bool ParseColonTime(const char* text, HTime& out);
// Such a date, one space and such a time.
bool ParseSlashDateTime(const char* text, HDate& date, HTime& time);
