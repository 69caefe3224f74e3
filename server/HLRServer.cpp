#include "server/HLRServer.h"

#include "core/BuildVersion.h"
#include "core/FileSystem.h"
#include "core/TextUtils.h"
#include "server/BatchRun.h"
#include "server/HApplicationHooks.h"
#include "server/HServerLoginServices.h"
#include "server/PageChoice.h"
#include "system/FileLinks.h"
#include "system/HGeneralSystem.h"
#include "system/SystemDirectories.h"

namespace {

// The open mode of the system object's database entry of that name, when
// there is one. The shared user database is the general system object's own
// (general: the same object as that, null when it is none).
void SetDatabaseMode(HSystem& system, HGeneralSystem* general, const char* name, int32_t mode)
{
    HDatabaseEntry* entry = system.FindDatabase(name);
    if (entry == nullptr && general != nullptr && CompareNoCase(name, "user") == 0)
        entry = &general->GetUserDatabase();
    if (entry != nullptr)
        entry->mode = mode;
}

// With the cloud's user administration passwords are kept as SHA-256
// digests.
void ApplyPasswordDigestMode(HGeneralServer& server)
{
    if (!server.IsCloud() || !server.IsCloudUserAdmin())
        return;
    if (HGeneralSystem* general = server.GetGeneralSystemObject())
        general->SetUseSHA256(true);
}

}  // namespace

HLRServer::HLRServer()
{
    // The system object is made by the first run (EnsureSystemObject), so
    // that a server built for a test or a tool drives the one it is given.
    SetProgramName("lr.exe");
    SetDefaultPage("");
    GetScriptNames().AddText("lr.cgi", -1);
    m_dataDirName = "lr/data";
    m_tempDirName = "lr/tmp";
}

HLRServer::~HLRServer()
{
    if (m_ownSystem != nullptr && GetSystemObject() == m_ownSystem.get())
        SetSystemObject(nullptr);
    m_ownSystem.reset();
}

void HLRServer::EnsureSystemObject()
{
    if (GetSystemObject() != nullptr)
        return;
    m_madeGeneral = nullptr;
    m_ownSystem = CreateSystemObject();
    if (m_systemWiring != nullptr)
        m_systemWiring(*m_ownSystem);
    if (m_madeGeneral != nullptr && m_madeGeneral == m_ownSystem.get())
        SetSystemObject(m_madeGeneral);
    else
        SetSystemObject(m_ownSystem.get());
    m_madeGeneral = nullptr;
}

std::unique_ptr<HSystem> HLRServer::CreateSystemObject()
{
    auto system = std::make_unique<HGeneralSystem>();
    m_madeGeneral = system.get();
    system->SetVersionTexts(kVersionMajor, kVersionMinor, kBuildStamp);
    return system;
}

void HLRServer::RunCgi(int argc, char** argv)
{
    EnsureSystemObject();
    ReadProgramDirectory(argc, argv);
    HString path(m_programDirectory);
    path += "lr.ini";
    LoadIniFile(path.GetText());
    ReadUserDirectory();
    // Byte comparison: the same directory written differently still counts
    // as different and simply reads its files twice.
    const bool separate = m_userDirectory.Compare(m_programDirectory.GetText()) != 0;
    if (separate) {
        path = m_userDirectory;
        path += "lr.ini";
        LoadIniFile(path.GetText());
    }
    path = m_programDirectory;
    path += "debug.ini";
    LoadDebugIniFile(path.GetText());
    if (separate) {
        path = m_userDirectory;
        path += "debug.ini";
        LoadDebugIniFile(path.GetText());
    }
    ApplyPasswordDigestMode(*this);
    HGeneralServer::RunCgi(argc, argv);
}

