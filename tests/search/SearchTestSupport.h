#pragma once
// What the search tests share: Python's csv module reading an export back,
// and a mail application whose received and sent mails a test files
// directly (index entry, data record, work record and folder links), so that
// the searches walk real mail files.

#include <cstdio>
#include <string>

#include "core/FileSystem.h"
#include "core/HValue.h"
#include "mailstore/MailApplication.h"
#include "mailstore/MailDatabases.h"
#include "markup/OutputSink.h"
#include "objdb/HCollection.h"
#include "objdb/HMap.h"
#include "objdb/HVector.h"
#include "system/SystemAccess.h"
#include "tests/TestSupport.h"
#include "tests/mailstore/MailStoreTestSupport.h"

namespace searchtest {

// Runs Python's csv reader over bytes; one line per row: the cell count,
// then the cells joined by "|" with their line feeds shown as "/".
inline std::string ReadWithPythonCsv(const std::string& bytes, const std::string& dir)
{
    const std::string path = dir + "/export.csv";
    lrtest::WriteFile(path, bytes);
    const std::string command = "python3 -c \"import csv,sys\n"
                                "for row in csv.reader(open(sys.argv[1], newline='', encoding='utf-8')):\n"
                                "    print(len(row), '|'.join(c.replace(chr(10), '/') for c in row))\" '" +
                                path + "'";
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
            out += buffer;
        pclose(pipe);
    }
    return out;
}

// Collects what a search writes to the page output (line feeds as bytes).
class OutputCapture {
public:
    OutputCapture()
    {
        SetOutputSystem(&m_raw);
        SetOutputBuffering(1, 0);
        ClearOutputBuffer();
    }
    ~OutputCapture()
    {
        ClearOutputBuffer();
        SetOutputBuffering(0, 0);
        SetOutputSystem(nullptr);
    }
    std::string Take()
    {
        HString bytes;
        GetOutputBufferText(bytes);
        ClearOutputBuffer();
        return std::string(bytes.GetText(), size_t(bytes.GetLength()));
    }

private:
    struct RawLineFeeds : HSystemOutputHooks {
        bool WriteRawLineFeed() override
        {
            WriteOutput("\n");
            return true;
        }
    } m_raw;
};

class MailSearchTest : public mailstoretest::MailStoreTest {
protected:
    explicit MailSearchTest(const std::string& prefix = "lr-mailsearch") : mailstoretest::MailStoreTest(prefix) {}

    void SetUp() override
    {
        mailstoretest::MailStoreTest::SetUp();
        aid_ = NewApplication();
        CommitAndReopen();
    }
    void TearDown() override
    {
        SetCurrentTimeStamp(0);
        mailstoretest::MailStoreTest::TearDown();
    }

    static HValue Stamp(int32_t seconds)
    {
        HValue v;
        v.SetTimeStamp(seconds);
        return v;
    }
    // Local midnight of a day (the test runs with the zone it sets).
    static int32_t Day(int year, int month, int day, int hour = 0)
    {
        HDateTime at(HDate(year, month, day), HTime(hour, 0, 0, 0));
        return at.GetTimeStamp();
    }

    // A mail of type "Received" or "Sent" at ts in folder fid; its MID.
    uint32_t AddMail(const char* type, int32_t ts, const char* subject, uint32_t fid = 0)
    {
        const bool sent = std::string(type) == "Sent";
        HObject* index = sent ? HMailApplication(aid_).GetSentMap(true) : HMailApplication(aid_).GetReceivedMap(true);
        HObject* entry = CreateStoredObject("Object", index);
        ToMap(index)->Insert(Stamp(ts), entry);
        const uint32_t mid = entry->GetOID();
        const uint32_t dbid = sent ? HMailApplication(aid_).NextSentDBID() : HMailApplication(aid_).NextReceivedDBID();
        entry->SetPropertyTimeStamp("TimeStamp", ts);
        entry->SetPropertyCString("Type", type);
        entry->SetPropertyInt("DBID", int32_t(dbid));
        entry->SetPropertyCString("Subject", subject);

        HObject* mails = sent ? HMailApplication(aid_).GetSentDBMails(dbid, true)
                              : HMailApplication(aid_).GetReceivedDBMails(dbid, true);
        HObject* record = CreateStoredObject(sent ? "LRSentMail" : "LRMail", mails);
        ToMap(mails)->Insert(Stamp(ts), record);
        HValue key;
        key.SetInt(int32_t(mid));
        ToMap(sent ? HMailApplication(aid_).GetSentDBIndex(dbid, true)
                   : HMailApplication(aid_).GetReceivedDBIndex(dbid, true))
            ->Insert(key, record);
        record->SetPropertyInt("MID", int32_t(mid));
        record->SetPropertyTimeStamp("TimeStamp", ts);
        record->SetPropertyCString("Type", type);
        record->SetPropertyCString("Subject", subject);
        record->SetPropertyInt("FID", int32_t(fid));

        HObject* work = CreateStoredObject("Object", HMailApplication(aid_).GetWorkMails(true));
        ToMap(HMailApplication(aid_).GetWorkMails(true))->Insert(Stamp(ts), work);
        ToMap(HMailApplication(aid_).GetWorkIndex(true))->Insert(key, work);
        work->SetPropertyInt("MID", int32_t(mid));
        work->SetPropertyInt("DBID", int32_t(dbid));
        work->SetPropertyCString("Type", type);
        work->SetPropertyTimeStamp("TimeStamp", ts);
        HObject* folder = HMailApplication(aid_).GetWorkFolder(fid, true);
        ToMap(GetRelationObject(folder, "Mails", 4, "Folder", "LRTimeStampRelation"))->Insert(Stamp(ts), work);
        ToMap(GetRelationObject(folder, sent ? "Sent" : "Received", 4, sent ? "FolderSent" : "FolderReceived",
                                "LRTimeStampRelation"))
            ->Insert(Stamp(ts), work);
        return mid;
    }
    // The data record of a mail, for a test to give it more properties.
    HObject* Record(uint32_t mid, const char* type = "Received")
    {
        HObject* entry = HMailApplication(aid_).GetMail(mid, true);
        const uint32_t dbid = entry->GetProperty("DBID").GetDWord();
        return std::string(type) == "Sent" ? HMailApplication(aid_).FindSentMailData(mid, dbid, true)
                                           : HMailApplication(aid_).FindReceivedMailData(mid, dbid, true);
    }
    // A folder below parent (0: a top-level folder); its FID.
    uint32_t AddFolder(const char* name, uint32_t parent = 0)
    {
        HObject* set = HMailApplication(aid_).GetMailFolderSet(true);
        HObject* folder = CreateStoredObject("Object", set);
        ToCollection(set)->Add(ToPersist(folder));
        folder->SetPropertyCString("Name", name);
        HObject* above = parent == 0 ? HMailApplication(aid_).GetMailFolderRoot(true)
                                     : HMailApplication(aid_).FindMailFolder(parent, true);
        ToCollection(GetRelationObject(above, "Folders", 2, "Parent", "Relation"))->Add(ToPersist(folder));
        return folder->GetOID();
    }

    uint32_t aid_ = 0;
};

}  // namespace searchtest
