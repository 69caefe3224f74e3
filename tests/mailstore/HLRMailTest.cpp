// The stored mail classes: the received record's reply texts and raw-mail
// face, the sent record's names, and the time-stamp maps.

#include "mailstore/HLRMail.h"

#include <fstream>

#include "mailstore/HLRTimeStampMap.h"
#include "objdb/HArgs.h"
#include "objdb/HMap.h"
#include "objdb/HSQLiteDatabase.h"
#include "tests/mailstore/MailStoreTestSupport.h"

namespace {

// Runs the stored mail classes against a real database file and checks the values they derive. The
// fixture creates the database with one root object; mails and maps hang below that root, the
// tests set plain properties on them and compare what the derived properties and script methods
// answer. The raw-mail test closes that database, reads the file through a second one and then
// reopens the first, because the tear-down and root_ count on it. The map test orders its entries
// by keys made with Stamp.
class HLRMailTest : public mailstoretest::MailStoreTest {
protected:
    // The base part is set up first and taken down last, so the database lives wholly inside it. A
    // failed assertion here keeps the test body from running, so the tests can use root_
    // unchecked.
    void SetUp() override
    {
        MailStoreTest::SetUp();
        ASSERT_TRUE(db_.Create((dir_ + "/mails.odbx").c_str(), 3));
        root_ = db_.CreateObject("Object");
        ASSERT_EQ(1, db_.SetRootObject("mails", root_));
    }
    void TearDown() override
    {
        db_.Close();
        MailStoreTest::TearDown();
    }
    // Each call counts up and so uses a new child name: m1, then m2. The cast gives null when the
    // object made is not an HLRMail.
    HLRMail* NewMail()
    {
        HObject* made = GetChildObject(root_, ("m" + std::to_string(++count_)).c_str(), kInterfaceTarget, "LRMail");
        return dynamic_cast<HLRMail*>(made);
    }
    HLRTimeStampMap* NewMap(const char* name, const char* className)
    {
        return dynamic_cast<HLRTimeStampMap*>(GetChildObject(root_, name, kInterfaceMap, className));
    }
    static HValue Stamp(int32_t seconds)
    {
        HValue v;
        v.SetTimeStamp(seconds);
        return v;
    }
    // The result is copied into a std::string, so the tests compare contents, not pointers.
    std::string Text(HObject* o, const char* name) { return o->GetProperty(name).GetText().GetText(); }

