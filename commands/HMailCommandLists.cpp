// The Mail command's index lists, counts, address lookups, folders, thread
// tree and dividers: thin readings of the request over the mail store.
#include <cstring>
#include <vector>

#include "app/HLRSystem.h"
#include "addressbook/CustomerHistory.h"
#include "app/LRDataAccess.h"
#include "commands/HMailCommandLists.h"
#include "commands/MailCommandRequest.h"
#include "commands/MailFolderViews.h"
#include "commands/PageLinks.h"
#include "commands/PropertyNames.h"
#include "markup/LinkMarkup.h"
#include "system/HSystem.h"
#include "core/HException.h"
#include "core/HValue.h"
#include "core/TextEncoders.h"
#include "maillogic/MailComments.h"
#include "maillogic/MailHandles.h"
#include "mailstore/MailAccounts.h"
#include "mailstore/MailApplication.h"
#include "mailstore/MailDatabases.h"
#include "mailstore/MailFolders.h"
#include "mailstore/MailQuote.h"
#include "mailstore/MailSenders.h"
#include "mailstore/MailServerConfig.h"
#include "mailstore/MailSettings.h"
#include "mailstore/MailSystemLogic.h"
#include "search/MailIndexViews.h"
#include "search/MailSearchRun.h"

using namespace mailcommand;

namespace {

// Received mails in the order of the "RTIndex" relation instead of the
// time-stamp map: only view -5 has that second order.
int32_t IndexView(int32_t view, bool rtIndex) { return rtIndex && view == -5 ? -10 : view; }

// A date argument, or the unset date when the value is no valid date: an
// invalid date leaves its side of a period open.
HDate DateArgument(HArgs& arguments, int index)
{
    // A missing argument yields the empty value, fails the type test below and so counts as an
    // open side of the period.
    const HValue& value = arguments.GetAt(index);
    if (value.GetType() != HValue::kDate && value.GetType() != HValue::kDateTime)
        return HDate();
    const HDate& date = value.GetDate().date;
    return date.IsValid() ? date : HDate();
}

// The same rule as DateArgument, for a date held in page variables: an invalid one becomes the
// unset date.
HDate ValidPageDate(const char* name)
{
    const HDate date = HMailCommandArea::PageDate(name).date;
    return date.IsValid() ? date : HDate();
}

// Decides whether a divider's value may be used as a number. Integers and doubles pass at once,
// strings only if their text is a number, so "12" passes while "" and "abc" do not; other types,
// dates included, are refused.
bool IsNumberValue(const HValue& value)
{
    if (value.GetType() == HValue::kInt || value.GetType() == HValue::kDouble)
        return true;
    if (value.GetType() != HValue::kString)
        return false;
    const HString text(value.GetText());
    return !text.IsEmpty() && IsNumberText(text.GetText(), text.GetLength());
}

// The mail before or after a row of an index list:
// (aid, view, key, position, id [, flag]) needs 5.
const HValue& IndexNeighbour(HArgs& arguments,
                             uint32_t (*neighbour)(uint32_t, int32_t, const char*, const HValue&, uint32_t))
{
    // The flag is optional, but the position and the id are both needed to find the row to start
    // from, so fewer than five arguments end here.
    if (arguments.GetCount() < 5)
        return GetCommandEmptyValue();
    const HString key = GetArgumentText(arguments, 2);
    // The sixth argument selects the second order: view -5 with the flag becomes -10, while view
    // -3 stays -3 with or without it. GetIndexMails maps its view the same way, so a page must
    // pass the same flag to both or the neighbours will not match the list shown.
    const int32_t view = IndexView(Int(arguments, 1), Flag(arguments, 5));
    const HValue position(arguments.GetAt(3));
    return SetCommandResultInt(
        static_cast<int32_t>(neighbour(Id(arguments, 0), view, key.GetText(), position, Id(arguments, 4))));
}

}  // namespace

// ---- index lists, counts and address lookups ---------------------------------------------------

