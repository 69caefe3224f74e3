/*
 * Serves the script calls that work on templates, their categories, drafts, access rights and
 * import/export settings. CallMethod looks the name up in one method table and runs the handler,
 * which turns script arguments or named request values into ids, flags and texts and hands them to
 * the template functions. Editing goes through a draft: InitDraft answers an id, SetDraft and the
 * draft file and address handlers work on the draft the request names as "TDID", and AddTemplate
 * or ModifyTemplate then builds the template from it. Handlers with nothing to report answer the
 * empty value, so a refused right shows as an exception, not as a result.
 */
#include "commands/HTemplateCommand.h"

#include <vector>

#include "addressbook/TemplateRecipients.h"
#include "app/HLRSystem.h"
#include "app/TemplateCategoryViews.h"
#include "app/TemplateCsv.h"
#include "app/TemplateDatabase.h"
#include "app/TemplateDrafts.h"
#include "app/TemplatePlaceholders.h"
#include "app/TemplateSettings.h"
#include "commands/PageLinks.h"
#include "commands/TemplateCategoryHtml.h"
#include "core/HException.h"
#include "server/HCGIArgs.h"
#include "server/HMultiPart.h"

namespace {

using Method = HCommandMethod<HTemplateCommand>;

// Dispatch order: the first equal name wins.
const Method kMethods[] = {
    {"SetAccess", &HTemplateCommand::SetAccess},
    {"IsAccessModify", &HTemplateCommand::IsAccessModify},
    {"IsAccessDelete", &HTemplateCommand::IsAccessDelete},
    {"AccessCreate", &HTemplateCommand::AccessCreate},
    {"AccessModify", &HTemplateCommand::AccessModify},
    {"AccessDelete", &HTemplateCommand::AccessDelete},
    {"AccessFile", &HTemplateCommand::AccessFile},
    {"AddCategory", &HTemplateCommand::AddCategory},
    {"ModifyCategory", &HTemplateCommand::ModifyCategory},
    {"DeleteCategory", &HTemplateCommand::DeleteCategory},
    {"GetDraft", &HTemplateCommand::GetDraft},
    {"InitDraft", &HTemplateCommand::InitDraft},
    {"SetDraft", &HTemplateCommand::SetDraft},
    {"DeleteDraft", &HTemplateCommand::DeleteDraft},
    {"AddDraftFile", &HTemplateCommand::AddDraftFile},
    {"DeleteDraftFile", &HTemplateCommand::DeleteDraftFile},
    {"SetInsertAddress", &HTemplateCommand::SetInsertAddress},
    {"AddTemplate", &HTemplateCommand::AddTemplate},
    {"ModifyTemplate", &HTemplateCommand::ModifyTemplate},
    {"DeleteTemplate", &HTemplateCommand::DeleteTemplate},
    {"GetCategory", &HTemplateCommand::GetCategory},
    {"GetCategories", &HTemplateCommand::GetCategories},
    {"GetTemplate", &HTemplateCommand::GetTemplate},
    {"GetTemplates", &HTemplateCommand::GetTemplates},
    {"GetCategoryOptions", &HTemplateCommand::GetCategoryOptions},
    {"GetCategorySetting", &HTemplateCommand::GetCategorySetting},
    {"GetCategoryView", &HTemplateCommand::GetCategoryView},
    {"OpenFolder", &HTemplateCommand::OpenFolder},
    {"CloseFolder", &HTemplateCommand::CloseFolder},
    {"GetPersonalImport", &HTemplateCommand::GetPersonalImport},
    {"SetPersonalImport", &HTemplateCommand::SetPersonalImport},
    {"GetPersonalExport", &HTemplateCommand::GetPersonalExport},
    {"SetPersonalExport", &HTemplateCommand::SetPersonalExport},
    {"Export", &HTemplateCommand::Export},
    {"Include", &HTemplateCommand::Include},
    {"IncludeView", &HTemplateCommand::IncludeView},
    {"DeleteAll", &HTemplateCommand::DeleteAll},
    {"CloseDatabase", &HTemplateCommand::CloseDatabase},
};

const HValue& Request(const char* name) { return GetCGIArgs().GetValue(name); }
uint32_t RequestID(const char* name) { return Request(name).GetDWord(); }
int32_t RequestInt(const char* name) { return Request(name).GetInt(); }
HString RequestText(const char* name) { return HString(Request(name).GetText()); }

uint32_t Id(HArgs& arguments, int index) { return arguments.GetAt(index).GetDWord(); }

// The optional "write" argument at index; without it, whether the request
// is a POST (post; a changing request opens the database for writing
// anyway).
bool WriteFlag(HArgs& arguments, int index, bool post)
{
    // The count must be greater than the index for the argument to exist: with index 2, three
    // arguments let a2 decide (0 is false, any other number true), while two arguments fall
    // through to the POST test.
    if (arguments.GetCount() > index)
        return arguments.GetAt(index).GetInt() != 0;
    return post;
}

// A "no" is the empty value, not a false value or a 0, so scripts have to test for empty.
const HValue& TrueOrEmpty(bool yes) { return yes ? GetCommandTrueValue() : GetCommandEmptyValue(); }
const HValue& ObjectResult(HObject* object) { return GetCommandResultValue().SetObject(object); }
// Results carry signed integers: an id above 2147483647 is handed over as a negative number with
// the same 32 bits.
const HValue& IdResult(uint32_t id) { return SetCommandResultInt(static_cast<int32_t>(id)); }

// Shared by IsAccessModify and AccessModify, so the question a page asks and the check that throws
// cannot disagree for the same arguments.
bool ModifyAnswer(HArgs& arguments, bool post)
{
    // Two ids ask about one template, with an optional write flag as a2. A single argument is not
    // enough for that and is ignored: the call then gets the general answer below, as if it had no
    // arguments.
    if (arguments.GetCount() >= 2)
        return CanModifyTemplate(Id(arguments, 0), Id(arguments, 1), WriteFlag(arguments, 2, post));
    return IsTemplateModifyAllowed();
}

// The counterpart of ModifyAnswer for deleting, with the same argument rule: two ids for one
// template, fewer for the general right.
bool DeleteAnswer(HArgs& arguments, bool post)
{
    if (arguments.GetCount() >= 2)
        return CanDeleteTemplate(Id(arguments, 0), Id(arguments, 1), WriteFlag(arguments, 2, post));
    return IsTemplateDeleteAllowed();
}

// Turns a refused right into an exception, so the statements after the call run only when the
// right is there. The file and line recorded are those of this helper for every caller; only the
// code tells which right was missing.
void Require(bool allowed, int code)
{
    if (!allowed)
        throw HLRException(code, __FILE__, __LINE__);
}

// Every request value named "IIDs", in request order.
std::vector<HString> RequestItemNames()
{
    StringList texts;
    GetRequestTextList("IIDs", texts);
    std::vector<HString> names;
    // GetNext hands out the current entry and moves the position on, so the position must not be
    // advanced a second time. An empty list has no head position, and the result is then an empty
    // vector.
    HPosition pos = texts.GetHeadPosition();
    while (pos != nullptr)
        names.push_back(*texts.GetNext(pos));
    return names;
}

// The posted "Data" with its include placeholders expanded, in place, so
// that later readings in the same request see the expanded text.
void ExpandRequestData(HArgs& arguments, bool forView)
{
    // Find gives access to the stored property itself, which the write at the end needs. A request
    // without "Data" is left as it is, and no property is created for it.
    HProperty* data = GetCGIArgs().Find("Data", nullptr);
    if (data == nullptr)
        return;
    // a0 is optional and switches escaping on: Include(1) escapes, Include(0) and Include() do
    // not.
    const bool escape = arguments.GetCount() > 0 && arguments.GetAt(0).GetInt() != 0;
    // The expansion works on a local string and the request value is replaced only at the end, so
    // an exception on the way leaves the posted text unexpanded. A second call in the same request
    // would start from the already expanded text.
    HString text(data->value.GetText());
    if (forView)
        ExpandIncludeTagsForView(RequestID("WID"), text, escape);
    else
        ExpandIncludeTags(RequestID("WID"), text, escape);
    data->value.SetString(text);
}

}  // namespace

