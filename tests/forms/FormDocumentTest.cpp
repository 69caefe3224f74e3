// Drafts, documents, comments, bulk deletion and the customer histories of
// form documents.

#include <cstdio>
#include <sys/stat.h>

#include "addressbook/CustomerHistory.h"
#include "addressbook/CustomerHistoryQueries.h"
#include "forms/FormAccess.h"
#include "forms/FormDefinition.h"
#include "core/ErrorCodes.h"
#include "objdb/HMap.h"
#include "objdb/HVector.h"
#include "system/HServerFileAction.h"
#include "system/SystemDirectories.h"
#include "tests/forms/FormTestSupport.h"

namespace formtest {
namespace {

// An upload whose temporary file is moved into place by the queued write.
class TestUpload : public HUploadedFile {
public:
    // The temporary stream is closed at the end of the statement, so the bytes are complete on
    // disk before anything can move the file.
    TestUpload(const std::string& path, const std::string& bytes) : path_(path)
    {
        std::ofstream(path, std::ios::binary) << bytes;
    }
    // A rename works only within one file system, so the temporary file has to lie under the same
    // root as its destination. It also uses up the source: a second call for the same upload finds
    // nothing to move and returns false.
    bool MoveTo(const char* destination) override { return std::rename(path_.c_str(), destination) == 0; }

private:
    std::string path_;
};

// Adds to the form fixture the file names and paths the tests look up on disk, and helpers that
// prepare drafts with files and read customer histories. The name helpers must follow the scheme
// of the code under test: with n_ 12 and m 1 they give "f12-1" and "f12c1".
class FormDocumentTest : public FormTest {
protected:
    std::string DataFileName(uint32_t m) const { return "f" + std::to_string(n_) + "-" + std::to_string(m); }
    std::string CustomerFileName(uint32_t m) const { return "f" + std::to_string(n_) + "c" + std::to_string(m); }
    // The id is that of the file entry in the document's Files list, not that of the document.
    // With n_ 12, m 1 and id 7 the path ends in /form12/f12-1/7.
    std::string DocumentFile(uint32_t m, uint32_t id) const
    {
        return FileRoot() + "/form" + std::to_string(n_) + "/" + DataFileName(m) + "/" + std::to_string(id);
    }
    // Draft files lie in the folder of the user logged in at the moment of the call, so a test
    // that changes system_->login gets another path for the same id.
    std::string DraftFile(uint32_t id) const
    {
        return FileRoot() + "/personal/" + std::to_string(system_->login) + "/" + std::to_string(id);
    }

    // A draft with one uploaded file of those bytes (committed).
    uint32_t DraftWithFile(const std::string& bytes, int day = 1)
    {
        const uint32_t id = Draft(2024, 3, day, 10, 0);
        // The upload object lives only in this function, while the queued write needs it to move
        // the temporary file. That is why Reopen has to run before the return. It also frees the
        // name upload.tmp for the next call.
        TestUpload upload(dir_ + "/upload.tmp", bytes);
        std::vector<HFormUpload> uploads = {{"file", "report.bin", &upload}};
        SetDraftFiles(GetFormDraft(n_, id), arguments_, uploads);
        Reopen();
        return id;
    }

    int32_t HistoryCount(uint32_t cid, uint32_t m) { return GetFormHistoryCount(n_, cid, m); }

    // The time stamps of a customer's form history entries, newest first.
    std::vector<int32_t> HistoryStamps(uint32_t cid, uint32_t m)
    {
        // Looks the holder up without creating one. A customer with no holder is passed on as a
        // null map.
        HObject* holder = GetFormCustomerHolder(n_, cid, m, false, false);
        const std::vector<int32_t> keys = MapKeys(holder != nullptr ? holder->GetObject("Histories") : nullptr);
        // The keys have been copied into the vector by now. The holder belongs to the customer
        // file and must not be used after this call.
        CloseFormCustomerFile(n_, m);
        return keys;
    }

