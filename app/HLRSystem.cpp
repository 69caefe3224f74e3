/*
 * Serves a request as the root object that pages ask for variables, child objects and databases. A
 * variable is sought in a property table, then among the server variables, then in the general
 * system; an object name goes to the system and personal databases, then to a sorted table of
 * children, then to the general system. Databases open on first use in the mode set beforehand,
 * and files and folders to be written are declared by rank so that runs take them in one order.
 * Commit writes the databases and groups before removed users' data is deleted; CloseDatabases
 * then closes everything and reports failures together.
 */
#include "app/HLRSystem.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <strings.h>
#include <thread>

#include "app/PropertyNames.h"
#include "core/BuildVersion.h"
#include "core/FileSystem.h"
#include "core/HException.h"
#include "core/HValue.h"
#include "core/TextUtils.h"
#include "objdb/HCollection.h"
#include "objdb/HDatabase.h"
#include "objdb/HNamedItems.h"
#include "objdb/HPersist.h"
#include "objdb/HPropertyTable.h"
#include "objdb/HSQLiteDatabase.h"
#include "server/HLRServer.h"
#include "server/HServerLoginServices.h"
#include "system/FileLinks.h"
#include "system/SystemAccess.h"
#include "system/SystemDirectories.h"

#include "app/HLRViewIndex.h"
#include "app/LRDataAccess.h"

namespace {

// The application object the wiring made current, typed.
HLRSystem* g_applicationObject = nullptr;

// The constructor reads both factories, so they have to be set before the object is made. Without
// them "Command" and the three search names answer null.
HLRCommandFactory g_commandFactory = nullptr;
HLRSearchFactory g_searchFactory = nullptr;
// The position is the index into m_searches and has to agree with the index in kSystemChildren:
// "FormSearch" is 1 in both.
const char* const kSearchNames[3] = {"MailSearch", "FormSearch", "CustomerSearch"};

// Null, the empty text and text made only of spaces, tabs and line breaks count as blank. Callers
// use this to turn a name away before it is looked up or built into a path.
bool IsBlank(const char* text)
{
    if (text == nullptr)
        return true;
    for (; *text != '\0'; ++text)
        if (*text != ' ' && *text != '\t' && *text != '\r' && *text != '\n')
            return false;
    return true;
}

// The System object's own children. Every object name a page script uses
// ($ws, $app, ...) is first offered to the System object, so a name that
// is none of these must be turned away in a few comparisons, not after
// trying each in turn.
enum class SystemChild {
    StartLR, Connect, AdminIds, Users, Groups, PardelRoot, Pardel, DeletedUsers, CommonAuth, Profile,
    WorkSpace, LogConfig, CustomerFile, PostFile, Storages, CloudRootGroup, Command, Search, Mime, ViewIndex, Group,
    Import, LRUsers, LRGroups,
};

// The import managers' order in the table's index.
enum ImportIndex { kImportCompany, kImportPerson, kImportForm, kImportUser, kImportPost, kImportTemplate };

// Several names can share one child value. The seven customer files all map to CustomerFile and
// are told apart by their name, while searches, groups and import managers are told apart by
// index: "CommonDB" carries 3 and so answers m_groups[3].
struct SystemChildName {
    const char* name;
    SystemChild child;
    int index;  // which search, group or import manager
};

// Sorted as the System object compares names (checked below).
constexpr SystemChildName kSystemChildren[] = {
    {"_StartLR", SystemChild::StartLR, 0},
    {"AdminGIDs", SystemChild::AdminIds, 0},
    {"AdminUIDs", SystemChild::AdminIds, 0},
    {"ccodeindex", SystemChild::CustomerFile, 0},
    {"cindex", SystemChild::CustomerFile, 0},
    {"CloudRootGroup", SystemChild::CloudRootGroup, 0},
    {"cmailindex", SystemChild::CustomerFile, 0},
    {"cnameindex", SystemChild::CustomerFile, 0},
    {"Command", SystemChild::Command, 0},
    {"CommonAuth", SystemChild::CommonAuth, 0},
    {"CommonDB", SystemChild::Group, 3},
    {"Connect", SystemChild::Connect, 0},
    {"ctelindex", SystemChild::CustomerFile, 0},
    {"customer", SystemChild::CustomerFile, 0},
    {"CustomerDB", SystemChild::Group, 0},
    {"CustomerSearch", SystemChild::Search, 2},
    {"cyomiindex", SystemChild::CustomerFile, 0},
    {"DeletedUsers", SystemChild::DeletedUsers, 0},
    {"FormDB", SystemChild::Group, 1},
    {"FormSearch", SystemChild::Search, 1},
    {"Groups", SystemChild::Groups, 0},
    {"ImportCompany", SystemChild::Import, kImportCompany},
    {"ImportForm", SystemChild::Import, kImportForm},
    {"ImportPerson", SystemChild::Import, kImportPerson},
    {"ImportPost", SystemChild::Import, kImportPost},
    {"ImportTemplate", SystemChild::Import, kImportTemplate},
    {"ImportUser", SystemChild::Import, kImportUser},
    {"LogConfig", SystemChild::LogConfig, 0},
    {"LRGroups", SystemChild::LRGroups, 0},
    {"LRUsers", SystemChild::LRUsers, 0},
    {"MailDB", SystemChild::Group, 2},
    {"MailSearch", SystemChild::Search, 0},
    {"MIME", SystemChild::Mime, 0},
    {"Pardel", SystemChild::Pardel, 0},
    {"PardelGroups", SystemChild::PardelRoot, 0},
    {"PardelUsers", SystemChild::PardelRoot, 0},
    {"post", SystemChild::PostFile, 0},
    {"Profile", SystemChild::Profile, 0},
    {"Storages", SystemChild::Storages, 0},
    {"Users", SystemChild::Users, 0},
    {"ViewIndex", SystemChild::ViewIndex, 0},
    {"WorkSpace", SystemChild::WorkSpace, 0},
};

// The lookup relies on this order, so a new name has to go in its sorted place or the build stops.
// Letters compare without case, which is why "ccodeindex" and "cindex" stand before
// "CloudRootGroup". "_StartLR" comes first because the underscore (0x5F) sorts below a lower-case
// "a" (0x61).
static_assert(propertytable::SortedFolded(kSystemChildren), "the System object's children must stay sorted");

// The index comes from kSystemChildren. A value outside the enumeration falls out of the switch to
// null, the same answer as in a process wired without import managers.
HObject* ImportManager(HLRImports* imports, int index, HGeneralSystem& owner)
{
    if (imports == nullptr)
        return nullptr;
    switch (index) {
    case kImportCompany:
        return imports->Company(owner);
    case kImportPerson:
        return imports->Person(owner);
    case kImportForm:
        return imports->Form(owner);
    case kImportUser:
        return imports->User(owner);
    case kImportPost:
        return imports->Post(owner);
    case kImportTemplate:
        return imports->Template(owner);
    }
    return nullptr;
}

// Below this much free space a commit writes nothing rather than leave
// half-written files behind.
constexpr uint64_t kMinFreeBytes = 0x9FFFFF;

// A path that is not a directory counts as removed, so deleting twice is no failure; false means
// that a folder was there and could not be deleted. HLRRemovedUsers turns that false into an
// exception for a user's thumbnails.
bool RemoveTree(const char* path, bool retry)
{
    if (!IsDirectory(path))
        return true;
    if (retry)
        return DeleteDirectoryRetry(path, true, 5, 100);
    return DeleteDirectory(path, true);
}

}  // namespace