const HValue& HMailListMethods::GetIndexMails(HArgs& arguments)
{
    if (arguments.GetCount() < 2)
        return GetCommandEmptyValue();
    // The key is optional: with only (aid, view) it reads as an empty text and both flags as off.
    const HString key = GetArgumentText(arguments, 2);
    const int32_t view = IndexView(Int(arguments, 1), Flag(arguments, 4));
    return ObjectResult(::GetIndexMails(Id(arguments, 0), view, key.GetText(), Flag(arguments, 3)));
}

// Both neighbour handlers share the reading of arguments in IndexNeighbour and differ only in the
// lookup function they pass. The :: is needed to name the free function instead of this method.
const HValue& HMailListMethods::GetIndexPrevID(HArgs& arguments) { return IndexNeighbour(arguments, ::GetIndexPrevID); }

const HValue& HMailListMethods::GetIndexNextID(HArgs& arguments) { return IndexNeighbour(arguments, ::GetIndexNextID); }

const HValue& HMailListMethods::GetMailsCount(HArgs& arguments)
{
    const HString type = GetArgumentText(arguments, 1);
    // Each date is checked on its own, so a valid start with an invalid end gives a period that is
    // open at the end.
    const int count = HMailApplication(Id(arguments, 0))
                          .GetMailsCount(type.GetText(), DateArgument(arguments, 2), DateArgument(arguments, 3));
    // A negative count means there is no answer and becomes the empty value; a count of 0 stays
    // the number 0, so a page can tell the two apart.
    return count < 0 ? GetCommandEmptyValue() : SetCommandResultInt(count);
}

const HValue& HMailListMethods::GetInboxCount(HArgs& arguments)
{
    if (arguments.GetCount() < 2)
        return GetCommandEmptyValue();
    // The third argument is an optional flag; left out, it reads as off.
    return SetCommandResultInt(
        HMailApplication(Id(arguments, 0)).CountFolderInbox(Id(arguments, 1), Flag(arguments, 2)));
}

// Takes the application from BS and the whole list of MID items; GetCheckedMails reads the list
// back, but with the application as an argument.
const HValue& HMailListMethods::SetCheckedMails(HArgs&)
{
    ::SetCheckedMails(RequestID("BS"), RequestIDs("MID"));
    return GetCommandEmptyValue();
}

const HValue& HMailListMethods::GetCheckedMails(HArgs& arguments)
{
    if (arguments.GetCount() < 1)
        return GetCommandEmptyValue();
    return ObjectResult(GetCheckedMailList(Id(arguments, 0)));
}

const HValue& HMailListMethods::GetTempCustomerMail(HArgs& arguments)
{
    if (arguments.GetCount() < 3)
        return GetCommandEmptyValue();
    // The entry may be absent. The answer is then an empty text, not the empty value that too few
    // arguments give.
    HObject* entry = FindTempCustomerMailEntry(Id(arguments, 0), Id(arguments, 1), Id(arguments, 2));
    const HString text(entry != nullptr ? entry->GetProperty(CommandProp::Mail).GetText() : HString());
    return SetCommandResultText(text.GetText(), text.GetLength());
}

const HValue& HMailListMethods::GetTempCustomer(HArgs& arguments)
{
    if (arguments.GetCount() < 2)
        return GetCommandEmptyValue();
    const HString address = GetArgumentText(arguments, 1);
    HObject* customer = GetTempCustomerByMail(Id(arguments, 0), address.GetText(), false);
    // No customer for the address is an ordinary outcome, so the null pointer is turned into the
    // empty value here.
    return customer != nullptr ? ObjectResult(customer) : GetCommandEmptyValue();
}

const HValue& HMailListMethods::GetMailTo(HArgs& arguments)
{
    const HString address = GetArgumentText(arguments, 1);
    HString extra;
    // Without an address no Text parameter is added at all, so the link opens without a given
    // recipient.
    if (!address.IsEmpty()) {
        // The address is form-encoded because it becomes part of a query: a plain "&" in it would
        // start another parameter. The leading "&" lets the text be appended to a query that
        // already has parameters.
        extra.Format("&%s=%s", "Text", FormEncodeText(address.GetText()).GetText());
    }
    HString query, link;
    // If no query can be made for the application, the link stays empty and the page receives an
    // empty text.
    if (HMailApplication(Id(arguments, 0)).MakeMailToQuery(extra.GetText(), query))
        link = MakeMailComposeUrl(GetRunRequest().programName.GetText(), query.GetText());
    return SetCommandResultText(link.GetText(), link.GetLength());
}

