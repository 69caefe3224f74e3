#pragma once
// The template language's view of the web front: the server registers one
// of these for its lifetime, so that templates read the request's
// arguments, reach the system object, find templates under the user data
// directory's template folder and write the server's footer.

#include <cstdint>

#include "script/HScriptHost.h"

class HGeneralServer;

class HServerScriptHost : public HScriptHost {
public:
    explicit HServerScriptHost(HGeneralServer& server) : m_server(server) {}

    // The process-wide request argument list.
    HProperties& GetRequestArguments() override;
    // The current system object, or null while there is none.
    HObject* GetSystem() override;
    // Templates and includes: the server's template search without the
    // page-name check (names here come from templates, not from the
    // request), also into sub-folders of the template folder ("sub/Page").
    bool FindTemplateFile(const char* name, HString& path) override;
    // The user data directory's template folder, then SharedFileDir's.
    void ListTemplateFiles(const char* pattern, std::vector<HString>& names) override;
    // The system object's mail link (print view, compose page).
    bool MakeMailLink(HString& out, const char* address) override;
    void WriteFooter() override;
    bool AreDefaultHeadersWritten() override;
    // The server's default header block, unless headers went out already.
    void BeforePageText() override;
    // The server's alert include flag and page.
    bool GetAlertInclude(HString& name) override;
    // Free bytes on the disk of the user data directory; -1 when unknown.
    int64_t GetDiskFreeBytes() override;
    // The request's date and time as the system object holds it (the
    // program clock while there is none).
    HDateTime GetRequestDateTime() override;
    // The system object's output mode, loop filter and holiday setting; a
    // template's syntax error line is recorded on it too.
    int GetOutputMode() override;
    bool AcceptLoopItem(HObject* object, const char* filter) override;
    int GetHolidaySetting() override;
    void SetErrorLine(int line) override;

private:
    HGeneralServer& m_server;
};