void SetLRCommandFactory(HLRCommandFactory factory) { g_commandFactory = factory; }

void SetLRSearchFactory(HLRSearchFactory factory) { g_searchFactory = factory; }

// The system database starts read-only and the personal one read-write; SetDatabaseMode can change
// either until it is opened.
HLRSystem::HLRSystem(const HLRServices& services)
    : m_systemDatabase(std::make_unique<HSQLiteDatabase>(), HDatabaseEntry::kReadOnly, "lr"),
      m_personalDatabase(std::make_unique<HSQLiteDatabase>(), HDatabaseEntry::kReadWrite, "personal"),
      m_services(services),
      m_users(0, this),
      m_groups2(0, this)
{
    // The factories receive this object while its constructor is still running. The user database
    // gets its name only at the end, so a factory must not open that database yet.
    if (g_commandFactory != nullptr)
        m_command = g_commandFactory(*this);
    for (int i = 0; i < 3 && g_searchFactory != nullptr; ++i)
        m_searches[i] = g_searchFactory(kSearchNames[i], *this);
    // The application's folders, its file root, its administrator file, its
    // logs and the order of its writes are process-wide: the wiring that
    // makes the object sets them (program/Wiring.h).
    m_userDatabase.name = "user";
}

HLRSystem::~HLRSystem()
{
    // Only the current object withdraws itself. One destroyed after another was made current
    // leaves the newer pointer alone.
    if (g_applicationObject == this)
        g_applicationObject = nullptr;
    SetLogConfig(nullptr);
    // ListDeclaredWrites and RankOfWrite get this object as their bare context pointer, so the
    // registration has to go before the members do; a later write would otherwise call into a
    // destroyed object.
    HSQLiteDatabase::ClearWriteSetProvider(this);
    // Entries are destroyed without commit: close them here so that nothing
    // half-done of the run reaches the files.
    HSQLiteDatabase::DiscardScope discard;
    if (m_personalDatabase.database->IsOpen())
        m_personalDatabase.database->Close();
    if (m_systemDatabase.database->IsOpen())
        m_systemDatabase.database->Close();
}

// ---- page variables ---------------------------------------------------------------

bool HLRSystem::PageBeginsWith(const char* prefix)
{
    const HValue* page = FindArgument("page");
    if (page == nullptr)
        return false;
    const HString text(page->GetText());
    // Only the length of the prefix is compared, without regard to case: with "LR" a page
    // "lrIndex" matches, while a page "L" does not, because its end differs from the "R".
    return strncasecmp(text.GetText(), prefix, std::strlen(prefix)) == 0;
}

// With storage 7, live "lr/data" and kind "data" the result is "lr/back7/data" below the user data
// directory; with storage 0 it is "lr/data". The formats put no separator after the directory, so
// its text has to end with one.
void HLRSystem::MakeStoragePath(HString& out, const char* live, const char* kind) const
{
    const char* user = GetUserDataDirectory().GetText();
    if (m_storageId != 0)
        out.Format("%slr/back%u/%s", user, m_storageId, kind);
    else
        out.Format("%s%s", user, live);
}

// The page variables the application object answers itself; the server
// variables (HLRSystemScript.cpp) come next, then the general system's.
struct HLRSystemProperties {
    using S = HLRSystem;
    static const HValue& Flag(HValue& out, bool on) { return out.SetInt(on ? 1 : 0); }
    static const HValue& Text(HValue& out, const char* text) { return out.SetText(text); }

    // One instance is made per member, which lets the table hold a plain function pointer for each
    // flag. Reading reduces the value to 0 or 1: a page that writes 5 through WriteInt reads back
    // 1.
    template <int32_t S::*Member>
    static const HValue& ReadFlag(S& s, const char*, HValue& out)
    {
        return Flag(out, s.*Member != 0);
    }
    template <int32_t S::*Member>
    static int WriteInt(S& s, const char*, const HValue& value)
    {
        s.*Member = value.GetInt();
        return 1;
    }
    // A string literal cannot be a template argument, so the template takes the address of a named
    // constant. That is why the prefixes and file names below are static members rather than
    // literals in the table.
    template <const char* const* Prefix>
    static const HValue& ReadPage(S&, const char*, HValue& out)
    {
        return Flag(out, S::PageBeginsWith(*Prefix));
    }
    template <const char* const* FileName>
    static const HValue& ReadBatchName(S&, const char*, HValue& out)
    {
        return Text(out, *FileName);
    }

    static const HValue& LoginID(S& s, const char*, HValue& out)
    {
        // Without a login the answer is the empty value, not 0, so a page can tell "nobody" from a
        // number.
        if (!s.IsLoggedIn())
            return HValue::GetEmptyValue();
        return out.SetInt(static_cast<int32_t>(s.GetCurrentUID()));
    }
    static const HValue& IsAdminUser(S& s, const char*, HValue& out) { return Flag(out, s.IsAdminUser(s.GetCurrentUID())); }
    static const HValue& ReplyString(S& s, const char*, HValue& out) { return Text(out, s.m_replyText.GetText()); }
    static int SetReplyString(S& s, const char*, const HValue& value)
    {
        s.m_replyText = value.GetText();
        return 1;
    }
    // "SSLDetail" and "ErrorDetail" live among the request's arguments.
    static const HValue& Detail(S& s, const char* name, HValue& out)
    {
        const HValue* value = s.FindArgument(name);
        if (value == nullptr)
            return HValue::GetEmptyValue();
        out = *value;
        return out;
    }
    static int SetDetail(S&, const char* name, const HValue& value)
    {
        HProperties* arguments = GetRequestArguments();
        // Outside a request there is no argument list to hold the text, and 0 reports that nothing
        // was set.
        if (arguments == nullptr)
            return 0;
        // The new entry goes in without regard to name order, so the list must stop counting as
        // sorted first; a lookup that trusts the order could miss entries.
        arguments->SetSorted(false);
        arguments->AddNew(name)->value = value;
        return 1;
    }
    static const HValue& DataPath(S& s, const char*, HValue& out)
    {
        HString path;
        s.MakeStoragePath(path, "lr/data", "data");
        return Text(out, path.GetText());
    }
    static const HValue& FilePath(S& s, const char*, HValue& out)
    {
        HString path;
        s.MakeStoragePath(path, "lr/file", "file");
        return Text(out, path.GetText());
    }
    static const HValue& StorageID(S& s, const char*, HValue& out) { return out.SetInt(static_cast<int32_t>(s.m_storageId)); }
    // IsPost goes through the ticket check, while the next variable asks only IsPostRequest.
    // Commit and IsOtherDatabaseWritable also go by IsPostRequest, so the two variables are not
    // interchangeable.
    static const HValue& IsPost(S& s, const char*, HValue& out) { return Flag(out, s.CheckPostTicket()); }
    static const HValue& IsPostNoCSRF(S& s, const char*, HValue& out) { return Flag(out, s.IsPostRequest()); }
    static const HValue& MakeCSRFKey(S& s, const char*, HValue& out)
    {
        HString key;
        if (!s.GetFormKey(key, false))
            return HValue::GetEmptyValue();
        return Text(out, key.GetText());
    }
    static const HValue& BuildVersion(S& s, const char*, HValue& out)
    {
        HString version(kBuildNumber);
        // Without a timestamp the answer is the build number alone; the test keeps a null pointer
        // out of the append.
        version += s.m_buildTimestamp != nullptr ? s.m_buildTimestamp : "";
        return Text(out, version.GetText());
    }
    static const HValue& IsLoginAdmin(S& s, const char*, HValue& out) { return Flag(out, s.IsAdministratorLoggedIn()); }
    static const HValue& IsRemoteAccess(S&, const char*, HValue& out)
    {
        // Only the presence of the request header counts, not its text. The variable is therefore
        // 1 or empty, never 0.
        if (GetEnvUTF8("HTTP_X_KORVEL_REMOTE_ID") == nullptr)
            return HValue::GetEmptyValue();
        return Flag(out, true);
    }
    static const HValue& IsJSONP(S& s, const char*, HValue& out)
    {
        const HValue* key = s.FindArgument("KRKey");
        const HValue* callback = s.FindArgument("Callback");
        // Both arguments are needed, because the key is checked together with the callback name;
        // if either is missing the answer is 0.
        if (key == nullptr || callback == nullptr)
            return Flag(out, false);
        return Flag(out, s.CheckJsonpKey(HString(key->GetText()).GetText(), HString(callback->GetText()).GetText()));
    }

