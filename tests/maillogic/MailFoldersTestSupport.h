#pragma once
// A mail application with folders, filed mails and a thread tree: the
// fixture of the folder tests and of the folder pages' fragments.

#include <string>
#include <utility>

#include "app/LRDataAccess.h"
#include "core/HServer.h"
#include "maillogic/HMailLogic.h"
#include "maillogic/HMailSend.h"
#include "mailstore/MailApplication.h"
#include "mailstore/MailDatabases.h"
#include "mailstore/MailFolders.h"
#include "objdb/HMap.h"
#include "objdb/HTarget.h"
#include "tests/maillogic/MailAppTestSupport.h"

namespace mailstoretest {

class MailFoldersTest : public mailstoretest::MailAppTest {
protected:
    MailFoldersTest() : mailstoretest::MailAppTest("lr-folders", false) {}

    void SetUp() override
    {
        mailstoretest::MailAppTest::SetUp();
        HString image;
        GetGeneralSystem().MakeExternalPath(image, "image");
        image_ = image.GetText();
        program_ = GetServer().GetProgramName().GetText();
    }

    // "@" stands for the image folder, "%" for the program, "#W" and "#A"
    // for the workspace and application ids.
    std::string Expand(std::string text)
    {
        for (auto [mark, value] : {std::pair<std::string, std::string>{"@", image_}, {"%", program_},
                                   {"#W", std::to_string(wid_)}, {"#A", std::to_string(aid_)}})
            for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size()))
                text.replace(at, mark.size(), value);
        return text;
    }

    // A received mail filed into folder fid (its work record in the lists).
    void FileMail(uint32_t fid, int32_t stamp, bool finished)
    {
        HObject* work = GetOrCreateWorkMail(aid_, ++lastMid_, 1, "Received", stamp);
        HObject* record = CreateStoredObject("Object", HMailApplication(aid_).GetMailTop(true));
        if (finished)
            record->SetPropertyInt("Status", -2);
        FileMailInFolder(aid_, work, record, fid);
    }

    // An index record of the thread tree.
    HObject* IndexEntry(const char* type, const char* subject, int32_t stamp)
    {
        HObject* map = HMailApplication(aid_).GetReceivedMap(true);
        HObject* entry = CreateStoredObject("Object", map);
        HValue key;
        ToMap(map)->Insert(key.SetTimeStamp(stamp), entry);
        entry->SetPropertyCString("Type", type);
        entry->SetPropertyCString("Subject", subject);
        entry->SetPropertyTimeStamp("TimeStamp", stamp);
        entry->SetPropertyInt("DBID", 1);
        return entry;
    }

    // Q (9:05) answered by a trashed mail (10:00) whose answer (11:30)
    // carries a file, and by R<2> (12:00); 2015/2/3 in Tokyo.
    struct Thread {
        HObject* top;
        HObject* trashed;
        HObject* answer;
        HObject* other;
    };
    Thread MakeThread()
    {
        Thread t{IndexEntry("Received", "Q", 1422921900), IndexEntry("Sent", "Re: Q", 1422925200),
                 IndexEntry("Draft", "Re: Re: Q", 1422930600), IndexEntry("Sent", "R<2>", 1422932400)};
        t.trashed->SetPropertyInt("DeleteTime", 1);
        t.answer->SetPropertyInt("IsFile", 1);
        LinkReply(t.top, t.trashed);
        LinkReply(t.trashed, t.answer);
        LinkReply(t.top, t.other);
        return t;
    }
    // Three mails whose "Ref" links close a circle; the second is the oldest.
    struct Circle {
        HObject* x;
        HObject* y;
        HObject* z;
    };
    Circle MakeCircle()
    {
        Circle c{IndexEntry("Received", "X", 1422940000), IndexEntry("Received", "Y", 1422930000),
                 IndexEntry("Received", "Z", 1422950000)};
        LinkReply(c.x, c.y);
        LinkReply(c.y, c.z);
        LinkReply(c.z, c.x);
        return c;
    }

    uint32_t lastMid_ = 9000;
    std::string image_;
    std::string program_;
};

}  // namespace mailstoretest
