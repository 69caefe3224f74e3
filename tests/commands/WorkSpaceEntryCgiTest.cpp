// Settings of a workspace the user may not enter, through the real program:
// Bob, a user of workspace B, posts his own workspace's id beside the form
// application, the address book or the bulk mail of workspace A, which
// admits Ann only. Nobody's managing is restricted, so only A's entering row
// stands between Bob and A's settings.
#include <string>

#include "forms/FormApplication.h"
#include "forms/FormClasses.h"
#include "forms/FormDatabase.h"
#include "app/HLRAccess.h"
#include "core/ErrorCodes.h"
#include "maillogic/PostDatabase.h"
#include "objdb/HCollection.h"
#include "tests/commands/CustomerCgiTestSupport.h"

namespace {

using Result = lrtest::ProgramResult;

class WorkSpaceEntryCgiTest : public custcgi::CustomerCgiTest {
protected:
    WorkSpaceEntryCgiTest() : custcgi::CustomerCgiTest("lr-wsentrycgi") {}

    void SetUp() override
    {
        custcgi::CustomerCgiTest::SetUp();
        RegisterFormClasses();
        system_->login = ann_;
        HObject* a = GetWorkSpace(wid_);
        form_ = CreateFormApplication(a, "Log", "icon.png", "image.png", "item.png");
        CreatePostDatabases(a);
        SetAccessUsers(a, true, {ann_}, {}, "Access", "AccessUIDs", "AccessGIDs");
        // Only Ann uses A's bulk mail.
        SetAccessUsers(GetPostApplication(wid_), true, {ann_}, {}, "Access", "AccessUIDs", "AccessGIDs");
        HObject* b = CreateStoredObject("Object", GetWorkSpaceList());
        ToCollection(GetWorkSpaceList())->Add(ToPersist(b));
        b->SetPropertyCString("Name", "B");
        otherWid_ = b->GetOID();
        system_->login = 0;
        Reopen();
        Page("Rename", "'$Command.Form.Modify\nrenamed\n");
        Page("CustomerRights", "'$Command.Customer.SetAccess\nset\n");
        Page("PostRights", "'$Command.Post.SetAccess\nset\n");
    }

    static bool Refused(const Result& r, int code)
    {
        return r.out.find("X-Korvel-Error: " + std::to_string(code)) != std::string::npos;
    }
    std::string Ids(uint32_t wid, const std::string& rest) const
    {
        return "ct=1&rw=1&WID=" + std::to_string(wid) + rest;
    }
    std::string FormName()
    {
        HObject* form = FindFormApplication(form_);
        const std::string name = form != nullptr ? form->GetProperty("Name").GetText().GetText() : "";
        Reopen();
        return name;
    }
    int PostAccessFlag()
    {
        const int flag = GetPostApplication(wid_)->GetProperty("Access").GetInt();
        Reopen();
        return flag;
    }

    uint32_t form_ = 0;
    uint32_t otherWid_ = 0;
};

TEST_F(WorkSpaceEntryCgiTest, AnotherWorkSpacesSettingsAreRefused)
{
    const std::string bob = LogIn("bob");
    const std::string rename = "&page=Rename&ID=" + std::to_string(form_) + "&Name=Taken";
    const Result form = Post(Ids(otherWid_, rename), bob);
    EXPECT_TRUE(Refused(form, LrError::WorkspaceManageNotAllowed)) << form.out;
    EXPECT_EQ(std::string::npos, form.out.find("renamed"));
    EXPECT_EQ("Log", FormName());

    // Removing the address book's and the bulk mail's restrictions.
    const Result customer = Post(Ids(wid_, "&page=CustomerRights"), bob);
    EXPECT_TRUE(Refused(customer, LrError::WorkspaceManageNotAllowed)) << customer.out;
    const Result post = Post(Ids(wid_, "&page=PostRights"), bob);
    EXPECT_TRUE(Refused(post, LrError::WorkspaceManageNotAllowed)) << post.out;
    EXPECT_EQ(1, PostAccessFlag());

    // Ann, who may enter A, changes its form application.
    const Result own = Post(Ids(wid_, rename), LogIn("ann"));
    EXPECT_NE(std::string::npos, own.out.find("renamed")) << own.out;
    EXPECT_EQ("Taken", FormName());
}

TEST_F(WorkSpaceEntryCgiTest, TheStartPageIsAWorkSpaceTheUserMayEnter)
{
    // A comes first in the installation but is closed to Bob.
    const Result start = Post("_System=Login&_Login=1&_Account=bob&Password=pw", "");
    EXPECT_EQ(std::string::npos, start.out.find("X-Korvel-Error: 22038")) << start.out;
    EXPECT_FALSE(Cookie(start).empty());
}

}  // namespace