    static constexpr const char* kPersonal = "Personal";
    static constexpr const char* kLogin = "Login";
    static constexpr const char* kManage = "Manage";
    static constexpr const char* kLr = "LR";
    static constexpr const char* kSystem = "System";
    static constexpr const char* kSaveFile = "lrsave.bat";
    static constexpr const char* kImportFile = "lrimport.bat";
    static constexpr const char* kCustomerFile = "lrcustomer.bat";
    static constexpr const char* kMoveMailFile = "lrmovemail.bat";

    // IsPersonalSetting and IsPersonalPage are one test under two names, both comparing the page
    // with "Personal". The two detail variables are typed kEmpty because they hand on whatever
    // type the argument holds. Entries with a second function can be set by a page; the others
    // offer no writer.
    static constexpr HPropertyTable kTable{{
        PropertyComputed<S>(AppProp::IsAdminPage, HValue::kInt, &ReadFlag<&S::m_adminPage>),
        PropertyComputed<S>(AppProp::IsPersonalSetting, HValue::kInt, &ReadPage<&kPersonal>),
        PropertyComputed<S>(AppProp::IsHeader, HValue::kInt, &ReadFlag<&S::m_header>, &WriteInt<&S::m_header>),
        PropertyComputed<S>(AppProp::NoHeader, HValue::kInt, &ReadFlag<&S::m_noHeader>, &WriteInt<&S::m_noHeader>),
        PropertyComputed<S>(AppProp::Print, HValue::kInt, &ReadFlag<&S::m_print>, &WriteInt<&S::m_print>),
        PropertyComputed<S>(AppProp::LoginID, HValue::kInt, &LoginID),
        PropertyComputed<S>(AppProp::IsAdminUser, HValue::kInt, &IsAdminUser),
        PropertyComputed<S>(AppProp::ReplyString, HValue::kString, &ReplyString, &SetReplyString),
        PropertyComputed<S>(AppProp::SSLDetail, HValue::kEmpty, &Detail, &SetDetail),
        PropertyComputed<S>(AppProp::ErrorDetail, HValue::kEmpty, &Detail, &SetDetail),
        PropertyComputed<S>(AppProp::DataPath, HValue::kString, &DataPath),
        PropertyComputed<S>(AppProp::FilePath, HValue::kString, &FilePath),
        PropertyComputed<S>(AppProp::SaveFileName, HValue::kString, &ReadBatchName<&kSaveFile>),
        PropertyComputed<S>(AppProp::ImportFileName, HValue::kString, &ReadBatchName<&kImportFile>),
        PropertyComputed<S>(AppProp::CustomerFileName, HValue::kString, &ReadBatchName<&kCustomerFile>),
        PropertyComputed<S>(AppProp::MoveMailFileName, HValue::kString, &ReadBatchName<&kMoveMailFile>),
        PropertyComputed<S>(AppProp::StorageID, HValue::kInt, &StorageID),
        PropertyComputed<S>(AppProp::IsPost, HValue::kInt, &IsPost),
        PropertyComputed<S>(AppProp::IsPostNoCSRF, HValue::kInt, &IsPostNoCSRF),
        PropertyComputed<S>(AppProp::MakeCSRFKey, HValue::kString, &MakeCSRFKey),
        PropertyComputed<S>(AppProp::BuildVersion, HValue::kString, &BuildVersion),
        PropertyComputed<S>(AppProp::IsLoginAdmin, HValue::kInt, &IsLoginAdmin),
        PropertyComputed<S>(AppProp::IsRemoteAccess, HValue::kInt, &IsRemoteAccess),
        PropertyComputed<S>(AppProp::IsJSONP, HValue::kInt, &IsJSONP),
        PropertyComputed<S>(AppProp::IsLoginPage, HValue::kInt, &ReadPage<&kLogin>),
        PropertyComputed<S>(AppProp::IsManagePage, HValue::kInt, &ReadPage<&kManage>),
        PropertyComputed<S>(AppProp::IsLrPage, HValue::kInt, &ReadPage<&kLr>),
        PropertyComputed<S>(AppProp::IsPersonalPage, HValue::kInt, &ReadPage<&kPersonal>),
        PropertyComputed<S>(AppProp::IsSystemPage, HValue::kInt, &ReadPage<&kSystem>),
    }};
};

const HValue& HLRSystem::GetProperty(const char* name)
{
    if (name == nullptr)
        return HValue::GetEmptyValue();
    // Computed answers are written into m_answer and returned by reference, so a caller who needs
    // two of them has to copy the first before asking for the second.
    const HValue* answer = nullptr;
    if (HLRSystemProperties::kTable.TryGet(*this, name, m_answer, answer))
        return *answer;
    if ((answer = GetServerVariable(name)) != nullptr)
        return *answer;
    return HGeneralSystem::GetProperty(name);
}

int HLRSystem::SetProperty(const char* name, const HValue& value)
{
    int result = 0;
    // Once the table takes a name, its writer's result is final: a 0 from SetDetail is returned as
    // it is and the general system is not asked.
    if (HLRSystemProperties::kTable.TrySet(*this, name, value, result))
        return result;
    return HGeneralSystem::SetProperty(name, value);
}

