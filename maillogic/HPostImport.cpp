#include "maillogic/HPostImport.h"

#include <memory>

#include "addressbook/HUserImport.h"
#include "core/HException.h"
#include "maillogic/PostDatabase.h"
#include "maillogic/PostTargets.h"
#include "system/HGeneralSystem.h"

int32_t HPostImport::Import() { return MapImportRunForPage(HLRImportManager::Import(), LrError::PostCsvRowsRefused); }

int32_t HPostImport::ImportRow(HDraftCSVRow& row)
{
    return AddPostListRow(System().GetCurrentUID(), uint32_t(workspaceId), draftId, row);
}

void HPostImport::GetFileLocation(HString& directory, HString& fileName)
{
    directory.Format("%s/%d", "personal", int(System().GetCurrentUID()));
    fileName = "postcsv";
}

namespace {

// The managers belong to one request's system object: a page sets them up
// and runs them within that request, and nothing of a run carries over to
// the next system object.
class UserAndPostImports {
public:
    HObject* User(HGeneralSystem& owner)
    {
        Own(owner);
        if (!m_user)
            m_user = std::make_unique<HUserImport>(owner);
        return m_user.get();
    }
    HObject* Post(HGeneralSystem& owner)
    {
        Own(owner);
        if (!m_post)
            m_post = std::make_unique<HPostImport>(owner);
        return m_post.get();
    }

private:
    void Own(const HSystem& owner)
    {
        if (&owner == m_owner)
            return;
        m_user.reset();
        m_post.reset();
        m_owner = &owner;
    }

    const HSystem* m_owner = nullptr;
    std::unique_ptr<HUserImport> m_user;
    std::unique_ptr<HPostImport> m_post;
};

// Never destroyed: a manager's end touches the template language's tables,
// which may already be gone when the process exits.
UserAndPostImports& Imports()
{
    static UserAndPostImports* imports = new UserAndPostImports;
    return *imports;
}

}  // namespace

HObject* GetUserImport(HGeneralSystem& owner) { return Imports().User(owner); }

HObject* GetPostImport(HGeneralSystem& owner) { return Imports().Post(owner); }
