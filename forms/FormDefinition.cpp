/*
 * Edits the definition of a form application: its items, fixed fields, list view settings and
 * saved queries. The Add and Modify functions for items pack their arguments into one ItemFields
 * record, and WriteItem checks it and stores it in the item, so adding and changing an item follow
 * the same rules. Queries work alike: WriteQuery sets the name and hands the conditions to
 * SetSearchQuery, which rebuilds them from numbered arguments. The id handed out on adding is the
 * object's OID in its list; the Modify and Delete functions expect it back, and view arguments and
 * query conditions refer to items by it. Objects to be changed are opened for writing through the
 * accessors of FormDatabase.h.
 */
#include "forms/FormDefinition.h"

#include "forms/FormDatabase.h"
#include "forms/FormSupport.h"
#include "app/LRDataAccess.h"
#include "app/LRTextUtil.h"
#include "core/HException.h"
#include "core/HString.h"
#include "core/TextUtils.h"
#include "forms/PropertyNames.h"
#include "objdb/HCollection.h"
#include "objdb/HNamedItems.h"
#include "objdb/HObject.h"
#include "objdb/HPersist.h"
#include "objdb/HVector.h"
#include "system/SystemAccess.h"

namespace {

// The kind is stored as the text TypeName gives. SetFormView and SetSearchQuery compare that text,
// so a new kind needs a name there, a case in WriteItem and a look at both functions.
enum class ItemType { kText, kNumber, kSelect, kDate, kUser };

// What an item operation writes besides the common properties.
struct ItemFields {
    // WriteItem reads the members that belong to this type and ignores the others, so a builder
    // may leave those at their defaults. The text pointers are borrowed from the caller and must
    // stay valid until WriteItem returns.
    ItemType type = ItemType::kText;
    const char* name = nullptr;
    bool necessary = false;
    const char* comment = nullptr;
    const char* defaultText = nullptr;
    int32_t cols = 0;
    int32_t rows = 0;
    const char* options = nullptr;
    bool multiple = false;
    int32_t line = 0;
    bool flagDefault = false;
    bool input = false;
};

const char* TypeName(ItemType type)
{
    switch (type) {
    case ItemType::kText:
        return "Text";
    case ItemType::kNumber:
        return "Number";
    case ItemType::kSelect:
        return "Select";
    case ItemType::kDate:
        return "Date";
    case ItemType::kUser:
        return "User";
    }
    // Reached only by a value outside the enumeration, as the switch covers its five members.
    return "Text";
}

// Shared by items and queries. A null name counts as blank and is refused with the same error.
void RequireName(const char* name)
{
    if (name == nullptr || IsBlankText(name))
        throw HServerException(RequestError::BlankText, __FILE__, __LINE__);
}

// Refills a value list from option lines; false when it is then empty.
bool FillOptions(HObject* owner, const char* lines)
{
    HVector* options = ToVector(GetChildObject(owner, "Options", kInterfaceVector, "Items"));
    // The list is already refilled when the count is tested, so a false result tells the caller
    // about the new content, not about the old.
    SetListLines(*options, lines);
    return options->GetCount() > 0;
}

// Stores the common properties first, then those of the type. Both new and existing items pass
// through here, so a property that no longer applies has to be overwritten, not just skipped.
void WriteItem(HObject* item, const ItemFields& fields)
{
    item->SetPropertyCString(FormProp::Type, TypeName(fields.type));
    RequireName(fields.name);
    item->SetPropertyCString(FormProp::Name, fields.name);
    SetFormFlag(item, "Necessary", fields.necessary);
    // A null comment is stored as empty text, as is a null default of a text item below.
    item->SetPropertyCString(FormProp::Comment, fields.comment != nullptr ? fields.comment : "");
    switch (fields.type) {
    case ItemType::kText:
        item->SetPropertyCString(FormProp::Default, fields.defaultText != nullptr ? fields.defaultText : "");
        item->SetPropertyInt(FormProp::Cols, fields.cols);
        item->SetPropertyInt(FormProp::Rows, fields.rows);
        break;
    case ItemType::kNumber: {
        // Starts empty, and an empty value is stored as no default, which differs from a default
        // of 0. The text "12" is converted and stored; "abc" ends in NotANumber.
        HValue value;
        if (fields.defaultText != nullptr && *fields.defaultText != '\0')
            value.SetCString(fields.defaultText);
        if (!value.IsEmpty() && !ToNumberValue(value))
            throw HLRException(LrError::NotANumber, __FILE__, __LINE__);
        item->SetProperty(FormProp::Default, value);
        break;
    }
    case ItemType::kSelect:
        // A select item needs at least one option, so null or empty option lines end in BlankText.
        if (!FillOptions(item, fields.options))
            throw HServerException(RequestError::BlankText, __FILE__, __LINE__);
        SetFormFlag(item, "Multiple", fields.multiple);
        if (fields.multiple && fields.line != 0)
            item->SetPropertyInt(FormProp::Line, fields.line);
        else
            item->SetProperty(FormProp::Line, HValue::GetEmptyValue());
        break;
    case ItemType::kDate:
        // For dates and users the default is a yes or no flag, while text and number items keep an
        // actual default value.
        SetFormFlag(item, "Default", fields.flagDefault);
        SetFormFlag(item, "Input", fields.input);
        break;
    case ItemType::kUser:
        SetFormFlag(item, "Multiple", fields.multiple);
        SetFormFlag(item, "Default", fields.flagDefault);
        break;
    }
}

uint32_t AddItem(uint32_t n, const ItemFields& fields)
{
    // The item must be in the list before it is filled, since its OID there is the id returned.
    HObject* item = AddFormListMember(GetFormItems(n, true), false);
    WriteItem(item, fields);
    return item->GetOID();
}

// A missing item ends in the accessor's error 22207. The stored type becomes that of the Modify
// function called, whatever the item held before, so the caller has to choose the function that
// fits the item.
void ModifyItem(uint32_t n, uint32_t id, const ItemFields& fields) { WriteItem(GetFormItem(n, id, true), fields); }

// Sets what all types share; the builders below add the members of their own type.
ItemFields Fields(ItemType type, const char* name, bool necessary, const char* comment)
{
    ItemFields fields;
    fields.type = type;
    fields.name = name;
    fields.necessary = necessary;
    fields.comment = comment;
    return fields;
}

ItemFields TextFields(const char* name, bool necessary, const char* comment, const char* defaultText, int32_t cols,
                  int32_t rows)
{
    ItemFields fields = Fields(ItemType::kText, name, necessary, comment);
    fields.defaultText = defaultText;
    fields.cols = cols;
    fields.rows = rows;
    return fields;
}

ItemFields NumberFields(const char* name, bool necessary, const char* comment, const char* defaultText)
{
    ItemFields fields = Fields(ItemType::kNumber, name, necessary, comment);
    fields.defaultText = defaultText;
    return fields;
}

ItemFields SelectFields(const char* name, bool necessary, const char* comment, const char* options, bool multiple,
                    int32_t line)
{
    ItemFields fields = Fields(ItemType::kSelect, name, necessary, comment);
    fields.options = options;
    fields.multiple = multiple;
    fields.line = line;
    return fields;
}

// The meaning of the two flags depends on the type. For a date, first is the default flag and
// second the input flag; for a user, first is multiple and second the default flag. So (true,
// false) gives a date that has its default set, but a user item that takes several users and has
// no default.
ItemFields FlagFields(ItemType type, const char* name, bool necessary, const char* comment, bool first, bool second)
{
    ItemFields fields = Fields(type, name, necessary, comment);
    if (type == ItemType::kDate) {
        fields.flagDefault = first;
        fields.input = second;
    } else {
        fields.multiple = first;
        fields.flagDefault = second;
    }
    return fields;
}

// Opens for writing and makes the definition when it is missing, so the setters below need no null
// check.
HObject* Definition(uint32_t n, const char* name) { return GetFormDefinition(n, name, true); }

// "Hidden" is true when the argument is missing or empty.
void SetHidden(HObject* view, HProperties& arguments, const char* argument)
{
    // The argument says that a column is shown, and the property stores the opposite: a filled
    // "Creator" argument gives Hidden false.
    SetFormFlag(view, "Hidden", FormArgument(arguments, argument).IsEmpty());
}

void CopyArgument(HObject* view, const char* property, HProperties& arguments, const char* argument)
{
    // A missing argument reads as empty and overwrites the stored setting, so callers must send
    // the settings they want to keep.
    view->SetProperty(property, FormArgument(arguments, argument));
}

// Saved queries use condition type 0 without a keyword, so their content is the OR and Fuzzy
// settings and the condition rows.
void WriteQuery(uint32_t n, HObject* query, const char* name, int32_t orFlag, int32_t fuzzy, int32_t count,
                HProperties& arguments)
{
    RequireName(name);
    query->SetPropertyCString(FormProp::Name, name);
    SetSearchQuery(n, query, 0, nullptr, orFlag, fuzzy, count, arguments);
}

// Builds the numbered argument names: "Value" and 3 give "Value3". The number is a row index for
// conditions and an item OID for view settings.
HString Indexed(const char* name, int32_t i)
{
    HString text;
    text.Format("%s%d", name, i);
    return text;
}

// Stores the choice as an integer even when the argument arrived as text.
void SetIntText(HObject* row, const HValue& text) { row->SetPropertyInt(FormProp::Text, text.GetInt()); }

}  // namespace