// ---- root objects -------------------------------------------------------------------

HObject* HLRSystem::GetObject(const char* name)
{
    if (name == nullptr)
        return nullptr;
    // The database names are tried before the table, and asking for them opens the file. For
    // "personal" this can create the user's data on the way; without a login the answer is null.
    if (SameName(name, m_systemDatabase.name) || SameName(name, m_personalDatabase.name)) {
        const int32_t index = SameName(name, m_systemDatabase.name) ? kSystemDatabase : kPersonalDatabase;
        if (!OpenSystemDatabase(index))
            return nullptr;
        HDatabaseEntry& entry = index == kSystemDatabase ? m_systemDatabase : m_personalDatabase;
        return entry.database->GetRootObject(entry.name);
    }
    const SystemChildName* child = propertytable::FindFolded(kSystemChildren, name);
    if (child == nullptr)
        return HGeneralSystem::GetObject(name);
    switch (child->child) {
    case SystemChild::StartLR:
        return m_installation.GetIdentityObject();
    case SystemChild::Connect:
        return GetConnectObject();
    case SystemChild::AdminIds:
        return m_administrators.GetIdList(SameName(name, "AdminUIDs"));
    case SystemChild::Users:
        // Load is called at each access because ResetUsersAndGroups may have unloaded the list
        // since the last one.
        m_users.Load();
        return &m_users;
    case SystemChild::Groups:
        m_groups2.Load();
        return &m_groups2;
    case SystemChild::PardelRoot:
        // These two names have no substitute and answer null without a groupware link, unlike
        // "Pardel" below.
        if (!m_groupware.Open())
            return nullptr;
        return m_groupware.GetDatabase()->GetRootObject(SameName(name, "PardelUsers") ? "Users" : "Groups");
    case SystemChild::Pardel: {
        if (m_groupware.Open())
            return m_groupware.GetDatabase()->GetRootObject("Pardel");
        // Without a groupware link the system root's own record stands in.
        HObject* root = GetObject("lr");
        return root != nullptr ? root->GetObject("Pardel") : nullptr;
    }
    case SystemChild::DeletedUsers:
        return GetDeletedUsers();
    case SystemChild::CommonAuth:
        return GetCommonAuth();
    case SystemChild::Profile:
        return GetProfile();
    case SystemChild::WorkSpace:
        return GetConvertWorkSpace();
    case SystemChild::LogConfig:
        return &m_logManager;
    case SystemChild::CustomerFile:
        // The file under its own spelling, whatever case the page used.
        return m_services.customers != nullptr
                   ? m_services.customers->OpenCustomerRoot(child->name, m_workSpaceId, IsOtherDatabaseWritable())
                   : nullptr;
    case SystemChild::PostFile:
        return m_services.post != nullptr ? m_services.post->OpenPostRoot(m_workSpaceId, IsOtherDatabaseWritable())
                                          : nullptr;
    case SystemChild::Storages:
        return GetConvertStorages();
    case SystemChild::CloudRootGroup:
        return GetCloudRootGroup();
    case SystemChild::Command:
        return m_command.get();
    case SystemChild::Search:
        return m_searches[child->index].get();
    case SystemChild::Mime:
        return &m_mime;
    case SystemChild::ViewIndex:
        // Made at the first question and kept, so later questions get the same index object.
        if (m_viewIndex == nullptr)
            m_viewIndex = std::make_unique<HLRViewIndex>(*this);
        return m_viewIndex.get();
    case SystemChild::Group:
        return &m_groups[child->index];
    case SystemChild::Import:
        return ImportManager(m_services.imports, child->index, *this);
    case SystemChild::LRUsers:
        // The table answers "Users" and "Groups" with this object's own lists, which hides the
        // general system's objects of the same names. The qualified call goes past the table and
        // reaches them.
        return HGeneralSystem::GetObject("Users");
    case SystemChild::LRGroups:
        return HGeneralSystem::GetObject("Groups");
    }
    return nullptr;
}

bool HLRSystem::OpenOrCreateDatabase(HDatabaseEntry& entry)
{
    if (OpenDatabase(&entry, 0, nullptr, 10, true))
        return true;
    // A new installation gets its user and system databases from the first
    // request that was given the right to write them; no other request
    // creates them.
    HString path;
    BuildDatabasePath(path, entry.name, 0, nullptr);
    // A file that exists but does not open is left alone and reported as false; creating happens
    // only where there is no file. Entries in any mode other than kReadWrite, kWritableInPost
    // included, never get that far.
    if (entry.mode != HDatabaseEntry::kReadWrite || IsFile(path.GetText()))
        return false;
    try {
        CreateDatabaseFile(entry.database.get(), entry.name, 0, nullptr);
    } catch (const HServerException&) {
        // Another such request made it a moment ago (the file takes its
        // name only whole): that one is opened.
        if (!IsFile(path.GetText()))
            throw;
    }
    // After a creation of our own the database may already be open. If another request won the
    // race, this entry is still closed and the finished file is opened here.
    return entry.database->IsOpen() || OpenDatabase(&entry, 0, nullptr, 10, true);
}

// Throws rather than returning null, so callers such as GetUserRootChild and CreateObject use the
// result without a test.
HDatabase* HLRSystem::OpenUserDatabase()
{
    HDatabase* db = m_userDatabase.database.get();
    if (!db->IsOpen() && !OpenOrCreateDatabase(m_userDatabase))
        throw HServerException(ServerError::DatabaseOpenFailed, __FILE__, __LINE__);
    return db;
}

// In a run that may not write, the new object is not entered under its name, so a second call
// makes another empty one. Callers cannot count on getting the same object twice there.
HObject* HLRSystem::GetUserRootChild(const char* name, const char* className)
{
    HDatabase* db = OpenUserDatabase();
    if (HObject* child = db->GetRootObject(name))
        return child;
    HPersist* created = db->CreateObject(className);
    if (created == nullptr)
        throw HServerException(ServerError::ObjectNotCreated, __FILE__, __LINE__);
    // A request that reads the users only gets an empty one of its own,
    // never stored: the first request that may write the database makes it
    // for good, so that reading changes nothing.
    if (db->IsWritable())
        db->SetRootObject(name, created);
    return created;
}

HObject* HLRSystem::GetConnectObject() { return GetUserRootChild("Connect", "Object"); }
HObject* HLRSystem::GetDeletedUsers() { return GetUserRootChild("DeletedUsers", "TreeSet"); }
HObject* HLRSystem::GetCloudRootGroup() { return GetUserRootChild("CloudRootGroup", "Object"); }
HObject* HLRSystem::GetCommonAuth() { return GetUserRootChild("CommonAuth", "Object"); }

HLRProfile* HLRSystem::GetProfile()
{
    if (m_profileBound == 0) {
        // The mark is set before Load, which receives this object: a call back into GetProfile
        // during loading then gets the profile as far as it is filled instead of starting a second
        // load.
        m_profileBound = 1;
        m_profile.Load(*this, m_workSpaceId, IsLoggedIn() ? GetCurrentUID() : 0, m_adminPage != 0, m_storageId);
    }
    // Without a chosen workspace the head of the profile's list becomes the current one, and from
    // then on every use of m_workSpaceId sees it. An empty list leaves the id at 0.
    if (m_workSpaceId == 0) {
        if (HObject* first = m_profile.GetWorkSpaces().GetHead())
            m_workSpaceId = first->GetOID();
    }
    return &m_profile;
}