HTemplateCommand::~HTemplateCommand() = default;

const HValue& HTemplateCommand::CallMethod(const char* name, HArgs& arguments)
{
    return DispatchCommandMethod(*this, kMethods, name, arguments);
}

// Reads the same table as CallMethod, so a handler added there is both listed and callable without
// a further change here.
const char* const* HTemplateCommand::GetMethodNames(size_t& count) { return GetCommandMethodNames(kMethods, count); }

// Stores all five access rows of one form post. A row such as "AccessCreate" = 1 with "CreateUIDs"
// ends as SetTemplateCreateAccess(wid, true, users, groups).
const HValue& HTemplateCommand::SetAccess(HArgs&)
{
    using Writer = void (*)(uint32_t, bool, const std::vector<uint32_t>&, const std::vector<uint32_t>&);
    // One row of the form: the request name of its on/off flag, the request name of its user and
    // group selection, and the function that stores both. The writers share one signature, which
    // lets a single loop serve them all.
    struct Row {
        const char* flag;
        const char* users;
        Writer write;
    };
    // "Access" first: the other rows are checked against the new one.
    static const Row kRows[] = {
        {"Access", "AccessUIDs", &SetTemplateAccess},
        {"AccessCreate", "CreateUIDs", &SetTemplateCreateAccess},
        {"AccessModify", "ModifyUIDs", &SetTemplateModifyAccess},
        {"AccessDelete", "DeleteUIDs", &SetTemplateDeleteAccess},
        {"AccessFile", "FileUIDs", &SetTemplateFileAccess},
    };
    const uint32_t wid = RequestID("WID");
    for (const Row& row : kRows) {
        // Both lists are created anew for each row, so the ids of one right cannot carry over into
        // the next.
        std::vector<uint32_t> uids;
        std::vector<uint32_t> gids;
        GetRequestUserGroupIDs(row.users, uids, gids);
        row.write(wid, RequestInt(row.flag) != 0, uids, gids);
    }
    return GetCommandEmptyValue();
}

