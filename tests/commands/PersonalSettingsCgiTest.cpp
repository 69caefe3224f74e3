// The personal settings page through the real program with the system's own
// pages: each user sees his own contact data, and saving the page as shown
// leaves both records as they were.
#include <filesystem>
#include <string>

#include "objdb/HCollection.h"
#include "objdb/HSQLiteDatabase.h"
#include "tests/commands/CustomerCgiTestSupport.h"

namespace {

namespace fs = std::filesystem;

class PersonalSettingsCgiTest : public custcgi::CustomerCgiTest {
protected:
    PersonalSettingsCgiTest() : custcgi::CustomerCgiTest("lr-personalcgi") {}

    void SetUp() override
    {
        custcgi::CustomerCgiTest::SetUp();
        lrtest::CopyShippedPages(dir_);
        // Ann comes first in the user list, Bob last.
        EditUsers([](HObject* user) {
            const std::string name = user->GetProperty("Account").GetText().GetText();
            user->SetPropertyCString("Mail", (name + "@example.test").c_str());
            user->SetPropertyCString("Tel", name == "ann" ? "03-1111" : "03-2222");
            user->SetPropertyCString("Memo", (name + " memo").c_str());
        });
        Reopen();
    }

    template <class F>
    void EditUsers(F edit)
    {
        HSQLiteDatabase db;
        ASSERT_TRUE(db.Open((dir_ + "/lr/data/user.odbx").c_str(), HDatabase::kModeReadWrite));
        for (HObject* user : GetCollectionMembers(db.GetRootObject("Users")))
            edit(user);
        db.Commit(1);
        db.Close();
    }
    std::string Field(const char* account, const char* name)
    {
        std::string value;
        EditUsers([&](HObject* user) {
            if (account == std::string(user->GetProperty("Account").GetText().GetText()))
                value = user->GetProperty(name).GetText().GetText();
        });
        return value;
    }
    // The value attribute of the page's input id.
    static std::string InputValue(const std::string& page, const std::string& id)
    {
        const size_t at = page.find("id=\"" + id + "\" value=\"");
        if (at == std::string::npos)
            return "<no " + id + ">";
        const size_t start = at + id.size() + 13;
        return page.substr(start, page.find('"', start) - start);
    }
    static std::string Hidden(const std::string& page, const std::string& name)
    {
        const std::string key = "name=\"" + name + "\" value=\"";
        const size_t at = page.find(key);
        if (at == std::string::npos)
            return "";
        const size_t start = at + key.size();
        return page.substr(start, page.find('"', start) - start);
    }
};

TEST_F(PersonalSettingsCgiTest, EachUserSeesAndSavesHisOwnContactData)
{
    const std::string wid = "&WID=" + std::to_string(wid_);
    for (const char* account : {"ann", "bob"}) {
        const std::string cookie = LogIn(account);
        const std::string page = Body(Get("page=PersonalSettings" + wid, cookie).out);
        EXPECT_EQ(std::string(account) + "@example.test", InputValue(page, "Mail")) << account;
        EXPECT_EQ(std::string(account) == "ann" ? "03-1111" : "03-2222", InputValue(page, "Tel")) << account;
        EXPECT_NE(std::string::npos, page.find(">" + std::string(account) + " memo</textarea>")) << account;

        // The contact form saved as shown.
        const std::string body = "page=PersonalSettings&act=contact&rw=1" + wid +
                                 "&UID=" + Hidden(page, "UID") + "&CSRFTicket=" + Hidden(page, "CSRFTicket") +
                                 "&Mail=" + InputValue(page, "Mail") + "&Tel=" + InputValue(page, "Tel") +
                                 "&Memo=" + account + "+memo";
        const lrtest::ProgramResult saved = Post(body, cookie);
        EXPECT_NE(std::string::npos, saved.out.find("role=\"status\"")) << saved.out;
    }
    EXPECT_EQ("ann@example.test", Field("ann", "Mail"));
    EXPECT_EQ("03-1111", Field("ann", "Tel"));
    EXPECT_EQ("bob@example.test", Field("bob", "Mail"));
    EXPECT_EQ("ann memo", Field("ann", "Memo"));
    EXPECT_EQ("bob memo", Field("bob", "Memo"));
}

// A password change checks the present password before anything else, and
// counts it as a log-in does: whatever the new one, a wrong present password
// is told as such, and guessing it is stopped.
TEST_F(PersonalSettingsCgiTest, APasswordChangeTellsNothingOfThePresentPasswordAndIsBraked)
{
    const std::string wid = "&WID=" + std::to_string(wid_);
    const std::string cookie = LogIn("ann");
    auto change = [&](const std::string& fields) {
        const std::string page = Body(Get("page=PersonalSettings" + wid, cookie).out);
        return Post("page=PersonalSettings&act=password&rw=User" + wid + "&UID=" + Hidden(page, "UID") +
                        "&CSRFTicket=" + Hidden(page, "CSRFTicket") + "&" + fields,
                    cookie)
            .out;
    };
    const std::string before = Field("ann", "_md5");
    // The guessed present password as the new one, or any other new one.
    for (const char* fields : {"Password=guess1&Retype=guess1&Current=guess1", "Password=pw&Retype=pw&Current=guess2",
                               "Password=new&Retype=new&Current=guess3"}) {
        const std::string out = change(fields);
        EXPECT_NE(out.find("X-Korvel-Error: 10202"), std::string::npos) << fields << out.substr(0, 600);
        EXPECT_EQ(out.find("保存しました"), std::string::npos) << fields;
    }
    EXPECT_EQ(Field("ann", "_md5"), before);
    change("Password=new&Retype=new&Current=guess4");
    change("Password=new&Retype=new&Current=guess5");
    // Five wrong: even the right present password is refused for a while.
    const std::string locked = change("Password=new&Retype=new&Current=pw");
    EXPECT_NE(locked.find("X-Korvel-Error: 10202"), std::string::npos) << locked.substr(0, 600);
    EXPECT_NE(locked.find("まで停止しています"), std::string::npos) << locked;
    EXPECT_EQ(Field("ann", "_md5"), before);
}

}  // namespace