    void LinkCustomer(uint32_t draftId, uint32_t cid) { AddDraftCustomer(wid_, n_, draftId, cid); }
};

TEST_F(FormDocumentTest, FirstDocumentWithFileAndCustomerMakesSoundFiles)
{
    // The length is given because the text holds a zero byte: 6 + 1 + 7 + 2 = 16. Without it the
    // string would end after "binary". The line break at the end would show up any text conversion
    // on the way to disk.
    const std::string bytes("binary\0payload\r\n", 16);
    const uint32_t draftId = DraftWithFile(bytes);
    HObject* company = CreateCustomerCard(wid_, "Acme", true);
    const uint32_t cid = company->GetOID();
    LinkCustomer(draftId, cid);
    HObject* entry = AddFormDocument(n_, draftId);
    const uint32_t rid = entry->GetOID();
    // Saving uses up the draft at once, even before the files are reopened.
    EXPECT_EQ(nullptr, FindFormDraft(n_, draftId));
    Reopen();

    HObject* document = GetFormDocument(n_, rid, 0, false);
    std::vector<HObject*> files = GetCollectionMembers(document->GetObject("Files"));
    ASSERT_EQ(1u, files.size());
    EXPECT_STREQ("report.bin", files[0]->GetProperty("FileName").GetText().GetText());
    // The bytes are read under the document's own file id, which shows that the file left the
    // draft's folder and arrived whole.
    EXPECT_EQ(bytes, ReadAll(DocumentFile(1, files[0]->GetOID())));
    EXPECT_EQ(1, HistoryCount(cid, 1));
    // Saving with a customer involves the application's files as well as the numbered data and
    // customer files. Each is checked on its own, and a failure prints the file's name.
    for (const std::string& name : {std::string("form"), std::string("findex"), DataFileName(1), CustomerFileName(1)})
        EXPECT_EQ("ok\n", IntegrityCheck(FormFile(name))) << name;
    EXPECT_EQ(uids_[0], document->GetProperty("UID").GetDWord());
    EXPECT_STREQ("Ann", document->GetProperty("Creator").GetText().GetText());
    // Numbering of documents starts at 1.
    EXPECT_EQ(1, document->GetProperty("Code").GetInt());
}

TEST_F(FormDocumentTest, DeletedDocumentIsReachableByNoPath)
{
    // A second document stays behind, so the counters below must fall from 2 to 1, and a deletion
    // that took too much would be noticed.
    const uint32_t keep = Document(2024, 3, 1, 9, 0);
    const uint32_t draftId = DraftWithFile("abc");
    const uint32_t cid = CreateCustomerCard(wid_, "Acme", true)->GetOID();
    LinkCustomer(draftId, cid);
    const uint32_t rid = AddFormDocument(n_, draftId)->GetOID();
    Reopen();
    HObject* document = GetFormDocument(n_, rid, 0, false);
    // Everything needed to look for traces is copied as plain numbers first, since the document
    // can't be asked after it is deleted.
    const int32_t code = document->GetProperty("Code").GetInt();
    const uint32_t fileId = GetCollectionMembers(document->GetObject("Files"))[0]->GetOID();
    const uint32_t recordOid = document->GetOID();
    Reopen();

    DeleteFormDocument(n_, rid, 1, nullptr);
    Reopen();
    EXPECT_EQ(nullptr, GetFormIndexEntry(n_, rid, false));
    EXPECT_EQ(nullptr, FindFormDocument(n_, rid, 1, false));
    // The number index and the data file's own index are separate maps that each have to drop the
    // entry.
    EXPECT_EQ(nullptr, ToMap(GetFormCodeIndex(n_, false))->Find(FormIntKey(code)));
    EXPECT_EQ(nullptr, ToMap(GetFormDataIndex(n_, 1, false))->Find(FormIntKey(rid)));
    // Asks the database for the record by its object id, past all indexes, so a record that was
    // merely unlinked would still be found here.
    EXPECT_EQ(nullptr, GetFormDatabaseGroup().GetObject(("form" + std::to_string(n_)).c_str(),
                                                        DataFileName(1).c_str(), recordOid, 1));
    // The count is kept in three places: the list of all documents, the list of the data file and
    // the root of the index file. All three must agree on the one document left.
    EXPECT_EQ(1, GetFormDocuments(n_, false)->GetProperty("Count").GetInt());
    EXPECT_EQ(1, GetFormDataDocuments(n_, 1, false)->GetProperty("Count").GetInt());
    EXPECT_EQ(1, OpenFormIndexFile(n_, false)->GetProperty("Count").GetInt());
    EXPECT_NE(nullptr, FindFormDocument(n_, keep, 0, false));
    EXPECT_EQ(0, HistoryCount(cid, 1));
    EXPECT_FALSE(IsFile(DocumentFile(1, fileId).c_str()));
    // A missing index entry is nothing to delete.
    EXPECT_NO_THROW(DeleteFormDocument(n_, rid, 1, nullptr));
}

TEST_F(FormDocumentTest, ArchiveFolderReceivesTheFilesOrLeavesThemInPlace)
{
    // Each draft is committed before the next is made, so both can use the same temporary file
    // name. The second lies on another day.
    const uint32_t first = AddFormDocument(n_, DraftWithFile("one"))->GetOID();
    const uint32_t second = AddFormDocument(n_, DraftWithFile("two", 2))->GetOID();
    Reopen();
    // Reads the document anew on each call and returns only the id of its first file, which stays
    // usable after the document is deleted.
    auto fileOf = [&](uint32_t rid) {
        return GetCollectionMembers(GetFormDocument(n_, rid, 0, false)->GetObject("Files"))[0]->GetOID();
    };
    const uint32_t firstFile = fileOf(first);
    const uint32_t secondFile = fileOf(second);
    // The folder isn't made here, so the deletion has to create it along with the levels below.
    const std::string archive = dir_ + "/archive";
    DeleteFormDocument(n_, first, 1, archive.c_str());
    Reopen();
    // The archive repeats the layout of the live folder: form number, data file name, then the
    // file's id.
    const std::string moved =
        archive + "/form" + std::to_string(n_) + "/" + DataFileName(1) + "/" + std::to_string(firstFile);
    EXPECT_EQ("one", ReadAll(moved));
    EXPECT_FALSE(IsFile(DocumentFile(1, firstFile).c_str()));

    // A folder that cannot be made: the file is kept where it was.
    const std::string blocked = dir_ + "/blocked";
    // "blocked" is an ordinary file, so no folder "inner" can be made beneath it.
    std::ofstream(blocked) << "x";
    DeleteFormDocument(n_, second, 1, (blocked + "/inner").c_str());
    Reopen();
    // Failing to archive doesn't stop the deletion: the index entry goes, but the file's bytes
    // stay at their old path instead of being lost.
    EXPECT_EQ("two", ReadAll(DocumentFile(1, secondFile)));
    EXPECT_EQ(nullptr, GetFormIndexEntry(n_, second, false));
}

TEST_F(FormDocumentTest, ModifyKeepsOrMovesTheTimeStampAndHistories)
{
    const uint32_t a = CreateCustomerCard(wid_, "A", true)->GetOID();
    const uint32_t b = CreateCustomerCard(wid_, "B", true)->GetOID();
    const uint32_t c = CreateCustomerCard(wid_, "C", true)->GetOID();
    uint32_t draftId = Draft(2024, 3, 1, 10, 0);
    LinkCustomer(draftId, a);
    LinkCustomer(draftId, b);
    const uint32_t rid = AddFormDocument(n_, draftId)->GetOID();
    Reopen();
    // The stamp built from the draft's date and time is also the key under which histories and
    // document lists hold the entry.
    const int32_t first = Stamp(2024, 3, 1, 10, 0);
    EXPECT_EQ(1, HistoryCount(a, 1));
    EXPECT_EQ(std::vector<int32_t>{first}, HistoryStamps(a, 1));

    // Customers only: b dropped, c added, a untouched.
    draftId = NewFormDraft(n_, rid, 1);
    HObject* draft = GetFormDraft(n_, draftId);
    // The loop runs over a vector of members, so removing an entry from the collection doesn't
    // disturb it. Customers are compared by CID, but removed by the id of their entry in the
    // draft.
    for (HObject* entry : GetCollectionMembers(draft->GetObject("Customers"))) {
        if (entry->GetProperty("CID").GetDWord() == b)
            RemoveDraftCustomer(n_, draftId, entry->GetOID());
    }
    LinkCustomer(draftId, c);
    // The document is found with 0 here and with 1 in the next step. It has a single data file,
    // number 1.
    ModifyFormDocument(n_, draftId, rid, 0);
    Reopen();
    // Comparing the whole list shows that a's entry was neither doubled nor given a new stamp.
    EXPECT_EQ(std::vector<int32_t>{first}, HistoryStamps(a, 1));
    EXPECT_TRUE(HistoryStamps(b, 1).empty());
    EXPECT_EQ(std::vector<int32_t>{first}, HistoryStamps(c, 1));
    EXPECT_EQ(first, TimeStampKeyOf(GetFormIndexEntry(n_, rid, false)->GetProperty("TimeStamp")));
    Reopen();

    // Date only: both maps and every history move.
    draftId = NewFormDraft(n_, rid, 1);
    // Only the date is changed. The time of 10:00 comes from the document the draft was made from,
    // so the expected stamp is 5 March, 10:00.
    GetFormDraft(n_, draftId)->SetPropertyDate("SetDate", HDate(2024, 3, 5));
    ModifyFormDocument(n_, draftId, rid, 1);
    Reopen();
    const int32_t moved = Stamp(2024, 3, 5, 10, 0);
    EXPECT_EQ(std::vector<int32_t>{moved}, HistoryStamps(a, 1));
    EXPECT_EQ(std::vector<int32_t>{moved}, HistoryStamps(c, 1));
    EXPECT_EQ(moved, TimeStampKeyOf(GetFormDocument(n_, rid, 0, false)->GetProperty("TimeStamp")));
    // A list with just the new stamp also proves that the old key was removed, in the list of all
    // documents and in that of the data file.
    EXPECT_EQ(std::vector<int32_t>{moved}, MapKeys(GetFormDocuments(n_, false)));
    EXPECT_EQ(std::vector<int32_t>{moved}, MapKeys(GetFormDataDocuments(n_, 1, false)));
    // Moving a document must leave the count at 1 and its number unchanged, so it isn't treated as
    // a new one.
    EXPECT_EQ(1, GetFormDataDocuments(n_, 1, false)->GetProperty("Count").GetInt());
    EXPECT_EQ(1, GetFormDocument(n_, rid, 0, false)->GetProperty("Code").GetInt());

    draftId = NewFormDraft(n_, rid, 1);
    EXPECT_THROW(ModifyFormDocument(n_, draftId, 999999, 0), HLRException);
}

TEST_F(FormDocumentTest, ChangeWithTheAddressBookOffKeepsCustomersAndHistories)
{
    const uint32_t cid = CreateCustomerCard(wid_, "A", true)->GetOID();
    uint32_t draftId = Draft(2024, 3, 1);
    LinkCustomer(draftId, cid);
    const uint32_t rid = AddFormDocument(n_, draftId)->GetOID();
    // Switched off only after the document has its customer, so there is something to lose when it
    // is saved again.
    GetCustomerApplication(wid_)->SetPropertyInt("Disable", 1);
    Reopen();
    // The draft gets no customer entries, so saving leaves the document's.
    draftId = NewFormDraft(n_, rid, 0);
    // The list must be missing, not empty. A draft that has a list decides which customers remain,
    // as when b is dropped in ModifyKeepsOrMovesTheTimeStampAndHistories.
    EXPECT_EQ(nullptr, GetFormDraft(n_, draftId)->GetObject("Customers"));
    ModifyFormDocument(n_, draftId, rid, 0);
    Reopen();
    EXPECT_EQ(1, ToCollection(GetFormDocument(n_, rid, 0, false)->GetObject("Customers"))->GetCount());
    // The history is checked as well as the document, since the two are stored in different files.
    EXPECT_EQ(1, HistoryCount(cid, 1));
}

TEST_F(FormDocumentTest, HistoriesOfDocumentsWithoutOrWithNewHolders)
{
    // A document without customers gets an empty list and no history.
    const uint32_t rid = Document(2024, 3, 1);
    HObject* document = GetFormDocument(n_, rid, 0, true);
    // Puts the document into the state of one stored without a customer list.
    document->RemoveObject("Customers");
    AddFormHistories(n_, 1, document);
    EXPECT_NE(nullptr, document->GetObject("Customers"));
    // Adding histories for nobody must not create the customer file as a side effect.
    EXPECT_EQ(nullptr, GetFormCustomerIndex(n_, 1, false, false));

    // Removing from an existing file where the customer has no holder leaves
    // an empty holder behind.
    const uint32_t a = CreateCustomerCard(wid_, "A", true)->GetOID();
    const uint32_t b = CreateCustomerCard(wid_, "B", true)->GetOID();
    // Creates the customer file through a, so that it exists while b still has no holder in it.
    GetOrCreateFormCustomerHolder(n_, a, 1);
    // The link is written by hand, past AddDraftCustomer and the saving of histories. Only so can
    // a document name a customer whose holder was never made.
    HObject* link = AddFormListMember(document->GetObject("Customers"), false);
    link->SetPropertyInt("CID", static_cast<int32_t>(b));
    link->SetPropertyInt("DBID", 1);
    RemoveFormHistories(n_, document);
    HObject* holder = GetFormCustomerHolder(n_, b, 1, false, false);
    ASSERT_NE(nullptr, holder);
    // The holder left behind must be complete, with the customer's id and database number, even
    // though it has no entries.
    EXPECT_EQ(b, holder->GetProperty("CID").GetDWord());
    EXPECT_EQ(1, holder->GetProperty("DBID").GetInt());
}

TEST_F(FormDocumentTest, HistoryListingPagesNewestFirst)
{
    const uint32_t cid = CreateCustomerCard(wid_, "A", true)->GetOID();
    // Added from the oldest to the newest day, the opposite of the order expected below, so the
    // order of insertion can't pass for sorting.
    for (int day = 1; day <= 3; ++day) {
        const uint32_t draftId = Draft(2024, 3, day);
        LinkCustomer(draftId, cid);
        AddFormDocument(n_, draftId);
    }
    Reopen();
    // Room for ten entries, so all three fit on one page and the returned total equals the entries
    // listed.
    HLRHistoryList page(10, HValue(), 0, 0);
    EXPECT_EQ(3, CollectFormHistory(n_, cid, 1, page));
    std::vector<int32_t> keys;
    // GetNext returns the current entry and moves the position on. The position becomes null after
    // the last one.
    for (HPosition pos = page.GetHeadPosition(); pos != nullptr;)
        keys.push_back(page.GetNext(pos)->key.GetTimeStampRef());
    EXPECT_EQ((std::vector<int32_t>{Stamp(2024, 3, 3), Stamp(2024, 3, 2), Stamp(2024, 3, 1)}), keys);
    EXPECT_EQ(n_, page.GetHead()->aid);
    EXPECT_EQ(1u, page.GetHead()->dbid);
    // Form entries carry no mail type.
    EXPECT_TRUE(page.GetHead()->type.IsEmpty());
    // A customer without any history counts as 0 and doesn't throw.
    EXPECT_EQ(0, CollectFormHistory(n_, cid + 1000, 1, page));
}

TEST_F(FormDocumentTest, BulkDeletionStopsAfterItsBatchAndResetsCodes)
{
    // Lowers the batch to two documents per call, so that five documents need three calls: 2, 2
    // and 1.
    platform::ArmFaults("forms.deletions-per-call=2");
    for (int day = 1; day <= 5; ++day)
        Document(2024, 3, day);
    Reopen();
    std::vector<int> answers;
    // An answer of 1 means that documents are left and the caller must call again; 0 means done.
    // The limit of four calls keeps a deletion that never finishes from hanging the test.
    for (int call = 0; call < 4; ++call) {
        answers.push_back(DeleteAllFormDocuments(n_, nullptr));
        Reopen();
        if (answers.back() == 0)
            break;
    }
    EXPECT_EQ((std::vector<int>{1, 1, 0}), answers);
    EXPECT_EQ(0, GetFormDocuments(n_, false)->GetProperty("Count").GetInt());
    // The number counter is removed only with the last document. The next document therefore gets
    // number 1 again and not 6.
    EXPECT_TRUE(OpenFormIndexFile(n_, false)->GetProperty("Code").IsEmpty());
    const uint32_t rid = Document(2024, 4, 1);
    EXPECT_EQ(1, GetFormDocument(n_, rid, 0, false)->GetProperty("Code").GetInt());
}

// Each document deleted moves the held program clock on by 4 seconds.
void SlowDeletions()
{
    // The clock is held at its present value first, so that it moves only through the watcher and
    // the real running time has no influence.
    FreezeCurrentTimeStamp(GetCurrentTimeStamp());
    // The watcher is told of every named point the code passes. It reacts only to the one reported
    // for each deletion.
    platform::WatchFaults([](std::string_view name, std::span<const int64_t>) {
        if (name == "forms.deleted")
            FreezeCurrentTimeStamp(GetCurrentTimeStamp() + 4);
    });
}

TEST_F(FormDocumentTest, BulkDeletionStopsAtATenSecondSlice)
{
    for (int day = 1; day <= 5; ++day)
        Document(2024, 3, day);
    Reopen();
    // Installed after the documents are made and committed, right before the deletion whose time
    // is measured.
    SlowDeletions();
    // 4, 8, 12 seconds after the start: the third deletion ends the slice.
    EXPECT_EQ(1, DeleteAllFormDocuments(n_, nullptr));
    Reopen();
    // Three of the five are gone. The time is checked after a deletion, so the one that passes ten
    // seconds is still completed.
    EXPECT_EQ(2, GetFormDocuments(n_, false)->GetProperty("Count").GetInt());
    // Documents remain, so the number counter must stay.
    EXPECT_FALSE(OpenFormIndexFile(n_, false)->GetProperty("Code").IsEmpty());
    Reopen();
    // The watcher is still active, but two deletions add only 8 seconds, which is under the limit,
    // so this call finishes.
    EXPECT_EQ(0, DeleteAllFormDocuments(n_, nullptr));
}

TEST_F(FormDocumentTest, BulkDeletionTakesAThousandDocumentsPerCall)
{
    // Generated straight into the files: the index entries are what the
    // deletion walks.
    for (int i = 0; i < kFormDeletionsPerCall + 1; ++i) {
        // Both are filled in by the call: the number of the data file chosen and the new document.
        // Neither is needed here.
        uint32_t m = 0;
        HObject* document = nullptr;
        // The stamps lie 60 seconds apart, so every document has a time of its own.
        PlaceNewFormDocument(n_, Stamp(2024, 1, 1) + i * 60, m, document);
    }
    Reopen();
    // A clock that stands still: only the count ends the call.
    FreezeCurrentTimeStamp(GetCurrentTimeStamp());
    EXPECT_EQ(1, DeleteAllFormDocuments(n_, nullptr));
    Reopen();
    // The single document left shows that the limit is neither one too low nor one too high.
    EXPECT_EQ(1, GetFormDocuments(n_, false)->GetProperty("Count").GetInt());
    Reopen();
    EXPECT_EQ(0, DeleteAllFormDocuments(n_, nullptr));
    Reopen();
    EXPECT_EQ(0, GetFormDocuments(n_, false)->GetProperty("Count").GetInt());
}

TEST_F(FormDocumentTest, DatedDeletionTakesWholeDays)
{
    // The four documents lie on the edges of the range: the last minute before it, its first and
    // last minutes, and the first minute after it.
    const uint32_t before = Document(2024, 3, 31, 23, 59);
    const uint32_t first = Document(2024, 4, 1, 0, 0);
    const uint32_t last = Document(2024, 4, 30, 23, 59);
    const uint32_t after = Document(2024, 5, 1, 0, 0);
    Reopen();
    // Both dates belong to the range. The end date covers its whole day, so 30 April 23:59 is
    // deleted while 1 May 0:00 stays.
    EXPECT_EQ(0, DeleteAllForms(n_, HDate(2024, 4, 1), HDate(2024, 4, 30), nullptr));
    Reopen();
    EXPECT_NE(nullptr, FindFormDocument(n_, before, 0, false));
    EXPECT_EQ(nullptr, FindFormDocument(n_, first, 0, false));
    EXPECT_EQ(nullptr, FindFormDocument(n_, last, 0, false));
    EXPECT_NE(nullptr, FindFormDocument(n_, after, 0, false));
    // A start after the end is an error and not an empty range.
    EXPECT_THROW(DeleteAllForms(n_, HDate(2024, 4, 30), HDate(2024, 4, 1), nullptr), HLRException);
}

TEST_F(FormDocumentTest, CommentsAndInformation)
{
    const uint32_t rid = Document(2024, 3, 1);
    // The three escaped bytes are the wide space U+3000 in UTF-8. It counts as blank like an
    // ordinary space, so no comment is made and null is returned.
    EXPECT_EQ(nullptr, AddFormComment(n_, rid, 0, "  \xE3\x80\x80 "));
    AddFormComment(n_, rid, 0, "first");
    HObject* second = AddFormComment(n_, rid, 1, "second");
    ASSERT_NE(nullptr, second);
    EXPECT_EQ(uids_[0], second->GetProperty("UID").GetDWord());
    EXPECT_STREQ("Ann", second->GetProperty("UserName").GetText().GetText());
    // The document keeps its comments joined in one text as well, the newest first and each ended
    // by a line break. The blank one has left no empty line in it.
    EXPECT_STREQ("second\nfirst\n", GetFormDocument(n_, rid, 0, false)->GetProperty("Comment").GetText().GetText());
    const uint32_t commentId = second->GetOID();
    Reopen();
    // A comment is one's own when the logged-in user wrote it. The same id gives false once the
    // login changes.
    EXPECT_TRUE(IsOwnFormComment(n_, rid, 0, commentId, false));
    system_->login = uids_[1];
    EXPECT_FALSE(IsOwnFormComment(n_, rid, 0, commentId, false));
    // Asking about a missing document answers false, while deleting from one throws.
    EXPECT_FALSE(IsOwnFormComment(n_, 999999, 0, commentId, false));
    DeleteFormComment(n_, rid, 0, commentId);
    // The joined text has to follow the deletion, so only the first comment's line is left in it.
    EXPECT_STREQ("first\n", GetFormDocument(n_, rid, 0, false)->GetProperty("Comment").GetText().GetText());
    EXPECT_THROW(DeleteFormComment(n_, 999999, 1, commentId), HLRException);

    // The HTML form is stored without the script element and the event attribute. A plain text
    // form is stored beside it for use without markup.
    SetFormInformation(n_, "<p onclick=\"x()\">Hello<script>bad()</script></p>", true);
    HObject* root = OpenFormIndexFile(n_, false);
    const std::string html = root->GetProperty("InformationHtml").GetText().GetText();
    EXPECT_EQ(std::string::npos, html.find("script"));
    EXPECT_EQ(std::string::npos, html.find("onclick"));
    EXPECT_NE(std::string::npos, std::string(root->GetProperty("Information").GetText().GetText()).find("Hello"));
    // MID names the user who saved the information, which is the second user since the login was
    // changed above.
    EXPECT_EQ(uids_[1], root->GetProperty("MID").GetDWord());
    // Saving an empty text as HTML still leaves the property in place. Saving plain text removes
    // it, so its presence tells which of the two forms was saved last.
    SetFormInformation(n_, "", true);
    EXPECT_FALSE(root->GetProperty("InformationHtml").IsEmpty());
    SetFormInformation(n_, "plain", false);
    EXPECT_TRUE(root->GetProperty("InformationHtml").IsEmpty());
    EXPECT_STREQ("plain", root->GetProperty("Information").GetText().GetText());
}

// ---- drafts -----------------------------------------------------------------------------------

TEST_F(FormDocumentTest, NewDraftPurgesDraftsOfEarlierDays)
{
    // The two days are only nine hours apart, from 23:00 to 8:00. The drafts are purged because
    // the date has changed, not because a full day has passed.
    FreezeCurrentTimeStamp(Stamp(2024, 3, 1, 23, 0));
    const uint32_t old1 = NewFormDraft(n_, 0, 0);
    const uint32_t old2 = NewFormDraft(n_, 0, 0);
    Reopen();
    SetCurrentTimeStamp(0);
    FreezeCurrentTimeStamp(Stamp(2024, 3, 2, 8, 0));
    const uint32_t today = NewFormDraft(n_, 0, 0);
    Reopen();
    // A second draft on the same day must leave the first one of that day alone. That makes two
    // drafts in the count below.
    const uint32_t next = NewFormDraft(n_, 0, 0);
    EXPECT_EQ(nullptr, FindFormDraft(n_, old1));
    EXPECT_EQ(nullptr, FindFormDraft(n_, old2));
    EXPECT_NE(nullptr, FindFormDraft(n_, today));
    EXPECT_NE(nullptr, FindFormDraft(n_, next));
    EXPECT_EQ(2, ToCollection(GetFormDrafts(n_))->GetCount());
    DeleteFormDraftById(n_, today);
    // Deleting a draft that is already gone does nothing and doesn't throw.
    DeleteFormDraftById(n_, today);
    EXPECT_EQ(1, ToCollection(GetFormDrafts(n_))->GetCount());
}

TEST_F(FormDocumentTest, DraftDefaultsFollowTheItems)
{
    // The clock is held because the defaults for date and time are taken from it and compared with
    // fixed values below.
    FreezeCurrentTimeStamp(Stamp(2024, 3, 2, 8, 30));
    const uint32_t text = AddTextItem(n_, "Note", false, "", "hello", 60, 4);
    const uint32_t date = AddDateItem(n_, "Due", false, "", true, false);
    const uint32_t user = AddUserItem(n_, "Staff", false, "", true, true);
    const uint32_t none = AddNumberItem(n_, "Minutes", false, "", "");
    HObject* draft = GetFormDraft(n_, NewFormDraft(n_, 0, 0));
    HObject* items = draft->GetObject("Items");
    // Item values are held as one vector per item, in a map keyed by the item's id.
    auto values = [&](uint32_t id) { return ToVector(ToMap(items)->Find(FormIntKey(id))); };
    EXPECT_STREQ("hello", values(text)->GetAt(0).GetText().GetText());
    EXPECT_EQ(0, values(date)->GetAt(0).GetDate().date.Compare(HDate(2024, 3, 2)));
    EXPECT_EQ(int32_t(uids_[0]), values(user)->GetAt(0).GetInt());
    // An item without a default still gets its vector, only an empty one. This differs from
    // setting a draft, where an item that wasn't sent has no entry in the map.
    ASSERT_NE(nullptr, values(none));
    EXPECT_EQ(0, values(none)->GetCount());
    EXPECT_EQ(8, draft->GetProperty("SetTime").GetTime().hour);
}

TEST_F(FormDocumentTest, SetDraftStoresWhatTheFormTypeKeeps)
{
    const uint32_t multi = AddSelectItem(n_, "Tags", false, "", "A\nB\nC", true, 3);
    const uint32_t single = AddSelectItem(n_, "Kind", false, "", "X\nY", false, 0);
    const uint32_t number = AddNumberItem(n_, "Minutes", false, "", "");
    const uint32_t id = Draft(2024, 3, 1);
    // Several choices arrive as several arguments of the same name. The name is written with a
    // small "i" here and a capital one below, and both must be found.
    for (const char* tag : {"C", "A", "B"})
        Arg(("item" + std::to_string(multi)).c_str(), tag);
    Arg(("Item" + std::to_string(single)).c_str(), "Y");
    // An end date and both times are passed, but the form's present date definition keeps only the
    // start date. The loop below checks that the other three aren't stored.
    SetFormDraft(n_, id, HDate(2024, 3, 1), HDate(2024, 3, 2), HTime(9, 0, 0, 0), HTime(10, 0, 0, 0), "opt", "text",
                 arguments_, {});
    HObject* draft = GetFormDraft(n_, id);
    for (const char* name : {"EndDate", "SetTime", "EndTime"})
        EXPECT_TRUE(draft->GetProperty(name).IsEmpty()) << name;
    HObject* items = draft->GetObject("Items");
    HVector* tags = ToVector(ToMap(items)->Find(FormIntKey(multi)));
    ASSERT_EQ(3, tags->GetCount());
    // The choices keep the order in which they were sent, C, A, B, and not the order of the
    // options.
    EXPECT_STREQ("C", tags->GetAt(0).GetText().GetText());
    EXPECT_STREQ("B", tags->GetAt(2).GetText().GetText());
    EXPECT_EQ(1, ToVector(ToMap(items)->Find(FormIntKey(single)))->GetCount());
    EXPECT_EQ(nullptr, ToMap(items)->Find(FormIntKey(number)));

    // After the date definition is changed, the same values are passed again. Now the times are
    // kept, and the document's time is built from the start date and the start time, 9:00.
    SetDateTimeDefinition(n_, 3, 0);
    SetFormDraft(n_, id, HDate(2024, 3, 1), HDate(2024, 3, 2), HTime(9, 0, 0, 0), HTime(10, 0, 0, 0), "", "",
                 arguments_, {});
    EXPECT_EQ(10, draft->GetProperty("EndTime").GetTime().hour);
    EXPECT_EQ(Stamp(2024, 3, 1, 9, 0), ParseDocumentTime(draft));
    // One value is wrong in each case: a day that doesn't exist, and then an hour of 24, which is
    // past the last hour of 23. A valid date in the second case makes sure that the time is what
    // is refused.
    const struct {
        HDate start;
        HTime time;
        int code;
    } bad[] = {{HDate(2024, 2, 30), HTime(), RequestError::BadDate}, {HDate(2024, 3, 1), HTime(24, 30, 0, 0), RequestError::BadTime}};
    for (const auto& one : bad) {
        int code = 0;
        try {
            SetFormDraft(n_, id, one.start, HDate(), one.time, HTime(), "", "", arguments_, {});
        } catch (const HToolsException& e) {
            code = e.GetCode();
        }
        EXPECT_EQ(one.code, code);
    }
    // The value is checked against the item's type when the draft is set, not only when it is
    // saved as a document.
    Arg(("Item" + std::to_string(number)).c_str(), "abc");
    EXPECT_THROW(SetFormDraft(n_, id, HDate(2024, 3, 1), HDate(), HTime(), HTime(), "", "", arguments_, {}),
                 HLRException);
}

TEST_F(FormDocumentTest, PersonsGoUnderTheirCompany)
{
    HObject* company = CreateCustomerCard(wid_, "Acme", true);
    HObject* person = CreateCustomerCard(wid_, "Ann", false);
    HObject* other = CreateCustomerCard(wid_, "Bob", false);
    // Both persons are tied to the company by its id and its database number. This link is what
    // lets a person be filed under the company.
    for (HObject* one : {person, other}) {
        one->SetPropertyInt("CompanyID", int32_t(company->GetOID()));
        one->SetProperty("CompanyDB", company->GetProperty("DBID"));
    }
    const uint32_t id = Draft(2024, 3, 1);
    // Enters the person directly in the customer list, without the company. The links below must
    // fold this entry into the company's and not leave both.
    HObject* own = AddFormListMember(GetChildObject(GetFormDraft(n_, id), "Customers", kInterfaceCollection, "List"),
                                     false);
    own->SetPropertyInt("CID", int32_t(person->GetOID()));
    // Linked twice on purpose, and named once more in the list for AddDraftPersons. The person
    // must still appear only once.
    LinkCustomer(id, person->GetOID());
    LinkCustomer(id, person->GetOID());
    AddDraftPersons(wid_, n_, id, company->GetOID(), {other->GetOID(), person->GetOID()});
    std::vector<HObject*> customers = GetCollectionMembers(GetFormDraft(n_, id)->GetObject("Customers"));
    ASSERT_EQ(1u, customers.size());
    EXPECT_EQ(company->GetOID(), customers[0]->GetProperty("CID").GetDWord());
    EXPECT_EQ(1, customers[0]->GetProperty("Company").GetInt());
    std::vector<HObject*> persons = GetCollectionMembers(customers[0]->GetObject("Persons"));
    ASSERT_EQ(2u, persons.size());
    // Ann comes before Bob although the list passed above names Bob first.
    EXPECT_STREQ("Ann", persons[0]->GetProperty("Name").GetText().GetText());
    EXPECT_STREQ("Bob", persons[1]->GetProperty("Name").GetText().GetText());
    // Persons are removed by the ids of their entries in the draft, not by the ids of their cards.
    RemoveDraftPersons(n_, id, customers[0]->GetOID(), {persons[0]->GetOID()});
    EXPECT_EQ(1, ToCollection(customers[0]->GetObject("Persons"))->GetCount());
    EXPECT_THROW(LinkCustomer(id, 999999), HLRException);
}

TEST_F(FormDocumentTest, SavingWithoutANecessaryItemChangesNothing)
{
    AddTextItem(n_, "Must", true, "", "", 60, 4);
    const uint32_t id = Draft(2024, 3, 1);
    // Setting the draft without the necessary item is accepted, since a draft may be incomplete.
    // The check comes when it is saved as a document.
    SetFormDraft(n_, id, HDate(2024, 3, 1), HDate(), HTime(), HTime(), "", "", arguments_, {});
    Reopen();
    EXPECT_THROW(AddFormDocument(n_, id), HServerException);
    // The failed save is followed by Close, not by the Reopen used after successful changes. The
    // draft must still exist, so that the user can complete it.
    system_->Close();
    EXPECT_EQ(0, GetFormDocuments(n_, false)->GetProperty("Count").GetInt());
    EXPECT_NE(nullptr, FindFormDraft(n_, id));
}

TEST_F(FormDocumentTest, DeletingAndUploadingInOneRequestKeepsOnlyTheNewFile)
{
    const uint32_t id = DraftWithFile("old");
    const uint32_t oldFile = GetCollectionMembers(GetFormDraft(n_, id)->GetObject("Files"))[0]->GetOID();
    EXPECT_EQ("old", ReadAll(DraftFile(oldFile)));
    // A file is marked for deletion by an argument made of "Delete" and its id.
    Arg(("Delete" + std::to_string(oldFile)).c_str(), "1");
    TestUpload upload(dir_ + "/upload2.tmp", "new");
    // The field name is matched without regard to case, so "FILE" counts as the file field. The
    // field "other" is ignored, although it carries the same upload.
    SetDraftFiles(GetFormDraft(n_, id), arguments_, {{"FILE", "new.txt", &upload}, {"other", "x", &upload}});
    // Commits while the upload is still alive, since moving its temporary file is left to the
    // queued write.
    Reopen();
    std::vector<HObject*> files = GetCollectionMembers(GetFormDraft(n_, id)->GetObject("Files"));
    ASSERT_EQ(1u, files.size());
    EXPECT_STREQ("new.txt", files[0]->GetProperty("FileName").GetText().GetText());
    EXPECT_FALSE(IsFile(DraftFile(oldFile).c_str()));
    EXPECT_EQ("new", ReadAll(DraftFile(files[0]->GetOID())));
}

TEST_F(FormDocumentTest, DocumentCopiedIntoADraftBringsItsFiles)
{
    const uint32_t rid = AddFormDocument(n_, DraftWithFile("content"))->GetOID();
    Reopen();
    // A draft made from a document gets file entries of its own, with the bytes under the user's
    // draft folder.
    const uint32_t id = NewFormDraft(n_, rid, 0);
    Reopen();
    std::vector<HObject*> files = GetCollectionMembers(GetFormDraft(n_, id)->GetObject("Files"));
    ASSERT_EQ(1u, files.size());
    EXPECT_EQ("content", ReadAll(DraftFile(files[0]->GetOID())));
    ModifyFormDocument(n_, id, rid, 0);
    Reopen();
    // Saving back replaces the document's files and doesn't add to them, so there is still one.
    // Its id is read again because the path depends on it.
    std::vector<HObject*> saved = GetCollectionMembers(GetFormDocument(n_, rid, 0, false)->GetObject("Files"));
    ASSERT_EQ(1u, saved.size());
    EXPECT_EQ("content", ReadAll(DocumentFile(1, saved[0]->GetOID())));
}

}  // namespace
}  // namespace formtest