// Only answers and does not throw for a refused right; AccessModify is the variant that stops the
// page.
const HValue& HTemplateCommand::IsAccessModify(HArgs& arguments)
{
    return TrueOrEmpty(ModifyAnswer(arguments, m_system.IsPostRequest()));
}
const HValue& HTemplateCommand::IsAccessDelete(HArgs& arguments)
{
    return TrueOrEmpty(DeleteAnswer(arguments, m_system.IsPostRequest()));
}

const HValue& HTemplateCommand::AccessCreate(HArgs&)
{
    Require(IsTemplateCreateAllowed(), LrError::TemplateCreateNotAllowed);
    return GetCommandEmptyValue();
}

const HValue& HTemplateCommand::AccessModify(HArgs& arguments)
{
    Require(ModifyAnswer(arguments, m_system.IsPostRequest()), LrError::TemplateModifyNotAllowed);
    return GetCommandEmptyValue();
}

// Throws when DeleteAnswer says no; otherwise the empty value just means that the page may go on.
const HValue& HTemplateCommand::AccessDelete(HArgs& arguments)
{
    Require(DeleteAnswer(arguments, m_system.IsPostRequest()), LrError::TemplateDeleteNotAllowed);
    return GetCommandEmptyValue();
}

const HValue& HTemplateCommand::AccessFile(HArgs&)
{
    Require(IsTemplateFileAllowed(), LrError::TemplateFileNotAllowed);
    return GetCommandEmptyValue();
}

// Answers the id returned for the new category, while ModifyCategory and DeleteCategory answer
// empty.
const HValue& HTemplateCommand::AddCategory(HArgs&)
{
    const HString name = RequestText("Name");
    return IdResult(AddTemplateCategory(RequestID("WID"), RequestID("PID"), name.GetText()));
}

const HValue& HTemplateCommand::ModifyCategory(HArgs&)
{
    const HString name = RequestText("Name");
    ModifyTemplateCategory(RequestID("WID"), RequestID("CTID"), RequestID("PID"), name.GetText());
    return GetCommandEmptyValue();
}

const HValue& HTemplateCommand::DeleteCategory(HArgs&)
{
    DeleteTemplateCategory(RequestID("WID"), RequestID("CTID"));
    return GetCommandEmptyValue();
}

const HValue& HTemplateCommand::GetDraft(HArgs&)
{
    return ObjectResult(GetTemplateDraft(RequestID("WID"), RequestID("TDID")));
}

// Answers the id of the draft. This class does not remember it: the later draft handlers read it
// from "TDID" in their own request, so the page has to send it along each time.
const HValue& HTemplateCommand::InitDraft(HArgs&)
{
    return IdResult(InitTemplateDraft(RequestID("WID"), RequestID("TID"), RequestID("CTID"), m_system.GetRequestTime()));
}

// Takes every field from the request on each call, so a form has to post the whole draft and not
// just the fields that changed.
const HValue& HTemplateCommand::SetDraft(HArgs&)
{
    const HString name = RequestText("Name");
    const HString subject = RequestText("Subject");
    const HString data = RequestText("Data");
    const HString to = RequestText("To");
    const HString cc = RequestText("CC");
    const HString bcc = RequestText("BCC");
    // The form's check box means "keep the mail's subject": ticked (any
    // text) the template sets no subject.
    const bool setSubject = RequestText("SetSubject").IsEmpty();
    // The two check boxes are read differently. "SetSubject" is tested for emptiness, so even the
    // text "0" counts as ticked and gives setSubject = false; "RichText" is tested as a number, so
    // "0" means off. The category comes from "SCTID" here, not from "CTID" as in InitDraft.
    SetTemplateDraft(RequestID("WID"), RequestID("TDID"), name.GetText(), setSubject, subject.GetText(),
                     RequestID("SCTID"), data.GetText(), RequestInt("RichText") != 0, to.GetText(), cc.GetText(),
                     bcc.GetText());
    return GetCommandEmptyValue();
}

