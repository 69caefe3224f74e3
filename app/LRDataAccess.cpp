/*
 * Reaches the fixed places of the stored data and holds small checks and output helpers for
 * requests and batch commands. Most paths start at GetSystemRoot or GetPersonalRoot, which throw
 * when the root is missing, and descend through GetChildObject to a list or map, where
 * FindInCollection picks one entry by id. Stamps take the time and the user from the system
 * object, and draft files are queued with its file actions rather than touched directly.
 */
#include "app/LRDataAccess.h"

#include <algorithm>

#include <initializer_list>

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "app/HLRInner.h"
#include "app/LRTextUtil.h"
#include "app/PropertyNames.h"
#include "core/FileSystem.h"
#include "core/HException.h"
#include "core/HFile.h"
#include "core/HStdioFile.h"
#include "core/HValue.h"
#include "objdb/HCollection.h"
#include "objdb/HIterator.h"
#include "objdb/HMap.h"
#include "objdb/HObject.h"
#include "platform/PlatformStdout.h"
#include "system/HGeneralSystem.h"
#include "system/HServerFileAction.h"
#include "system/SystemAccess.h"
#include "system/SystemDirectories.h"

namespace {

// Rules may hold this many conditions unless they already hold more.
constexpr int32_t kConditionLimit = 1000;
constexpr const char kPasswordMask[] = "***************";
constexpr const char kPasswordMaskOfMask[] = "---------------";

HCollection* AsCollection(HObject* object)
{
    return object != nullptr ? static_cast<HCollection*>(object->GetInterface(kInterfaceCollection)) : nullptr;
}

HObject* FindInCollection(HObject* list, uint32_t oid)
{
    HCollection* members = AsCollection(list);
    return members != nullptr ? members->GetObjectByOID(oid) : nullptr;
}

// parent / first / second, each made when missing: the "Object" step and the
// "List" at its end.
HObject* GetTaskList(const char* first, const char* second)
{
    // Both steps are get-or-create, so merely asking for a task list can add the group object and
    // the list to the system database.
    HObject* step = GetChildObject(GetTaskRoot(), first, 0, "Object");
    return GetChildObject(step, second, kInterfaceCollection, "List");
}

// The extension is what follows the last dot, compared without regard to case: photo.JPG matches
// "jpg", while a name without a dot or ending in one matches nothing.
bool HasExtension(const char* name, std::initializer_list<const char*> allowed)
{
    HString extension;
    if (!GetFileExtension(name, extension))
        return false;
    for (const char* candidate : allowed) {
        if (strcasecmp(extension.GetText(), candidate) == 0)
            return true;
    }
    return false;
}

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// A date as requests carry it: any set year, a month 1-12 and a day of it.
bool IsValidRequestDate(const HDate& date)
{
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month must be in range before the table is read, because month - 1 is the index into its
    // twelve entries.
    if (!date.IsSet() || date.month < 1 || date.month > 12)
        return false;
    int days = kDays[date.month - 1];
    if (date.month == 2 && IsLeapYear(date.year))
        days = 29;
    return date.day >= 1 && date.day <= days;
}

// All three parts must be unset; a real year with an unset month goes on to the range check and
// fails there. The casts let the 255 test hold for signed fields too, where the same bits read as
// -1.
bool IsUnsetDate(const HDate& date)
{
    return date.year == HDate::kUnsetYear && static_cast<uint8_t>(date.month) == 255 &&
           static_cast<uint8_t>(date.day) == 255;
}

// The time is written to any non-null record, the user only when somebody is logged in. Without a
// log-in, an id and a name already in the record stay as they were.
void StampRecord(HObject* record, const char* timeName, const char* uidName, const char* nameName)
{
    if (record == nullptr)
        return;
    const int32_t now = GetSystem().GetRequestTime();
    record->SetPropertyTimeStamp(timeName, now);
    HObject* user = GetLoginUser();
    if (user == nullptr)
        return;
    record->SetPropertyInt(uidName, static_cast<int>(user->GetOID()));
    record->SetProperty(nameName, user->GetProperty(AppProp::Name));
}

}  // namespace

