// The Form command's form applications (creating, renaming, switching off)
// and the lookups of their stored objects and files.
#include "commands/HFormCommandApplications.h"

#include "commands/MailCommandRequest.h"
#include "forms/FormApplication.h"
#include "forms/FormDatabase.h"
#include "forms/FormDocument.h"
#include "forms/FormNotify.h"

using namespace mailcommand;

namespace {

// The result value takes a signed number, so an id above 2147483647 shows as negative: 4294967295
// becomes -1. Read back as unsigned 32 bits it is the same id.
const HValue& ResultId(uint32_t id) { return SetCommandResultInt(static_cast<int32_t>(id)); }

}  // namespace

// ---- applications ----------------------------------------------------------------------------

const HValue& HFormApplicationMethods::CreateSystem(HArgs&)
{
    const HString name(RequestText("Name"));
    const HString image(RequestText("Image"));
    // The request names a workspace (WID) and not a form, as the form does not exist yet. The
    // answer is the new form's id, which the settings pages then send as "ID".
    return ResultId(CreateFormApplicationInWorkSpace(RequestID("WID"), name.GetText(), image.GetText(), "", ""));
}

const HValue& HFormApplicationMethods::Modify(HArgs&)
{
    RenameFormApplication(RequestID("ID"), RequestText("Name").GetText());
    return GetCommandEmptyValue();
}

// An empty "Disable" is what switches the form on again; the page cannot do it by sending 0.
const HValue& HFormApplicationMethods::SetAvailable(HArgs&)
{
    // Any value switches the form off, 0 included.
    SetFormApplicationDisabled(RequestID("ID"), !Request("Disable").IsEmpty());
    return GetCommandEmptyValue();
}

// ---- lookups ---------------------------------------------------------------------------------

const HValue& HFormApplicationMethods::GetFileDir(HArgs& arguments)
{
    if (arguments.GetCount() < 2)
        return GetCommandEmptyValue();
    // A document's folder is named like a data file's: form<N>/f<N>-<id>.
    HString dir;
    // The first argument picks the form and the second the document, so both are needed to build
    // the name: form 3 and document 15 give form3/f3-15 by the pattern above.
    MakeFormFileFolder(Id(arguments, 0), Id(arguments, 1), dir);
    return SetCommandResultText(dir.GetText());
}

const HValue& HFormApplicationMethods::GetFormTop(HArgs& arguments)
{
    if (arguments.GetCount() < 1)
        return GetCommandEmptyValue();
    // Only the form id is required; the mode may be left out, and the count check above does not
    // cover it.
    return ObjectResult(OpenFormFile(Id(arguments, 0), WriteMode(arguments, 1)));
}

const HValue& HFormApplicationMethods::GetFormIndex(HArgs& arguments)
{
    if (arguments.GetCount() < 1)
        return GetCommandEmptyValue();
    return ObjectResult(OpenFormIndexFile(Id(arguments, 0), WriteMode(arguments, 1)));
}

const HValue& HFormApplicationMethods::GetFormData(HArgs& arguments)
{
    if (arguments.GetCount() < 3)
        return GetCommandEmptyValue();
    // The mode comes last here, after the dbid, whereas the access questions take it before the
    // dbid. Arguments copied from one call to the other would swap the two.
    return ObjectResult(FindFormDocument(Id(arguments, 0), Id(arguments, 1), Id(arguments, 2), WriteMode(arguments, 3)));
}

const HValue& HFormApplicationMethods::GetPersonalForm(HArgs& arguments)
{
    if (arguments.GetCount() < 1)
        return GetCommandEmptyValue();
    // The leading :: is needed: inside the class the plain name finds this method, which takes
    // HArgs, and the call with an id would not compile.
    return ObjectResult(::GetPersonalForm(Id(arguments, 0)));
}

const HValue& HFormApplicationMethods::GetPersonalInfo(HArgs& arguments)
{
    if (arguments.GetCount() < 1)
        return GetCommandEmptyValue();
    return ObjectResult(GetPersonalFormInformation(Id(arguments, 0)));
}

const HValue& HFormApplicationMethods::IsAvailableSystem(HArgs& arguments)
{
    if (arguments.GetCount() < 1)
        return GetCommandEmptyValue();
    // The answer comes from the notification's own check and is not a plain reading of the switch
    // that SetAvailable writes.
    return TrueOrEmpty(IsFormNotifyAvailable(Id(arguments, 0)));
}

const HValue& HFormApplicationMethods::CloseDatabase(HArgs&)
{
    // No form is named, so this takes no argument; the index files are opened by form, which is
    // why CloseIndexDatabase needs an id.
    CloseFormDatabase();
    return GetCommandEmptyValue();
}

const HValue& HFormApplicationMethods::CloseIndexDatabase(HArgs& arguments)
{
    if (arguments.GetCount() < 1)
        return GetCommandEmptyValue();
    // Without an id nothing is closed: the handler has already answered empty above.
    CloseFormIndexDatabase(Id(arguments, 0));
    return GetCommandEmptyValue();
}