const HValue& HTemplateCommand::DeleteDraft(HArgs&)
{
    DeleteTemplateDraft(RequestID("WID"), RequestID("TDID"));
    return GetCommandEmptyValue();
}

const HValue& HTemplateCommand::AddDraftFile(HArgs&)
{
    // The upload is looked up in the multipart data, not among the plain request values. Without a
    // "File" part no draft is touched and the answer is empty instead of a file id.
    HFileItem* upload = GetMultiPart().Find("File");
    if (upload == nullptr)
        return GetCommandEmptyValue();
    // The text value of the part serves as the file name; the part itself is passed on for the
    // content.
    const HString name(upload->value.GetText());
    return IdResult(AddTemplateDraftFile(RequestID("WID"), RequestID("TDID"), name.GetText(), upload));
}

const HValue& HTemplateCommand::DeleteDraftFile(HArgs&)
{
    RemoveTemplateDraftFile(RequestID("WID"), RequestID("TDID"), RequestID("FID"));
    return GetCommandEmptyValue();
}

const HValue& HTemplateCommand::SetInsertAddress(HArgs&)
{
    const HString type = RequestText("AddressType");
    const HString address = RequestText("Address");
    const HString target = RequestText("Target");
    const HString to = RequestText("To");
    const HString cc = RequestText("CC");
    const HString bcc = RequestText("BCC");
    HLRUsers& users = m_system.GetUsers();
    // The user list is loaded before its address is handed over, so that the insertion finds it
    // filled.
    users.Load();
    InsertTemplateDraftAddress(&users, RequestID("WID"), RequestID("TDID"), type.GetText(), RequestID("AddressID"),
                               address.GetText(), RequestID("SectionID"), target.GetText(), to.GetText(), cc.GetText(),
                               bcc.GetText());
    return GetCommandEmptyValue();
}

// Takes only the draft id: name, text and recipients must have been stored by SetDraft before,
// since posted fields are not read here.
const HValue& HTemplateCommand::AddTemplate(HArgs&)
{
    return IdResult(AddTemplateFromDraft(RequestID("WID"), RequestID("TDID")));
}

// "TDID" names the draft to read and "TID" the template it is written to; both have to be in the
// request.
const HValue& HTemplateCommand::ModifyTemplate(HArgs&)
{
    ModifyTemplateFromDraft(RequestID("WID"), RequestID("TDID"), RequestID("TID"));
    return GetCommandEmptyValue();
}

// The leading :: in the call is needed: inside the class the plain name finds this method, which
// hides the free function of the same name.
const HValue& HTemplateCommand::DeleteTemplate(HArgs&)
{
    ::DeleteTemplate(RequestID("WID"), RequestID("TID"));
    return GetCommandEmptyValue();
}

const HValue& HTemplateCommand::GetCategory(HArgs& arguments)
{
    if (arguments.GetCount() < 2)
        return GetCommandEmptyValue();
    return ObjectResult(GetTemplateCategory(Id(arguments, 0), Id(arguments, 1), WriteFlag(arguments, 2, m_system.IsPostRequest())));
}

const HValue& HTemplateCommand::GetCategories(HArgs& arguments)
{
    if (arguments.GetCount() < 1)
        return GetCommandEmptyValue();
    return ObjectResult(GetCategoryChildren(Id(arguments, 0), Id(arguments, 1), WriteFlag(arguments, 2, m_system.IsPostRequest())));
}

// Fewer than two ids answer empty without any look-up. As in DeleteTemplate, the :: picks the free
// function over this method.
const HValue& HTemplateCommand::GetTemplate(HArgs& arguments)
{
    if (arguments.GetCount() < 2)
        return GetCommandEmptyValue();
    return ObjectResult(::GetTemplate(Id(arguments, 0), Id(arguments, 1), WriteFlag(arguments, 2, m_system.IsPostRequest())));
}

const HValue& HTemplateCommand::GetTemplates(HArgs& arguments)
{
    if (arguments.GetCount() < 2)
        return GetCommandEmptyValue();
    return ObjectResult(GetCategoryTemplates(Id(arguments, 0), Id(arguments, 1), WriteFlag(arguments, 2, m_system.IsPostRequest())));
}