// ---- roots, lists and tasks ----------------------------------------------------

HObject* GetSystemRoot()
{
    HObject* root = GetGeneralSystem().GetObject("lr");
    if (root == nullptr)
        throw HLRException(LrError::NoSystemRoot, __FILE__, __LINE__);
    return root;
}

HObject* GetPersonalRoot()
{
    HObject* root = GetGeneralSystem().GetObject("personal");
    if (root == nullptr)
        throw HLRException(LrError::NoPersonalRoot, __FILE__, __LINE__);
    return root;
}

HObject* GetWorkSpaceList() { return GetChildObject(GetSystemRoot(), "WorkSpaces", kInterfaceCollection, "List"); }

HObject* GetWorkSpace(uint32_t wid) { return FindInCollection(GetWorkSpaceList(), wid); }

// Adds to what out already holds and searches all of it for each id, so an application listed at
// the root and again in a workspace keeps its first position. A missing "Mails" list is skipped,
// not made.
static void AddApplicationIds(HObject* owner, std::vector<uint32_t>& out)
{
    HCollection* mails = owner != nullptr ? ToCollection(owner->GetObject("Mails")) : nullptr;
    if (mails == nullptr)
        return;
    HIterator* iterator = mails->GetIterator();
    while (iterator != nullptr && iterator->HasNext())
        if (HObject* application = iterator->GetNext(); application != nullptr)
            if (std::find(out.begin(), out.end(), application->GetOID()) == out.end())
                out.push_back(application->GetOID());
}

void CollectMailApplicationIds(std::vector<uint32_t>& out)
{
    HObject* root = GetSystemRoot();
    AddApplicationIds(root, out);
    HCollection* spaces = ToCollection(root->GetObject("WorkSpaces"));
    if (spaces == nullptr)
        return;
    // The workspaces are gathered first, so the walk over the outer collection has ended before
    // their "Mails" lists are iterated.
    std::vector<HObject*> list;
    HIterator* iterator = spaces->GetIterator();
    while (iterator != nullptr && iterator->HasNext())
        if (HObject* space = iterator->GetNext(); space != nullptr)
            list.push_back(space);
    for (HObject* space : list)
        AddApplicationIds(space, out);
}

void MakeWorkSpaceDirName(uint32_t wid, HString& out)
{
    char text[32];
    std::snprintf(text, sizeof text, "%s%d", "ws", static_cast<int32_t>(wid));
    out = text;
}

void CreateWorkSpaceDirectories(uint32_t wid)
{
    HString folder;
    MakeWorkSpaceDirName(wid, folder);
    HString dataDir(HLRInner::GetDataPath());
    dataDir += "/";
    dataDir += folder;
    HString fileDir;
    // No separator is put between the user data directory and lr, so that directory has to end
    // with one; the data path above gets its own slash.
    fileDir.Format("%slr/file/%s", GetUserDataDirectory().GetText(), folder.GetText());
    for (const HString* dir : {&dataDir, &fileDir}) {
        // Existing folders are left alone, which lets the call be repeated. If the second folder
        // fails, the first stays in place.
        if (!IsDirectory(dir->GetText()) && !CreateDirectories(dir->GetText(), true))
            throw HLRException(LrError::FolderNotCreated, __FILE__, __LINE__);
    }
}

HObject* GetMailServerList()
{
    return GetChildObject(GetSystemRoot(), "MailServers", kInterfaceCollection, "List");
}

HObject* GetMailServer(uint32_t msid) { return FindInCollection(GetMailServerList(), msid); }

HObject* GetSystemObject(uint32_t oid) { return GetGeneralSystem().GetObjectById(oid, "lr", 0); }

HObject* GetTaskRoot() { return GetChildObject(GetSystemRoot(), "Task", kInterfaceTarget, "Object"); }