void HLRSystem::ApplyConvertWorkSpace()
{
    // A workspace that is already chosen wins over the one stored in the system root.
    if (m_workSpaceId != 0)
        return;
    HObject* root = GetObject("lr");
    if (root == nullptr)
        return;
    const int32_t wid = root->GetProperty(AppProp::Convert).GetInt();
    if (wid <= 0)
        return;
    // The id is set on trial and taken back if GetWorkSpace does not find it, so a stale stored
    // number leaves the request without a workspace rather than with a wrong one.
    m_workSpaceId = static_cast<uint32_t>(wid);
    if (GetWorkSpace(m_workSpaceId) == nullptr) {
        m_workSpaceId = 0;
        return;
    }
    if (HProperties* arguments = GetRequestArguments()) {
        // The number also goes in as the "WID" argument, so code that reads the arguments sees the
        // same workspace as m_workSpaceId.
        arguments->SetSorted(false);
        arguments->AddNew("WID")->value.SetInt(wid);
    }
}

HObject* HLRSystem::GetConvertWorkSpace()
{
    // This has to come before GetProfile, which loads with the current workspace id only once and,
    // finding 0, picks the first workspace itself. In the other order the stored one would not be
    // considered.
    ApplyConvertWorkSpace();
    if (m_workSpaceId == 0)
        return nullptr;
    HCollection* list = ToCollection(GetProfile()->GetObject("WorkSpaces"));
    return list != nullptr ? list->GetObjectByOID(m_workSpaceId) : nullptr;
}

HObject* HLRSystem::GetConvertStorages()
{
    HObject* space = GetConvertWorkSpace();
    return space != nullptr ? space->GetObject("Storages") : nullptr;
}

// ---- databases --------------------------------------------------------------------

HDatabaseEntry* HLRSystem::FindDatabase(const char* name)
{
    if (SameName(name, m_userDatabase.name))
        return &m_userDatabase;
    if (SameName(name, m_systemDatabase.name))
        return &m_systemDatabase;
    if (SameName(name, m_personalDatabase.name))
        return &m_personalDatabase;
    return nullptr;
}

// False means that the system database did not open, that nobody is logged in, or that the current
// user has no object. Personal data that cannot be made is an exception instead, so callers have
// to expect both outcomes.
bool HLRSystem::OpenSystemDatabase(int32_t index)
{
    HDatabaseEntry& entry = index == kSystemDatabase ? m_systemDatabase : m_personalDatabase;
    if (entry.database->IsOpen())
        return true;
    if (index == kSystemDatabase)
        return OpenOrCreateDatabase(entry);
    if (!IsLoggedIn())
        return false;
    HObject* user = GetCurrentUser();
    if (user == nullptr)
        return false;
    if (OpenDatabase(&entry, static_cast<int32_t>(user->GetOID()), nullptr, 10, true))
        return true;
    // A user without personal data yet gets it now (402 when it cannot be
    // made).
    CreateUserData(user);
    if (!entry.database->IsOpen())
        throw HServerException(ServerError::DatabaseCreateFailed, __FILE__, __LINE__);
    return true;
}

void HLRSystem::OpenSharedDatabasesInOrder()
{
    // Only an installation that has its files gets them opened; what cannot
    // be opened now is opened, or refused, where it is used, as before.
    HString path;
    BuildDatabasePath(path, m_systemDatabase.name, 0, nullptr);
    if (!IsFile(path.GetText()))
        return;
    // One exception ends the whole pass: if the system's file throws, the user and personal
    // databases are not tried here. The order is the same as in the list that ListDeclaredWrites
    // walks.
    try {
        // Whoever writes the system's file (a posted form that asked for
        // it) takes it first, before the others.
        OpenSystemDatabase(kSystemDatabase);
        if (!m_userDatabase.database->IsOpen())
            OpenOrCreateDatabase(m_userDatabase);
        if (IsLoggedIn())
            OpenSystemDatabase(kPersonalDatabase);
    } catch (const HException&) {
    }
}

namespace {

// Whether name is prefix followed by a number.
bool IsNumbered(const std::string& name, const char* prefix)
{
    const size_t length = std::strlen(prefix);
    // The bare prefix is no match: "mail" fails here, "mail12" passes, and "mail12a" fails at its
    // last character.
    if (name.size() <= length || name.compare(0, length, prefix) != 0)
        return false;
    for (size_t i = length; i < name.size(); ++i)
        if (name[i] < '0' || name[i] > '9')
            return false;
    return true;
}

}  // namespace

// Reports which files and folders this run is going to write, each with its rank. A run that will
// write the system's file, with application 12 and one workspace, lists that file with
// kSharedRank, the existing ones of "mail12" and "form12" with kApplicationRank and the
// workspace's folder with kWorkSpaceRank. The context has to be the HLRSystem itself.
void HLRSystem::ListDeclaredWrites(void* context, std::vector<HSQLiteDatabase::DeclaredWrite>& writes)
{
    auto* self = static_cast<HLRSystem*>(context);
    bool shared = false;
    for (HDatabaseEntry* entry : {&self->m_systemDatabase, &self->m_userDatabase, &self->m_personalDatabase}) {
        // Only databases still to be opened for writing matter: an open one already has its file,
        // and one whose effective mode is read-only needs no turn.
        if (entry->database->IsOpen() || self->GetEffectiveOpenMode(entry->mode) == HDatabase::kModeReadOnly)
            continue;
        int32_t id = 0;
        if (entry == &self->m_personalDatabase) {
            if (!self->IsLoggedIn())
                continue;
            id = static_cast<int32_t>(self->GetCurrentUID());
        }
        HString path;
        self->BuildDatabasePath(path, entry->name, id, nullptr);
        const bool own = entry == &self->m_personalDatabase;
        if (!IsFile(path.GetText())) {
            // A user's own file not made yet is made in its folder's turn,
            // which stands in its rank.
            const std::string folder = std::filesystem::path(path.GetText()).parent_path().string();
            if (own && IsDirectory(folder.c_str()))
                writes.push_back({folder, kOwnRank});
            // A shared file that does not exist yet is not listed and leaves the shared mark
            // unset, so it does not bring the folders below into the list either.
            continue;
        }
        shared = shared || !own;
        writes.push_back({path.GetText(), own ? kOwnRank : kSharedRank});
    }
    // Folders are declared only beside a write to the system's or the users' file; a run that
    // writes just the user's own file stops here.
    if (!shared)
        return;
    // The folders lie beside the system's file (in a back copy's data
    // folder too).
    HString systemPath;
    self->BuildDatabasePath(systemPath, self->m_systemDatabase.name, 0, nullptr);
    const std::string data = std::filesystem::path(systemPath.GetText()).parent_path().string();
    HString name;
    auto folder = [&](const HString& path, int32_t rank) {
        if (IsDirectory(path.GetText()))
            writes.push_back({path.GetText(), rank});
    };
    // The request's own application joins a copy. The member keeps only the additional ones, which
    // DeclareFolderWrite searches for duplicates.
    std::vector<uint32_t> applications(self->m_declaredApplications);
    if (self->m_applicationId != 0)
        applications.push_back(self->m_applicationId);
    for (const uint32_t aid : applications)
        for (const char* prefix : {"mail", "form"}) {
            name.Format("%s/%s%u", data.c_str(), prefix, aid);
            folder(name, kApplicationRank);
        }
    std::vector<uint32_t> workSpaces(self->m_declaredWorkSpaces);
    if (self->m_workSpaceId != 0)
        workSpaces.push_back(self->m_workSpaceId);
    for (const uint32_t wid : workSpaces) {
        HString workspace;
        MakeWorkSpaceDirName(wid, workspace);
        name.Format("%s/%s", data.c_str(), workspace.GetText());
        folder(name, kWorkSpaceRank);
    }
}