const HValue& HTemplateCommand::GetCategoryOptions(HArgs& arguments)
{
    if (arguments.GetCount() < 1)
        return GetCommandEmptyValue();
    HString out;
    GetCategoryOptionsHtml(Id(arguments, 0), Id(arguments, 1), Id(arguments, 2), out);
    return SetCommandResultText(out.GetText(), out.GetLength());
}

const HValue& HTemplateCommand::GetCategorySetting(HArgs& arguments)
{
    if (arguments.GetCount() < 1)
        return GetCommandEmptyValue();
    HString out;
    GetCategorySettingHtml(m_system, Id(arguments, 0), out);
    return SetCommandResultText(out.GetText(), out.GetLength());
}

const HValue& HTemplateCommand::GetCategoryView(HArgs& arguments)
{
    if (arguments.GetCount() < 1)
        return GetCommandEmptyValue();
    // The third argument is an optional text, fetched through GetArgumentText instead of as an id
    // like the first two.
    const HString extra = GetArgumentText(arguments, 2);
    HString out;
    GetCategoryViewHtml(m_system, GetCurrentPageName().GetText(), Id(arguments, 0), Id(arguments, 1), extra.GetText(),
                        out);
    return SetCommandResultText(out.GetText(), out.GetLength());
}

// Needs both ids; with fewer nothing is opened. The answer is empty either way, so a script cannot
// tell the two cases apart.
const HValue& HTemplateCommand::OpenFolder(HArgs& arguments)
{
    if (arguments.GetCount() >= 2)
        OpenCategoryFolder(Id(arguments, 0), Id(arguments, 1));
    return GetCommandEmptyValue();
}

const HValue& HTemplateCommand::CloseFolder(HArgs& arguments)
{
    if (arguments.GetCount() >= 2)
        CloseCategoryFolder(Id(arguments, 0), Id(arguments, 1));
    return GetCommandEmptyValue();
}

// Takes no write argument, unlike GetCategory or GetTemplate: the last parameter is fixed to
// false, also in a POST.
const HValue& HTemplateCommand::GetPersonalImport(HArgs& arguments)
{
    if (arguments.GetCount() < 1)
        return GetCommandEmptyValue();
    return ObjectResult(GetPersonalImportSettings(Id(arguments, 0), false));
}

// Replaces the settings from one form post. "ItemName" is a number flag, and the chosen items are
// the repeated "IIDs" values, whose request order is kept; none posted gives an empty list.
const HValue& HTemplateCommand::SetPersonalImport(HArgs&)
{
    const HString fileName = RequestText("FileName");
    SetPersonalImportSettings(RequestID("WID"), fileName.GetText(), RequestID("CTID"), RequestInt("ItemName") != 0,
                              RequestItemNames());
    return GetCommandEmptyValue();
}

const HValue& HTemplateCommand::GetPersonalExport(HArgs& arguments)
{
    if (arguments.GetCount() < 1)
        return GetCommandEmptyValue();
    return ObjectResult(GetPersonalExportSettings(Id(arguments, 0), false));
}

const HValue& HTemplateCommand::SetPersonalExport(HArgs&)
{
    SetPersonalExportSettings(RequestID("WID"), RequestID("CTID"), RequestInt("SF") != 0, RequestInt("ItemName") != 0,
                              RequestItemNames());
    return GetCommandEmptyValue();
}

// Without a0 nothing is exported; the result is empty in both cases.
const HValue& HTemplateCommand::Export(HArgs& arguments)
{
    if (arguments.GetCount() >= 1)
        ExportTemplates(Id(arguments, 0));
    return GetCommandEmptyValue();
}

// Has to run before the handler that reads "Data": called ahead of SetDraft in the same request,
// it makes the draft store the expanded text instead of the placeholders.
const HValue& HTemplateCommand::Include(HArgs& arguments)
{
    ExpandRequestData(arguments, false);
    return GetCommandEmptyValue();
}

// Same steps as Include, but with the expansion meant for viewing; it too overwrites "Data" for
// the rest of the request.
const HValue& HTemplateCommand::IncludeView(HArgs& arguments)
{
    ExpandRequestData(arguments, true);
    return GetCommandEmptyValue();
}

// Unlike the other deleting handlers, it reports the outcome: true or empty, as DeleteAllTemplates
// returns it.
const HValue& HTemplateCommand::DeleteAll(HArgs&) { return TrueOrEmpty(DeleteAllTemplates(RequestID("WID"))); }

const HValue& HTemplateCommand::CloseDatabase(HArgs&)
{
    CloseTemplateDatabase(RequestID("WID"));
    return GetCommandEmptyValue();
}