HObject* GetArchiveRemoveList() { return GetTaskList("Archive", "Remove"); }
HObject* GetArchiveCreateList() { return GetTaskList("Archive", "Create"); }
HObject* GetArchiveLogList() { return GetTaskList("Archive", "Log"); }
HObject* GetMoveMailTaskList() { return GetTaskList("MoveMail", "Tasks"); }
HObject* GetMoveMailTask(uint32_t id) { return FindInCollection(GetMoveMailTaskList(), id); }
HObject* GetMoveMailLogList() { return GetTaskList("MoveMail", "Log"); }
HObject* GetMoveMailLog(uint32_t id) { return FindInCollection(GetMoveMailLogList(), id); }
HObject* GetRelinkCustomerLogList() { return GetTaskList("RelinkCustomer", "Log"); }
HObject* GetRemoveFilesTaskList() { return GetTaskList("RemoveFiles", "Tasks"); }
HObject* GetRemoveFilesTask(uint32_t id) { return FindInCollection(GetRemoveFilesTaskList(), id); }

// The task is filed in the list before its properties are set. The caller gets that same object,
// so properties it sets afterwards belong to the queued task.
HObject* AddRemoveFilesTaskEntry(int32_t type)
{
    HObject* list = GetRemoveFilesTaskList();
    HCollection* tasks = ToCollection(list);
    if (tasks == nullptr)
        return nullptr;
    HObject* task = CreateStoredObject("Object", list);
    tasks->AddObject(task);
    HValue stamp;
    task->SetProperty(AppProp::TimeStamp, stamp.SetTimeStamp(GetGeneralSystem().GetRequestTime()));
    task->SetPropertyInt(AppProp::Type, type);
    return task;
}

HObject* GetLogRoot() { return GetChildObject(GetSystemRoot(), "Log", kInterfaceTarget, "Object"); }

// ---- users and lookups -----------------------------------------------------------

HObject* GetLoginUser() { return GetGeneralSystem().GetCurrentUser(); }

bool ExistUser(uint32_t uid)
{
    if (uid == 0)
        return false;
    return FindInCollection(GetUsersRoot(), uid) != nullptr;
}

// The throwing counterpart of ExistUser: callers need no null test, and an id of 0 fails without a
// search.
HObject* GetUser(uint32_t uid)
{
    HObject* user = uid != 0 ? FindInCollection(GetUsersRoot(), uid) : nullptr;
    if (user == nullptr)
        throw HLRException(LrError::UserNotFound, __FILE__, __LINE__);
    return user;
}

HObject* FindByProperty(const char* name, const HValue& value, HObject* container)
{
    HCollection* members = AsCollection(container);
    if (members == nullptr || name == nullptr)
        return nullptr;
    HIterator* it = members->GetIterator();
    if (it == nullptr)
        return nullptr;
    while (it->HasNext()) {
        HObject* member = it->GetNext();
        if (member != nullptr && member->GetProperty(name).Compare(value) == 0)
            return member;
    }
    return nullptr;
}

// ---- per-user settings and draft files ---------------------------------------------

HObject* GetPersonalWorkSpace(uint32_t wid) { return GetPersonalWorkSpaceOf(GetPersonalRoot(), wid); }

HObject* GetPersonalWorkSpaceOf(HObject* personalRoot, uint32_t wid)
{
    HObject* spaces = GetChildObject(personalRoot, "WorkSpaces", kInterfaceMap, "DWordMap");
    // GetChildObject was asked for the map interface and throws when the child lacks it, so no
    // null test is needed.
    auto* map = static_cast<HMap*>(spaces->GetInterface(kInterfaceMap));
    HValue key;
    key.SetInt(static_cast<int32_t>(wid));
    if (HObject* settings = map->Find(key))
        return settings;
    // Reached only when the map has no entry, so existing settings are never replaced by an empty
    // object.
    HObject* settings = CreateStoredObject("Object", spaces);
    // A refused object stays among its database's new objects, which own it.
    if (map->Insert(key, settings) == 0)
        throw HServerException(ServerError::ObjectNotCreated, __FILE__, __LINE__);
    return settings;
}

