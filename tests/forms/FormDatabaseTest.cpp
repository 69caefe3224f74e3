// Form document classes, the form files and their accessors, and the life
// cycle of form applications.

#include "forms/FormDefinition.h"
#include "app/HLRServices.h"
#include "program/Wiring.h"
#include "core/ErrorCodes.h"
#include "mailstore/MailDatabases.h"
#include "objdb/HMap.h"
#include "objdb/HVector.h"
#include "tests/forms/FormTestSupport.h"
#include "platform/PlatformFault.h"

namespace formtest {
namespace {

using FormDatabaseTest = FormTest;

TEST_F(FormDatabaseTest, DocumentReadsSubjectCommentCustomerAndItems)
{
    const uint32_t rid = Document(2024, 3, 1, 10, 0, "typed");
    HObject* document = GetFormDocument(n_, rid, 0, true);
    // Setting Subject stores just the typed part, which SubjectInput gives back. Reading Subject
    // joins it to SubjectSelect, with a space only when both are filled. The cases run on one
    // document, so an empty string must also replace what the case before left.
    const struct {
        const char* select;
        const char* typed;
        const char* expected;
    } subjects[] = {{"Option", "typed", "Option typed"}, {"", "typed", "typed"}, {"Option", "", "Option"}};
    for (const auto& one : subjects) {
        document->SetPropertyCString("SubjectSelect", one.select);
        document->SetPropertyCString("Subject", one.typed);
        EXPECT_STREQ(one.expected, document->GetProperty("Subject").GetText().GetText());
        EXPECT_STREQ(one.typed, document->GetProperty("SubjectInput").GetText().GetText());
    }
    // Asked before anything is added: a document without comments or customers answers an empty
    // value, not an empty string.
    EXPECT_EQ(HValue::kEmpty, document->GetProperty("Comment").GetType());
    EXPECT_EQ(HValue::kEmpty, document->GetProperty("Customer").GetType());
    HObject* comments = GetChildObject(document, "Comments", kInterfaceCollection, "List");
    for (const char* text : {"one", "two"})
        AddFormListMember(comments, false)->SetPropertyCString("Data", text);
    // Each comment's Data is followed by a line break, the last one included.
    EXPECT_STREQ("one\ntwo\n", document->GetProperty("Comment").GetText().GetText());
    HObject* customers = GetChildObject(document, "Customers", kInterfaceCollection, "List");
    HObject* company = AddFormListMember(customers, false);
    company->SetPropertyCString("Name", "Acme");
    AddFormListMember(GetChildObject(company, "Persons", kInterfaceCollection, "List"), false)
        ->SetPropertyCString("Name", "Ann");
    // The company's name comes first, then the names of its persons, one to a line, although the
    // persons sit one level deeper in a list of their own.
    EXPECT_STREQ("Acme\nAnn\n", document->GetProperty("Customer").GetText().GetText());

    HObject* items = GetChildObject(document, "Items", kInterfaceMap, "DWordMap");
    HObject* values = CreateStoredObject("Items", items);
    // The map is keyed by number, so the name "ITEM-12" below must be taken apart into a prefix,
    // matched without regard to case, and the key 12.
    ASSERT_EQ(1, ToMap(items)->Insert(FormIntKey(12), values));
    EXPECT_EQ(values, document->GetObject("ITEM-12"));
    // Zero, letters and a missing number after the prefix lead to null rather than to an exception
    // or to some other item.
    for (const char* name : {"Item-0", "Item-abc", "item-"})
        EXPECT_EQ(nullptr, document->GetObject(name)) << name;
    // The plain name still reaches the map itself and is not mistaken for an item name.
    EXPECT_EQ(items, document->GetObject("Items"));
}

// Count is found under two names. An unknown property such as Name reads as empty, while the
// RowSet object remains reachable through GetObject.
TEST_F(FormDatabaseTest, TimeStampMapCountsAndHidesOtherNames)
{
    for (int i = 0; i < 3; ++i)
        Document(2024, 3, 1 + i);
    HObject* map = GetFormDocuments(n_, false);
    EXPECT_EQ(3, map->GetProperty("Count").GetInt());
    EXPECT_EQ(3, map->GetProperty("size").GetInt());
    EXPECT_EQ(HValue::kEmpty, map->GetProperty("Name").GetType());
    EXPECT_STREQ("FormTimeStampMap", ToPersist(map)->GetClassName());
    EXPECT_NE(nullptr, map->GetObject("RowSet"));
}

TEST_F(FormDatabaseTest, ParseDocumentTimeChecksDatesAndOrder)
{
    HObject& record = *GetFormDraft(n_, Draft(2024, 3, 1));
    // The end is checked against the start only as far as it is given. An end at 9:00 on the day
    // of a 10:00 start fails, while an end equal to the start passes. Impossible dates such as
    // February 30 and an hour of 25 have codes of their own.
    const struct {
        HDate set;
        HTime setTime;
        HDate end;
        HTime endTime;
        int code;
    } cases[] = {
        {HDate(2024, 3, 1), HTime(10, 0, 0, 0), HDate(2024, 3, 1), HTime(9, 0, 0, 0), LrError::EndBeforeStart},
        {HDate(2024, 2, 30), HTime(), HDate(), HTime(), RequestError::BadDate},
        {HDate(2024, 3, 1), HTime(25, 0, 0, 0), HDate(), HTime(), RequestError::BadTime},
        {HDate(2024, 3, 1), HTime(10, 0, 0, 0), HDate(2024, 2, 31), HTime(), RequestError::BadDate},
        {HDate(2024, 3, 1), HTime(10, 0, 0, 0), HDate(), HTime(), 0},
        {HDate(2024, 3, 1), HTime(10, 0, 0, 0), HDate(2024, 3, 1), HTime(10, 0, 0, 0), 0},
    };
    for (const auto& one : cases) {
        record.SetPropertyDate("SetDate", one.set);
        // An hour of -1 stands for no time. The property is then removed, not skipped, because the
        // same draft serves all cases and would otherwise keep the value of the case before.
        if (one.setTime.hour != -1)
            record.SetPropertyTime("SetTime", one.setTime);
        else
            record.RemoveProperty("SetTime");
        if (one.end.IsSet())
            record.SetPropertyDate("EndDate", one.end);
        else
            record.RemoveProperty("EndDate");
        if (one.endTime.hour != -1)
            record.SetPropertyTime("EndTime", one.endTime);
        else
            record.RemoveProperty("EndTime");
        int code = 0;
        try {
            // The stamp is compared only when the call returns; a refused case goes to the catch
            // block instead. Code stays 0 if nothing was thrown, which is what the last two cases
            // expect.
            EXPECT_EQ(Stamp(2024, 3, 1, 10, 0), ParseDocumentTime(&record));
        } catch (const HToolsException& e) {
            code = e.GetCode();
        }
        EXPECT_EQ(one.code, code);
    }
    record.SetPropertyDate("SetDate", HDate(2024, 3, 1));
    record.RemoveProperty("SetTime");
    record.RemoveProperty("EndDate");
    // Without SetTime the stamp is made from the date alone.
    EXPECT_EQ(Stamp(2024, 3, 1), ParseDocumentTime(&record));
}

TEST_F(FormDatabaseTest, DataFilesTakeALimitedNumberOfDocuments)
{
    // Lowers the limit to two documents per data file, so three documents are enough to reach a
    // second file.
    platform::ArmFaults("forms.per-file=2");
    std::vector<uint32_t> rids;
    for (int i = 0; i < 3; ++i)
        rids.push_back(Document(2024, 3, 1, 9, 0));
    Reopen();
    EXPECT_TRUE(IsFile(FormFile("f" + std::to_string(n_) + "-1").c_str()));
    EXPECT_TRUE(IsFile(FormFile("f" + std::to_string(n_) + "-2").c_str()));
    // The index file's DBID has moved on to 2, the file that took the third document.
    EXPECT_EQ(2u, OpenFormIndexFile(n_, false)->GetProperty("DBID").GetDWord());
    // Equal time stamps: every document stays in both maps.
    EXPECT_EQ(3, GetFormDocuments(n_, false)->GetProperty("Count").GetInt());
    // The map over the whole application counts 3, the one of the first data file 2; the index
    // entry of the third document names file 2.
    EXPECT_EQ(2, GetFormDataDocuments(n_, 1, false)->GetProperty("Count").GetInt());
    EXPECT_EQ(2u, GetFormIndexEntry(n_, rids[2], false)->GetProperty("DBID").GetDWord());
    // Codes count from 1 across the files, so the third document has Code 3 although it is the
    // first one in its file. The number 0 finds a document in whichever file it lies, and Peek
    // must then answer the same object for the file named.
    for (size_t i = 0; i < rids.size(); ++i) {
        HObject* document = FindFormDocument(n_, rids[i], 0, false);
        ASSERT_NE(nullptr, document);
        EXPECT_EQ(int32_t(i + 1), document->GetProperty("Code").GetInt());
        EXPECT_EQ(document, PeekFormDocument(n_, i < 2 ? 1 : 2, rids[i], false));
    }
    EXPECT_EQ(nullptr, FindFormDocument(n_, 999999, 0, false));
    EXPECT_THROW(GetFormDocument(n_, 999999, 0, false), HLRException);
    // The document exists, but not in a file 7: naming a file limits the search to it. Find
    // answers null where the Get functions throw.
    EXPECT_EQ(nullptr, FindFormDocument(n_, rids[0], 7, false));
    EXPECT_THROW(GetFormDataDocuments(n_, 7, false), HLRException);
}

TEST_F(FormDatabaseTest, TheDocumentAfterTheLimitStartsTheSecondFile)
{
    platform::ArmFaults("");
    for (int i = 0; i < kFormDocumentsPerDataFile; ++i) {
        // The remainders keep day and minute valid for a limit of whatever size: i = 59 gives
        // January 4, 8:59. The pairs repeat after 420 documents, so equal time stamps are allowed
        // to occur.
        Document(2024, 1, 1 + i % 28, 8, i % 60);
        // True after the 500th document, the 1000th and so on, so that the documents are not all
        // left to one single Reopen.
        if (i % 500 == 499)
            Reopen();
    }
    Reopen();
    const std::string second = FormFile("f" + std::to_string(n_) + "-2");
    // A file that is exactly full does not yet bring the next one into being; the document after
    // it does, and the first file's count then stays at the limit.
    EXPECT_FALSE(IsFile(second.c_str()));
    Document(2024, 2, 1);
    Reopen();
    EXPECT_TRUE(IsFile(second.c_str()));
    EXPECT_EQ(kFormDocumentsPerDataFile, GetFormDataDocuments(n_, 1, false)->GetProperty("Count").GetInt());
}

TEST_F(FormDatabaseTest, MissingFilesAndObjectsHaveTheirCodes)
{
    // The calls are kept as functions so that one loop can run them and compare the codes. wid_
    // belongs to an existing workspace and still gives FormAppNotFound, so an id has to lead to an
    // object of the right kind.
    const struct {
        std::function<void()> call;
        int code;
    } cases[] = {
        {[&] { OpenFormFile(9999, false); }, LrError::FormFileMissing},
        {[&] { OpenFormIndexFile(9999, false); }, LrError::FormIndexMissing},
        {[&] { GetFormItem(n_, 12345, false); }, LrError::FormItemNotFound},
        {[&] { GetFormQuery(n_, 12345, false); }, LrError::FormQueryNotFound},
        {[&] { GetFormReportQuery(n_, 12345, false); }, LrError::FormReportQueryNotFound},
        {[&] { GetFormApplication(999999); }, LrError::FormAppNotFound},
        {[&] { GetFormApplication(wid_); }, LrError::FormAppNotFound},
        {[&] { GetFormApplication(uids_[0]); }, LrError::FormAppNotFound},
        {[&] { GetFormDraft(n_, 12345); }, LrError::DraftNotFound},
    };
    for (const auto& one : cases) {
        // Stays 0 when a call returns normally, so a missing exception shows up as a wrong code.
        int code = 0;
        try {
            one.call();
        } catch (const HToolsException& e) {
            code = e.GetCode();
        }
        EXPECT_EQ(one.code, code);
    }
    // With either flag false the answer is null and nothing is thrown; both together yield an
    // index.
    EXPECT_EQ(nullptr, GetFormCustomerIndex(n_, 1, false, true));
    EXPECT_EQ(nullptr, GetFormCustomerIndex(n_, 1, true, false));
    EXPECT_NE(nullptr, GetFormCustomerIndex(n_, 1, true, true));
}

TEST_F(FormDatabaseTest, VisibleApplicationNeedsTheViewsFormsList)
{
    // An object without a Forms list takes the place of the view. It lives on the stack, so
    // system_ must point elsewhere before this function ends, which the next assignments see to.
    HTmpObject view;
    system_->workspaceView = &view;
    EXPECT_EQ(nullptr, FindVisibleFormApplication(n_));
    system_->workspaceView = GetWorkSpace(wid_);
    EXPECT_NE(nullptr, FindVisibleFormApplication(n_));
    // Having no view gives the same answer as a view without the list: null, though the
    // application itself exists.
    system_->workspaceView = nullptr;
    EXPECT_EQ(nullptr, FindVisibleFormApplication(n_));
}

// ---- applications ------------------------------------------------------------------------

TEST_F(FormDatabaseTest, NewWorkspaceGetsTheMailApplicationThenTwoForms)
{
    HObject* workspace = GetWorkSpace(wid_);
    // The fixture's workspace already holds a form application, which would otherwise appear in
    // the counts below.
    DeleteAllFormApplications(workspace);
    Reopen();
    // The workspace is looked up again after each Reopen; what is carried across is the id in
    // mail, not an object pointer.
    workspace = GetWorkSpace(wid_);
    const uint32_t mail = CreateDefaultMailApplication(workspace);
    CreateDefaultForms(workspace);
    Reopen();
    workspace = GetWorkSpace(wid_);
    std::vector<HObject*> mails = GetCollectionMembers(workspace->GetObject("Mails"));
    ASSERT_EQ(1u, mails.size());
    EXPECT_EQ(mail, mails[0]->GetOID());
    EXPECT_STREQ("メール", mails[0]->GetProperty("Name").GetText().GetText());
    std::vector<HObject*> forms = GetCollectionMembers(workspace->GetObject("Forms"));
    ASSERT_EQ(2u, forms.size());
    EXPECT_STREQ("電話履歴", forms[0]->GetProperty("Name").GetText().GetText());
    EXPECT_STREQ("訪問履歴", forms[1]->GetProperty("Name").GetText().GetText());
    // The mail application was created first and ids rise, so the forms have larger ones.
    EXPECT_GT(forms[0]->GetOID(), mail);

    const uint32_t phone = forms[0]->GetOID();
    const uint32_t visit = forms[1]->GetOID();
    EXPECT_STREQ("icon_tel32.png", forms[0]->GetProperty("Icon").GetText().GetText());
    EXPECT_STREQ("telitem32.png", forms[0]->GetProperty("Item").GetText().GetText());
    EXPECT_STREQ("tel20.png", OpenFormFile(phone, false)->GetProperty("Image").GetText().GetText());
    EXPECT_EQ(2, GetFormDateTimeType(phone));
    EXPECT_EQ(0, GetFormDateTimeType(visit));
    // The items of both forms are gathered in one list, phone before visit: the first three
    // expected names belong to the phone form, the other four to the visit form. The order within
    // a form counts as well.
    std::vector<std::string> names;
    for (uint32_t form : {phone, visit}) {
        for (HObject* item : GetCollectionMembers(GetFormItems(form, false)))
            names.push_back(std::string(item->GetProperty("Type").GetText().GetText()) + ":" +
                            item->GetProperty("Name").GetText().GetText());
    }
    const std::vector<std::string> expected = {"Text:問い合わせ内容", "Text:回答内容", "Number:対応所要時間(分)",
                                               "User:参加者",         "Select:目的",   "Text:打ち合わせ内容",
                                               "Text:課題"};
    EXPECT_EQ(expected, names);
    // Index 1 is the Select item of the visit form, the fifth name in the list above.
    HObject* purpose = GetCollectionMembers(GetFormItems(visit, false))[1];
    EXPECT_EQ(6, ToVector(purpose->GetObject("Options"))->GetCount());
    // An item with a single choice has no Multiple property at all, rather than one set to 0.
    EXPECT_EQ(HValue::kEmpty, purpose->GetProperty("Multiple").GetType());
    for (const std::string& name : {std::string("form"), std::string("findex")})
        EXPECT_EQ("ok\n", IntegrityCheck(Data("form" + std::to_string(phone) + "/" + name + ".odbx")));
}

TEST_F(FormDatabaseTest, RenameDisableAndDelete)
{
    // The name consists of two U+3000 characters, which count as blank. It is refused with
    // HServerException, whereas unknown ids below give HLRException.
    EXPECT_THROW(RenameFormApplication(n_, "\xE3\x80\x80\xE3\x80\x80"), HServerException);
    EXPECT_THROW(RenameFormApplication(999999, "x"), HLRException);
    EXPECT_THROW(CreateFormApplicationInWorkSpace(999999, "x", "", "", ""), HLRException);
    EXPECT_THROW(CreateMailApplicationInWorkSpace(999999, "x", 1, nullptr), HLRException);
    RenameFormApplication(n_, "Calls");
    EXPECT_STREQ("Calls", GetFormApplication(n_)->GetProperty("Name").GetText().GetText());
    SetFormApplicationDisabled(n_, true);
    EXPECT_EQ(1, GetFormApplication(n_)->GetProperty("Disable").GetInt());
    SetFormApplicationDisabled(n_, false);
    // Enabling removes the property instead of storing 0, so a form that was never disabled and
    // one enabled again look alike.
    EXPECT_TRUE(GetFormApplication(n_)->GetProperty("Disable").IsEmpty());

    Document(2024, 3, 1);
    Reopen();
    DeleteFormApplication(GetWorkSpace(wid_), n_);
    // The list loses the application at once, while its files stay until the commit.
    EXPECT_EQ(0, ToCollection(GetWorkSpace(wid_)->GetObject("Forms"))->GetCount());
    // Still readable until the commit removes the folders.
    EXPECT_EQ(1, GetFormDocuments(n_, false)->GetProperty("Count").GetInt());
    Reopen();
    // Two folders have to go: the one with the databases and the one under the file root.
    EXPECT_FALSE(IsDirectory(FormDir().c_str()));
    EXPECT_FALSE(IsDirectory((FileRoot() + "/form" + std::to_string(n_)).c_str()));
}

TEST_F(FormDatabaseTest, CheckPassesOverMissingDataFiles)
{
    // One document per file spreads the three documents over three data files, so that a file from
    // the middle can be taken away.
    platform::ArmFaults("forms.per-file=1");
    for (int i = 0; i < 3; ++i)
        Document(2024, 3, 1 + i);
    Reopen();
    std::remove(FormFile("f" + std::to_string(n_) + "-2").c_str());
    EXPECT_NO_THROW(CheckFormDatabases(wid_, n_, GetFormDatabaseGroup()));
    std::remove(FormFile("findex").c_str());
    // A missing data file is passed over, but the index is required, and the check throws without
    // it.
    EXPECT_THROW(CheckFormDatabases(wid_, n_, GetFormDatabaseGroup()), HLRException);
}

TEST_F(FormDatabaseTest, RebuildRecreatesTheCustomerLinkFiles)
{
    const uint32_t cid = CreateCustomerCard(wid_, "Acme", true)->GetOID();
    const std::string links = FormFile("f" + std::to_string(n_) + "c1");
    // Without documents the link files go and none comes back.
    GetOrCreateFormCustomerHolder(n_, cid, 1);
    Reopen();
    // Must hold before the rebuild; otherwise the missing file below could simply mean that it had
    // never been written.
    ASSERT_TRUE(IsFile(links.c_str()));
    RebuildFormCustomerLinks(*system_, n_);
    Reopen();
    EXPECT_FALSE(IsFile(links.c_str()));

    const uint32_t id = Draft(2024, 3, 1);
    // The customer is attached while the entry is still a draft; AddFormDocument then turns it
    // into a document that carries the link.
    AddDraftCustomer(wid_, n_, id, cid);
    AddFormDocument(n_, id);
    Reopen();
    std::remove(links.c_str());
    RebuildFormCustomerLinks(*system_, n_);
    Reopen();
    // The link file was deleted, so the count of 1 can come only from the rebuild, which reads the
    // links back from the documents.
    EXPECT_EQ(1, GetFormHistoryCount(n_, cid, 1));
    EXPECT_EQ("ok\n", IntegrityCheck(links));
}

TEST_F(FormDatabaseTest, ReportLinesAndTheOpeningPass)
{
    Document(2024, 3, 1);
    Document(2024, 3, 2);
    Reopen();
    // Wiring comes first, as forms, mail and customers are reached through the program services
    // fetched next.
    WireApplication();
    const HLRServices& services = GetProgramServices();
    std::vector<HString> lines;
    services.forms->AppendReportLines(n_, lines);
    ASSERT_EQ(2u, lines.size());
    // Two documents share one data file, which gives a DB Count of 1 and a Data Count of 2, in
    // this order.
    EXPECT_STREQ(("Form" + std::to_string(n_) + " DB Count: 1").c_str(), lines[0].GetText());
    EXPECT_STREQ(("Form" + std::to_string(n_) + " Data Count: 2").c_str(), lines[1].GetText());
    HObject* workspace = GetWorkSpace(wid_);
    // The three visits are expected merely not to throw on a workspace whose files have just been
    // written.
    EXPECT_NO_THROW(services.mail->VisitWorkSpaceFiles(*system_, workspace));
    EXPECT_NO_THROW(services.customers->VisitWorkSpaceFiles(workspace));
    EXPECT_NO_THROW(services.forms->VisitWorkSpaceFiles(workspace));
}

}  // namespace
}  // namespace formtest
