// The Mail command's application settings: creating, changing and deleting
// mail applications, their common composing settings and logging, the
// receiving accounts with their sender entries, and the notice settings.
#include <vector>

#include "app/ArchiveStorages.h"
#include "app/HLRSystem.h"
#include "app/LRDataAccess.h"
#include "commands/HMailCommandSettings.h"
#include "commands/PropertyNames.h"
#include "core/HException.h"
#include "core/TextUtils.h"
#include "maillogic/MailViewSettings.h"
#include "mailstore/MailAccess.h"
#include "mailstore/MailAccounts.h"
#include "mailstore/MailApplication.h"
#include "mailstore/MailDatabases.h"
#include "mailstore/MailSenders.h"
#include "mailstore/MailSettings.h"
#include "mailstore/MailSystemCreate.h"
#include "mailstore/MailSystemLogic.h"
#include "markup/HHtmlSanitizer.h"
#include "markup/HtmlToText.h"
#include "objdb/HArgs.h"
#include "objdb/HCollection.h"
#include "objdb/HIterator.h"
#include "server/HCGIArgs.h"

namespace {

// Turns the fields of the current web request into calls on a mail application. Typically a method
// reads the application id from "ID", builds a short-lived HMailApplication for it and passes the
// other fields on; SetInformation takes the id from "BS", while IsAvailableSystem and GetFrom take
// it from their arguments. The small readers at the top go back to the request's CGI arguments on
// every call, so nothing is kept between requests. Methods that create something answer with the
// new id, and plain changes answer with the empty value. An unknown workspace, a blank name or an
// unknown account is thrown as an exception, not returned.
const HValue& Request(const char* name) { return GetCGIArgs().GetValue(name); }
uint32_t RequestID(const char* name) { return Request(name).GetDWord(); }
int32_t RequestInt(const char* name) { return Request(name).GetInt(); }
// Every non-zero number switches a flag on, so 2 or -1 counts the same as 1.
bool RequestFlag(const char* name) { return RequestInt(name) != 0; }
// The text is returned by value, so a GetText() pointer taken straight from the result is good
// only until the end of the full expression. The calls below use it directly as an argument; to
// keep the text longer, keep the HString.
HString RequestText(const char* name) { return HString(Request(name).GetText()); }

// Turns a null lookup into an exception, so that the caller can use the result without a test of
// its own.
HObject* RequireWorkSpace(uint32_t wid)
{
    HObject* workspace = GetWorkSpace(wid);
    if (workspace == nullptr)
        throw HLRException(LrError::WorkspaceNotFound, __FILE__, __LINE__);
    return workspace;
}

// The provider's part of an account form: read only while the service is
// switched on; a blank provider address is the account's own.
struct ProviderForm {
    // While this is false the three texts below stay blank, and callers pass them on in that
    // state.
    bool enabled = false;
    HString account;
    HString password;
    HString address;
};

ProviderForm ReadProviderForm()
{
    ProviderForm form;
    form.enabled = RequestFlag("EnableRakuten");
    // Provider fields sent along with the switch off are dropped here, so a leftover password
    // never gets into the form.
    if (!form.enabled)
        return form;
    form.account = RequestText("RakutenAccount");
    form.password = RequestText("RakutenPassword");
    form.address = RequestText("RakutenAddress");
    form.address.TrimLeft();
    form.address.TrimRight();
    // The trimming has to come first: a field holding only blanks becomes "" and is then replaced
    // by "Address". The replacement is taken as it was sent, without trimming.
    if (form.address.IsEmpty())
        form.address = RequestText("Address");
    return form;
}

// Keeps the two information properties in step: rich text writes both the HTML and its plain form,
// plain text writes one and removes the other.
void SetMailInformation(uint32_t aid, const HString& text, bool richText)
{
    HMailApplication mailApp(aid);
    HObject* top = mailApp.GetWorkIndexTop(true);
    if (richText) {
        HHtmlSanitizer sanitizer;
        // A result of 0 ends the call before either property is touched, so the earlier
        // information stays in place.
        if (sanitizer.Sanitize(text) == 0)
            return;
        // The plain form is derived from the sanitised output and not from the request's text, so
        // it holds nothing that the sanitiser took out.
        HString plain;
        HtmlToText(sanitizer.GetOutput().GetText(), plain);
        top->SetPropertyString(CommandProp::InformationHtml, sanitizer.GetOutput());
        top->SetPropertyString(CommandProp::Information, plain);
        return;
    }
    // Without this removal, HTML from an earlier rich text would remain beside the new plain text
    // and contradict it.
    top->RemoveProperty(CommandProp::InformationHtml);
    top->SetPropertyString(CommandProp::Information, text);
}
}  // namespace

