/*
 * Builds the installation's product id from a stored identity object and answers questions about
 * two files in the user data directory. The identity holds a time stamp and two numbers;
 * InitProductID fills them once and commits them, and GetProductID formats them and caches the
 * text. The alert text is cached too, while the checks for the alert file and the task file ask
 * the file system on each call.
 */
#include "app/HLRInstallation.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "app/HLRSystem.h"
#include "app/HLRSystemAdmin.h"
#include "app/PropertyNames.h"
#include "core/FileSystem.h"
#include "core/HException.h"
#include "objdb/HDatabase.h"
#include "objdb/HObject.h"
#include "system/SystemDirectories.h"

namespace {

// Whatever exists and is not a directory passes; stat follows symbolic links, so a link counts as
// its target. A path that cannot be examined gives false.
bool IsPlainFile(const HString& path)
{
    struct stat info {};
    return ::stat(path.GetText(), &info) == 0 && !S_ISDIR(info.st_mode);
}

}  // namespace

// ---- identity ----------------------------------------------------------------------------

HObject* HLRInstallation::GetIdentityObject()
{
    HObject* root = m_system.GetObject("lr");
    return root != nullptr ? root->GetObject("_StartLR") : nullptr;
}

const HValue& HLRInstallation::GetProductID()
{
    if (m_productId.IsEmpty()) {
        HObject* identity = GetIdentityObject();
        if (identity == nullptr)
            return HValue::GetEmptyValue();
        const HValue& stamp = identity->GetProperty(AppProp::TimeStamp);
        if (stamp.IsEmpty())
            return HValue::GetEmptyValue();
        // A stamp of another type counts as 0 seconds, so an id is still formed from the two
        // numbers.
        const int32_t seconds = stamp.GetType() == HValue::kTimeStamp ? stamp.GetTimeStampRef() : 0;
        m_productId = FormatProductID(seconds, identity->GetProperty(AppProp::Name_Key1).GetInt(),
                                      identity->GetProperty(AppProp::Name_Key2).GetInt());
    }
    m_productValue.SetCString(m_productId.GetText());
    return m_productValue;
}

bool HLRInstallation::InitProductID()
{
    // This tests only the cached text, which GetProductID fills, so that method has to run first
    // for an existing id to be noticed here.
    if (!m_productId.IsEmpty())
        return false;
    HObject* identity = GetIdentityObject();
    if (identity == nullptr) {
        // The mode is set while the database is closed, and the root is looked up again
        // afterwards.
        m_system.CloseDatabase(m_system.m_systemDatabase.name);
        m_system.SetDatabaseMode(m_system.m_systemDatabase.name, HDatabaseEntry::kReadWrite);
        HObject* root = m_system.GetObject(m_system.m_systemDatabase.name);
        identity = root != nullptr ? m_system.CreateObject("Object", m_system.m_systemDatabase.name) : nullptr;
        if (identity == nullptr)
            throw HServerException(ServerError::ObjectNotCreated, __FILE__, __LINE__);
        root->SetObject("_StartLR", identity);
    }
    // The time stamp marks a filled identity: when it is present, all three values stay, and with
    // them the product id.
    if (identity->GetProperty(AppProp::TimeStamp).IsEmpty()) {
        identity->SetPropertyTimeStamp(AppProp::TimeStamp, m_system.GetRequestTime());
        uint32_t high = 0;
        uint32_t low = 0;
        if (!GetDiskFreeSpace(high, low))
            low = 0;
        // The upper half of the low word, 0 to 65535: 0x12345678 gives 0x1234, which is 4660.
        identity->SetPropertyInt(AppProp::Name_Key1, static_cast<int>(low >> 16));
        unsigned seed = 1;
        const HRequest& request = m_system.GetRequest();
        if (request.webFront && request.hasClientAddress) {
            // The digits after the last dot become the seed, so an address ending in .57 gives 57;
            // without a dot it stays 1.
            const char* dot = std::strrchr(request.clientAddress.GetText(), '.');
            if (dot != nullptr)
                seed = static_cast<unsigned>(std::strtoul(dot + 1, nullptr, 10));
        }
        // Only the installation's identity depends on this number; it is no
        // secret, so the plain generator of the run-time library serves.
        std::srand(seed);
        identity->SetPropertyInt(AppProp::Name_Key2, std::rand() % 32768);
    }
    // The commit has to precede the close, and identity is not used after it.
    if (m_system.m_systemDatabase.database != nullptr)
        m_system.m_systemDatabase.database->Commit(1);
    m_system.CloseDatabase(m_system.m_systemDatabase.name);
    return true;
}

// ---- files ----------------------------------------------------------------------------------

void HLRInstallation::GetAlertFilePath(HString& out)
{
    out.Format("%s%s/%s", GetUserDataDirectory().GetText(), "lr/data", "alert");
}

bool HLRInstallation::AlertFileExists()
{
    HString path;
    GetAlertFilePath(path);
    return IsPlainFile(path);
}

bool HLRInstallation::ReadAlertText()
{
    // m_alertRead: 0 not yet, 1 no alert file, 2 read.
    if (m_alertRead != 0)
        return m_alertRead == 2;
    // Set before anything can fail, so a missing or unopenable file is not tried again.
    m_alertRead = 1;
    m_alertText = "";
    HString path;
    GetAlertFilePath(path);
    if (!IsPlainFile(path))
        return false;
    std::FILE* file = std::fopen(path.GetText(), "r");
    if (file == nullptr)
        return false;
    m_alertRead = 2;
    char buffer[1024];
    std::string line;
    while (std::fgets(buffer, sizeof buffer, file) != nullptr) {
        line += buffer;
        // One read yields at most 1023 characters, so a line of 2500 arrives in three pieces and
        // is joined before it is stored.
        if (line.back() != '\n' && !std::feof(file))
            continue;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        m_alertText += line.c_str();
        m_alertText += "\n";
        line.clear();
    }
    // An unterminated last line of exactly 1023 characters fills the buffer before end of file is
    // noticed, so it is still pending here.
    if (!line.empty()) {
        m_alertText += line.c_str();
        m_alertText += "\n";
    }
    std::fclose(file);
    return true;
}

bool HLRInstallation::IsTaskRecent()
{
    HString path;
    path.Format("%s%s/%s", GetUserDataDirectory().GetText(), "lr/data", "Task");
    struct stat info {};
    if (::stat(path.GetText(), &info) != 0 || S_ISDIR(info.st_mode))
        return false;
    // A file changed exactly 3600 seconds ago still counts.
    return static_cast<int64_t>(std::time(nullptr)) - static_cast<int64_t>(info.st_mtime) <= 3600;
}