    HSQLiteDatabase db_;
    // Belongs to the open database: after a close and reopen it must be fetched again, as the
    // raw-mail test does.
    HPersist* root_ = nullptr;
    int count_ = 0;
};

TEST_F(HLRMailTest, ReplyTextsFromTheStoredFields)
{
    HLRMail* mail = NewMail();
    ASSERT_NE(nullptr, mail);
    struct SizeCase {
        const char* size;
        int32_t kb;
    };
    // Sizes round up to whole kilobytes: 1024 bytes give 1, 1025 give 2. A mail without a Size
    // counts as 1, not 0.
    for (const SizeCase& c : {SizeCase{nullptr, 1}, SizeCase{"1024", 1}, SizeCase{"1025", 2}}) {
        if (c.size == nullptr)
            mail->RemoveProperty("Size");
        else
            mail->SetPropertyInt("Size", std::atoi(c.size));
        EXPECT_EQ(c.kb, mail->GetProperty("SizeKB").GetInt()) << (c.size ? c.size : "none");
    }

    struct SubjectCase {
        const char* subject;
        const char* reply;
        const char* forward;
    };
    // A prefix already there is kept in whatever case it was typed, but it counts only with the
    // blank after the colon: "RE: hello" stays, "Re:hello" becomes "Re: Re:hello". Reply and
    // forward each look for their own prefix, so a reply to "fwd: news" still gains "Re: ". An
    // empty subject gives the bare prefix.
    const SubjectCase subjects[] = {
        {"RE: hello", "RE: hello", "Fwd: RE: hello"},
        {"Re:hello", "Re: Re:hello", "Fwd: Re:hello"},
        {"fwd: news", "Re: fwd: news", "fwd: news"},
        {"", "Re: ", "Fwd: "},
    };
    for (const SubjectCase& c : subjects) {
        mail->SetPropertyCString("Subject", c.subject);
        EXPECT_EQ(c.reply, Text(mail, "ReplySubject")) << c.subject;
        EXPECT_EQ(c.forward, Text(mail, "ForwardSubject")) << c.subject;
    }

    struct QuoteCase {
        const char* data;
        const char* quoted;
    };
    // Each line gets its own "> ", and a closing line feed opens no further line: "one\n" gives ">
    // one\n" without a lone mark after it. Empty data stays empty.
    for (const QuoteCase& c : {QuoteCase{"a\nb", "> a\n> b"}, QuoteCase{"one\n", "> one\n"}, QuoteCase{"", ""}}) {
        mail->SetPropertyCString("Data", c.data);
        EXPECT_EQ(c.quoted, Text(mail, "ReplyContents")) << c.data;
    }
    // Data that holds a number instead of text gives an empty value, not a quoted "5".
    mail->SetPropertyInt("Data", 5);
    EXPECT_TRUE(mail->GetProperty("ReplyContents").IsEmpty());

    mail->SetPropertyCString("To", "\"Ann\" <ann@example.com>");
    EXPECT_EQ("Ann", Text(mail, "ToName"));
    EXPECT_EQ("ann@example.com", Text(mail, "ToMail"));
}

TEST_F(HLRMailTest, ReplyCCLeavesOutTheOwnAddress)
{
    struct Case {
        const char* to;
        const char* cc;
        const char* own;
        const char* expected;
    };
    const Case cases[] = {
        {"a@x.jp, ME@X.JP", "c@x.jp", "me@x.jp", "a@x.jp, c@x.jp"},
        {"me@x.jp", "", "me@x.jp", ""},
        {"me@x.jp, b@x.jp", "", "me@x.jp", "b@x.jp"},
        {"a@x.jp, me@x.jp", "", "me@x.jp", "a@x.jp"},
        {"a@x.jp", "c@x.jp", "", "a@x.jp, c@x.jp"},
        {"a@x.jp", "", "", "a@x.jp"},
        {"", "c@x.jp", "", "c@x.jp"},
        // The application's own addresses, as a list: each is left out.
        {"support@x.jp", "desk@x.jp, a@x.jp", "desk@x.jp, support@x.jp", "a@x.jp"},
        {"support@x.jp", "desk@x.jp", "desk@x.jp, support@x.jp", ""},
        {"a@x.jp", "b@x.jp", "desk@x.jp, support@x.jp", "a@x.jp, b@x.jp"},
    };
    HLRMail* mail = NewMail();
    // One mail serves all rows, so every round sets all three properties again; a CC left from the
    // row before would change the result.
    for (const Case& c : cases) {
        mail->SetPropertyCString("To", c.to);
        mail->SetPropertyCString("CC", c.cc);
        HValue own;
        own.SetText(c.own);
        mail->SetProperty("Address", own);
        EXPECT_EQ(c.expected, Text(mail, "ReplyCC")) << c.to << " / " << c.cc;
    }
}

TEST_F(HLRMailTest, RawMailIsReadButItsPathNeverStored)
{
    const std::string path = dir_ + "/raw.eml";
    std::ofstream(path) << "Received: from a\r\nReceived: from b\r\n  folded\r\nReceived: from c\r\n"
                           "Reply-To: =?UTF-8?B?44GC?= <r@x.jp>\r\nSubject: s\r\nContent-Type: text/plain\r\n\r\nbody\r\n";
    HLRMail* mail = NewMail();
    mail->SetPropertyCString("From", "f@x.jp");
    HValue file;
    file.SetText(path.c_str());
    mail->SetProperty("File", file);
    HArgs received{HValue("Received")};
    // Repeated headers come back in file order, joined by line feeds, and the folded second one is
    // unfolded with its two leading blanks turned into one.
    EXPECT_EQ("from a\nfrom b folded\nfrom c", std::string(mail->CallMethod("GetHeaderData", received).GetText().GetText()));
    HArgs missing{HValue("X-None")};
    EXPECT_TRUE(mail->CallMethod("GetHeaderData", missing).IsEmpty());
    EXPECT_NE(std::string::npos, Text(mail, "ReplyTo").find("r@x.jp"));
    EXPECT_STREQ("text", mail->GetProperty("MainType").GetText().GetText());
    EXPECT_TRUE(mail->GetProperty("File").IsEmpty());

    // The number is taken while the record is still loaded; after the close it is the way back to
    // the mail.
    const uint32_t oid = mail->GetOID();
    ASSERT_TRUE(db_.Commit(1));
    db_.Close();
    // A second database object shares no loaded records with the first, so what it answers comes
    // from the file.
    HSQLiteDatabase reread;
    ASSERT_TRUE(reread.Open((dir_ + "/mails.odbx").c_str(), 1));
    HObject* back = reread.LoadObject(oid);
    ASSERT_NE(nullptr, back);
    EXPECT_STREQ("LRMail", static_cast<HPersist*>(back->GetInterface(kInterfacePersist))->GetClassName());
    EXPECT_TRUE(back->GetProperty("File").IsEmpty());
    EXPECT_TRUE(back->GetProperty("Address").IsEmpty());
    EXPECT_EQ("f@x.jp", Text(back, "ReplyTo"));
    reread.Close();
    ASSERT_TRUE(db_.Open((dir_ + "/mails.odbx").c_str(), 3));
    // The reopened database has its own root object; the pointer from before the close must not be
    // used again.
    root_ = static_cast<HPersist*>(db_.GetRootObject("mails")->GetInterface(kInterfacePersist));
}

TEST_F(HLRMailTest, SentMailAnswersItsNames)
{
    HObject* sent = GetChildObject(root_, "sent", kInterfaceTarget, "LRSentMail");
    sent->SetPropertyCString("From", "\"Bob\" <bob@x.jp>");
    sent->SetPropertyCString("To", "carol@x.jp");
    EXPECT_EQ("Bob", Text(sent, "FromName"));
    EXPECT_EQ("bob@x.jp", Text(sent, "FromMail"));
    // A bare address has no display name, so the name is empty and the address is the whole text.
    EXPECT_EQ("", Text(sent, "ToName"));
    EXPECT_EQ("carol@x.jp", Text(sent, "ToMail"));
    EXPECT_STREQ("LRSentMail", static_cast<HPersist*>(sent->GetInterface(kInterfacePersist))->GetClassName());
}

TEST_F(HLRMailTest, TimeStampMapsCountWhatIsDueAndKeepOrderOfEntry)
{
    HLRTimeStampMap* map = NewMap("Mails", "LRTimeStampMap");
    ASSERT_NE(nullptr, map);
    HMap* keyed = static_cast<HMap*>(map->GetInterface(kInterfaceMap));
    std::vector<uint32_t> oids;
    // The key 200 appears twice on purpose, to test how equal keys are counted, ordered and told
    // apart.
    for (int32_t t : {100, 200, 200, 300}) {
        HObject* entry = CreateStoredObject("Object", map);
        ASSERT_TRUE(keyed->Insert(Stamp(t), entry));
        oids.push_back(entry->GetOID());
    }
    EXPECT_EQ(4, map->GetProperty("Size").GetInt());
    // Three keys, 100 and twice 200, lie below 250.
    EXPECT_EQ(3, map->GetOverCount(250));
    EXPECT_EQ(0, map->GetOverCount(50));
    // The system's request time is the "now" of the script method.
    system_->SetSystemValue("TimeStamp", Stamp(200));
    HArgs none;
    // With the time at 200 both entries stamped 200 count as well, so the bound is inclusive.
    EXPECT_EQ(3, map->CallMethod("GetOverCount", none).GetInt());
    // A new map walks backwards, so the order is switched before the ascending walk.
    EXPECT_EQ(1, map->GetReverse());
    // Equal keys keep their order of entry (ascending walk).
    map->SetReverse(0);
    std::vector<uint32_t> walked;
    HValue on;
    on.SetInt(1);
    map->SetProperty("CanIterate", on);
    HIterator* walk = map->GetIterator();
    while (walk->HasNext())
        walked.push_back(walk->GetNext()->GetOID());
    EXPECT_EQ(oids, walked);
    HValue count;
    count.SetInt(0);
    // Writing Count does not stick: it still answers the real number of entries.
    map->SetProperty("Count", count);
    EXPECT_EQ(4, map->GetProperty("Count").GetInt());

    HObject* rowSet = map->GetObject("RowSet");
    ASSERT_NE(nullptr, dynamic_cast<HLRTimeStampCollection*>(rowSet));
    HValue warning;
    warning.SetInt(3);
    rowSet->SetProperty("Warning", warning);
    // Warning is kept as a flag: 3 reads back as 1.
    EXPECT_EQ(1, rowSet->GetProperty("Warning").GetInt());
    EXPECT_TRUE(rowSet->CallMethod("SetReplyIDs", none).IsEmpty());

    // A relation only links: removing an entry keeps the member stored,
    // while the owning map deletes what it removes.
    HObject* holder = GetChildObject(root_, "holder", kInterfaceTarget, "Object");
    HObject* relation = GetRelationObject(holder, "Inbox", 4, "Inbox", "LRTimeStampRelation");
    ASSERT_STREQ("LRTimeStampRelation", static_cast<HPersist*>(relation->GetInterface(kInterfacePersist))->GetClassName());
    HMap* linked = static_cast<HMap*>(relation->GetInterface(kInterfaceMap));
    HObject* member = db_.LoadObject(oids[0]);
    ASSERT_NE(nullptr, member);
    ASSERT_TRUE(linked->Insert(Stamp(100), member));
    // Removal takes the object number beside the key, since the key alone cannot single out one of
    // several equal entries.
    ASSERT_TRUE(linked->Remove(Stamp(100), member->GetOID()));
    EXPECT_TRUE(keyed->Contains(Stamp(100), oids[0]));
    ASSERT_TRUE(keyed->Remove(Stamp(100), oids[0]));
    EXPECT_EQ(nullptr, db_.LoadObject(oids[0]));
}

}  // namespace
