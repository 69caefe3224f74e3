// The groupware link (HLRGroupware.h).
#include <cstring>

#include "core/FileSystem.h"
#include "app/PropertyNames.h"
#include "core/HConfigFile.h"
#include "objdb/HOdbDatabase.h"
#include "objdb/HSQLiteDatabase.h"

#include "app/HLRGroupware.h"
#include "app/HLRSystem.h"

namespace {

constexpr int32_t kGroupwareGrowth = 0x80000;
constexpr int32_t kGroupwarePage = 4096;

bool EndsWithOdbx(const HString& path)
{
    const int length = path.GetLength();
    // The length test keeps the pointer from going before the start of a short path. The
    // comparison is case-sensitive.
    return length >= 5 && std::strcmp(path.GetText() + length - 5, ".odbx") == 0;
}

}  // namespace

void FindGroupwareDatabaseFile(const HString& dir, const char* to, HString& out)
{
    // Search order, with dir "/srv/pq", to "x" and UserDir "/data": /data/x/data/pardel.odbx, then
    // /srv/pq/x/data/pardel.odbx, then that last name with .odb. When none exists out is left
    // untouched, so the caller passes an empty string and tests for that.
    HString candidate;
    try {
        HString ini;
        ini.Format("%s/pq.ini", dir.GetText());
        HConfigFile config;
        if (IsFile(ini.GetText()) && config.Read(ini.GetText())) {
            HString base(dir);
            HConfigSection& section = config.GetSection("Server", true);
            HValue userDir;
            // A missing or empty UserDir keeps dir as the base.
            if (section.Lookup("UserDir", userDir) && !HString(userDir.GetText()).IsEmpty())
                base = userDir.GetText();
            candidate.Format("%s/%s/%s/%s.odbx", base.GetText(), to, "data", "pardel");
            if (IsFile(candidate.GetText())) {
                out = candidate;
                return;
            }
        }
    } catch (...) {
        // A configuration that cannot be read counts as absent.
    }
    candidate.Format("%s/%s/%s/%s.odbx", dir.GetText(), to, "data", "pardel");
    if (IsFile(candidate.GetText())) {
        out = candidate;
        return;
    }
    candidate.Format("%s/%s/%s/%s.odb", dir.GetText(), to, "data", "pardel");
    if (IsFile(candidate.GetText()))
        out = candidate;
}

HLRGroupwareLink::HLRGroupwareLink(HLRSystem& system) : m_system(system) {}

HLRGroupwareLink::~HLRGroupwareLink() = default;

bool HLRGroupwareLink::Open()
{
    HObject* connect = m_system.GetObject("Connect");
    if (connect == nullptr || connect->GetProperty(AppProp::To).IsEmpty())
        return false;
    const HString to(connect->GetProperty(AppProp::To).GetText());
    if (connect->GetProperty(AppProp::Dir).IsEmpty())
        return false;
    const HString dir(connect->GetProperty(AppProp::Dir).GetText());

    auto useOdb = [this]() {
        // An object of the right kind from an earlier Open is used again; one of the other kind is
        // replaced, since the two file formats need different classes.
        if (m_database != nullptr && dynamic_cast<HOdbDatabase*>(m_database.get()) == nullptr)
            m_database.reset();
        if (m_database == nullptr)
            m_database = std::make_unique<HOdbDatabase>(kGroupwareGrowth, kGroupwarePage);
    };
    // This kind has one fixed place, directly under dir, so neither pq.ini nor the search is used.
    if (to.CompareNoCase("kr4") == 0) {
        useOdb();
        HString path;
        path.Format("%s/%s/%s.odb", dir.GetText(), "data", "pardel");
        return m_system.OpenDatabaseWait(m_database.get(), path.GetText(), HDatabaseEntry::kReadOnly, 0, nullptr, true,
                                true, 10);
    }
    HString path;
    FindGroupwareDatabaseFile(dir, to.GetText(), path);
    if (EndsWithOdbx(path)) {
        if (m_database != nullptr && dynamic_cast<HSQLiteDatabase*>(m_database.get()) == nullptr)
            m_database.reset();
        if (m_database == nullptr)
            m_database = std::make_unique<HSQLiteDatabase>();
        return m_system.OpenDatabaseFile(m_database.get(), path.GetText(), HDatabaseEntry::kReadOnly, 0, nullptr, true, 10,
                                true);
    }
    // Here path ends in .odb or is empty. The database object is made before the empty test, so
    // m_database is set even when no file was found and Open returns false.
    useOdb();
    if (path.IsEmpty())
        return false;
    return m_system.OpenDatabaseWait(m_database.get(), path.GetText(), HDatabaseEntry::kReadOnly, 0, nullptr, true, true,
                            10);
}

void HLRGroupwareLink::Close()
{
    if (m_database != nullptr && m_database->IsOpen())
        m_database->Close();
    // Done whether or not a database was open. Group proxies keep plain pointers to pardel
    // records, so users and groups obtained through the link have to be dropped with it.
    m_system.m_currentUser = nullptr;
    m_system.ResetUsersAndGroups();
}