// ---- items --------------------------------------------------------------------------------

uint32_t AddTextItem(uint32_t n, const char* name, bool necessary, const char* comment, const char* defaultText,
                     int32_t cols, int32_t rows)
{
    return AddItem(n, TextFields(name, necessary, comment, defaultText, cols, rows));
}

uint32_t AddNumberItem(uint32_t n, const char* name, bool necessary, const char* comment, const char* defaultText)
{
    return AddItem(n, NumberFields(name, necessary, comment, defaultText));
}

uint32_t AddSelectItem(uint32_t n, const char* name, bool necessary, const char* comment, const char* options,
                       bool multiple, int32_t line)
{
    // The line argument has an effect only together with multiple; see WriteItem.
    return AddItem(n, SelectFields(name, necessary, comment, options, multiple, line));
}

uint32_t AddDateItem(uint32_t n, const char* name, bool necessary, const char* comment, bool defaultToday, bool input)
{
    // The flag order has to match the date branch of FlagFields: default first, then input.
    return AddItem(n, FlagFields(ItemType::kDate, name, necessary, comment, defaultToday, input));
}

uint32_t AddUserItem(uint32_t n, const char* name, bool necessary, const char* comment, bool multiple,
                     bool defaultLogin)
{
    // The flag order has to match the user branch of FlagFields: multiple first, then default.
    return AddItem(n, FlagFields(ItemType::kUser, name, necessary, comment, multiple, defaultLogin));
}