// Gives a path the rank under which ListDeclaredWrites would have declared it, judged by its place
// below the data folder. A file in "mail12" gets kApplicationRank, one in the personal database's
// folder kOwnRank, and the system's and users' files kSharedRank. Other files, and those one
// folder deeper, get -1. A new kind of folder has to be added in both methods.
int32_t HLRSystem::RankOfWrite(void* context, const char* path)
{
    auto* self = static_cast<HLRSystem*>(context);
    HString systemPath;
    self->BuildDatabasePath(systemPath, self->m_systemDatabase.name, 0, nullptr);
    // Both sides are normalised because the comparisons below are textual: a leftover "./" would
    // make equal folders look different. The disk is not consulted.
    const std::filesystem::path data = std::filesystem::path(systemPath.GetText()).parent_path().lexically_normal();
    const std::filesystem::path file = std::filesystem::path(path).lexically_normal();
    const std::filesystem::path parent = file.parent_path();
    if (parent == data) {
        HString users;
        self->BuildDatabasePath(users, self->m_userDatabase.name, 0, nullptr);
        const std::string name = file.filename().string();
        return name == std::filesystem::path(systemPath.GetText()).filename().string() ||
                       name == std::filesystem::path(users.GetText()).filename().string()
                   ? kSharedRank
                   : -1;
    }
    if (parent.parent_path() != data)
        return -1;
    const std::string folder = parent.filename().string();
    if (folder == self->m_personalDatabase.name)
        return kOwnRank;
    if (IsNumbered(folder, "mail") || IsNumbered(folder, "form"))
        return kApplicationRank;
    if (IsNumbered(folder, "ws"))
        return kWorkSpaceRank;
    return -1;
}

// Waiting for a path while holding one of a higher rank could lock two runs against each other. So
// if nothing higher is held there is nothing to do, and otherwise each path has to be had at once.
void HLRSystem::TakeInOrder(const std::vector<std::string>& paths, int32_t rank)
{
    if (!HSQLiteDatabase::HoldsDeclaredAbove(rank))
        return;
    for (const std::string& path : paths)
        if (!HSQLiteDatabase::TakeDeclaredAtOnce(path.c_str(), rank)) {
            // One path was not free, so the work so far is written and everything is closed, and
            // the databases can be opened again in rank order. A caller has to expect that its
            // declaration committed half of the request.
            Commit();
            Close();
            return;
        }
}

// Id 0, the request's own id and ids declared before are passed over. The own id needs no entry
// because ListDeclaredWrites adds it itself.
void HLRSystem::DeclareFolderWrite(std::vector<uint32_t>& declared, uint32_t id, uint32_t own, int32_t rank)
{
    if (id == 0 || id == own || std::find(declared.begin(), declared.end(), id) != declared.end())
        return;
    // Recorded before the folders are tried: if TakeInOrder closes everything, the next listing
    // already contains this id.
    declared.push_back(id);
    HString systemPath;
    BuildDatabasePath(systemPath, m_systemDatabase.name, 0, nullptr);
    const std::string data = std::filesystem::path(systemPath.GetText()).parent_path().string();
    std::vector<std::string> folders;
    HString name;
    if (rank == kWorkSpaceRank) {
        MakeWorkSpaceDirName(id, name);
        folders.push_back(data + "/" + name.GetText());
    } else {
        for (const char* prefix : {"mail", "form"}) {
            name.Format("%s%u", prefix, id);
            folders.push_back(data + "/" + name.GetText());
        }
    }
    // An application need not have both folders. Id 12 gives "mail12" and "form12", and whichever
    // is not on disk is dropped, since there is nothing to take.
    std::erase_if(folders, [](const std::string& folder) { return !IsDirectory(folder.c_str()); });
    TakeInOrder(folders, rank);
}

void HLRSystem::DeclareApplicationWrite(uint32_t aid)
{
    DeclareFolderWrite(m_declaredApplications, aid, m_applicationId, kApplicationRank);
}

void HLRSystem::DeclareWorkSpaceWrite(uint32_t wid)
{
    DeclareFolderWrite(m_declaredWorkSpaces, wid, m_workSpaceId, kWorkSpaceRank);
}

bool HLRSystem::SetDatabaseMode(const char* name, int32_t mode)
{
    HDatabaseEntry* entry = FindDatabase(name);
    // The mode takes effect when a database is opened, so a change after that is refused rather
    // than accepted without effect.
    if (entry == nullptr || entry->database->IsOpen())
        return false;
    entry->mode = mode;
    return true;
}

bool HLRSystem::IsOtherDatabaseWritable() const
{
    return m_otherDatabaseMode == HDatabaseEntry::kReadWrite ||
           (m_otherDatabaseMode == HDatabaseEntry::kWritableInPost && IsPostRequest());
}

// Writes one database in the middle of a request. Unlike Commit it looks neither at the entry's
// mode nor at the free disk space; a blank or unknown name gives false.
bool HLRSystem::CheckPoint(const char* name)
{
    if (IsBlank(name))
        return false;
    HDatabaseEntry* entry = FindDatabase(name);
    if (entry == nullptr)
        return false;
    return entry->database->CommitAndReload(1);
}

bool HLRSystem::GetPrintText(HString& out, const char* text)
{
    if (m_print == 0)
        return false;
    out = text != nullptr ? text : "";
    return true;
}

bool HLRSystem::CloseDatabase(const char* name)
{
    if (IsBlank(name))
        return false;
    if (SameName(name, "pardel")) {
        m_groupware.Close();
        return true;
    }
    // The loaded users and groups are dropped before their database closes, so that nothing of
    // them outlives it; the next access through GetObject loads them again.
    if (SameName(name, m_userDatabase.name))
        ResetUsersAndGroups();
    return HGeneralSystem::CloseDatabase(name);
}

