// The Form command's handlers of a form application's settings pages: fixed
// and free items, queries, the list view, the notification mail and the
// notice.
#include <vector>

#include "forms/FormDatabase.h"
#include "forms/FormDefinition.h"
#include "forms/FormDocument.h"
#include "forms/FormNotify.h"
#include "commands/HFormCommandSettings.h"
#include "commands/MailCommandRequest.h"
#include "core/HException.h"
#include "core/TextUtils.h"

using namespace mailcommand;

namespace {

// Used for new items and new queries; the page sends these ids back as "IID" and "QID".
const HValue& ResultId(uint32_t id) { return SetCommandResultInt(static_cast<int32_t>(id)); }

// The type fields of a free item from the request; false for a type the
// forms do not know (nothing is written then).
struct ItemRequest {
    // Every field is read whatever the type, and AddItem and ModifyItem pick those their type
    // uses. Fields the page did not send are 0 or "".
    HString type, name, comment, defaultText, options;
    bool necessary = false;
    int32_t cols = 0, rows = 0, line = 0, defaultFlag = 0;
    bool multiple = false, input = false;

    // "Default" is read twice, as a text and as a number. Text and number items use the text, date
    // and user items only whether the number is non-zero: "12" is the default text 12 for a number
    // item and simply "on" for a date item.
    ItemRequest()
        : type(RequestText("Type")),
          name(RequestText("Name")),
          comment(RequestText("Comment")),
          defaultText(RequestText("Default")),
          options(RequestText("Options")),
          necessary(RequestInt("Necessary") != 0),
          cols(RequestInt("Cols")),
          rows(RequestInt("Rows")),
          line(RequestInt("Line")),
          defaultFlag(RequestInt("Default")),
          multiple(RequestInt("Multiple") != 0),
          input(RequestInt("Input") != 0)
    {
    }
    // Compares the type, not the item's name; the parameter hides the member called name. Case
    // does not matter, so "text" and "TEXT" both match "Text".
    bool Is(const char* name) const { return type.CompareNoCase(name) == 0; }
};

}  // namespace

// ---- fixed and free items ----------------------------------------------------------------------

const HValue& HFormSettingMethods::SetFixedItem(HArgs&)
{
    const uint32_t n = RequestID("ID");
    const HString item(RequestText("Item"));
    // "Type" is a number here, whereas for free items it is a word. An "Item" that matches none of
    // the three writes nothing and still answers empty, so the page cannot tell it from success.
    if (item.CompareNoCase("DateTime") == 0)
        SetDateTimeDefinition(n, RequestInt("Type"), RequestInt("Span"));
    else if (item.CompareNoCase("Subject") == 0)
        SetSubjectDefinition(n, RequestInt("Type"), RequestText("Options").GetText(), RequestInt("Necessary") != 0);
    else if (item.CompareNoCase("File") == 0)
        SetFileDefinition(n, RequestInt("Size"));
    return GetCommandEmptyValue();
}

const HValue& HFormSettingMethods::AddItem(HArgs&)
{
    const uint32_t n = RequestID("ID");
    const ItemRequest r;
    // These pointers lead into r, which therefore has to stay alive and unchanged until the item
    // is written; r is const and lasts to the end of the handler.
    const char* name = r.name.GetText();
    const char* comment = r.comment.GetText();
    uint32_t id = 0;
    // Each type passes only its own fields: a select item takes options, multiple and line, a text
    // item cols and rows. For date items the default flag comes before the last switch, for user
    // items after it; both are bool, so a mix-up would compile.
    if (r.Is("Text"))
        id = AddTextItem(n, name, r.necessary, comment, r.defaultText.GetText(), r.cols, r.rows);
    else if (r.Is("Number"))
        id = AddNumberItem(n, name, r.necessary, comment, r.defaultText.GetText());
    else if (r.Is("Select"))
        id = AddSelectItem(n, name, r.necessary, comment, r.options.GetText(), r.multiple, r.line);
    else if (r.Is("Date"))
        id = AddDateItem(n, name, r.necessary, comment, r.defaultFlag != 0, r.input);
    else if (r.Is("User"))
        id = AddUserItem(n, name, r.necessary, comment, r.multiple, r.defaultFlag != 0);
    else
        return GetCommandEmptyValue();
    // Reached only for a known type; an unknown one has already answered empty, so the page is not
    // handed an id of 0 for it.
    return ResultId(id);
}

const HValue& HFormSettingMethods::ModifyItem(HArgs&)
{
    const uint32_t n = RequestID("ID");
    // The item to change; AddItem answered this id when the item was made.
    const uint32_t id = RequestID("IID");
    const ItemRequest r;
    const char* name = r.name.GetText();
    const char* comment = r.comment.GetText();
    // Mirrors the chain in AddItem with the id added, so a new type or field has to go into both.
    // The type sent by the request picks the function; this handler does not compare it with the
    // stored item. An unknown type changes nothing.
    if (r.Is("Text"))
        ModifyTextItem(n, id, name, r.necessary, comment, r.defaultText.GetText(), r.cols, r.rows);
    else if (r.Is("Number"))
        ModifyNumberItem(n, id, name, r.necessary, comment, r.defaultText.GetText());
    else if (r.Is("Select"))
        ModifySelectItem(n, id, name, r.necessary, comment, r.options.GetText(), r.multiple, r.line);
    else if (r.Is("Date"))
        ModifyDateItem(n, id, name, r.necessary, comment, r.defaultFlag != 0, r.input);
    else if (r.Is("User"))
        ModifyUserItem(n, id, name, r.necessary, comment, r.multiple, r.defaultFlag != 0);
    return GetCommandEmptyValue();
}