void ModifyTextItem(uint32_t n, uint32_t id, const char* name, bool necessary, const char* comment,
                    const char* defaultText, int32_t cols, int32_t rows)
{
    ModifyItem(n, id, TextFields(name, necessary, comment, defaultText, cols, rows));
}

void ModifyNumberItem(uint32_t n, uint32_t id, const char* name, bool necessary, const char* comment,
                      const char* defaultText)
{
    ModifyItem(n, id, NumberFields(name, necessary, comment, defaultText));
}

void ModifySelectItem(uint32_t n, uint32_t id, const char* name, bool necessary, const char* comment,
                      const char* options, bool multiple, int32_t line)
{
    ModifyItem(n, id, SelectFields(name, necessary, comment, options, multiple, line));
}

void ModifyDateItem(uint32_t n, uint32_t id, const char* name, bool necessary, const char* comment, bool defaultToday,
                    bool input)
{
    ModifyItem(n, id, FlagFields(ItemType::kDate, name, necessary, comment, defaultToday, input));
}

void ModifyUserItem(uint32_t n, uint32_t id, const char* name, bool necessary, const char* comment, bool multiple,
                    bool defaultLogin)
{
    ModifyItem(n, id, FlagFields(ItemType::kUser, name, necessary, comment, multiple, defaultLogin));
}

namespace {
// An entry that is not there is refused with missing, never taken as
// removed.
void RemoveEntry(HObject* list, uint32_t id, int32_t missing)
{
    // Id 0 is refused without asking the list. For other ids, a result of 0 from RemoveOID means
    // that nothing was removed; the caller supplies the error that fits its list.
    if (id == 0 || ToCollection(list)->RemoveOID(id) == 0)
        throw HLRException(missing, __FILE__, __LINE__);
}
}  // namespace