const HValue& HMailListMethods::GetDomain(HArgs& arguments)
{
    if (arguments.GetCount() < 1)
        return GetCommandEmptyValue();
    const HString text = GetArgumentText(arguments, 0);
    HString local, domain;
    // The split fills both parts, but only the part after the sign is handed back.
    SplitAddressAtSign(text.GetText(), local, domain);
    return SetCommandResultText(domain.GetText(), domain.GetLength());
}

const HValue& HMailListMethods::IsValidMailAddress(HArgs& arguments)
{
    // The one handler here that answers true without arguments: nothing given counts as nothing
    // invalid. An argument that is given but empty still goes through the check.
    if (arguments.GetCount() < 1)
        return GetCommandTrueValue();
    return TrueOrEmpty(AreAddressesValid(GetArgumentText(arguments, 0).GetText()));
}

const HValue& HMailListMethods::UseMailServerInfo(HArgs&)
{
    HString base;
    GetServerConfigBaseURL(base);
    // Answers the shared false value, not the empty one, when no base address is configured.
    return base.IsEmpty() ? GetCommandFalseValue() : GetCommandTrueValue();
}

const HValue& HMailListMethods::FindMailServerFromAddress(HArgs& arguments)
{
    if (arguments.GetCount() < 2)
        return GetCommandEmptyValue();
    const HString address = GetArgumentText(arguments, 0);
    const HString name = GetArgumentText(arguments, 1);
    // Two arguments may still be empty texts; stopping here keeps the automatic set-up from
    // starting without an address or a name.
    if (address.IsEmpty() || name.IsEmpty())
        return GetCommandEmptyValue();
    return TrueOrEmpty(AutoConfigureMailServer(m_system, address.GetText(), name.GetText()));
}

const HValue& HMailListMethods::FtsSearch(HArgs&) { return GetCommandEmptyValue(); }

// ---- folders ---------------------------------------------------------------------------------------

const HValue& HMailListMethods::OpenFolder(HArgs& arguments)
{
    // With fewer than two arguments nothing is opened, and the answer is empty in both cases, so
    // the page cannot tell them apart.
    if (arguments.GetCount() >= 2)
        HMailApplication(Id(arguments, 0)).OpenFolder(Id(arguments, 1));
    return GetCommandEmptyValue();
}

const HValue& HMailListMethods::CloseFolder(HArgs& arguments)
{
    if (arguments.GetCount() >= 2)
        HMailApplication(Id(arguments, 0)).CloseFolder(Id(arguments, 1));
    return GetCommandEmptyValue();
}

const HValue& HMailListMethods::SetFolderEnable(HArgs&)
{
    // A settings handler: it takes the application from ID, while the mail screens' handlers use
    // BS.
    HMailApplication(RequestID("ID")).SetFolderEnable();
    return GetCommandEmptyValue();
}

const HValue& HMailListMethods::SetFolderDisable(HArgs&)
{
    HMailApplication(RequestID("ID")).SetFolderDisable();
    return GetCommandEmptyValue();
}

const HValue& HMailListMethods::AddFolder(HArgs&)
{
    const HString name = RequestText("Name");
    // PID is read as a signed number and then converted, so a negative one arrives as a large
    // unsigned value: -1 becomes 4294967295. ModifyFolder reads it the same way, and both must
    // stay alike for a parent to mean the same in each.
    const uint32_t fid =
        HMailApplication(RequestID("ID")).AddMailFolder(name.GetText(), static_cast<uint32_t>(RequestInt("PID")));
    return SetCommandResultInt(static_cast<int32_t>(fid));
}

const HValue& HMailListMethods::ModifyFolder(HArgs&)
{
    // Name and parent are both sent on each call. A form that leaves one out passes an empty name
    // or parent 0, not the folder's present value.
    const HString name = RequestText("Name");
    HMailApplication(RequestID("ID"))
        .ModifyFolder(RequestID("FID"), name.GetText(), static_cast<uint32_t>(RequestInt("PID")));
    return GetCommandEmptyValue();
}