// ---- mail applications ---------------------------------------------------------------------------

const HValue& HMailSettingMethods::IsDisableToAddSystem(HArgs& arguments)
{
    // With no workspace named the answer is "disabled", because the empty value would read as
    // permission to add.
    if (arguments.GetCount() < 1)
        return GetCommandTrueValue();
    return IsDisableToAddMailSystem(arguments.GetAt(0).GetDWord()) ? GetCommandTrueValue() : GetCommandEmptyValue();
}

const HValue& HMailSettingMethods::AddSystem(HArgs&)
{
    const uint32_t wid = RequestID("WID");
    // The checks run in the order workspace, name, room for another application. An unknown
    // workspace is therefore reported even if the name is blank too, and creation starts only when
    // all three have passed.
    HObject* workspace = RequireWorkSpace(wid);
    const HString name = RequestText("Name");
    if (IsBlankText(name.GetText()))
        throw HServerException(RequestError::BlankText, __FILE__, __LINE__);
    // The same question IsDisableToAddSystem answers is asked again here, as the answer may have
    // changed since a page asked, or no page may have asked at all.
    if (IsDisableToAddMailSystem(wid))
        throw HLRException(LrError::ArchiveTargetFull, __FILE__, __LINE__);
    const uint32_t aid =
        CreateMailSystem(workspace, name.GetText(), RequestInt("Icon"), RequestText("URL").GetText());
    // The unsigned id travels as a signed int; casting it back to uint32_t gives the same id.
    return SetCommandResultInt(static_cast<int32_t>(aid));
}

const HValue& HMailSettingMethods::ModifySystem(HArgs&)
{
    ModifyMailSystem(RequestID("WID"), RequestID("ID"), RequestText("Name").GetText(), RequestInt("Icon"),
                     RequestText("URL").GetText());
    return GetCommandEmptyValue();
}

const HValue& HMailSettingMethods::DeleteSystem(HArgs&)
{
    DeleteMailSystem(RequestID("WID"), RequestID("ID"));
    return GetCommandEmptyValue();
}

const HValue& HMailSettingMethods::IsAvailableSystem(HArgs& arguments)
{
    if (arguments.GetCount() < 1)
        return GetCommandEmptyValue();
    return HMailApplication(arguments.GetAt(0).GetDWord()).IsAvailableMailSystem() != 0 ? GetCommandTrueValue()
                                                                                        : GetCommandEmptyValue();
}

const HValue& HMailSettingMethods::SetAutoReceive(HArgs&)
{
    // "Receive" is handed over as a number, so values other than 0 and 1 reach the application,
    // whereas SetLog reduces its field to on or off.
    HMailApplication(RequestID("ID")).SetAutoReceive(RequestInt("Receive"));
    return GetCommandEmptyValue();
}

const HValue& HMailSettingMethods::SetLog(HArgs&)
{
    HMailApplication(RequestID("ID")).SetMailLog(RequestFlag("Log"));
    return GetCommandEmptyValue();
}

const HValue& HMailSettingMethods::SetCommonConfig(HArgs&)
{
    // The configuration is built from the request alone and no stored setting is read first. A
    // form must therefore send every field it wants kept, and a new config member needs its own
    // line here.
    HLRCommonMailConfig config;
    config.replyTo = RequestFlag("ReplyTo");
    config.addressForm = RequestFlag("AddressForm");
    config.addressTitle = RequestText("AddressTitle");
    config.noRichText = RequestFlag("NoRichText");
    config.cc = RequestText("CC");
    config.bcc = RequestText("BCC");
    config.quot = RequestText("Quot");
    config.signatureAboveQuotedMessage = RequestInt("SignatureAboveQuotedMessage");
    config.lf = RequestInt("LF");
    config.reply = RequestText("Reply");
    config.charSet = RequestText("CharSet");
    config.disableXMailer = RequestFlag("DisableXMailer");
    // The form's names are shorter than the members': "Disable" and "Delete" fill the two file
    // switches.
    config.fileDisable = RequestFlag("Disable");
    config.fileDelete = RequestFlag("Delete");
    config.garbages = RequestInt("Garbages");
    HMailApplication(RequestID("ID")).SetCommonConfig(config);
    return GetCommandEmptyValue();
}