void DeleteFormItem(uint32_t n, uint32_t id) { RemoveEntry(GetFormItems(n, true), id, LrError::FormItemNotFound); }

// ---- fixed fields -----------------------------------------------------------------------------

void SetDateTimeDefinition(uint32_t n, int32_t type, int32_t span)
{
    HObject* definition = Definition(n, "DateTime");
    definition->SetPropertyInt(FormProp::Type, type);
    definition->SetPropertyInt(FormProp::Span, span);
}

// Type 0 drops the options, other types refill them. Only type 2 ties the necessary flag to them:
// with no options, necessary true ends in BlankText and necessary false is stored as false. Type 1
// with no options is accepted with either flag.
void SetSubjectDefinition(uint32_t n, int32_t type, const char* options, bool necessary)
{
    HObject* definition = Definition(n, "Subject");
    definition->SetPropertyInt(FormProp::Type, type);
    bool hasOptions = false;
    // Clears options left from an earlier type, and ignores the options argument.
    if (type == 0)
        ToVector(GetChildObject(definition, "Options", kInterfaceVector, "Items"))->RemoveAll();
    else
        hasOptions = FillOptions(definition, options);
    if (type == 2 && !hasOptions) {
        if (necessary)
            throw HServerException(RequestError::BlankText, __FILE__, __LINE__);
        SetFormFlag(definition, "Necessary", false);
        return;
    }
    SetFormFlag(definition, "Necessary", necessary);
}

void SetFileDefinition(uint32_t n, int32_t size) { Definition(n, "File")->SetPropertyInt(FormProp::Size, size); }

// ---- view --------------------------------------------------------------------------------------

void SetFormView(uint32_t n, HProperties& arguments)
{
    // The settings are replaced as a whole from one set of arguments, so a column whose arguments
    // are left out becomes hidden and loses its color and bold settings.
    OpenFormFile(n, true)->SetProperty(FormProp::Rows, FormArgument(arguments, "Rows"));
    // Date and subject get no Hidden flag here, unlike the other columns.
    HObject* dateTime = Definition(n, "DateTime");
    CopyArgument(dateTime, "Color", arguments, "ColorDateTime");
    CopyArgument(dateTime, "Bold", arguments, "BoldDateTime");
    // Both columns take the same settings, so the argument names are put together from the column
    // name: "Creator", "ColorCreator" and "BoldCreator", then the same for "Code".
    for (const char* column : {"Creator", "Code"}) {
        HObject* view = Definition(n, column);
        SetHidden(view, arguments, column);
        HString color("Color");
        color += column;
        HString bold("Bold");
        bold += column;
        CopyArgument(view, "Color", arguments, color.GetText());
        CopyArgument(view, "Bold", arguments, bold.GetText());
    }
    HObject* subject = Definition(n, "Subject");
    CopyArgument(subject, "Bold", arguments, "BoldSubject");
    CopyArgument(subject, "Length", arguments, "SubjectLength");
    HObject* customer = Definition(n, "Customer");
    SetHidden(customer, arguments, "Customer");
    CopyArgument(customer, "Color", arguments, "ColorCustomer");
    CopyArgument(customer, "Bold", arguments, "BoldCustomer");
    CopyArgument(customer, "Length", arguments, "CustomerLength");
    // Items are addressed by OID, not by position. Item 12 reads "12" for being shown, then
    // "Color12", "Bold12" and, for a text item, "Length12".
    for (HObject* item : GetCollectionMembers(GetFormItems(n, true))) {
        const int32_t id = static_cast<int32_t>(item->GetOID());
        HString own;
        own.Format("%d", id);
        SetHidden(item, arguments, own.GetText());
        CopyArgument(item, "Color", arguments, Indexed("Color", id).GetText());
        CopyArgument(item, "Bold", arguments, Indexed("Bold", id).GetText());
        // Compares with the type name written by TypeName. Items of other types have their Length
        // left alone.
        if (StrCompareNoCase(item->GetProperty(FormProp::Type).GetText().GetText(), "Text") == 0)
            CopyArgument(item, "Length", arguments, Indexed("Length", id).GetText());
    }
    HObject* comment = Definition(n, "Comment");
    SetHidden(comment, arguments, "Comment");
    CopyArgument(comment, "Color", arguments, "ColorComment");
    CopyArgument(comment, "Bold", arguments, "BoldComment");
}

