#pragma once
// A mail-store fixture for receiving runs: one mail application with the
// workspace's customer databases, receive accounts on a test server, and
// runs made as the batch command makes them (committed and reopened after).

#include <cstdlib>
#include <filesystem>
#include <string>

#include "addressbook/CustomerClasses.h"
#include "addressbook/CustomerDatabase.h"
#include "mailnet/CSocketIO.h"
#include "maillogic/HMailLogic.h"
#include "mailstore/MailAccounts.h"
#include "mailstore/MailApplication.h"
#include "mailstore/MailDatabases.h"
#include "tests/maillogic/DovecotTestServer.h"
#include "tests/mailstore/MailStoreTestSupport.h"

namespace mailstoretest {

class ReceiveRunTest : public MailStoreTest {
protected:
    explicit ReceiveRunTest(const std::string& prefix) : MailStoreTest(prefix) {}

    void SetUp() override
    {
        MailStoreTest::SetUp();
        setenv("TZ", "Asia/Tokyo", 1);
        tzset();
        CSSLSocket::SetTrustedCAFile(mailtest::TestCertificates::Get().CAFile().c_str());
        RegisterCustomerClasses();
        CreateCustomerDatabases(Workspace());
        // The program refuses older data before any command.
        GetSystemRoot()->SetPropertyInt("Version", 50);
        GetSystemRoot()->SetPropertyInt("DisableNotify", 1);
        aid_ = NewApplication();
        CommitAndReopen();
    }
    void TearDown() override
    {
        CSSLSocket::SetTrustedCAFile(nullptr);
        MailStoreTest::TearDown();
    }

    // A server record (encryption 0 none, 1 TLS, 2 STARTTLS; receive limit
    // in KiB, 0: the system's) and one account on it; its ACID. msid
    // receives the server record's id.
    uint32_t AddServerAccount(uint16_t port, int encryption, bool imap, bool leave, const char* user,
                              const char* password, int receiveMax = 0, uint32_t* msid = nullptr)
    {
        HObject* list = GetMailServerList();
        HObject* record = CreateStoredObject("Object", list);
        ToCollection(list)->Add(ToPersist(record));
        SetMailServerRecord(record, "Dovecot", "127.0.0.1", 0, 25, false, 0, false, "", "", false, 0, 0, 0, "localhost",
                            encryption, port, imap, false, receiveMax);
        if (msid != nullptr)
            *msid = record->GetOID();
        HMailApplication(aid_).GetMailTop(true);
        const uint32_t acid = HMailApplication(aid_).AddMailAccount(record->GetOID(), leave, 0, user, password, "",
                                                                    "team@example.jp", "Team", false, "", "", "", true);
        CommitAndReopen();
        return acid;
    }

    // One run with an error text; its answer.
    bool Run()
    {
        HString errors;
        bool more = false;
        try {
            more = HMailLogic::ReceiveMail(GetLRSystem(), static_cast<int>(aid_), &errors);
        } catch (const HException& e) {
            char message[512];
            e.GetMessage(message, sizeof message);
            ADD_FAILURE() << "run failed: " << message << " at " << e.GetFile() << ":" << e.GetLine();
            system_->Close();
            Reopen();
            return false;
        }
        last_errors_ = errors.GetText() == nullptr ? "" : errors.GetText();
        CommitAndReopen();
        return more;
    }

    std::string FileRoot() { return dir_ + "/lr/file/mail" + std::to_string(aid_); }
    std::string StagingRoot() { return dir_ + "/lr/dlsrc/mail" + std::to_string(aid_); }
    // The files left in the staging folder, downloads included.
    int StagingFiles()
    {
        int n = 0;
        std::error_code error;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(StagingRoot(), error))
            if (entry.is_regular_file())
                ++n;
        return n;
    }

    uint32_t aid_ = 0;
    std::string last_errors_;
};

}  // namespace mailstoretest