const HValue& HMailListMethods::DeleteFolder(HArgs&)
{
    // Nothing is asked here about mails still in the folder; a page can put that question first
    // with IsMailInFolder, which reads the same ID and FID.
    HMailApplication(RequestID("ID")).DeleteFolder(RequestID("FID"));
    return GetCommandEmptyValue();
}

const HValue& HMailListMethods::IsMailInFolder(HArgs&)
{
    return TrueOrEmpty(HMailApplication(RequestID("ID")).IsMailInFolder(RequestID("FID")));
}

const HValue& HMailListMethods::GetFolder(HArgs& arguments)
{
    if (arguments.GetCount() < 1)
        return GetCommandEmptyValue();
    // Only the application is required: a missing folder id is looked up as 0 and a missing flag
    // is off.
    return ObjectResult(HMailApplication(Id(arguments, 0)).FindMailFolder(Id(arguments, 1), Flag(arguments, 2)));
}

const HValue& HMailListMethods::GetFolderPath(HArgs& arguments)
{
    if (arguments.GetCount() < 1)
        return GetCommandEmptyValue();
    // The free function fills the HTML text, which is handed back with its length.
    HString html;
    ::GetFolderPath(m_system, Id(arguments, 0), Id(arguments, 1), html);
    return SetCommandResultText(html.GetText(), html.GetLength());
}

const HValue& HMailListMethods::GetFolderView(HArgs& arguments)
{
    if (arguments.GetCount() < 2)
        return GetCommandEmptyValue();
    // The fourth argument is optional extra text for the view; the third, if missing, reads as 0.
    const HString extra = GetArgumentText(arguments, 3);
    HString html;
    ::GetFolderView(m_system, GetCurrentPageName().GetText(), Id(arguments, 0), Id(arguments, 1), Int(arguments, 2),
                    extra.GetText(), html);
    return SetCommandResultText(html.GetText(), html.GetLength());
}

const HValue& HMailListMethods::GetFolderSetting(HArgs& arguments)
{
    if (arguments.GetCount() < 2)
        return GetCommandEmptyValue();
    HString html;
    ::GetFolderSetting(m_system, Id(arguments, 0), Id(arguments, 1), html);
    return SetCommandResultText(html.GetText(), html.GetLength());
}

const HValue& HMailListMethods::GetFolderOptions(HArgs& arguments)
{
    if (arguments.GetCount() < 1)
        return GetCommandEmptyValue();
    // Reading position 1 before the count is checked is fine, since a missing argument reads as
    // the shared empty value.
    const HValue& selectedValue = arguments.GetAt(1);
    // Nothing selected is -1, because 0 is a possible choice: a missing or empty argument gives
    // -1, while "0" gives 0. Without the test for empty text, an empty value would read as 0 and
    // select that entry.
    const int32_t selected =
        arguments.GetCount() < 2 || HString(selectedValue.GetText()).IsEmpty() ? -1 : selectedValue.GetInt();
    HString html;
    ::GetFolderOptions(Id(arguments, 0), selected, Flag(arguments, 2), Int(arguments, 3), Id(arguments, 4), html);
    return SetCommandResultText(html.GetText(), html.GetLength());
}

const HValue& HMailListMethods::GetTreeView(HArgs& arguments)
{
    // The application is the second argument here, not the first, so both ids before the mail have
    // to be given.
    if (arguments.GetCount() < 3)
        return GetCommandEmptyValue();
    const HString extra = GetArgumentText(arguments, 3);
    HString html;
    // Arguments: WID, AID, MID and the extra query text.
    ::GetTreeView(m_system, Id(arguments, 0), Id(arguments, 1), Id(arguments, 2), extra.GetText(), html);
    return SetCommandResultText(html.GetText(), html.GetLength());
}

