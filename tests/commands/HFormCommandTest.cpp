// The Form command's handlers of applications, rights, lookups, settings,
// searches, totals and the import and export settings, against a scratch
// installation with one form application.
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "forms/FormAccess.h"
#include "forms/FormDefinition.h"
#include "forms/FormNotify.h"
#include "app/LRDataAccess.h"
#include "commands/HFormCommand.h"
#include "core/ErrorCodes.h"
#include "objdb/HVector.h"
#include "script/HScriptScope.h"
#include "search/FormSearches.h"
#include "search/SearchFactory.h"
#include "server/HCGIArgs.h"
#include "tests/forms/FormTestSupport.h"

namespace formtest {
namespace {

// Ids pass through a signed 32-bit value, so one of 2147483648 or more would travel as a negative
// int. The tests read ids back with GetDWord for that reason.
HValue Num(uint32_t n)
{
    HValue value;
    value.SetInt(static_cast<int32_t>(n));
    return value;
}

HValue Text(const char* text) { return HValue(text); }

// Turns a thrown HToolsException into its numeric code and a call that finishes into 0, so a
// refusal that fails to come shows up as 0 against the expected code. Exceptions of other types
// are not caught here.
template <class F>
int Code(F f)
{
    try {
        f();
    } catch (const HToolsException& e) {
        return e.GetCode();
    }
    return 0;
}

// Each test plays a series of requests: Req fills the arguments, Call runs a handler, and Next
// reopens the installation before the stored result is checked. The command is built once in SetUp
// on the fixture's system object, and Next does not build it anew.
class HFormCommandTest : public FormTest {
protected:
    void SetUp() override
    {
        // The search factory is set before the base fixture starts and taken away after the base
        // fixture has ended, so it is there for as long as the fixture's objects are.
        SetLRSearchFactory(MakeLRSearch);
        FormTest::SetUp();
        // The command serves the fixture's application object.
        command_.emplace(*system_);
        // GetCGIArgs gives one list shared by the whole process, so arguments left by another test
        // have to go before this list is named as the request's.
        GetCGIArgs().RemoveAll();
        SetRequestArguments(&GetCGIArgs());
    }
    void TearDown() override
    {
        GetCGIArgs().RemoveAll();
        FormTest::TearDown();
        SetLRSearchFactory(nullptr);
    }
    // Ends one request and begins the next, so that later checks see what was stored and not
    // objects a handler changed in memory. Ids and stamps needed afterwards are copied out before
    // this call, since values and objects taken earlier belong to the request that ends here.
    void Next()
    {
        Reopen();
        GetCGIArgs().RemoveAll();
    }
    // Adds an argument without replacing one of the same name. Several calls with "IID" or "IIDs"
    // therefore build a list, in the order of the calls.
    void Req(const std::string& name, const std::string& value)
    {
        GetCGIArgs().AddNew(name.c_str())->value.SetFromText(value.c_str(), static_cast<int32_t>(value.size()));
    }
    // The form's id goes under "ID" for handlers such as SetAccess, AddItem and SetNotify, but
    // under "BS" for SetInformation, the stored searches and the personal import and export.
    void ReqId(const char* name = "ID") { Req(name, std::to_string(n_)); }
    // The result is a reference, not a copy. Take what is needed from it, or copy the whole value,
    // before the next call or Next.
    const HValue& Call(const char* name, HArgs args = {}) { return command_->CallMethod(name, args); }
    std::string CallText(const char* name, HArgs args = {}) { return Call(name, std::move(args)).GetText().GetText(); }
    // The arguments are moved into the call and are used up by it, so a loop has to build a new
    // HArgs for each round.
    int CallCode(const char* name, HArgs args = {})
    {
        return Code([&] { Call(name, std::move(args)); });
    }
    // Asks with false, as the tests do for reading; the one place that writes to the object asks
    // for it with true.
    HObject* Notify() { return GetFormNotify(n_, false); }
    // Keeps the stored order. When the object is no vector the result is empty, so a comparison
    // with expected ids fails without a null pointer being followed.
    std::vector<uint32_t> Ids(HObject* vectorObject)
    {
        std::vector<uint32_t> ids;
        HVector* list = ToVector(vectorObject);
        for (int i = 0; list != nullptr && i < list->GetCount(); ++i)
            ids.push_back(list->GetAt(i).GetDWord());
        return ids;
    }

