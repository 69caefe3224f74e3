/*
 * Reads a page template into a single root block and runs its top-level items in order, watching
 * their text for the body tags. The opening tag triggers the warning includes and the closing tag
 * the footer. A page must be loaded before it is run. Loading does not reset the body and footer
 * flags, so a page loaded after another has begun its output continues that output.
 */
#include "script/HScript.h"

#include <cstring>

#include "core/HException.h"
#include "core/HStdioFile.h"
#include "objdb/HObject.h"
#include "script/HScriptHost.h"
#include "script/ScriptNames.h"

namespace {

bool ContainsAny(const HString& text, const char* a, const char* b, const char* c)
{
    return text.FindText(a) >= 0 || text.FindText(b) >= 0 || text.FindText(c) >= 0;
}

// The text an item shows the body-tag scan: a text piece's text, the name of
// an embedded value or include; nothing for statements and blocks.
const HString& ScanText(HScriptItem& item)
{
    static const HString none;
    if (dynamic_cast<HScriptLine*>(&item) != nullptr && dynamic_cast<HScriptInclude*>(&item) == nullptr)
        return none;
    return item.GetText();
}

// A page variable of the system object.
const HValue& PageVariable(const char* name)
{
    HObject* system = GetScriptHost().GetSystem();
    return system != nullptr ? system->GetProperty(name) : HValue::GetEmptyValue();
}

// Below this many free bytes (50 MiB) a page warns about the disk.
constexpr int64_t kDiskWarningBytes = 0x31FFFFF;

}  // namespace

HScript::HScript() : m_root(nullptr, kBlockPlain) {}


HScript& GetScript()
{
    static HScript script;
    return script;
}

void HScript::Load(HScriptReader& reader)
{
    m_root.Clear();
    m_compiledIncludes.clear();
    m_sourceLoads++;
    // Include objects of the previous page must not be found again, or the new page would reuse
    // their content instead of reading its own.
    ClearLoadedIncludes();
    try {
        m_root.Read(reader, true);
    } catch (const HToolsException& e) {
        if (e.GetCode() != ServerError::TemplateSyntax)
            throw;
        // The line number has to be taken here, while the reader still exists.
        GetScriptHost().SetErrorLine(reader.GetLineNumber());
        throw HToolsException(ServerError::TemplateSyntax);
    }
}

void HScript::Load(HStdioFile& file)
{
    HScriptReader reader(&file);
    Load(reader);
}

void HScript::LoadText(const char* text)
{
    HScriptReader reader(text);
    Load(reader);
}

void HScript::RunTransientInclude(const char* name, bool swallow)
{
    // The 1 marks the include as transient, which keeps this local object out of the loaded list
    // and the write queue.
    HScriptInclude include{HString(name), 1};
    if (!swallow) {
        include.Run();
        return;
    }
    try {
        include.Run();
    } catch (...) {
        // The record warning must never stop a page.
    }
}

void HScript::InsertAtBody()
{
    if (m_bodyReached == 0) {
        int64_t free = GetScriptHost().GetDiskFreeBytes();
        if (free > 0xFFFFFFFFLL)
            free = 0xFFFFFFFFLL;
        // Warns from 1 to 52428799 free bytes. A figure of 0 or less gives no warning.
        if (PageVariable("Print").GetInt() != 1 && free >= 1 && free <= kDiskWarningBytes)
            RunTransientInclude("DiskWarning.html", false);
    }
    if (m_bodyReached == 0) {
        const HValue& admin = PageVariable("IsAdminPage");
        if (admin.GetType() != HValue::kEmpty && admin.GetInt() != 0)
            RunTransientInclude("RecordWarning.html", true);
    }
    HString alert;
    if (m_bodyReached == 0 && GetScriptHost().GetAlertInclude(alert)) {
        alert += ".html";
        RunTransientInclude(alert.GetText(), false);
    }
}

int HScript::Run()
{
    bool inserted = false;
    int result = kScriptGoOn;
    for (auto& child : m_root.GetChildren()) {
        HScriptItem& item = *child;
        const HString& text = ScanText(item);
        // When an earlier page already reached its body, this page's items are skipped up to and
        // including the one with the opening tag, so the head is not sent twice.
        if (inserted || m_bodyReached == 0) {
            // Tested before the item runs, so the footer comes ahead of the whole piece that holds
            // the closing tag.
            if (m_footerWritten == 0 && ContainsAny(text, "</body", "</BODY", "</Body")) {
                GetScriptHost().WriteFooter();
                m_footerWritten = 1;
            }
            result = item.Run();
            if (result != kScriptGoOn)
                break;
            if (inserted)
                continue;
        }
        // Reached after the item has run, so the warnings follow the piece with the opening tag.
        if (ContainsAny(text, "<body", "<BODY", "<Body")) {
            InsertAtBody();
            inserted = true;
            m_bodyReached = 1;
        }
    }
    // Catches pages without a closing tag and runs that stopped early.
    if (m_footerWritten == 0 && GetScriptHost().AreDefaultHeadersWritten()) {
        GetScriptHost().WriteFooter();
        m_footerWritten = 1;
    }
    return result;
}