HObject* HLRSystem::CreateObject(const char* className, const char* databaseName)
{
    if (databaseName == nullptr || className == nullptr)
        return nullptr;
    // "user" and "Session" have to match exactly, capitals included. A session without stored data
    // of its own falls through and ends at null.
    if (std::strcmp(databaseName, "user") == 0)
        return OpenUserDatabase()->CreateObject(className);
    if (std::strcmp(databaseName, "Session") == 0) {
        if (GetCurrentSession() != nullptr)
            if (HPersist* data = dynamic_cast<HPersist*>(GetSessionData()))
                if (HDatabase* db = data->GetDatabase())
                    return db->CreateObject(className);
    }
    if (SameName(databaseName, m_systemDatabase.name) || SameName(databaseName, m_personalDatabase.name)) {
        const int32_t index = SameName(databaseName, m_systemDatabase.name) ? kSystemDatabase : kPersonalDatabase;
        // A database that does not open is an exception here, while GetObject and GetObjectById
        // answer null for the same case.
        if (!OpenSystemDatabase(index))
            throw HServerException(ServerError::DatabaseOpenFailed, __FILE__, __LINE__);
        HDatabaseEntry& entry = index == kSystemDatabase ? m_systemDatabase : m_personalDatabase;
        return entry.database->CreateObject(className);
    }
    return nullptr;
}

HObject* HLRSystem::GetObjectById(uint32_t oid, const char* databaseName, int32_t id)
{
    if (SameName(databaseName, m_systemDatabase.name) || SameName(databaseName, m_personalDatabase.name)) {
        const int32_t index = SameName(databaseName, m_systemDatabase.name) ? kSystemDatabase : kPersonalDatabase;
        if (!OpenSystemDatabase(index))
            return nullptr;
        HDatabaseEntry& entry = index == kSystemDatabase ? m_systemDatabase : m_personalDatabase;
        return entry.database->LoadObject(oid);
    }
    return HGeneralSystem::GetObjectById(oid, databaseName, id);
}

HDatabase* HLRSystem::GetSharedConnection(HDatabase* db)
{
    int32_t readWrite = 0;
    for (const HDatabaseEntry* entry : {&m_systemDatabase, &m_personalDatabase, &m_userDatabase})
        if (entry->mode == HDatabaseEntry::kReadWrite)
            ++readWrite;
    // A run that may write more than one database uses the shared owner. The personal entry starts
    // as kReadWrite, so setting the system entry to kReadWrite as well brings the count to 2. A
    // post gets the shared owner whatever the modes are.
    if (IsPostRequest() || readWrite >= 2)
        return HSQLiteDatabase::GetSharedOwner();
    return nullptr;
}

const char* HLRSystem::GetSessionCookieName() { return "LRSESSID"; }

bool HLRSystem::RemoveThumbnails(const char* relative, bool retry)
{
    const char* folder = GetThumbnailDirectory();
    // A blank relative path has to stop here: joined to the folder it would name the whole
    // thumbnail directory, and RemoveTree would delete it. Having nothing to delete counts as
    // success.
    if (folder == nullptr || *folder == '\0' || IsBlank(relative))
        return true;
    HString path;
    path.Format("%s/%s", folder, relative);
    return RemoveTree(path.GetText(), retry);
}

bool HLRSystem::RemoveThumbnailDirectory(bool retry)
{
    const char* folder = GetThumbnailDirectory();
    if (folder == nullptr || *folder == '\0')
        return true;
    return RemoveTree(folder, retry);
}

// ---- users removed during the request ------------------------------------------------

void HLRSystem::OnUserRemoved(HObject* user)
{
    if (user == nullptr)
        return;
    const uint32_t uid = user->GetOID();
    if (IsLoggedIn() && GetCurrentUID() == uid) {
        // The refusal comes before the login is cleared and the user is noted, so a refused
        // removal leaves both as they were.
        if (IsAdminUser(uid))
            throw HLRException(LrError::RemovingLoggedInAdmin, __FILE__, __LINE__);
        // The cached object belongs to the removed user. With the uid at 0 as well, the rest of
        // the request runs without a login.
        m_currentUser = nullptr;
        m_currentUid = 0;
    }
    m_removedUsers.Note(uid);
}

// The personal database belongs to the user it was opened for, so it is written and closed before
// the uid changes. The next access then opens the new user's file. If it was not open, only the
// identity changes.
void HLRSystem::ActForUser(uint32_t uid)
{
    if (m_personalDatabase.database->IsOpen()) {
        CommitEntry(m_personalDatabase, true);
        // The commit above wrote it; a close that still fails is a failed
        // write like any other, not something to act on as done.
        if (!CloseWrittenDatabase(m_personalDatabase))
            throw HServerException(ServerError::CommitFailed, __FILE__, __LINE__);
    }
    m_currentUser = nullptr;
    m_currentCloudUid.Release();
    m_currentUid = uid;
}

void HLRSystem::OnAllUsersRemoved()
{
    if (IsLoggedIn()) {
        m_currentUser = nullptr;
        m_currentUid = 0;
    }
    // The administrator list names users who are gone, so it is removed along with them.
    if (HObject* root = GetObject("lr"))
        root->RemoveObject("AdminUIDs");
    m_removedUsers.NoteAll();
}

// ---- request life ------------------------------------------------------------------------

void HLRSystem::AfterArguments()
{
    if (m_storageId == 0)
        return;
    // For storage 7 the file root becomes "lr/back7/file". The text is kept in a member, so the
    // pointer passed on outlives this call.
    m_storageFileRoot.Format("lr/back%u/file", m_storageId);
    SetFileDataDirectory(m_storageFileRoot.GetText());
}

bool HLRSystem::IsAdminUser(uint32_t uid)
{
    // Without an administrator password only the machine itself administers.
    if (GetServerLoginServices().IsUnprotectedRemoteRequest())
        return false;
    return m_administrators.IsListed(uid);
}

bool HLRSystem::AppendErrorLog(const char* text) { return WriteErrorLog(text); }

// A request without a login is not stopped here; the access test applies to users who are logged
// in.
bool HLRSystem::MayEnterWorkSpace(uint32_t wid) { return !IsLoggedIn() || CanAccessWorkSpace(wid, GetCurrentUID()); }

void HLRSystem::StoreSiteURL()
{
    HObject* root = GetObject(m_systemDatabase.name);
    const HRequest& request = GetRequest();
    // Without a web front or a host name there is no address to build, and the stored one stays
    // unchanged.
    if (root == nullptr || !request.webFront || !request.hasHost)
        return;
    HString url(request.host);
    url += request.programName;
    url += "?";
    root->SetPropertyCString(AppProp::URL, url.GetText());
}

void HLRSystem::StoreFirstSiteURL()
{
    // Only the administrator's own request (against a stored password) may
    // decide the host that notification links point to.
    if (GetAdminLoginState() != 1 || m_systemDatabase.database->IsOpen())
        return;
    // GetObject opens the database in the mode set here, which is why an already open one was
    // turned away above: its mode could no longer change.
    const int32_t mode = m_systemDatabase.mode;
    m_systemDatabase.mode = HDatabaseEntry::kReadWrite;
    HObject* root = GetObject(m_systemDatabase.name);
    if (root != nullptr && root->GetProperty(AppProp::URL).IsEmpty()) {
        StoreSiteURL();
        m_systemDatabase.database->Commit(1);
    }
    // Closed even if nothing was stored, so that the next use opens it again in its former mode.
    // The mode is put back before a failed close is reported.
    const bool closed = CloseWrittenDatabase(m_systemDatabase);
    m_systemDatabase.mode = mode;
    if (!closed)
        throw HServerException(ServerError::CommitFailed, __FILE__, __LINE__);
}