// ---- accounts and sender entries --------------------------------------------------------------------

const HValue& HMailSettingMethods::CheckAccount(HArgs& arguments)
{
    // The server arrives as an object argument, unlike AddAccount and ModifyAccount, which name it
    // by "MSID". Without it no check runs, and the answer is the same empty value as after a check
    // that returned.
    HObject* server = arguments.GetCount() > 0 ? ObjectArgument(arguments, 0) : nullptr;
    if (server == nullptr)
        return GetCommandEmptyValue();
    // With the switch off, blank texts replace the provider's account and password, so leftover
    // fields play no part in the check. The temporary strings behind GetText() last until the
    // whole call has ended, inside the conditionals too.
    const bool provider = RequestFlag("EnableRakuten");
    HMailApplication(RequestID("ID"))
        .CheckMailAccount(0, 0, server, RequestText("Account").GetText(), RequestText("Password").GetText(), provider,
                          provider ? RequestText("RakutenAccount").GetText() : "",
                          provider ? RequestText("RakutenPassword").GetText() : "");
    return GetCommandEmptyValue();
}

const HValue& HMailSettingMethods::AddAccount(HArgs& arguments)
{
    // Held in a local so that the provider's text pointers stay valid throughout the call below.
    const ProviderForm provider = ReadProviderForm();
    const uint32_t acid =
        HMailApplication(RequestID("ID"))
            .AddMailAccount(RequestID("MSID"), RequestFlag("Leave"), RequestInt("LeaveSpan"),
                            RequestText("Account").GetText(), RequestText("Password").GetText(),
                            RequestText("Alias").GetText(), RequestText("Address").GetText(),
                            RequestText("From").GetText(), provider.enabled, provider.account.GetText(),
                            provider.password.GetText(), provider.address.GetText(), arguments.GetAt(0).GetInt() != 0);
    return SetCommandResultInt(static_cast<int32_t>(acid));
}

const HValue& HMailSettingMethods::ModifyAccount(HArgs& arguments)
{
    // The call takes the same fields in the same order as AddAccount, with "ACID" in front, so a
    // field added to one belongs in the other. Switching the provider off passes blank provider
    // texts, not the earlier ones.
    const ProviderForm provider = ReadProviderForm();
    HMailApplication(RequestID("ID"))
        .ModifyMailAccount(RequestID("ACID"), RequestID("MSID"), RequestFlag("Leave"), RequestInt("LeaveSpan"),
                           RequestText("Account").GetText(), RequestText("Password").GetText(),
                           RequestText("Alias").GetText(), RequestText("Address").GetText(),
                           RequestText("From").GetText(), provider.enabled, provider.account.GetText(),
                           provider.password.GetText(), provider.address.GetText(), arguments.GetAt(0).GetInt() != 0);
    return GetCommandEmptyValue();
}

const HValue& HMailSettingMethods::DeleteAccount(HArgs&)
{
    HMailApplication(RequestID("ID")).DeleteMailAccount(RequestID("ACID"));
    return GetCommandEmptyValue();
}

const HValue& HMailSettingMethods::AddFrom(HArgs&)
{
    const uint32_t aid = RequestID("ID");
    // One application object serves both steps, because the account found by the first is handed
    // to the second.
    HMailApplication mailApp(aid);
    HObject* account = mailApp.FindMailAccount(RequestID("ACID"), true);
    if (account == nullptr)
        throw HLRException(LrError::MailAccountNotFound, __FILE__, __LINE__);
    const uint32_t frid =
        mailApp.AddFromEntry(account, RequestText("Address").GetText(), RequestText("From").GetText(), false);
    return SetCommandResultInt(static_cast<int32_t>(frid));
}