HObject* GetPersonalTotal(uint32_t wid)
{
    return GetChildObject(GetPersonalWorkSpace(wid), "Total", kInterfaceTarget, "Object");
}

// <file directory>/personal/<login UID>/<draft id>.
bool BuildDraftPath(uint32_t draftId, HString& out)
{
    // With the file directory /data/file, user 7 and draft 12 the path is
    // /data/file/personal/7/12. When false is answered, out has not been touched.
    HObject* user = GetLoginUser();
    if (user == nullptr)
        return false;
    const char* files = GetFileDirectory();
    if (files == nullptr || *files == 0)
        return false;
    char tail[64];
    std::snprintf(tail, sizeof tail, "/%s/%u/%u", "personal", user->GetOID(), draftId);
    out = files;
    out += tail;
    return true;
}

void AddDraftFile(HUploadedFile* upload, uint32_t draftId)
{
    HString path;
    if (upload == nullptr || !BuildDraftPath(draftId, path))
        return;
    GetSystem().GetFileActions().AddWrite(upload, path);
}

// Builds the path the same way as AddDraftFile, so for the same user and id both act on one file.
void DeleteDraftFile(uint32_t draftId)
{
    HString path;
    if (!BuildDraftPath(draftId, path))
        return;
    GetSystem().GetFileActions().AddRemove(path);
}

// ---- stamps and checks ---------------------------------------------------------------

void SetCreateInfo(HObject* record) { StampRecord(record, "CTime", "UID", "Creator"); }

// Writes other properties than SetCreateInfo, so a later change keeps the record's creation time
// and creator.
void SetModifyInfo(HObject* record) { StampRecord(record, "MTime", "MID", "Modifier"); }

int CheckDate(const HDate& date)
{
    // Must come before the validity test, which would reject the unset month and report a blank
    // date as an error.
    if (IsUnsetDate(date))
        return 0;
    if (!IsValidRequestDate(date))
        throw HServerException(RequestError::BadDate, __FILE__, __LINE__);
    return 1;
}

// Month and day are compared only while the earlier parts are equal. From 5 March to 20 February
// 2024 the month difference is 1, so it throws; equal dates give 0 and pass, and a range open at
// either end is not compared.
void CheckDateRange(const HDate& start, const HDate& end)
{
    // Both dates are checked before the function can return, so a bad date at one end is reported
    // even when the other is unset.
    const bool hasStart = CheckDate(start) != 0;
    if (CheckDate(end) == 0 || !hasStart)
        return;
    int order = start.year - end.year;
    if (order == 0)
        order = start.month - end.month;
    if (order == 0)
        order = start.day - end.day;
    if (order > 0)
        throw HLRException(LrError::EndBeforeStart, __FILE__, __LINE__);
}

// For a rule that already holds 1200 conditions a count of 1200 passes and 1201 throws; for one
// that holds 40 the limit stays at 1000.
void CheckConditionCount(int32_t count, HObject* rule)
{
    int32_t limit = kConditionLimit;
    if (rule != nullptr) {
        HObject* conditions = GetChildObject(rule, "Conditions", kInterfaceCollection, "List");
        // GetChildObject has already insisted on the collection interface, so the result is used
        // without a null test. It also makes a missing list, which then counts as 0.
        const int32_t present = AsCollection(conditions)->GetCount();
        if (present >= kConditionLimit)
            limit = present;
    }
    if (count > limit)
        throw HServerException(RequestError::TooManyConditions, __FILE__, __LINE__);
}