    std::optional<HFormCommand> command_;
};

TEST_F(HFormCommandTest, ApplicationsAreCreatedRenamedAndSwitchedOff)
{
    Req("WID", std::to_string(wid_));
    Req("Name", "Visits");
    Req("Image", "visit.png");
    const HValue& created = Call("CreateSystem");
    ASSERT_EQ(HValue::kInt, created.GetType());
    // The new id is copied while the result is still current; all later requests of this test
    // address the form by it.
    const uint32_t n = created.GetDWord();
    Next();
    // The request's "Image" ends up as the application's "Icon"; the form file gets no "Image" of
    // its own.
    EXPECT_STREQ("visit.png", GetFormApplication(n)->GetProperty("Icon").GetText().GetText());
    EXPECT_TRUE(OpenFormFile(n, false)->GetProperty("Image").IsEmpty());

    // A blank name and a missing application are refused.
    Next();
    Req("ID", std::to_string(n));
    // Two spaces, not an empty string: text made only of white space counts as blank.
    Req("Name", "  ");
    EXPECT_EQ(RequestError::BlankText, CallCode("Modify"));
    Next();
    Req("ID", "9999");
    Req("Name", "X");
    EXPECT_EQ(LrError::FormAppNotFound, CallCode("Modify"));

    // "0" switches the form off; only a missing value switches it on.
    Next();
    Req("ID", std::to_string(n));
    Req("Disable", "0");
    // The method name is in lower case here and in mixed case below, and both reach the same
    // handler, so names are matched without regard to case.
    Call("setavailable");
    Next();
    EXPECT_EQ(1, GetFormApplication(n)->GetProperty("Disable").GetInt());
    Req("ID", std::to_string(n));
    Call("SetAvailable");
    Next();
    // Switching on removes the value; it is not set to 0. Code that reads "Disable" can thus test
    // for an empty value.
    EXPECT_TRUE(GetFormApplication(n)->GetProperty("Disable").IsEmpty());
}

TEST_F(HFormCommandTest, LookupsAndAccessAnswers)
{
    // The first number appears twice in the path: 4 and 17 give "form4/f4-17".
    EXPECT_EQ("form4/f4-17", CallText("GetFileDir", {Num(4), Num(17)}));
    const uint32_t rid = Document(2024, 5, 7, 9, 5, "Call");
    Next();
    // The index entry tells which DBID belongs to the document. GetFormData needs it as the third
    // argument and answers empty when it is left out, even for a document that exists.
    const uint32_t m = GetFormIndexEntry(n_, rid, false)->GetProperty("DBID").GetDWord();
    EXPECT_TRUE(Call("GetFormData", {Num(n_), Num(rid)}).IsEmpty());
    const HValue& data = Call("GetFormData", {Num(n_), Num(rid), Num(m)});
    ASSERT_EQ(HValue::kObject, data.GetType());
    EXPECT_EQ(rid, data.GetObject()->GetProperty("RID").GetDWord());
    EXPECT_EQ(HValue::kObject, Call("GetFormData", {Num(n_), Num(rid + 50), Num(m)}).GetType());
    // There are two ways of finding nothing: without the DBID the value is empty, while with it an
    // unknown document gives a value of type object that holds a null pointer. A caller has to
    // test the pointer as well as the type.
    EXPECT_EQ(nullptr, Call("GetFormData", {Num(n_), Num(rid + 50), Num(m)}).GetObject());
    ASSERT_EQ(HValue::kObject, Call("GetPersonalInfo", {Num(n_)}).GetType());

    // Ann made the document: hers to change, not Bob's (no current
    // workspace grants the general right).
    EXPECT_FALSE(Call("IsAccessModify", {Num(n_), Num(rid)}).IsEmpty());
    // In the access methods for changing and deleting, the DBID is the fourth argument, after a 0
    // here; in GetFormData and the comment check it is the third.
    EXPECT_FALSE(Call("IsAccessDelete", {Num(n_), Num(rid), Num(0), Num(m)}).IsEmpty());
    // From here on only the asking user differs. Form, document and arguments are the same as
    // before, so the refusals below follow from who is logged in.
    system_->login = uids_[1];
    struct Case {
        const char* method;
        std::vector<HValue> args;
        int code;
    };
    // The methods without "Is" throw where their "Is" counterparts answer with a value. Each right
    // has its own code, so a check that tested the wrong right would show in the comparison.
    const std::vector<Case> cases = {
        {"AccessCreate", {Num(n_)}, LrError::FormCreateNotAllowed},
        {"AccessModify", {Num(n_), Num(rid)}, LrError::FormModifyNotAllowed},
        {"AccessDelete", {Num(n_), Num(rid)}, LrError::FormDeleteNotAllowed},
        {"AccessFile", {Num(n_)}, LrError::FormFileNotAllowed},
        {"AccessComment", {Num(n_), Num(rid), Num(m), Num(1)}, LrError::FormCommentNotAllowed},
    };
    for (const Case& c : cases) {
        // Built anew for each case because CallCode moves its arguments away.
        HArgs args;
        for (const HValue& value : c.args)
            args.Add(value);
        EXPECT_EQ(c.code, CallCode(c.method, std::move(args))) << c.method;
    }
    // A document that is gone ends the request instead of answering no.
    EXPECT_EQ(LrError::FormDocumentNotFound, CallCode("IsAccessModify", {Num(n_), Num(rid + 50), Num(0), Num(m)}));
    // The same missing document without its DBID gives the empty answer and no exception.
    EXPECT_TRUE(Call("IsAccessModify", {Num(n_), Num(rid + 50)}).IsEmpty());
    // Too few arguments answer empty.
    EXPECT_TRUE(Call("IsAccessComment", {Num(n_), Num(rid), Num(m)}).IsEmpty());

    // The form's own "Access" row closes it to Bob.
    ReqId("BS");
    // As long as no access list is set the form is closed to nobody, so the answer is empty both
    // with and without a user id.
    EXPECT_TRUE(Call("IsAccessDisable").IsEmpty());
    EXPECT_TRUE(Call("IsAccessDisable", {Num(uids_[1])}).IsEmpty());
    GetCGIArgs().RemoveAll();
    ReqId();
    // A flag and a list of users go together: "Access" with "AccessUIDs", "AccessCreate" with
    // "CreateUIDs". Both lists name only the first user, so afterwards the form is closed to the
    // second user and still open to the first.
    Req("Access", "1");
    Req("AccessUIDs", std::to_string(uids_[0]));
    Req("AccessCreate", "1");
    Req("CreateUIDs", std::to_string(uids_[0]));
    Call("SetAccess");
    Next();
    ReqId("BS");
    EXPECT_FALSE(Call("IsAccessDisable", {Num(uids_[1])}).IsEmpty());
    EXPECT_TRUE(Call("IsAccessDisable", {Num(uids_[0])}).IsEmpty());
    // A create right for a user the form is closed to is refused.
    Next();
    ReqId();
    Req("Access", "1");
    Req("AccessUIDs", std::to_string(uids_[0]));
    Req("AccessCreate", "1");
    // The third user is in the create list but not in "AccessUIDs", and that contradiction between
    // the two lists is what SetAccess refuses.
    Req("CreateUIDs", std::to_string(uids_[2]));
    EXPECT_EQ(LrError::UserNotInApplication, CallCode("SetAccess"));
}

TEST_F(HFormCommandTest, ItemsQueriesAndView)
{
    ReqId();
    Req("Name", "Staff");
    Req("Type", "user");
    Req("Multiple", "1");
    const HValue& added = Call("AddItem");
    ASSERT_EQ(HValue::kInt, added.GetType());
    const uint32_t staff = added.GetDWord();
    Next();
    HObject* item = GetFormItem(n_, staff, false);
    // The type was sent as "user" and is stored as "User": it is matched without regard to case
    // and kept in one spelling, which other code can compare with.
    EXPECT_STREQ("User", item->GetProperty("Type").GetText().GetText());
    EXPECT_EQ(1, item->GetProperty("Multiple").GetInt());

    // Unknown types make nothing; missing ids have their own codes.
    Next();
    ReqId();
    Req("Name", "X");
    Req("Type", "Colour");
    EXPECT_TRUE(Call("AddItem").IsEmpty());
    Next();
    ReqId();
    // Name and type are valid here, so the unknown item id is the only thing left to refuse.
    Req("IID", "999");
    Req("Name", "X");
    Req("Type", "Text");
    EXPECT_EQ(LrError::FormItemNotFound, CallCode("ModifyItem"));
    Next();
    ReqId();
    Req("QID", "999");
    Req("Name", "Q");
    EXPECT_EQ(LrError::FormQueryNotFound, CallCode("ModifyQuery"));
    // The same arguments are sent to the other handler. Queries and report queries are looked up
    // separately, and each kind reports a missing id with its own code.
    EXPECT_EQ(LrError::FormReportQueryNotFound, CallCode("ModifyReportQuery"));

    // A necessary subject chosen from options needs options.
    Next();
    ReqId();
    Req("Item", "subject");
    Req("Type", "2");
    Req("Necessary", "1");
    // Missing options are reported with the same code as a blank name.
    EXPECT_EQ(RequestError::BlankText, CallCode("SetFixedItem"));

    // The list view: a column left out of the request is hidden.
    Next();
    ReqId();
    Req("Code", "1");
    Req("ColorCode", "red");
    Call("SetView");
    Next();
    // The request names only "Code", so "Creator" is stored with "Hidden" 1. A visible column has
    // no "Hidden" value at all, not a 0. The colour argument is "Color" followed by the column's
    // name, here "ColorCode", and is stored as that column's "Color".
    EXPECT_EQ(1, GetFormDefinition(n_, "Creator", false)->GetProperty("Hidden").GetInt());
    EXPECT_TRUE(GetFormDefinition(n_, "Code", false)->GetProperty("Hidden").IsEmpty());
    EXPECT_STREQ("red", GetFormDefinition(n_, "Code", false)->GetProperty("Color").GetText().GetText());
}

TEST_F(HFormCommandTest, NotificationContentAndSender)
{
    // The ids are kept in the order of creation, so A to D are at 0 to 3 and the expected lists
    // below can name them by position.
    std::vector<uint32_t> items;
    for (const char* name : {"A", "B", "C", "D"})
        items.push_back(AddTextItem(n_, name, false, "", "", 10, 1));
    Next();
    ReqId();
    Req("Name", "New entry");
    Req("URL", "1");
    Req("Creator", "0");
    Req("Subject", "1");
    Req("IID", std::to_string(items[0]));
    Req("IID", "0");
    Req("IID", std::to_string(items[2]));
    Call("SetNotify");
    Next();
    // The stored object holds what is left out of the mail, not what was chosen. The request chose
    // A and C, and its 0 matches no item, so B and D are stored. The fields work the same way:
    // "URL" sent as 1 stores nothing, while "Creator" sent as 0 and "File" not sent at all are
    // both stored as 1.
    EXPECT_EQ((std::vector<uint32_t>{items[1], items[3]}), Ids(Notify()->GetObject("IIDs")));
    EXPECT_TRUE(Notify()->GetProperty("URL").IsEmpty());
    EXPECT_EQ(1, Notify()->GetProperty("Creator").GetInt());
    EXPECT_EQ(1, Notify()->GetProperty("File").GetInt());
    ReqId();
    Req("Name", " ");
    EXPECT_EQ(RequestError::BlankText, CallCode("SetNotify"));

    // The password is stored protected and read back; the mask keeps it.
    Next();
    ReqId();
    Req("Manual", "1");
    Req("MSID", "0");
    Req("Address", "log@example.com");
    Req("Account", "log");
    Req("Password", "s3cret-pw");
    Call("SetNotifyMail");
    Next();
    const std::string stored = Notify()->GetProperty("Password").GetText().GetText();
    EXPECT_NE("s3cret-pw", stored);
    EXPECT_FALSE(stored.empty());
    HString plain;
    // The property does not hold the typed password, so code that needs the plain text has to get
    // it through this function and not from the property.
    GetFormNotifyPassword(Notify(), plain);
    EXPECT_STREQ("s3cret-pw", plain.GetText());
    EXPECT_TRUE(Notify()->GetProperty("Reply").IsEmpty());
    Next();
    // Searches the whole form file and not just the one property, so a plain copy kept anywhere
    // else in it would be found too. Next has to come first, so that the file is complete when it
    // is read.
    EXPECT_EQ(std::string::npos, ReadAll(FormFile("form")).find("s3cret-pw"));
    ReqId();
    Req("Manual", "1");
    Req("Address", "log@example.com");
    // This run of asterisks stands for a password that was not typed again. The handler keeps the
    // stored one and takes the other values, such as the new "Reply", from the request.
    Req("Password", "***************");
    Req("Reply", "boss@example.com");
    Call("SetNotifyMail");
    Next();
    GetFormNotifyPassword(Notify(), plain);
    EXPECT_STREQ("s3cret-pw", plain.GetText());
    EXPECT_STREQ("boss@example.com", Notify()->GetProperty("Reply").GetText().GetText());
    // A value an earlier version stored in the clear is still read.
    GetFormNotify(n_, true)->SetPropertyCString("Password", "legacy");
    GetFormNotifyPassword(Notify(), plain);
    EXPECT_STREQ("legacy", plain.GetText());
    Next();

    // A blank sender is refused before anything changes; "Manual" 0 clears
    // all six settings.
    ReqId();
    Req("Manual", "1");
    Req("Address", "");
    // Sent along so that a refused request leaves a trace if it stores anything: "Reply" would
    // then differ from the value set before.
    Req("Reply", "other@example.com");
    EXPECT_EQ(RequestError::BlankText, CallCode("SetNotifyMail"));
    // Nor may a value carry a header of its own.
    Next();
    ReqId();
    Req("Manual", "1");
    Req("Address", "log@example.com");
    // The line break would end the sender's header and begin a "Bcc" line in the mail. The code is
    // the one for blank text, although the value is not blank.
    Req("FromName", "Log\r\nBcc: all@example.com");
    EXPECT_EQ(RequestError::BlankText, CallCode("SetNotifyMail"));
    Next();
    // Both refused requests have passed by now, and "Reply" still has the value from the last
    // accepted one, so the checks run before the first value is stored.
    EXPECT_STREQ("boss@example.com", Notify()->GetProperty("Reply").GetText().GetText());
    ReqId();
    Req("Manual", "0");
    Call("SetNotifyMail");
    Next();
    for (const char* name : {"MSID", "Address", "FromName", "Account", "Password", "Reply"})
        EXPECT_TRUE(Notify()->GetProperty(name).IsEmpty()) << name;

    // Without a mail server there is nothing to send with; a server the
    // settings name is enough.
    EXPECT_TRUE(Call("IsAvailableSystem", {Num(n_)}).IsEmpty());
    // The entry is a bare object to which the test gives no properties. Once the settings name its
    // id the form counts as able to send, so the answer says that a server is named, not that it
    // can be reached.
    HObject* server = CreateStoredObject("Object", GetMailServerList());
    ToCollection(GetMailServerList())->Add(ToPersist(server));
    const uint32_t msid = server->GetOID();
    Next();
    ReqId();
    Req("Manual", "1");
    Req("MSID", std::to_string(msid));
    Req("Address", "log@example.com");
    Call("SetNotifyMail");
    Next();
    EXPECT_FALSE(Call("IsAvailableSystem", {Num(n_)}).IsEmpty());
}

TEST_F(HFormCommandTest, NoticeTextIsSanitized)
{
    ReqId("BS");
    Req("RichText", "1");
    Req("Information", "<p>Hello<script>alert(1)</script></p>");
    Call("SetInformation");
    Next();
    HObject* index = OpenFormIndexFile(n_, false);
    const std::string html = index->GetProperty("InformationHtml").GetText().GetText();
    // The word itself must be gone, not just the angle brackets around it; the check for "Hello"
    // below shows that the notice was cleaned and not simply dropped.
    EXPECT_EQ(std::string::npos, html.find("script")) << html;
    EXPECT_NE(std::string::npos, html.find("Hello")) << html;
    // Rich text is stored twice: with its markup in "InformationHtml" and as plain text without
    // tags in "Information".
    EXPECT_EQ(std::string::npos, std::string(index->GetProperty("Information").GetText().GetText()).find("<"));
    EXPECT_FALSE(index->GetProperty("MTime").IsEmpty());
    Next();
    ReqId("BS");
    Req("RichText", "0");
    Req("Information", "plain");
    Call("SetInformation");
    Next();
    // Changing to plain text has to remove the markup of the previous notice, or the old HTML
    // would stay beside the new text.
    EXPECT_TRUE(OpenFormIndexFile(n_, false)->GetProperty("InformationHtml").IsEmpty());
    EXPECT_STREQ("plain", OpenFormIndexFile(n_, false)->GetProperty("Information").GetText().GetText());
}

TEST_F(HFormCommandTest, StoredSearchesAndHistory)
{
    // The clock stands still, so the searches below are all made at the same moment and still need
    // stamps that differ. Two equal stamps would make the sets of kept stamps smaller than ten.
    FreezeCurrentTimeStamp(Stamp(2024, 6, 1, 12));
    std::vector<int32_t> stamps;
    for (int i = 0; i < 21; ++i) {
        ReqId("BS");
        Req("Span", "0");
        Req("ConditionType", "1");
        Req("Keyword", "call " + std::to_string(i));
        const HValue& stamp = Call("SetSearchCondition");
        ASSERT_EQ(HValue::kTimeStamp, stamp.GetType());
        // Copied at once, so that stamps[i] names the search with the keyword "call i" after the
        // request has ended.
        stamps.push_back(stamp.GetTimeStampRef());
        Next();
        if (i == 10) {
            // Eleven searches keep ten: the oldest went.
            std::set<int32_t> kept;
            for (HObject* search : GetCollectionMembers(GetFormSearchList(n_)))
                kept.insert(search->GetProperty("TimeStamp").GetTimeStampRef());
            EXPECT_EQ(10u, kept.size());
            EXPECT_EQ(0u, kept.count(stamps[0]));
            EXPECT_EQ(1u, kept.count(stamps[1]));
            Next();
        }
    }
    HCollection* searches = ToCollection(GetFormSearchList(n_));
    // The limit still holds after 21 searches. With ten kept, the numbers 11 to 20 remain, which
    // makes number 10 the latest to have gone and the closest test of the limit.
    EXPECT_EQ(10, searches->GetCount());
    std::set<int32_t> kept;
    for (HObject* search : GetCollectionMembers(GetFormSearchList(n_)))
        kept.insert(search->GetProperty("TimeStamp").GetTimeStampRef());
    EXPECT_EQ(0u, kept.count(stamps[10])) << "the oldest of eleven is reused";
    EXPECT_EQ(1u, kept.count(stamps[20]));
    std::set<std::string> ids;
    std::string newest;
    for (HObject* entry : GetCollectionMembers(GetFormSearchHistories(n_))) {
        ids.insert(entry->GetProperty("SearchID").GetText().GetText());
        // The list runs from newest to oldest, so its first entry is the last search made; the
        // keyword "call 20" further down confirms it.
        if (newest.empty())
            newest = entry->GetProperty("SearchID").GetText().GetText();
    }
    // The history has a limit of its own, twenty entries, so one of the 21 searches has left it.
    // It reaches back further than the ten stored searches.
    EXPECT_EQ(20u, ids.size());

    // The history entry is found in capitals, too; a missing one is 501.
    Next();
    // The id is changed to capitals in a copy. The cast to unsigned char is needed because toupper
    // has no defined result for a negative char.
    std::string upper = newest;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ReqId("BS");
    const HValue& again = Call("SetSearchConditionFromHistory", {Text(upper.c_str())});
    ASSERT_EQ(HValue::kTimeStamp, again.GetType());
    const int32_t againStamp = again.GetTimeStampRef();
    Next();
    // Stored searches are looked up by a value of type time stamp, so the plain number carried
    // over Next is wrapped again.
    HValue key;
    key.SetTimeStamp(againStamp);
    EXPECT_STREQ("call 20", GetFormSearch(n_, key)->GetProperty("Keyword").GetText().GetText());
    ReqId("BS");
    EXPECT_EQ(ServerError::ObjectNotFound, CallCode("SetSearchConditionFromHistory", {Text("0123")}));

    // Reading: an empty stamp answers empty, an unknown one 22016.
    EXPECT_TRUE(Call("GetPersonalSearch", {Num(n_), HValue()}).IsEmpty());
    HValue unknown;
    unknown.SetTimeStamp(12345);
    EXPECT_EQ(LrError::SavedSearchNotFound, CallCode("GetPersonalSearch", {Num(n_), unknown}));
    EXPECT_EQ(HValue::kObject, Call("GetPersonalSearch", {Num(n_), key}).GetType());

    // A search over no documents finishes at once; a third argument alone
    // is no position.
    EXPECT_TRUE(Call("Search", {Num(n_), key, Num(5)}).IsEmpty());
}

TEST_F(HFormCommandTest, TotalsAndDayCounts)
{
    Document(2024, 5, 7, 9, 0);
    Document(2024, 5, 7, 11, 0);
    Next();
    HValue day;
    day.SetDate(HDate(2024, 5, 7));
    // The second argument names a report query: 0 asks without one, while 77, which does not
    // exist, throws below. Both documents count although their hours differ, since only the date
    // is compared.
    const HValue& two = Call("GetTotalCount", {Num(n_), Num(0), day});
    ASSERT_EQ(HValue::kInt, two.GetType());
    EXPECT_EQ(2, two.GetInt());
    day.SetDate(HDate(2024, 5, 8));
    const HValue& none = Call("GetTotalCount", {Num(n_), Num(0), day});
    // A day without documents gives the int 0 and not an empty value, so the type is checked
    // before the number.
    ASSERT_EQ(HValue::kInt, none.GetType());
    EXPECT_EQ(0, none.GetInt());
    EXPECT_EQ(LrError::FormReportQueryNotFound, CallCode("GetTotalCount", {Num(n_), Num(77), day}));

    const HValue& made = Call("SetSearchTotalUsers", {Num(n_)});
    ASSERT_EQ(HValue::kTimeStamp, made.GetType());
    // A true copy, since the reference would not outlast Next and the calls that follow.
    const HValue stamp = made;
    Next();
    // The totals are prepared as a stored search, found under the returned stamp in the same way
    // as one made by SetSearchCondition.
    HObject* search = GetFormSearch(n_, stamp);
    EXPECT_EQ(3, search->GetProperty("Mode").GetInt());
    EXPECT_EQ(1, search->GetProperty("Span").GetInt());
    EXPECT_EQ(LrError::FormReportQueryNotFound, CallCode("SetSearchTotalItems", {Num(n_), Num(77)}));
    Req("TID", std::to_string(n_));
    EXPECT_TRUE(Call("IsConfirmTotal").IsEmpty());
}

TEST_F(HFormCommandTest, ImportAndExportSettings)
{
    const uint32_t item = AddTextItem(n_, "Note", false, "", "", 10, 1);
    Next();
    ReqId("BS");
    Req("FileName", "log.csv");
    Req("ItemName", "1");
    // One list mixes the names of fixed columns with the ids of the form's own items.
    Req("IIDs", "DateTime");
    Req("IIDs", std::to_string(item));
    Req("IIDs", "Subject");
    Call("SetPersonalImport");
    Next();
    HObject* import = Call("GetPersonalImport", {Num(n_)}).GetObject();
    ASSERT_NE(nullptr, import);
    EXPECT_STREQ("log.csv", import->GetProperty("FileName").GetText().GetText());
    EXPECT_EQ(1, import->GetProperty("ItemName").GetInt());
    std::vector<std::string> columns;
    for (HObject* column : GetCollectionMembers(import->GetObject("Items")))
        columns.push_back(column->GetProperty("IID").GetText().GetText());
    // The order of the request is the order of the columns in the file, so it has to survive
    // storing. An import keeps names and ids alike as text under "IID".
    EXPECT_EQ((std::vector<std::string>{"DateTime", std::to_string(item), "Subject"}), columns);

    Next();
    ReqId("BS");
    Req("Span", "0");
    Req("IIDs", "Subject");
    Req("IIDs", std::to_string(item));
    Call("SetPersonalExport");
    Next();
    HObject* exportSettings = Call("GetPersonalExport", {Num(n_)}).GetObject();
    std::vector<HObject*> items = GetCollectionMembers(exportSettings->GetObject("Items"));
    // Stops the test when the number is wrong, because the lines below index both entries.
    ASSERT_EQ(2u, items.size());
    // Unlike the import, the export keeps a fixed column under "Item" and an item of the form
    // under "IID", and adds the "Type" taken from the item's definition.
    EXPECT_STREQ("Subject", items[0]->GetProperty("Item").GetText().GetText());
    EXPECT_EQ(item, items[1]->GetProperty("IID").GetDWord());
    EXPECT_STREQ("Text", items[1]->GetProperty("Type").GetText().GetText());
    EXPECT_TRUE(exportSettings->GetProperty("Search").IsEmpty());
    // Without columns the request is refused and the layout stays.
    Next();
    ReqId("BS");
    Req("Span", "0");
    EXPECT_EQ(LrError::ExportWithoutColumns, CallCode("SetPersonalExport"));
    Next();
    // The two columns of the accepted request are still there, so the empty list is refused before
    // the old layout is cleared.
    EXPECT_EQ(2, ToCollection(Call("GetPersonalExport", {Num(n_)}).GetObject()->GetObject("Items"))->GetCount());
}

}  // namespace
}  // namespace formtest