// ---- queries -------------------------------------------------------------------------------------

uint32_t AddFormQuery(uint32_t n, const char* name, int32_t orFlag, int32_t fuzzy, int32_t count,
                      HProperties& arguments)
{
    // The query joins the list first because its OID becomes the returned id.
    HObject* query = AddFormListMember(GetFormQueries(n, true), false);
    WriteQuery(n, query, name, orFlag, fuzzy, count, arguments);
    return query->GetOID();
}

void ModifyFormQuery(uint32_t n, uint32_t id, const char* name, int32_t orFlag, int32_t fuzzy, int32_t count,
                     HProperties& arguments)
{
    // Name, settings and conditions are all replaced; conditions missing from the arguments are
    // not kept.
    WriteQuery(n, GetFormQuery(n, id, true), name, orFlag, fuzzy, count, arguments);
}

void DeleteFormQuery(uint32_t n, uint32_t id) { RemoveEntry(GetFormQueries(n, true), id, LrError::FormQueryNotFound); }

uint32_t AddFormReportQuery(uint32_t n, const char* name, int32_t orFlag, int32_t fuzzy, int32_t count,
                            HProperties& arguments)
{
    // Report queries share the writing code with plain queries but live in their own list, so an
    // id is valid only with the functions for the list it came from.
    HObject* query = AddFormListMember(GetFormReportQueries(n, true), false);
    WriteQuery(n, query, name, orFlag, fuzzy, count, arguments);
    return query->GetOID();
}

void ModifyFormReportQuery(uint32_t n, uint32_t id, const char* name, int32_t orFlag, int32_t fuzzy, int32_t count,
                           HProperties& arguments)
{
    WriteQuery(n, GetFormReportQuery(n, id, true), name, orFlag, fuzzy, count, arguments);
}

void DeleteFormReportQuery(uint32_t n, uint32_t id)
{
    RemoveEntry(GetFormReportQueries(n, true), id, LrError::FormReportQueryNotFound);
}

// ---- conditions ------------------------------------------------------------------------------------