const HValue& HFormSettingMethods::DeleteItem(HArgs&)
{
    DeleteFormItem(RequestID("ID"), RequestID("IID"));
    return GetCommandEmptyValue();
}

// ---- queries -------------------------------------------------------------------------------------

const HValue& HFormSettingMethods::AddQuery(HArgs&)
{
    // The query's conditions are not named here but travel in the whole argument list. The
    // answered id is the "QID" for ModifyQuery and DeleteQuery.
    return ResultId(AddFormQuery(RequestID("ID"), RequestText("Name").GetText(), RequestInt("OR"), RequestInt("Fuzzy"),
                                 RequestInt("CC"), GetCGIArgs()));
}

const HValue& HFormSettingMethods::ModifyQuery(HArgs&)
{
    // Takes the same fields as AddQuery plus the QID. A switch missing from the request is passed
    // as 0 and not left out, so the page sends the full query again.
    ModifyFormQuery(RequestID("ID"), RequestID("QID"), RequestText("Name").GetText(), RequestInt("OR"),
                    RequestInt("Fuzzy"), RequestInt("CC"), GetCGIArgs());
    return GetCommandEmptyValue();
}

const HValue& HFormSettingMethods::DeleteQuery(HArgs&)
{
    DeleteFormQuery(RequestID("ID"), RequestID("QID"));
    return GetCommandEmptyValue();
}

const HValue& HFormSettingMethods::AddReportQuery(HArgs&)
{
    // Report queries read the same request fields as the plain ones but go to functions of their
    // own. The id answered here is meant for ModifyReportQuery and DeleteReportQuery, not for the
    // plain pair.
    return ResultId(AddFormReportQuery(RequestID("ID"), RequestText("Name").GetText(), RequestInt("OR"),
                                       RequestInt("Fuzzy"), RequestInt("CC"), GetCGIArgs()));
}

const HValue& HFormSettingMethods::ModifyReportQuery(HArgs&)
{
    ModifyFormReportQuery(RequestID("ID"), RequestID("QID"), RequestText("Name").GetText(), RequestInt("OR"),
                          RequestInt("Fuzzy"), RequestInt("CC"), GetCGIArgs());
    return GetCommandEmptyValue();
}

const HValue& HFormSettingMethods::DeleteReportQuery(HArgs&)
{
    DeleteFormReportQuery(RequestID("ID"), RequestID("QID"));
    return GetCommandEmptyValue();
}

// ---- view, notification and notice ---------------------------------------------------------------

const HValue& HFormSettingMethods::SetView(HArgs&)
{
    // No field but the form's id is read here; SetFormView gets the whole argument list and takes
    // the view from it.
    SetFormView(RequestID("ID"), GetCGIArgs());
    return GetCommandEmptyValue();
}

const HValue& HFormSettingMethods::SetNotify(HArgs&)
{
    // "IID" is a list here, not the single item of ModifyItem. Zeros are dropped and the order
    // kept: 7, 0, 9 becomes 7, 9.
    std::vector<uint32_t> shown;
    for (uint32_t id : RequestIDs("IID"))
        if (id != 0)
            shown.push_back(id);
    // Seven switches stand in a row as bool, in the order URL, Creator, Subject, DateTime,
    // Company, Person, File. The compiler would not notice two of them swapped, so check the order
    // against SetFormNotify when changing it. A switch not sent is stored as off.
    SetFormNotify(RequestID("ID"), RequestText("Name").GetText(), RequestInt("URL") != 0, RequestInt("Creator") != 0,
                  RequestInt("Subject") != 0, RequestInt("DateTime") != 0, RequestInt("Company") != 0,
                  RequestInt("Person") != 0, RequestInt("File") != 0, shown);
    return GetCommandEmptyValue();
}

const HValue& HFormSettingMethods::SetNotifyMail(HArgs&)
{
    const uint32_t n = RequestID("ID");
    // "Manual" 0 or missing clears the form's own mail settings and ignores the other fields. A
    // page that saves them must send it non-zero each time, or it erases them.
    if (RequestInt("Manual") == 0) {
        ClearFormNotifyMail(n);
        return GetCommandEmptyValue();
    }
    // After the two numbers come five texts: address, sender name, account, password, reply. All
    // have the same type, so their order is what keeps the password out of another field.
    SetFormNotifyMail(n, RequestID("MSID"), RequestText("Address").GetText(), RequestText("FromName").GetText(),
                      RequestText("Account").GetText(), RequestText("Password").GetText(),
                      RequestText("Reply").GetText());
    return GetCommandEmptyValue();
}

const HValue& HFormSettingMethods::SetInformation(HArgs&)
{
    // The form is named by "BS" here, while the other handlers of this area read "ID". "RichText"
    // tells how the text is meant and has to be sent along with it, since a missing one counts as
    // off.
    SetFormInformation(RequestID("BS"), RequestText("Information").GetText(), RequestInt("RichText") != 0);
    return GetCommandEmptyValue();
}
