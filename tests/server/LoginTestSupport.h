#pragma once
// Shared pieces of the log-in tests: a scratch user data directory with a
// user database ("lr/data/pardel.odbx") of a few users, and requests played
// one after another in one process, each with its own general system object,
// the request arguments, HTTP_COOKIE and the captured response output. The
// session cookie a request writes is sent back by the next one.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <regex>
#include <string>

#include "core/FileSystem.h"
#include "core/HDigest.h"
#include "core/HException.h"
#include "core/HValue.h"
#include "markup/OutputSink.h"
#include "objdb/HCollection.h"
#include "objdb/HSQLiteDatabase.h"
#include "objdb/HTarget.h"
#include "server/HCGIArgs.h"
#include "server/HCookie.h"
#include "server/HGeneralServer.h"
#include "server/HServerLoginServices.h"
#include "system/HGeneralSystem.h"
#include "system/SystemAccess.h"
#include "system/SystemClasses.h"
#include "system/SystemDirectories.h"
#include "tests/TestSupport.h"
#include "program/Wiring.h"

namespace logintest {

inline std::string Md5(const std::string& text)
{
    HString out;
    GetMD5Hex(out, text.c_str(), static_cast<int>(text.size()));
    return out.GetText();
}

// What a stored password digest holds: "" for an empty one, "md5" for an
// older MD5 digest of password, "record" for a salted record of password
// kept in "_pbkdf2" with its copy in the older field, "other" otherwise.
inline std::string StoredPassword(HObject* user, const std::string& password, const char* field = "_md5")
{
    const std::string stored = user->GetProperty(field).GetText().GetText();
    if (stored.empty())
        return "";
    if (stored == Md5(password))
        return "md5";
    HString remade;
    if (IsPasswordRecord(HString(stored.c_str())) && stored == user->GetProperty("_pbkdf2").GetText().GetText() &&
        RemakePasswordRecord(remade, password.data(), static_cast<int>(password.size()), HString(stored.c_str())) &&
        stored == remade.GetText())
        return "record";
    return "other";
}

// The code of the HServerException that call throws; 0 when none.
template <class F>
int ThrownCode(F&& call)
{
    try {
        call();
    } catch (const HToolsException& e) {
        return e.GetCode();
    }
    return 0;
}

// The page name that call throws; "" when none.
template <class F>
std::string ThrownPage(F&& call)
{
    try {
        call();
    } catch (const HPageSwitch& to) {
        return to.GetPageName();
    }
    return "";
}

// One user of the test user database.
struct TestUser {
    const char* account;
    const char* password;  // null: no "_md5" at all; "": empty digest
    int suspend;
    int32_t mtime;         // 0: none
};

class LoginTest : public lrtest::ScratchDirTest {
protected:
    LoginTest() : lrtest::ScratchDirTest("lr-login") {}