const HValue& HMailSettingMethods::ModifyFrom(HArgs&)
{
    // The account is passed by id and looked up by the application, whereas AddFrom has to find
    // the account object itself.
    HMailApplication(RequestID("ID"))
        .ModifyFromEntry(RequestID("ACID"), RequestID("FRID"), RequestText("Address").GetText(),
                         RequestText("From").GetText());
    return GetCommandEmptyValue();
}

const HValue& HMailSettingMethods::GetFrom(HArgs& arguments)
{
    // Only the application and the entry id are required; the third argument is optional.
    if (arguments.GetCount() < 2)
        return GetCommandEmptyValue();
    HObject* top = HMailApplication(arguments.GetAt(0).GetDWord()).GetMailTop(arguments.GetAt(2).GetInt() != 0);
    HCollection* list = ToCollection(GetFromList(top));
    // A missing list gives a null entry, which goes into the result object just as a found one
    // does.
    HObject* entry = list != nullptr ? list->GetObjectByOID(arguments.GetAt(1).GetDWord()) : nullptr;
    return GetCommandResultValue().SetObject(entry);
}

const HValue& HMailSettingMethods::DeleteFrom(HArgs&)
{
    HMailApplication(RequestID("ID")).DeleteFrom(RequestID("FRID"));
    return GetCommandEmptyValue();
}

const HValue& HMailSettingMethods::GetAutoForwardUIDs(HArgs&)
{
    std::vector<uint32_t> uids;
    GetRequestIDList("ForwardUIDs", uids);
    // The leading :: picks the free function; the bare name would find this method instead.
    return GetCommandResultValue().SetObject(::GetAutoForwardUIDs(m_system, uids));
}

const HValue& HMailSettingMethods::SetView(HArgs&)
{
    ::SetView(RequestID("ID"));
    return GetCommandEmptyValue();
}

const HValue& HMailSettingMethods::SetAlert(HArgs&)
{
    HMailApplication(RequestID("ID"))
        .SetAlert(RequestInt("DLWarning") != 0, RequestInt("StatusWarning") != 0, RequestInt("DeleteWarning") != 0);
    return GetCommandEmptyValue();
}

const HValue& HMailSettingMethods::SetInformation(HArgs&)
{
    SetMailInformation(RequestID("BS"), RequestText("Information"), RequestInt("RichText") != 0);
    return GetCommandEmptyValue();
}

const HValue& HMailSettingMethods::AddStatus(HArgs&)
{
    const uint32_t id = HMailApplication(RequestID("ID")).AddStatus(RequestText("Name").GetText(), RequestInt("Color"));
    return SetCommandResultInt(static_cast<int32_t>(id));
}

const HValue& HMailSettingMethods::ModifyStatus(HArgs&)
{
    HMailApplication(RequestID("ID"))
        .ModifyStatus(RequestID("SID"), RequestText("Name").GetText(), RequestInt("Color"));
    return GetCommandEmptyValue();
}

const HValue& HMailSettingMethods::SetAccess(HArgs&)
{
    // Each row pairs a switch field with its list of ids, and the row number is the index in the
    // array given to SetMailAccess. Row 3, for instance, puts "AccessSend" into rights[3].on and
    // "SendUIDs" into rights[3].uids and gids. Reordering the rows would attach the values to
    // another right.
    static const char* const kRows[5][2] = {
        {"Access", "AccessUIDs"},       {"AccessModify", "ModifyUIDs"}, {"AccessDelete", "DeleteUIDs"},
        {"AccessSend", "SendUIDs"},     {"AccessFile", "FileUIDs"},
    };
    HLRMailAccessRight rights[5];
    for (int i = 0; i < 5; ++i) {
        rights[i].on = RequestInt(kRows[i][0]) != 0;
        // The ids are read even when the row's switch is off, so a list that was sent still
        // reaches SetMailAccess.
        GetRequestUserGroupIDs(kRows[i][1], rights[i].uids, rights[i].gids);
    }
    HMailApplication(RequestID("ID")).SetMailAccess(rights);
    return GetCommandEmptyValue();
}