bool HLRSystem::NeedsDataUpgrade()
{
    HObject* root = GetObject("lr");
    // A missing system root reads as version 0 and so asks for the upgrade; 49 does too, 50 does
    // not.
    const int32_t version = root != nullptr ? root->GetProperty(AppProp::Version).GetInt() : 0;
    return version < 50;
}

void HLRSystem::RefuseChangeToReadOnly(HDatabaseEntry& entry)
{
    HDatabase* db = entry.database.get();
    if (!db->IsOpen() || db->IsWritable())
        return;
    // A stored object changed or removed, or one made here, never stored,
    // and changed after.
    bool changed = db->IsModified();
    // New objects are looked at one by one, up to the first that was changed. The empty object
    // GetUserRootChild makes for a reading run does not count as long as nobody changes it.
    for (HPosition pos = db->GetNewObjects().GetHeadPosition(); pos != nullptr && !changed;)
        changed = db->GetNewObjects().GetNext(pos)->IsModified();
    if (!changed)
        return;
    LogDatabaseError(db, entry.name);
    throw HServerException(ServerError::WriteToReadOnlyDatabase, __FILE__, __LINE__);
}

// CommitEntry passes over a read-only database without a word, so a change made there would simply
// be lost. Run before the commit, this pass turns such a change into an error.
void HLRSystem::RefuseUnwritableChanges()
{
    for (HDatabaseEntry* entry : {&m_userDatabase, &m_systemDatabase, &m_personalDatabase})
        RefuseChangeToReadOnly(*entry);
}

// kReadOnly is not written at all, kReadWrite in any request, and the remaining mode only when
// writable is true. A closed database is skipped, since it holds nothing to write.
void HLRSystem::CommitEntry(HDatabaseEntry& entry, bool writable)
{
    HDatabase* db = entry.database.get();
    if (entry.mode == HDatabaseEntry::kReadOnly || (!writable && entry.mode != HDatabaseEntry::kReadWrite) ||
        !db->IsOpen())
        return;
    if (!db->Commit(1)) {
        LogDatabaseError(db, entry.name);
        throw HServerException(ServerError::CommitFailed, __FILE__, __LINE__);
    }
}

void HLRSystem::Commit()
{
    // A backup run writes nothing of the application's own databases here and leaves the removed
    // users' notes alone.
    if (m_backup != 0) {
        HSystem::Commit();
        return;
    }
    const bool writable = IsPostRequest();
    uint32_t high = 0;
    uint32_t low = 0;
    // The two halves form one 64-bit count: high 1 and low 0 are 4294967296 bytes. The limit
    // itself is still too little, so 10485759 bytes refuse and 10485760 pass. If the free space
    // cannot be read, the commit goes ahead.
    if (GetDiskFreeSpace(high, low) && ((static_cast<uint64_t>(high) << 32) | low) <= kMinFreeBytes) {
        const bool loginPage = GetRequest().page.Compare("Login") == 0;
        if (!loginPage && m_print == 0)
            throw HServerException(ServerError::DiskFull, __FILE__, __LINE__);
        // The login page and print pages still appear on a full disk: they return without an
        // error, but nothing is written and no user data is deleted.
        return;
    }
    CommitEntry(m_userDatabase, writable);
    CommitEntry(m_systemDatabase, writable);
    CommitEntry(m_personalDatabase, writable);
    // A viewed storage is read-only history: its files are never written.
    if (m_storageId == 0)
        for (HLRInner& group : m_groups)
            group.Commit(writable, m_removedUsers.AnyRemoved());
    HSystem::Commit();
    if (!writable)
        return;
    // Deleting comes last because it cannot be undone: a commit that fails above throws first, and
    // the files of the users concerned are still there. In a request that is no post the notes
    // stay untouched.
    m_removedUsers.RemoveData();
}

void HLRSystem::ResetUsersAndGroups()
{
    m_users.Unload();
    m_groups2.Unload();
}

void HLRSystem::Close()
{
    HGeneralSystem::Close();
    CloseDatabases();
}

void HLRSystem::CloseDatabases()
{
    m_currentUser = nullptr;
    // Closing a database opened for writing commits it: every one is
    // closed, and a failed commit among them is reported once all are.
    bool ok = CloseWrittenDatabase(m_userDatabase);
    // The close stands to the left of "&& ok" on purpose: the other way round, one failure would
    // short-circuit and leave the following databases open.
    ok = CloseWrittenDatabase(m_systemDatabase) && ok;
    ok = CloseWrittenDatabase(m_personalDatabase) && ok;
    if (HDatabase* groupware = m_groupware.GetDatabase(); groupware != nullptr && groupware->IsOpen()) {
        // Asked before closing, because the answer is needed afterwards. A failed close matters
        // only if the database was writable, since otherwise nothing was lost.
        const bool written = groupware->IsWritable();
        if (!groupware->Close() && written) {
            LogDatabaseError(groupware, "groupware");
            ok = false;
        }
    }
    ResetUsersAndGroups();
    for (HLRInner& group : m_groups) {
        try {
            // A group that fails to close is remembered and the loop goes on, so the remaining
            // groups are closed too before the error is thrown below.
            group.CloseAll();
        } catch (const HServerException&) {
            ok = false;
        }
    }
    if (!ok)
        throw HServerException(ServerError::CommitFailed, __FILE__, __LINE__);
}

// ---- process-wide access ---------------------------------------------------------------

void SetCurrentApplicationObject(HLRSystem* system) { g_applicationObject = system; }

HCommonAuthRun HLRSystem::GetCommonAuthRun() { return HCommonAuthRun{*this, m_appServer}; }

HLRSystem& GetLRSystem()
{
    HSystem* current = FindSystem();
    // Two different errors: no current system at all gives ObjectNotFound, a current system that
    // is not the application object gives Failed.
    if (current == nullptr)
        throw HServerException(ServerError::ObjectNotFound, __FILE__, __LINE__);
    // Another system object made current since (a general one of a tool or
    // test) is no application object.
    if (g_applicationObject == nullptr || current != g_applicationObject)
        throw HServerException(ServerError::Failed, __FILE__, __LINE__);
    return *g_applicationObject;
}

// The new object is not yet current. GetLRSystem answers it only after SetCurrentApplicationObject
// was called with it and it is also the system that FindSystem returns.
std::unique_ptr<HLRSystem> CreateLRSystem(const HLRServices& services)
{
    std::unique_ptr<HLRSystem> system = std::make_unique<HLRSystem>(services);
    system->SetVersionTexts(kVersionMajor, kVersionMinor, kBuildStamp);
    return system;
}
