#pragma once
// What the template language asks of the program around it. The template
// language sits below the web front and the system objects, so it reaches
// them through this one registered host: the server and the system object
// derive from it (or install a host that forwards to them) for the process.
// Every operation has the plain answer of a program without a web front or
// system object, which is what the template language's own tests run with.

#include <cstdint>
#include <vector>

#include "core/HDateTime.h"
#include "core/HString.h"
#include "objdb/HNamedItems.h"

class HObject;

// How embedded values are written: the output mode of the system object.
enum HScriptOutputMode : int {
    kScriptOutputHtml = 0,
    kScriptOutputCsv = 1,
    kScriptOutputFile = 2,
    kScriptOutputJson = 3,
};

// Appends to names every regular file directly in folder whose name matches
// pattern (fnmatch, case folded) and that names does not hold yet, in name
// order.
void AppendMatchingFiles(const char* folder, const char* pattern, std::vector<HString>& names);

class HScriptHost {
public:
    HScriptHost() = default;
    virtual ~HScriptHost() = default;
    HScriptHost(const HScriptHost&) = delete;
    HScriptHost& operator=(const HScriptHost&) = delete;

    // The request arguments: the global plain variables of the language. The
    // server answers its process-wide request argument list; the plain host
    // keeps a list of its own.
    virtual HProperties& GetRequestArguments() { return m_arguments; }

    // The system object ("System"; its properties and child objects answer
    // names that no variable answers). Null until the system object exists.
    virtual HObject* GetSystem() { return nullptr; }

    // The output mode of the system object for embedded values.
    virtual int GetOutputMode() { return kScriptOutputHtml; }

    // The system object's loop filter of "for each ... FILTER"; the system
    // object of this program accepts every object.
    virtual bool AcceptLoopItem(HObject* object, const char* filter) { return true; }

    // The path of a template, without the page-name check: ".html" is added
    // when the name does not contain it. The page choice of the server fills
    // this; the plain host looks in the template directory set below (a name
    // that is already an absolute path stays as it is).
    virtual bool FindTemplateFile(const char* name, HString& path);

    // The names of the templates a page's include-many line names: every
    // file of the template folders whose name matches pattern (shell
    // wildcards, without regard to case), each name once, in name order
    // within a folder. The plain host lists the template directory set
    // below.
    virtual void ListTemplateFiles(const char* pattern, std::vector<HString>& names);

    // The compiled file of a template ("<compiled directory>/<name>.cbs", the
    // name cut at ".html"); with createDirectories the missing directories
    // are created. False when compiled templates are unavailable (no
    // compiled directory set), when creating failed, or for a name with more
    // than one "/". The server sets the directory and the default page.
    virtual bool GetCompiledTemplatePath(const char* name, HString& path, bool createDirectories);
    void SetCompiledTemplateDirectory(const char* directory) { m_compiledDirectory = directory; }
    const HString& GetCompiledTemplateDirectory() const { return m_compiledDirectory; }
    void SetDefaultPageName(const char* name) { m_defaultPage = name; }
    const HString& GetDefaultPageName() const { return m_defaultPage; }

    // The footer line at the end tag of the body; nothing in the plain host.
    virtual void WriteFooter() {}
    // True when the server wrote the default page headers.
    virtual bool AreDefaultHeadersWritten() { return false; }
    // Called before a page writes text or a value of its own: the server
    // writes its default header block first when no header went out yet, so
    // that page text can never stand among the headers.
    virtual void BeforePageText() {}
    // The alert include: true and the template name (without ".html") when the
    // server's alert flag is set.
    virtual bool GetAlertInclude(HString& name) { return false; }
    // Free bytes of the data disk; -1 when they cannot be measured.
    virtual int64_t GetDiskFreeBytes() { return -1; }
    // Records the line of a template syntax error on the system object.
    virtual void SetErrorLine(int line) { m_errorLine = line; }
    int GetErrorLine() const { return m_errorLine; }

    // The system object's holiday setting (day colours) and the date-time of
    // the request (today for the date members).
    virtual int GetHolidaySetting() { return 0; }
    virtual HDateTime GetRequestDateTime();
    // The week-start day of the "Month" calendar object; -1 when none.
    virtual int GetWeekStartDay() { return -1; }

    // HTML that links a mail address to the application's own mail page;
    // false when the system declines (the plain mailto link is made then).
    virtual bool MakeMailLink(HString& out, const char* address) { return false; }

    // Where the plain host looks for templates.
    void SetTemplateDirectory(const char* directory) { m_templateDirectory = directory; }
    const HString& GetTemplateDirectory() const { return m_templateDirectory; }

private:
    HProperties m_arguments;
    HString m_templateDirectory;
    HString m_compiledDirectory;
    HString m_defaultPage;
    int m_errorLine = 0;
};

// The registered host; a plain host serves until one is set.
HScriptHost& GetScriptHost();
// Makes host the process-wide host (not owned); null brings back the plain one.
void SetScriptHost(HScriptHost* host);