void HLRServer::ReadRequest(int argc, char** argv)
{
    HGeneralServer::ReadRequest(argc, argv);
    HCGIArgs& args = GetCGIArgs();
    HApplicationHooks* hooks = GetApplicationHooks();
    // An API request only reads the workspaces' files.
    if (hooks != nullptr && IsApi())
        hooks->SetOtherDatabaseMode(HDatabaseEntry::kReadOnly);
    if (HSystem* system = GetSystemObject()) {
        if (args.Find("_RestoreMode", nullptr) != nullptr)
            system->SetRestoreMode(true);
        const HValue& rw = args.GetValue("rw");
        // Only a posted form (or the command line) may ask for writing: a
        // link someone is lured to must not change stored data.
        if (!rw.IsEmpty() && (IsPost() || IsBatch())) {
            if (rw.GetType() == HValue::kString) {
                const HString name(rw.GetText());
                SetDatabaseMode(*system, GetGeneralSystemObject(), name.CompareNoCase("User") == 0 ? "user" : name.GetText(),
                                HDatabaseEntry::kReadWrite);
            } else if (rw.GetType() == HValue::kInt || rw.GetType() == HValue::kDouble) {
                for (const char* name : {"user", "lr", "personal"})
                    SetDatabaseMode(*system, GetGeneralSystemObject(), name, HDatabaseEntry::kReadWrite);
            }
        }
        const HValue& r = args.GetValue("r");
        if (!r.IsEmpty()) {
            if (r.GetType() == HValue::kInt && r.GetInt() != 0) {
                for (const char* name : {"user", "lr"})
                    SetDatabaseMode(*system, GetGeneralSystemObject(), name, HDatabaseEntry::kReadOnly);
            } else if (r.GetType() == HValue::kString) {
                SetDatabaseMode(*system, GetGeneralSystemObject(), HString(r.GetText()).GetText(), HDatabaseEntry::kReadOnly);
            }
        }
    }

    if (hooks != nullptr && args.Find("_URL", nullptr) != nullptr)
        hooks->StoreFirstSiteURL();

    // The ids of workspace, mail application and view name stored objects;
    // anything but plain digits is dropped rather than guessed at.
    for (const char* name : {"WID", "BS", "VID"}) {
        HPosition position = nullptr;
        HProperty* item = args.Find(name, &position);
        if (item != nullptr && !IsDigits(item->value.GetText().GetText()))
            args.RemoveAt(position);
    }
    if (hooks != nullptr) {
        hooks->SetWorkSpaceID(static_cast<uint32_t>(args.GetValue("WID").GetInt()));
        hooks->SetApplicationID(static_cast<uint32_t>(args.GetValue("BS").GetInt()));
        hooks->SetBackID(static_cast<uint32_t>(args.GetValue("VID").GetInt()));
        hooks->AfterArguments();
    }
}

void HLRServer::PrepareRequest()
{
    try {
        HGeneralServer::PrepareRequest();
    } catch (...) {
        WriteIdentityHeaders();
        throw;
    }
    WriteIdentityHeaders();
}

bool HLRServer::RunPage(const char* page)
{
    const bool found = HGeneralServer::RunPage(page);
    if (auto* hooks = GetApplicationHooks(); hooks != nullptr && IsPost() && !IsBatch())
        hooks->RefuseUnwritableChanges();
    return found;
}

bool HLRServer::DataDirectoryExists()
{
    HString path(m_userDirectory);
    path += "lr";
    return IsDirectory(path.GetText());
}

void HLRServer::ReadUserDirectory()
{
    HString directory;
    if (GetEnvUTF8("X_KORVEL_LUMARIND_USER_DIR", &directory) != nullptr && !directory.IsEmpty()) {
        directory.ReplaceChar('\\', '/');
        if (!IsPathSeparator(directory.GetAt(directory.GetLength() - 1)))
            directory += "/";
        m_configuredUserDir = directory;
    }
    HGeneralServer::ReadUserDirectory();
}

// ---- page choice, page checks and the batch run ----------------------------------

void HLRServer::CheckMaintenance() { pagechoice::CheckMaintenanceApp(*this); }
void HLRServer::ChoosePage() { pagechoice::ChoosePageApp(*this); }
void HLRServer::CheckPage() { pagechoice::CheckPageApp(*this); }
void HLRServer::CheckPageAccess() { pagechoice::CheckPageAccessApp(*this); }
bool HLRServer::IsAvailable() { return pagechoice::IsAvailableApp(*this); }
void HLRServer::RunBatch(int argc, char** argv)
{
    EnsureSystemObject();
    batchrun::LoadBatchConfiguration(*this, argc, argv);
    ApplyPasswordDigestMode(*this);
    HGeneralServer::RunBatch(argc, argv);
}
bool HLRServer::ExecCommand(const char* command) { return batchrun::ExecCommandApp(*this, command); }
void HLRServer::MapApiArguments() { pagechoice::MapApiArguments(*this); }