    void SetUp() override
    {
        lrtest::ScratchDirTest::SetUp();
        RegisterSystemClasses();
        CreateDirectories((dir_ + "/lr/data").c_str(), true);
        CreateDirectories((dir_ + "/lr/session").c_str(), true);
        SetUserDataDirectory((dir_ + "/").c_str());
        SetUserSubdirectoryNames("lr/data", "lr/file", "lr/session", "lr/tmp", "lr/log", "lr/thumbnail");
        SetRequestArguments(&GetCGIArgs());
        SetLoginServices(&services_);
        services_.SetRunServer(&server_);
        for (const char* name : {"HTTP_COOKIE", "HTTPS", "HTTP_HOST", "SERVER_NAME", "SERVER_PORT", "SCRIPT_NAME"})
            unsetenv(name);
        SetOutputBuffering(1, 65536);
        ClearOutputBuffer();
        server_.GetCookies().ResetSecureFlag();
        GetCGIArgs().RemoveAll();
    }
    void TearDown() override
    {
        EndRequest();
        GetCGIArgs().RemoveAll();
        ClearOutputBuffer();
        SetOutputBuffering(0, 0);
        unsetenv("HTTP_COOKIE");
        SetLoginServices(nullptr);
        services_.SetRunServer(nullptr);
        SetRequestArguments(nullptr);
        SetCurrentTimeStamp(0);
        SetUserDataDirectory("");
        SetUserSubdirectoryNames(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    }

    // The user database with these users (object ids in order from 2: the
    // root is 1, the "Users" list takes the next one).
    void MakeUsers(std::initializer_list<TestUser> users)
    {
        HSQLiteDatabase db;
        ASSERT_TRUE(db.Create((dir_ + "/lr/data/pardel.odbx").c_str(), 3));
        HPersist* list = db.CreateObject("Users");
        ASSERT_NE(nullptr, list);
        ASSERT_EQ(1, db.SetRootObject("Users", list));
        HCollection* collection = ToCollection(list);
        for (const TestUser& wanted : users) {
            HPersist* user = db.CreateObject("User");
            ASSERT_EQ(1, collection->AddTail(user));
            user->SetPropertyCString("Account", wanted.account);
            if (wanted.password != nullptr)
                user->SetPropertyCString("_md5", *wanted.password ? Md5(wanted.password).c_str() : "");
            if (wanted.suspend != 0)
                user->SetPropertyInt("Suspend", wanted.suspend);
            if (wanted.mtime != 0)
                user->SetPropertyTimeStamp("MTime", wanted.mtime);
        }
        ASSERT_TRUE(db.Commit(1));
        db.Close();
    }

    // Starts a request: a fresh system object; the cookies sent are the
    // session cookie of the last request (when it wrote one) and extra.
    HGeneralSystem& StartRequest(const std::string& extraCookies = "")
    {
        EndRequest();
        std::string cookies;
        if (!sessionId_.empty())
            cookies = "LRSESSID=" + sessionId_;
        if (!extraCookies.empty())
            cookies += (cookies.empty() ? "" : "; ") + extraCookies;
        if (cookies.empty())
            unsetenv("HTTP_COOKIE");
        else
            setenv("HTTP_COOKIE", cookies.c_str(), 1);
        GetCGIArgs().RemoveAll();
        ClearOutputBuffer();
        server_.GetCookies().ResetSecureFlag();
        system_ = std::make_unique<HGeneralSystem>();
        WireSystemObject(*system_);
        system_->SetServerObject(&server_);
        system_->SetRunSettings(&server_);
        server_.SetSystemObject(system_.get());
        return *system_;
    }

    // Ends the request as the server does: commit (the session) and close.
    // The user database is written first when the request changed it.
    void EndRequest(bool commitUsers = false)
    {
        if (system_ == nullptr)
            return;
        HarvestSessionCookie();
        if (commitUsers && system_->GetUserDatabase().database->IsOpen())
            system_->GetUserDatabase().database->Commit(1);
        system_->Commit();
        system_->Close();
        server_.SetSystemObject(nullptr);
        system_.reset();
    }

    void Arg(const char* name, const char* value) { GetCGIArgs().AddNamed(name)->value.SetText(value); }

    // The response output so far (kept for HarvestSessionCookie).
    std::string Output()
    {
        HString text;
        GetOutputBufferText(text);
        output_ += text.GetText();
        ClearOutputBuffer();
        return output_;
    }

    // The value of the last "Set-Cookie" line for name in the output; "none"
    // when there is no such line.
    std::string SetCookieValue(const std::string& name)
    {
        const std::string text = Output();
        std::string found = "none";
        const std::regex line("Set-Cookie: " + name + "=([^;\r\n]*)");
        for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it)
            found = (*it)[1];
        return found;
    }

    void HarvestSessionCookie()
    {
        const std::string value = SetCookieValue("LRSESSID");
        if (value != "none")
            sessionId_ = value;
        output_.clear();
    }

    std::string SessionFile(const std::string& id) const { return dir_ + "/lr/session/" + id; }

    HObject* User(uint32_t oid) { return system_->GetUserByUID(oid, true); }
    // The object id of the user with that account (0: none).
    uint32_t Uid(const char* account)
    {
        HObject* user = FindChildByName(system_->GetObject("Users"), account, "Account", 0);
        return user != nullptr ? user->GetOID() : 0;
    }

    HGeneralServer server_;
    WiredServer server_wired_{server_};
    HServerLoginServices services_;
    std::unique_ptr<HGeneralSystem> system_;
    std::string sessionId_;
    std::string output_;
};

}  // namespace logintest
