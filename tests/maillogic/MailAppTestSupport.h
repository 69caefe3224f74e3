#pragma once
// A mail-logic fixture: the mail-store fixture with the address book's
// databases and one mail application (aid_) in its workspace. Tests that are
// not about notices switch notice mails off.

#include <string>

#include "addressbook/CustomerClasses.h"
#include "addressbook/CustomerDatabase.h"
#include "app/LRDataAccess.h"
#include "mailstore/MailApplication.h"
#include "tests/mailstore/MailStoreTestSupport.h"

namespace mailstoretest {

// A database file at path (its folder made when missing) holding only an
// empty root of that name.
inline void MakeEmptyDatabase(const std::string& path, const char* root)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::filesystem::remove(path);
    HSQLiteDatabase db;
    ASSERT_TRUE(db.Create(path.c_str(), 3));
    ASSERT_NE(db.SetRootObject(root, db.CreateObject("Object")), 0);
    ASSERT_TRUE(db.Commit(1));
    db.Close();
}

// A received mail of the application's current data file (the first one
// made when there is none), with its index entry; its MID. Its record has
// enough bytes that the file has pages behind its first.
inline uint32_t AddReceivedMailRecord(uint32_t aid, int32_t stamp, const char* subject)
{
    HMailApplication mailApp(aid);
    const uint32_t dbid = mailApp.NextReceivedDBID();
    HObject* map = mailApp.GetReceivedMap(true);
    HObject* index = CreateStoredObject("Object", map);
    HValue key;
    key.SetTimeStamp(stamp);
    ToMap(map)->Insert(key, index);
    index->SetPropertyCString("Type", "Received");
    index->SetPropertyInt("DBID", static_cast<int32_t>(dbid));
    index->SetPropertyTimeStamp("TimeStamp", stamp);
    HObject* mails = mailApp.GetReceivedDBMails(dbid, true);
    HObject* record = CreateStoredObject("LRMail", mails);
    ToMap(mails)->Insert(key, record);
    record->SetPropertyCString("Subject", subject);
    record->SetPropertyInt("MID", static_cast<int32_t>(index->GetOID()));
    record->SetPropertyTimeStamp("TimeStamp", stamp);
    record->SetPropertyCString("Data", std::string(6000, 'x').c_str());
    HValue id;
    id.SetInt(static_cast<int32_t>(index->GetOID()));
    ToMap(mailApp.GetReceivedDBIndex(dbid, true))->Insert(id, record);
    return index->GetOID();
}

class MailAppTest : public MailStoreTest {
protected:
    MailAppTest(const std::string& prefix, bool notices) : MailStoreTest(prefix), notices_(notices) {}

    void SetUp() override
    {
        MailStoreTest::SetUp();
        RegisterCustomerClasses();
        CreateCustomerDatabases(Workspace());
        if (!notices_)
            GetSystemRoot()->SetPropertyInt("DisableNotify", 1);
        aid_ = NewApplication();
        CommitAndReopen();
    }

    uint32_t aid_ = 0;

private:
    bool notices_;
};

}  // namespace mailstoretest
