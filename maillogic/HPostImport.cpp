#include "maillogic/HPostImport.h"

#include <memory>

#include "addressbook/HUserImport.h"
#include "app/HLRStoreServices.h"
#include "core/HException.h"
#include "maillogic/PostDatabase.h"
#include "maillogic/PostTargets.h"
#include "system/HGeneralSystem.h"

int32_t HPostImport::Import() { return MapImportRunForPage(HLRImportManager::Import(), LrError::PostCsvRowsRefused); }

int32_t HPostImport::ImportRow(HDraftCSVRow& row) { return AddPostListRow(uint32_t(workspaceId), draftId, row); }

void HPostImport::GetFileLocation(HString& directory, HString& fileName)
{
    directory.Format("%s/%d", "personal", int(GetGeneralSystem().GetCurrentUID()));
    fileName = "postcsv";
}

namespace {

// The managers belong to one request's system object: a page sets them up
// and runs them within that request, and nothing of a run carries over to
// the next system object. The same store also hands pages the root of the
// workspace's bulk-mail file ("post"), whose cards the list page walks.
class UserAndPostImports : public HLRStoreServices {
public:
    HObject* OpenWorkSpaceRoot(const char* name, uint32_t wid, bool write) override
    {
        if (name == nullptr || HString(name).CompareNoCase("post") != 0)
            return nullptr;
        try {
            return OpenPostFile(wid, write);
        } catch (const HException&) {
            // A workspace without bulk mail has no such root.
            return nullptr;
        }
    }
    HObject* GetServiceObject(const char* name) override
    {
        if (name == nullptr)
            return nullptr;
        const bool user = HString(name).CompareNoCase("ImportUser") == 0;
        const bool post = HString(name).CompareNoCase("ImportPost") == 0;
        if (!user && !post)
            return nullptr;
        HGeneralSystem* system = &GetGeneralSystem();
        if (system != m_owner) {
            m_user.reset();
            m_post.reset();
            m_owner = system;
        }
        if (user) {
            if (!m_user)
                m_user = std::make_unique<HUserImport>();
            return m_user.get();
        }
        if (!m_post)
            m_post = std::make_unique<HPostImport>();
        return m_post.get();
    }

private:
    HGeneralSystem* m_owner = nullptr;
    std::unique_ptr<HUserImport> m_user;
    std::unique_ptr<HPostImport> m_post;
};

}  // namespace

void RegisterUserAndPostImports()
{
    // Never destroyed: a manager's end touches the template language's
    // tables, which may already be gone when the process exits.
    static UserAndPostImports* services = new UserAndPostImports;
    AddStoreServices(services);
}
