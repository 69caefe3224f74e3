#pragma once
// The page runner: reads a page template into its tree and runs it, with the
// warning includes at the body tag and the footer at the end tag of the body.

#include <cstdint>
#include <memory>
#include <vector>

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

    // ---- compiled templates ----------------------------------------------
    // Runs the page from its compiled file; false (nothing written) when the
    // compiled file cannot be used and the page must run from its source.
    bool RunCompiledPage(const char* page);
    // Writes the compiled file of one template from its root (the page's
    // root block or an include object); true when a file was written, false
    // when it was up to date or could not be written (nothing is left then).
    bool WriteCompiledFile(const char* name, HScriptFlow& root);
    // The end-of-request writer: the page (unless it ran compiled) and every
    // include read from source. Always 1.
    int WriteCompiledFiles(const char* page);
    // The compiled file of an included template: its root record or null;
    // buffer receives the loaded buffer.
    const char* LoadCompiledFile(const char* name, std::shared_ptr<cbs::HCompiledBuffer>& buffer);
    bool RanCompiled() const { return m_ranCompiled != 0; }
    // Keeps an include object made from an include record of a compiled
    // page until the next page is loaded.
    HScriptInclude* AdoptCompiledInclude(std::unique_ptr<HScriptInclude> include);
    HScriptInclude* FindCompiledInclude(const HString& name);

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
    // Set when the page ran from its compiled file (the end-of-request writer
    // then leaves the page's file alone); the source time is always checked.
    int32_t m_ranCompiled = 0;
    int32_t m_sourceTimeCheck = 1;
    std::vector<std::unique_ptr<HScriptInclude>> m_compiledIncludes;
    // Pages read from source by this runner: the end-of-request writer
    // writes the page only when exactly one was (an error page read after it
    // must not be stored under the requested page's name).
    int32_t m_sourceLoads = 0;
};

// The process-wide page runner.
HScript& GetScript();