const HValue& HMailListMethods::MoveMailToFolder(HArgs&)
{
    const uint32_t aid = RequestID("BS");
    const uint32_t fid = RequestID("SFID");
    HString detail;
    // The log detail is made from the application and the target folder alone, so a move of
    // several mails gets one record that does not list them.
    MakeMoveLogDetail(aid, fid, detail);
    // The record is written before the move, so it is there even if the move then ends with an
    // exception.
    WriteMailLog("の移動", detail.GetText());
    MoveMailsToFolder(m_system, aid, fid, RequestIDs("MID"));
    return GetCommandEmptyValue();
}

// ---- dividers, marker lines and warnings ---------------------------------------------------------

const HValue& HMailListMethods::SetDivider(HArgs&)
{
    const uint32_t aid = RequestID("ID");
    HMailApplication mailApp(aid);
    // DVID is kept as a value so that its text can be tested for being empty further down, before
    // it is read as a number.
    const HValue dvid(Request("DVID"));
    const HValue value(Request("Value"));
    HLRDividerSetting divider;
    divider.name = RequestText("Name");
    divider.position = RequestText("Position");
    divider.fixedDate = PageDate("FixedDate").date;
    divider.fixedTime = PageTime("FixedTime");
    // Only the "Variable" position, in any case, needs a number: there an empty or non-numeric
    // Value throws. The test comes before SetDivider, so a refused form stores nothing. For other
    // positions the value is not checked.
    if (divider.position.CompareNoCase("Variable") == 0 && !IsNumberValue(value))
        throw HLRException(LrError::NotANumber, __FILE__, __LINE__);
    divider.unit = RequestText("Unit");
    divider.message = RequestText("Message");
    divider.color = RequestText("Color");
    divider.enabled = RequestInt("Enabled");
    divider.value = value.GetInt();
    // An empty DVID is passed as id 0, any other is read as a number; the id that SetDivider
    // returns goes back to the page.
    const uint32_t id = mailApp.SetDivider(HString(dvid.GetText()).IsEmpty() ? 0 : dvid.GetDWord(), divider);
    return SetCommandResultInt(static_cast<int32_t>(id));
}

const HValue& HMailListMethods::DeleteDivider(HArgs&)
{
    HMailApplication(RequestID("ID")).DeleteDivider(RequestID("DVID"));
    return GetCommandEmptyValue();
}

// Finds the dividers stored in the application's mail top object, or null. The id is signed so
// that 0 and negative ones can be turned away before a mail application is made for them; a
// missing top object also gives null, so a caller must test the result.
HObject* HMailDividerList::GetStoredDividers(int32_t aid)
{
    HObject* top = aid > 0 ? HMailApplication(static_cast<uint32_t>(aid)).GetMailTop(false) : nullptr;
    return top != nullptr ? top->GetObject("Dividers") : nullptr;
}

const HValue& HMailListMethods::GetDividerList(HArgs& arguments)
{
    // The list is a member because the page receives a reference to it and uses it after this
    // call. There is just one, so a second call reloads the same object, and a page still holding
    // the first answer then sees the second list.
    m_dividers.Load(Int(arguments, 0), Flag(arguments, 1));
    return ObjectResult(&m_dividers);
}

const HValue& HMailListMethods::SetLine(HArgs&)
{
    // Two marker lines are set in one call, each with date, time and message. An invalid date is
    // passed on as the unset date, while the times and messages are passed on as read.
    const HString first = RequestText("LineMessage");
    const HString second = RequestText("LineMessage2");
    ::SetLine(RequestID("BS"), ValidPageDate("LineDate"), PageTime("LineTime"), first.GetText(),
              ValidPageDate("LineDate2"), PageTime("LineTime2"), second.GetText());
    return GetCommandEmptyValue();
}

const HValue& HMailListMethods::IsLeftWarning(HArgs& arguments)
{
    if (arguments.GetCount() < 1)
        return GetCommandEmptyValue();
    // The application alone decides this; no user or mail is passed.
    return TrueOrEmpty(HMailApplication(Id(arguments, 0)).IsLeftWarning());
}

const HValue& HMailListMethods::IsLogWarning(HArgs& arguments)
{
    // Without an application the answer is empty, which a page cannot tell from "no warning".
    if (arguments.GetCount() < 1)
        return GetCommandEmptyValue();
    return TrueOrEmpty(HMailApplication(Id(arguments, 0)).IsLogWarning());
}