bool IsImageFile(const char* path)
{
    HFile file;
    if (path == nullptr || !file.Open(path, kFileRead | kFileShareDenyNone | kFileBinary))
        return false;
    unsigned char head[8] = {};
    int32_t got = 0;
    try {
        // A read may deliver fewer bytes than asked, so the loop goes on until 8 are there or the
        // file ends.
        while (got < 8) {
            const int32_t n = file.Read(head + got, 8 - got);
            if (n <= 0)
                break;
            got += n;
        }
        file.Close();
    } catch (const HFileException&) {
        return false;
    }
    static const unsigned char kPng[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    // Each format needs its own number of bytes: 3 for JPEG, 8 for PNG, 4 for GIF. The tests on
    // got keep zeros left in head by a short file from being taken as content.
    if (got >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF)
        return true;
    if (got == 8 && std::memcmp(head, kPng, 8) == 0)
        return true;
    return got >= 4 && strncasecmp(reinterpret_cast<const char*>(head), "GIF8", 4) == 0;
}

void CheckImageFile(const char* path)
{
    if (!IsImageFile(path))
        throw HLRException(LrError::NotAnImage, __FILE__, __LINE__);
}

// Looks at the name without opening the file; the content is judged separately by IsImageFile.
bool IsImageFileName(const char* name) { return HasExtension(name, {"gif", "png", "jpg", "jpeg", "jpe", "pjpeg"}); }

void CheckImageFileName(const char* name)
{
    if (!IsImageFileName(name))
        throw HLRException(LrError::NotAnImage, __FILE__, __LINE__);
}

bool IsJSFileName(const char* name) { return HasExtension(name, {"js"}); }

void CheckJSFileName(const char* name)
{
    if (!IsJSFileName(name))
        throw HLRException(LrError::NotAScriptFile, __FILE__, __LINE__);
}

// A null password gets the usual mask, as an ordinary one does, so the text does not tell whether
// a password is set.
void GetPasswordMask(const char* stored, HString& out)
{
    // A password that is itself the mask must look different, or the page
    // could not tell "unchanged" from "set to the mask".
    if (stored != nullptr && strcasecmp(stored, kPasswordMask) == 0)
        out = kPasswordMaskOfMask;
    else
        out = kPasswordMask;
}

void GetImportDir(HString& out)
{
    out = GetUserDataDirectory();
    out += "lr";
    out += "/";
    out += "import";
}

void WriteMessage(HStdioFile* file, const char* text, bool lineEnd)
{
    if (file != nullptr) {
        if (text != nullptr)
            file->WriteText(text);
        if (lineEnd) {
            // A text-mode file turns LF into CR LF itself; writing CR LF to it
            // would leave CR CR LF.
            const bool textMode = (file->GetMode() & kFileBinary) == 0;
            file->WriteText(textMode ? "\n" : "\r\n");
        }
        file->Flush();
        return;
    }
    // Text already buffered has to leave before the mode changes, or it would be written without
    // its line-end translation.
    platform::FlushStdout();
    const bool wasBinary = platform::SetStdoutBinary(true);
    if (text != nullptr)
        platform::WriteStdout(text, std::strlen(text));
    if (lineEnd)
        platform::WriteStdout("\r\n", 2);
    // Flushed again while still binary; after the switch back, a pending CR LF could be translated
    // once more.
    platform::FlushStdout();
    platform::SetStdoutBinary(wasBinary);
}

// Standard output gets a line such as 2024/3/5 9:07 done, with only the minute padded to two
// digits. The message is an argument of the format, so percent signs in it stay as they are.
void PrintProgress(HStdioFile* file, const char* message)
{
    HDateTime now;
    now.SetTimeStamp(GetCurrentTimeStamp());
    const char* text = message != nullptr ? message : "";
    HString line;
    line.Format("%d/%d/%d %d:%02d %s", now.date.year, now.date.month, now.date.day, now.time.hour,
                now.time.minute, text);
    WriteMessage(nullptr, line.GetText(), true);
    if (file != nullptr)
        WriteMessage(file, text, true);
}