void SetSearchQuery(uint32_t n, HObject* target, int32_t conditionType, const char* keyword, int32_t orFlag,
                    int32_t fuzzy, int32_t count, HProperties& arguments)
{
    // Tells which settings count. The properties of the other mode are not cleared, so a reader
    // must check ConditionType before using Keyword or OR and Fuzzy.
    target->SetPropertyInt(FormProp::ConditionType, conditionType);
    if (conditionType == 1) {
        target->SetPropertyCString(FormProp::Keyword, keyword != nullptr ? keyword : "");
        // A keyword search has no rows. The zero count skips the loop, while the old conditions
        // are still emptied below.
        count = 0;
    } else {
        target->SetPropertyInt(FormProp::OR, orFlag);
        target->SetPropertyInt(FormProp::Fuzzy, fuzzy);
    }
    // Checked before the old conditions are emptied, so a count refused here leaves them in place.
    CheckConditionCount(count, nullptr);
    EmptyFormList(target, "Conditions");
    HObject* conditions = target->GetObject("Conditions");
    for (int32_t i = 0; i < count; ++i) {
        // Row 0 is read from "IID0", "Expr0", "Text0" and "Value0". This name is kept because
        // dates are fetched by argument name.
        const HString valueName = Indexed("Value", i);
        const HValue& iid = FormArgument(arguments, Indexed("IID", i).GetText());
        const HValue& text = FormArgument(arguments, Indexed("Text", i).GetText());
        const HValue& value = FormArgument(arguments, valueName.GetText());
        // The row is added before its text is looked at. A later continue therefore ends the work
        // on the row but does not remove it, and the list keeps one row per index.
        HObject* row = AddFormListMember(conditions, false);
        row->SetProperty(FormProp::IID, iid);
        row->SetProperty(FormProp::Expr, FormArgument(arguments, Indexed("Expr", i).GetText()));
        row->SetProperty(FormProp::User, HValue::GetEmptyValue());
        const char* field = iid.GetText().GetText();
        if (StrCompareNoCase(field, "Creator") == 0) {
            // Without a chosen creator the row stays with IID and Expr and no Text.
            if (text.IsEmpty())
                continue;
            // The choice -2 takes the user from Value and sets the User flag. Other numbers stand
            // in Text alone, and -2 itself is stored there as well.
            if (text.GetInt() == -2) {
                row->SetPropertyString(FormProp::Value, value.GetText());
                SetFormFlag(row, "User", true);
            }
            SetIntText(row, text);
        } else if (StrCompareNoCase(field, "DateTime") == 0) {
            SetFormFlag(row, "Date", true);
            // The date is looked up under its argument name instead of being taken from the value
            // read above.
            row->SetPropertyDate(FormProp::Value, FormDateArgument(valueName.GetText()));
            SetIntText(row, text);
        } else if (StrCompareNoCase(field, "Subject") == 0 || StrCompareNoCase(field, "Customer") == 0 ||
                   StrCompareNoCase(field, "File") == 0 || StrCompareNoCase(field, "Comment") == 0) {
            // An empty text leaves the property unset, so the row carries just IID and Expr.
            if (!text.IsEmpty())
                row->SetPropertyString(FormProp::Text, text.GetText());
        } else if (StrCompareNoCase(field, "Code") == 0) {
            if (text.IsEmpty())
                continue;
            // Works on a copy because the conversion changes the value in place. The string "12"
            // passes the test and is stored as a number, a value that already is a number skips
            // the conversion, and "abc" is refused.
            HValue number(text);
            if (!IsNumberValue(number) || (number.GetType() == HValue::kString && !ToNumberValue(number)))
                throw HLRException(LrError::ConditionNotANumber, __FILE__, __LINE__);
            row->SetProperty(FormProp::Text, number);
        } else {
            // Any other IID must be the id of an item of this application; a missing one ends in
            // the accessor's error. The integer id then replaces the raw IID stored above. Reading
            // is enough, as the item itself stays unchanged.
            HObject* item = GetFormItem(n, iid.GetDWord(), false);
            // Item conditions are told from named ones by an integer id.
            row->SetPropertyInt(FormProp::IID, static_cast<int32_t>(item->GetOID()));
            // The item's stored type decides how the text is kept: as an integer for dates and
            // users, checked as numeric for numbers, as plain text otherwise.
            const HString type = item->GetProperty(FormProp::Type).GetText();
            const bool select = StrCompareNoCase(type.GetText(), "Select") == 0;
            if (StrCompareNoCase(type.GetText(), "Date") == 0) {
                SetFormFlag(row, "Date", true);
                row->SetPropertyDate(FormProp::Value, FormDateArgument(valueName.GetText()));
                SetIntText(row, text);
                continue;
            }
            // An empty text is stored as an empty value. A select condition also keeps its Value
            // here, which it does not do when a text is given.
            if (text.IsEmpty()) {
                if (select)
                    row->SetPropertyString(FormProp::Value, value.GetText());
                row->SetProperty(FormProp::Text, HValue::GetEmptyValue());
            } else if (StrCompareNoCase(type.GetText(), "Number") == 0) {
                if (!IsNumberValue(text))
                    throw HLRException(LrError::ConditionNotANumber, __FILE__, __LINE__);
                row->SetProperty(FormProp::Text, text);
            } else if (StrCompareNoCase(type.GetText(), "User") == 0) {
                // Works like the creator condition, with -2 naming the user through Value, but
                // other choices are marked with the Select flag.
                if (text.GetInt() == -2) {
                    row->SetPropertyString(FormProp::Value, value.GetText());
                    SetFormFlag(row, "User", true);
                } else {
                    SetFormFlag(row, "Select", true);
                }
                SetIntText(row, text);
            } else {
                row->SetPropertyString(FormProp::Text, text.GetText());
            }
            // Stands after the chain so that select rows get the flag with and without a text.
            if (select)
                SetFormFlag(row, "Select", true);
        }
    }
}
