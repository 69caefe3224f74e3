// Every guarded method that reaches a workspace's data, called by a user who
// may not enter that workspace: each one is refused, even when the request
// also names a workspace the user may enter. The same calls by a user of the
// workspace pass, so the refusals come from the workspace's entering row.
#include <string>
#include <vector>

#include "app/HLRAccess.h"
#include "commands/CommandGuards.h"
#include "objdb/HArgs.h"
#include "objdb/HCollection.h"
#include "server/HAdminAccount.h"
#include "server/HCGIArgs.h"
#include "server/HLRServer.h"
#include "server/HServerLoginServices.h"
#include "tests/addressbook/AddressBookTestSupport.h"
#include "tests/commands/CommandTestSupport.h"
#include "tests/server/ServerTestSupport.h"
#include "program/Wiring.h"

namespace {

bool IsWorkSpaceDataRight(CommandRight right)
{
    switch (right) {
    case CommandRight::kNone:
    case CommandRight::kLogin:
    case CommandRight::kSelfOrAdministrator:
    case CommandRight::kAdministrator:
        return false;
    default:
        return true;
    }
}

// The rights whose check needs nothing but the application open to the user
// or its workspace managed by the user.
bool IsPlainRight(CommandRight right)
{
    switch (right) {
    case CommandRight::kMailUser:
    case CommandRight::kMailManager:
    case CommandRight::kMailReader:
    case CommandRight::kCustomerUser:
    case CommandRight::kCustomerManager:
    case CommandRight::kFormUser:
    case CommandRight::kFormManager:
    case CommandRight::kTemplateUser:
    case CommandRight::kTemplateManager:
    case CommandRight::kPostUser:
    case CommandRight::kPostManager:
        return true;
    default:
        return false;
    }
}

class WorkSpaceGuardsTest : public abtest::AddressBookTest {
protected:
    WorkSpaceGuardsTest() : abtest::AddressBookTest("lr-wsguards") {}

    void SetUp() override
    {
        abtest::AddressBookTest::SetUp();
        ann_ = uids_[0];
        bob_ = uids_[1];
        // Workspace A (the fixture's) admits Ann only; nobody's managing is
        // restricted, so only the entering row keeps Bob out.
        HObject* a = GetWorkSpace(wid_);
        SetAccessUsers(a, true, {ann_}, {}, "Access", "AccessUIDs", "AccessGIDs");
        HObject* mail = CreateStoredObject("Object", GetChildObject(a, "Mails", kInterfaceCollection, "List"));
        ToCollection(a->GetObject("Mails"))->Add(ToPersist(mail));
        mail->SetPropertyInt("WID", static_cast<int32_t>(wid_));
        HObject* form = CreateStoredObject("Object", GetChildObject(a, "Forms", kInterfaceCollection, "List"));
        ToCollection(a->GetObject("Forms"))->Add(ToPersist(form));
        form->SetPropertyInt("WID", static_cast<int32_t>(wid_));
        GetChildObject(a, "Post", kInterfaceTarget, "Object");
        GetChildObject(a, "Template", kInterfaceTarget, "Object");
        aid_ = mail->GetOID();
        formId_ = form->GetOID();
        // Workspace B, open to everybody.
        HObject* b = CreateStoredObject("Object", GetWorkSpaceList());
        ToCollection(GetWorkSpaceList())->Add(ToPersist(b));
        otherWid_ = b->GetOID();
        Reopen();
        // A password, so that no request counts as the administrator's.
        lrtest::WriteFile(dir_ + "/lr/data/admin",
                          "object admin : Admin\n _md5=" + cmdtest::Md5Hex("secret") + "\nend\n");
        HAdminAccount& account = GetServerLoginServices().GetAdminAccount();
        account = HAdminAccount();
        account.SetPath("lr/data/admin");
        SetLoginServices(&GetServerLoginServices());
        server_ = std::make_unique<HLRServer>();
        wired_ = std::make_unique<WiredServer>(*server_);
    }
    void TearDown() override
    {
        GetCGIArgs().RemoveAll();
        wired_.reset();
        server_.reset();
        SetLoginServices(nullptr);
        abtest::AddressBookTest::TearDown();
    }

    // The id a row's source names: the workspace A's own data.
    uint32_t DataId(const CommandGuardRow& row) const
    {
        const std::string command = row.command;
        const std::string source = row.aidRequest != nullptr ? row.aidRequest : "";
        if (source == "WID" || command == "Customer" || command == "Template" || command == "Post")
            return wid_;
        return command == "Mail" ? aid_ : formId_;
    }

    // The code the row's check throws for the user (0: passes).
    int Call(const CommandGuardRow& row, uint32_t uid)
    {
        system_->login = uid;
        HCGIArgs& request = GetCGIArgs();
        request.RemoveAll();
        // The attack: the user's own workspace beside the other one's data.
        request.AddNamed("WID")->value.SetInt(static_cast<int32_t>(otherWid_));
        HArgs arguments;
        const int32_t id = static_cast<int32_t>(DataId(row));
        if (row.aidRequest != nullptr) {
            request.SetSorted(false);
            if (HProperty* named = request.Find(row.aidRequest, nullptr))
                named->value.SetInt(id);
            else
                request.AddNamed(row.aidRequest)->value.SetInt(id);
        }
        for (int i = 0; i <= row.aidArgument; i++) {
            HValue value;
            value.SetInt(i == row.aidArgument ? id : 0);
            arguments.Add(value);
        }
        int code = 0;
        try {
            RequireCommandRow(*system_, row, arguments);
        } catch (const HToolsException& e) {
            code = e.GetCode();
        } catch (const HPageSwitch&) {
            code = -1;
        }
        system_->Close();
        return code;
    }

    std::unique_ptr<HLRServer> server_;
    std::unique_ptr<WiredServer> wired_;
    uint32_t ann_ = 0;
    uint32_t bob_ = 0;
    uint32_t aid_ = 0;
    uint32_t formId_ = 0;
    uint32_t otherWid_ = 0;
};

TEST_F(WorkSpaceGuardsTest, EveryMethodOnAnotherWorkSpacesDataIsRefused)
{
    size_t count = 0;
    const CommandGuardRow* rows = GetCommandGuardRows(count);
    size_t walked = 0;
    for (size_t i = 0; i < count; i++) {
        const CommandGuardRow& row = rows[i];
        if (!IsWorkSpaceDataRight(row.right) || (row.aidRequest == nullptr && row.aidArgument < 0))
            continue;
        walked++;
        const std::string name = std::string(row.command) + "." + row.method;
        const int refused = Call(row, bob_);
        EXPECT_GT(refused, 0) << name << " let a user of another workspace through";
        if (IsPlainRight(row.right)) {
            EXPECT_EQ(0, Call(row, ann_)) << name << " refused a user of the workspace";
        }
    }
    EXPECT_GT(walked, 300u);
}

}  // namespace
