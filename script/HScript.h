#pragma once
// The page runner: reads a page template into its tree and runs it, with the
// warning includes at the body tag and the footer at the end tag of the body.

#include <cstdint>

#include "script/HScriptItem.h"

class HStdioFile;

class HScript {
public:
    HScript();
    virtual ~HScript();
    HScript(const HScript&) = delete;
    HScript& operator=(const HScript&) = delete;

    // Runs the page read last.
    virtual int Run();
    // Reads the page from the open file (text mode). A syntax error records
    // its line (host SetErrorLine) and throws HToolsException 301.
    virtual void Load(HStdioFile& file);
    // The same from a text in memory.
    void LoadText(const char* text);

    int32_t& FooterWritten() { return m_footerWritten; }
    int32_t IsBodyReached() const { return m_bodyReached; }
    HScriptFlow& GetRoot() { return m_root; }

private:
    void Load(HScriptReader& reader);
    void InsertAtBody();
    void RunTransientInclude(const char* name, bool swallow);

    int32_t m_bodyReached = 0;
    int32_t m_footerWritten = 0;
    HScriptFlow m_root;
    // Kept for compiled templates, which run a page from its compiled file
    // and check the source's time; unused until they come.
    int32_t m_ranCompiled = 0;
    int32_t m_sourceTimeCheck = 1;
};

// The process-wide page runner.
HScript& GetScript();
