/*
 * Lets scripts show, clean and examine HTML. CallMethod finds the handler by name in the table,
 * and the handler gives its first argument to a viewer, sanitizer or converter made for that call,
 * so only the two flags carry over between calls. Sanitize sets both, and a script reads them
 * afterwards through SanitizeSucceeded and through HasExternalContent without arguments. View and
 * GetText leave them alone.
 */
#include "commands/HRichTextCommand.h"

#include "markup/HHtmlSanitizer.h"
#include "markup/HHtmlViewer.h"
#include "markup/HtmlToText.h"
#include "markup/OutputSink.h"

namespace {

using Method = HCommandMethod<HRichTextCommand>;

const Method kMethods[] = {
    {"View", &HRichTextCommand::View},
    {"Sanitize", &HRichTextCommand::Sanitize},
    {"GetText", &HRichTextCommand::GetText},
    {"HasExternalContent", &HRichTextCommand::HasExternalContent},
    {"SanitizeSucceeded", &HRichTextCommand::SanitizeSucceeded},
};

}  // namespace

const HValue& HRichTextCommand::CallMethod(const char* name, HArgs& arguments)
{
    return DispatchCommandMethod(*this, kMethods, name, arguments);
}

const HValue& HRichTextCommand::View(HArgs& arguments)
{
    if (arguments.GetCount() < 1)
        return GetCommandEmptyValue();
    const HString text = GetArgumentText(arguments, 0);
    // Tested before the text part is read, so an empty text writes the line break even when a text
    // part was passed.
    if (text.IsEmpty()) {
        WriteOutput("<br>\n");
        return GetCommandEmptyValue();
    }
    // An optional second argument is the mail's text part, shown in place
    // of HTML that cannot be read.
    const HString textPart = arguments.GetCount() >= 2 ? GetArgumentText(arguments, 1) : HString();
    HHtmlViewer viewer;
    viewer.ShowSanitized(text.GetText(), 0, textPart.GetText());
    return GetCommandTrueValue();
}

const HValue& HRichTextCommand::Sanitize(HArgs& arguments)
{
    if (arguments.GetCount() < 1)
        return GetCommandEmptyValue();
    // Cleared before the work, so a text that fails does not leave the flags of an earlier one
    // behind. A call without arguments has already returned and keeps the old flags.
    m_externalContent = 0;
    m_sanitizeSucceeded = 0;
    HHtmlSanitizer sanitizer;
    if (arguments.GetCount() >= 2)
        sanitizer.SetAllowExternalImages(arguments.GetAt(1).GetInt());
    if (sanitizer.Sanitize(GetArgumentText(arguments, 0)) == 0)
        return GetCommandEmptyValue();
    m_sanitizeSucceeded = 1;
    m_externalContent = sanitizer.HasExternalImages();
    const HString& output = sanitizer.GetOutput();
    return SetCommandResultText(output.GetText(), output.GetLength());
}

const HValue& HRichTextCommand::GetText(HArgs& arguments)
{
    if (arguments.GetCount() < 1)
        return GetCommandEmptyValue();
    HString text;
    HtmlToText(GetArgumentText(arguments, 0).GetText(), text);
    return SetCommandResultText(text.GetText(), text.GetLength());
}

const HValue& HRichTextCommand::HasExternalContent(HArgs& arguments)
{
    if (arguments.GetCount() < 1)
        return SetCommandResultInt(m_externalContent);
    // Only this flag is renewed here; the succeeded flag still describes the last Sanitize call.
    m_externalContent = 0;
    HHtmlSanitizer sanitizer;
    if (sanitizer.Sanitize(GetArgumentText(arguments, 0)) == 0)
        return GetCommandEmptyValue();
    m_externalContent = sanitizer.HasExternalImages();
    return SetCommandResultInt(m_externalContent);
}

const HValue& HRichTextCommand::SanitizeSucceeded(HArgs&) { return SetCommandResultInt(m_sanitizeSucceeded); }
