#pragma once
// The server object of the web front: the one process-wide object that takes
// a run of the program from the entry through a CGI request or a batch
// command. HGeneralServer carries the whole chain of virtual steps of the
// server family with their general behaviour; HLRServer (server/HLRServer.h)
// adds the application's own steps. The names the core needs (program name,
// script names, outgoing-HTTP settings) stay in the core's HServer base.
//
// A run is one CGI request (RunCgi) or one batch command (RunBatch); the
// flags and texts written during a run are never reset, because the process
// ends with the run.
//
// The server drives whatever system object is attached (SetSystemObject):
// it hands it the server, the user data directory and the request
// arguments, has it check the log-in, and commits and closes it at the end
// of the run. Pages run through the template language, whose host
// (server/HServerScriptHost.h) the wiring installs while the server lives.
// Steps that need the application object are virtual operations that give
// the answer of an installation without it; each says what will fill it.
// The configuration files (server/ServerConfig.cpp), the response headers
// and URLs (server/ResponseHeaders.cpp), the error page
// (server/ErrorPage.cpp), the page choice (server/PageChoice.h) and the
// batch run (server/BatchRun.h) have their bodies in files of their own.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>

#include "core/HServer.h"
#include "core/HString.h"
#include "server/HApplicationHooks.h"
#include "server/HCGIArgs.h"
#include "server/HCookie.h"
#include "server/HServerConfig.h"
#include "system/HGeneralSystem.h"
#include "system/HSystem.h"
#include "system/RunSettings.h"
#include "system/HSystemServerHooks.h"

class HConfigFile;
class HObject;
class HProperty;
class HScriptHost;
class HServerFileSendHost;
class HServerScriptHost;
class HStdioFile;
class HValue;

// The server hands the code below it the facts of the request (GetRequest,
// with itself as the response, which also acts for the System object's
// script methods).
class HGeneralServer : public HServer,
                       public HRunSettings,
                       public HResponse {
public:
    // Registers nothing process-wide: the wiring that makes a server makes
    // it the current server and installs its hosts (program/Wiring.h).
    HGeneralServer();
    ~HGeneralServer() override;

    // The template language's host and the downloads' host of this server,
    // for the wiring to install.
    HServerScriptHost& GetServerScriptHost() { return *m_scriptHost; }
    HServerFileSendHost& GetServerFileSendHost() { return *m_fileSendHost; }

    // ---- virtual steps, in the order of the server family's slots ---------

    // One CGI request from the environment and standard input.
    virtual void RunCgi(int argc, char** argv);
    // One batch command ("-x"): argv[2] is the command, the rest its options.
    virtual void RunBatch(int argc, char** argv);
    // The header block, once per response: the protective headers, then
    // "Content-Type:" with contentType (null: "text/html" with the output
    // charset, through the sink) and charset (only one of the known charsets
    // is named), then the empty line and a pending byte-order mark.
    virtual void WriteHeaders(const char* contentType, const char* charset);
    // Request arguments (delegated to the argument reader, server/HCGIArgs.h).
    virtual void ParseFormBody(char* body);
    virtual void ReadRequest(int argc, char** argv);
    virtual void ParseQueryString();
    virtual void ConvertArgumentEncoding();
    // The maintenance gate: 10105 inside a maintenance window.
    virtual void CheckMaintenance();
    // The "_System" log-in action or the per-request log-in check of the
    // general system object (nothing while the attached one has no log-in).
    virtual void PrepareRequest();
    // The page of the request; the general checks do nothing.
    virtual void ChoosePage();
    virtual void CheckPage();
    virtual void CheckPageAccess();
    // A hook after the page ran; nothing.
    virtual void AfterPage();
    // The application's page steps (server/PageChoice.h), as virtual
    // operations so that the page choice asks whatever overrides them: the
    // maintenance clearing page's pass, the page a choice lands on, the
    // default workspace and the data version check.
    virtual bool AllowMaintenanceBypass();
    virtual void SetPage(const char* name);
    virtual uint32_t GetDefaultWorkSpace();
    virtual void CheckDataVersion();
    // False while the data cannot be served (the run then fails with 10119).
    virtual bool IsAvailable();
    virtual void ReadCommandLineArgs(int argc, char** argv);
    virtual void SetArgumentText(HProperty* item, const char* text);
    virtual void SetArgumentString(HProperty* item, const HString& text);
    // Runs the page template (null: the default page) through the
    // process-wide page runner; true when a template ran. Exceptions of the
    // page (a syntax error is HToolsException 301) pass to the caller.
    virtual bool RunPage(const char* page);
    // Maintenance window file; false for the general server until the
    // maintenance gate is built.
    virtual bool ReadMaintenanceWindow(HStdioFile& file);
    virtual bool IsMaintenance();
    // True: the general server has no data directory of its own to check.
    virtual bool DataDirectoryExists();
    // Applies the sections of "lr.ini" (Server, OpenAuthV2 in cloud mode
    // only, Solr) and of "debug.ini" (Env, Cookie, System, Server). A
    // missing section or a failure inside one skips that section only.
    virtual void ReadConfiguration(HConfigFile& file);
    virtual void ReadDebugConfiguration(HConfigFile& file);
    // Reads and applies "lr.ini" / "debug.ini" at path; a missing or
    // unreadable file changes nothing.
    virtual void LoadIniFile(const char* path);
    virtual void LoadDebugIniFile(const char* path);
    // Commit and close of the attached system object (the application
    // object commits its databases in its Commit); nothing while none is
    // attached.
    virtual void CommitSystem();
    virtual void CloseSystem();
    // The error page of the code ShowError stored: "ErrorWarning" above
    // 9999, else "Error".
    virtual void ShowErrorPage();
    // In cloud mode one line about the failure on standard error (the
    // service's log collector reads it); nothing otherwise.
    virtual void LogError(const char* text);
    // Sets the user data directory: the program directory unless "UserDir"
    // says otherwise (a relative UserDir lies below the program directory).
    virtual void ReadUserDirectory();
    // Template folders relative to the user data directory.
    virtual const char* GetTemplateDirectory();
    virtual const char* GetCompiledTemplateDirectory();
    // The page footer line; nothing in the general server.
    virtual void WriteFooter();
    // Runs a batch command; the general server has none to run: true.
    virtual bool ExecCommand(const char* command);
    // Failure reports of a batch run: the exit code becomes 1.
    virtual void ReportError(const char* text);
    virtual void ReportError();
    virtual void ExitWithError(int code);
    // A hook before the data directory is checked; nothing.
    virtual void Initialize();
    // The user whose "Account" is account; none in the general server.
    virtual HObject* FindUserByAccount(const char* account);

    // ---- error page and headers ---------------------------------------------

    // The named error page ("Data directory is not found.", a thrown page
    // name): the error status headers while no header was written, the HTML
    // header block, then the template of that name or a minimal page
    // showing the name.
    virtual void WriteErrorPage(const char* name);
    // The status of a page that answers a refused action itself (the form
    // again, with the reason beside it): the status line goes into the
    // header block while that block is still in the output buffer, or into
    // the block still to be written. False when the response has begun to
    // leave (or in cloud mode, whose front reads only its own statuses).
    bool SetPageStatus(int status) override;
    // The HTML header block without the cache headers.
    virtual void WriteHtmlHeaders();
    // "X-Frame-Options: " with the configured value, once per response; an
    // empty value writes nothing.
    void WriteFrameOptionsHeader() override;
    // "Location: " with the redirect target (CR and LF become blanks; a
    // relative target follows the base URL), then the empty line.
    virtual void WriteLocationHeader();
    // Selects the output charset ("UTF-8" for null); ";BOM" in the name makes
    // the body start with a UTF-8 byte-order mark.
    virtual void SetOutputEncoding(const char* name);

    // ---- storage and compiled templates ----------------------------------------

    // Opens the process-wide SQLite connection of the run in the data
    // directory's "transaction" folder (and the temporary folder).
    virtual void PrepareSharedConnection();
    // False when the disk of the user data directory is known to have less
    // than 10 MiB free (a POST then fails with 103).
    virtual bool HasEnoughDiskSpace();
    // Writes the compiled templates of this run's page and its includes.
    virtual void WriteCompiledFiles(const char* page);
    // Runs the page from its compiled template; false (run the source) when
    // there is no usable compiled file.
    virtual bool RunCompiledPage(const char* page);

    // ---- templates --------------------------------------------------------------

    // The path of a page's template (server/PageChoice.h): the default page
    // for a null page (and, with checkName, for an empty one); a name that
    // could leave the template folder is refused, and with checkName any
    // '.'. ".html" is added unless the name holds it; the file is looked for
    // under the user data directory's template folder, then under
    // "SharedFileDir". False when neither exists.
    virtual bool FindTemplateFile(const char* page, HString& path, bool checkName);

    // ---- what the application object answers ---------------------------------
    // Answered by the attached system object (the log-in state by the
    // general system object); without one, the plain answer of a run
    // without a log-in is given. The application object's texts and error
    // log come with it.

    // The request time of the application object (seconds since 1970); the
    // program clock while none is attached.
    virtual int32_t GetRequestTime();
    // IsLoggedIn and the current user's object id of the general system
    // object.
    virtual bool IsLoggedIn();
    virtual int32_t GetCurrentUserId();
    // The system property "LoginMode" (set by a page that throws the log-in
    // page's name) and its clearing.
    virtual int32_t GetLoginMode();
    virtual void ClearLoginMode();
    // A text property of the system object ("ODBName", "ReplyString");
    // false while there is none.
    virtual bool GetSystemText(const char* name, HString& out);
    // The name of the database the application object touched last.
    virtual bool GetLastDatabaseName(HString& out);
    // A "debug.ini" System value handed to the application object
    // (HSystem::SetSystemValue; "TimeStamp" fixes the request time).
    virtual void SetSystemValue(const char* name, const HValue& value);
    // Appends a message to the application's error log; nothing for a
    // system object without one.
    virtual void WriteErrorLog(const char* message);
    // True once the page runner has written the failed page's body tag: an
    // error page then only follows a separator.
    virtual bool IsPageBodyReached();

    // ---- what the System object's script methods ask of the server ------------

    // "Redirect": the run ends with a Location header for url.
    void SetRedirectLocation(const char* url) override { SetRedirectURL(url); }
    // "ContentType": the header block now, with that content type (null: the
    // default one).
    void WriteContentTypeHeaders(const char* contentType) override;
    // "CacheControl": the cache headers with that lifetime.
    void WriteCacheControlHeaders(int32_t maxAge) override;
    // "NoSendCacheControl": this response gets no cache headers.
    void SuppressCacheHeaders() override { m_cacheHeadersWritten = 1; }
    // The request's cookies (the System object's "Cookie").
    HObject* GetCookieObject() override { return &m_cookie; }
    bool GetRequestCookie(const char* name, HString& out) override;
    void WriteCookie(const char* name, const char* value, int32_t expires, const char* path, const char* domain,
                     bool httpOnly) override;
    // The same, typed: the cookie writer of this server's requests.
    HCookie& GetCookies() { return m_cookie; }
    // "SetPassword": the user's password digest, checked against retype.
    void SetPasswordDigest(HObject* user, const char* password, const char* retype) override;

    // The facts of this request as they stand now (read afresh on each
    // call: the run fills its flags, page and settings as it goes).
    const HRequest& GetRequest() const override;

    // ---- non-virtual -------------------------------------------------------

    // Stores code as the request's error code and shows the error page.
    void ShowError(int code);

    // "1", "yes", "true" or "on", ASCII case ignored.
    static bool ParseBool(const HValue& value);
    HServerConfig& GetConfig() { return m_config; }
    const HServerConfig& GetConfig() const { return m_config; }

    // Single header lines, each at most once per response.
    // With a lifetime: "Cache-Control: max-age" and an "Expires" date that
    // many seconds after the request time; without: the no-store lines.
    void WriteCacheHeaders(int withLifetime, int seconds);
    void WriteContentTypeOptionsHeader(const char* value);  // "nosniff"
    void WriteCompatibleHeader(const char* value);          // "IE=Edge"; none in cloud mode
    // Deliveries through the front proxy of the cloud service.
    bool UseReproxy() const;
    void WriteReproxyHeader(const char* path);
    // The redirect target the run ends with (the "Redirect" script method).
    void SetRedirectURL(const char* url) { m_redirectTarget = url != nullptr ? url : ""; }

    // URLs of the program, each into out; false when the request does not
    // tell (GetScheme always succeeds).
    bool GetScriptDirectory(HString& out) const;
    bool GetScheme(HString& out, bool ignorePort) const;
    // The Referer up to the program name, only when the Referer's scheme,
    // host and port are the request's own.
    bool GetRefererBase(HString& out) const;
    // An http(s) URL whose scheme, host and port equal the request's own
    // (HTTPS, SERVER_NAME, SERVER_PORT: the server's own name, not the client's Host).
    bool IsRequestOrigin(const HString& url) const;
    // The request was sent by another site's page: the browser names that
    // page's origin in "Origin" and it is neither the request's own nor the
    // configured base URL's, or it says "Sec-Fetch-Site" is another site. A
    // request that names no origin (another program, an older browser) is
    // not taken for a foreign one. Log-ins refuse these: another site may
    // not log its visitor in to an account of its choosing.
    bool IsForeignRequest() const;
    // The request came over HTTPS (HTTPS "on" or port 443), or the
    // configured base URL is an https one. Decides the cookies' "secure".
    bool IsSecureRequest() const;
    bool GetHostURL(HString& out) const;
    bool GetHost(HString& out) const;
    bool GetClientAddress(HString& out) const;
    // The base URL (GetHost, else what SERVER_NAME and SCRIPT_NAME give)
    // through the sink.
    void WriteBaseURL() const;
    // Makes a query-string value safe to show and to pass on: a blank
    // becomes '+', every byte outside digits, letters and "-._~+%" "%XX".
    static void EscapeArgumentValue(HString& value);
    // The user data directory followed by the relative name, without a
    // trailing separator; empty while the user data directory is empty.
    HString BuildUserSubdirectory(const char* name) const;

    // ---- fields --------------------------------------------------------------

    HRequestState& GetRequestState() { return m_request; }
    bool IsPost() const { return m_request.post != 0; }
    bool IsGet() const { return m_request.get != 0; }
    bool IsMultipart() const { return m_request.multipart != 0; }
    bool IsApi() const { return m_request.api != 0; }
    void SetPost(bool on) { m_request.post = on ? 1 : 0; }
    void SetGet(bool on) { m_request.get = on ? 1 : 0; }

    bool AreHeadersWritten() const { return m_headersWritten != 0; }
    void SetHeadersWritten(bool on) override { m_headersWritten = on ? 1 : 0; }
    bool IsHtmlContentTypeWritten() const { return m_htmlContentTypeWritten != 0; }
    void SetHtmlContentTypeWritten(bool on) { m_htmlContentTypeWritten = on ? 1 : 0; }
    // Once-only flags of the single headers.
    int32_t& CacheHeadersWritten() { return m_cacheHeadersWritten; }
    int32_t& ContentTypeOptionsWritten() { return m_contentTypeOptionsWritten; }
    int32_t& FrameOptionsWritten() { return m_frameOptionsWritten; }
    int32_t& CompatibleHeaderWritten() { return m_compatibleHeaderWritten; }

    const HString& GetOutputCharsetName() const { return m_outputCharset; }
    void SetOutputCharsetName(const char* name) { m_outputCharset = name; }
    // The page run when none is given; page must be a text that outlives the
    // server (a literal).
    const char* GetDefaultPage() const { return m_defaultPage; }
    void SetDefaultPage(const char* page) { m_defaultPage = page != nullptr ? page : ""; }
    const HString& GetResponseContentType() const { return m_responseContentType; }
    void SetResponseContentType(const char* type) { m_responseContentType = type; }

    // The application object the server drives; null until one is attached.
    HSystem* GetSystemObject() const { return m_system; }
    // The same object as the general system object (users, log-in,
    // sessions) and as the application's hooks, each null when the attached
    // object is not one. Whoever attaches the object knows its class: the
    // typed views are taken from that type here, never asked of the object.
    HGeneralSystem* GetGeneralSystemObject() const { return m_generalSystem; }
    HApplicationHooks* GetApplicationHooks() const { return m_applicationHooks; }
    template <class System>
    void SetSystemObject(System* system)
    {
        HGeneralSystem* general = nullptr;
        HApplicationHooks* hooks = nullptr;
        if constexpr (std::is_base_of_v<HGeneralSystem, System>)
            general = system;
        if constexpr (std::is_base_of_v<HApplicationHooks, System>)
            hooks = system;
        AttachTyped(system, general, hooks);
    }
    void SetSystemObject(std::nullptr_t) { AttachTyped(nullptr, nullptr, nullptr); }

    const HString& GetPageName() const { return m_pageName; }
    void SetPageName(const char* page) { m_pageName = page; }
    const HString& GetRedirectTarget() const { return m_redirectTarget; }
    void SetRedirectTarget(const char* target) { m_redirectTarget = target; }
    bool IsAlertInclude() const { return m_alertInclude != 0; }
    void SetAlertInclude(bool on) { m_alertInclude = on ? 1 : 0; }
    const HString& GetAlertPage() const { return m_alertPage; }
    void SetAlertPage(const char* page) { m_alertPage = page; }

    // The exception being reported: source file, line and trace.
    const char* GetErrorFile() const { return m_errorFile; }
    int32_t GetErrorLine() const { return m_errorLine; }
    const char* GetErrorTrace() const { return m_errorTrace; }
    void SetErrorSource(const char* file, int32_t line, const char* trace);
    // The code ShowError stored last (0 = none); the system object's "Error"
    // holds it too.
    int32_t GetErrorCode() const { return m_errorCode; }

    bool IsBatch() const { return m_batch != 0; }
    // What store and domain code read of the run (HRunSettings).
    bool IsBatchRun() const override { return IsBatch(); }
    bool HasWebFront() const override { return true; }
    HString GetProgramFolder() const override { return m_programDirectory; }
    int32_t GetMaxReceiveSizeMB() const override { return m_config.maxReceiveSizeMB; }
    int32_t GetExportMaxAttachedFileSizeMB() const override { return m_config.exportMaxAttachedFileSizeMB; }
    bool IsMailConversationLogOn() const override { return m_config.mailConversationLog != 0; }
    bool LookupServerKey(const char* key, HValue& value) const override;
    bool GetProgramUrl(HString& out) const override;
    void SetBatch(bool on) { m_batch = on ? 1 : 0; }
    const HString& GetBatchCommandName() const { return m_batchCommand; }
    void SetBatchCommandName(const char* name) { m_batchCommand = name; }

    int32_t GetExitCode() const { return m_exitCode; }
    void SetExitCode(int32_t code) { m_exitCode = code; }

    bool IsPageCacheOn() const { return m_pageCache != 0; }
    void SetPageCache(bool on) { m_pageCache = on ? 1 : 0; }

    // "IsCloud" and "IsCloudUserAdmin" of the configuration (off until the
    // configuration files are read).
    bool IsCloud() const { return m_isCloud != 0; }
    void SetCloud(bool on) { m_isCloud = on ? 1 : 0; }
    bool IsCloudUserAdmin() const { return m_isCloudUserAdmin != 0; }
    void SetCloudUserAdmin(bool on) { m_isCloudUserAdmin = on ? 1 : 0; }

    // Set when the request carries a "_System" log-in action.
    bool IsSystemRequest() const { return m_systemRequest != 0; }
    void SetSystemRequest(bool on) { m_systemRequest = on ? 1 : 0; }

    // The absolute directory of the executable, with a trailing '/'.
    const HString& GetProgramDirectory() const { return m_programDirectory; }
    void SetProgramDirectory(const char* directory) { m_programDirectory = directory; }
    // The directory all data lives under, with a trailing '/'.
    const HString& GetUserDirectory() const { return m_userDirectory; }
    void SetUserDirectory(const char* directory) { m_userDirectory = directory; }
    // The configured "UserDir" (empty: the program directory); a relative
    // directory lies below the program directory.
    const HString& GetConfiguredUserDir() const { return m_configuredUserDir; }
    void SetConfiguredUserDir(const char* directory) { m_configuredUserDir = directory; }

protected:
    // Program directory := absolute directory of argv[0] (the current
    // directory when there is none).
    void ReadProgramDirectory(int argc, char** argv);
    // SystemDrive and SystemRoot for code that expects them: taken from each
    // other or from the Windows directory when one is missing.
    static void SetWindowsVariables();
    // The request is a JSON request ("ct" is 1 or "json"); its "oencoding"
    // then chooses the output encoding.
    void ApplyJsonOutputEncoding();
    // The guarded request phase of the CGI run (from reading the request to
    // the commit); throws what the steps throw. False when the run ends at
    // once (a method other than GET and POST: headers only).
    bool RunGuardedRequest(int argc, char** argv);
    // The checks and the page of RunGuardedRequest, its reads held (false:
    // the request ends without a page).
    bool RunPageReadingHeld();
    // The start of a page name an error page may echo.
    static HString ShortPageName(const char* name);
    // Turns whatever RunGuardedRequest threw into the error page; called
    // from inside a catch handler.
    void HandleRequestFailure();
    // Gives the attached system object its server and the request
    // arguments (the list it records database errors in), and the template
    // language where compiled templates live (under the program directory).
    void AttachSystemObject();
    // From here on the response is kept in the output buffer, so that a
    // failure can still answer with a page and a status of its own.
    void StartReplaceableResponse();
    // A failure met after the page began (an error of the page or of one of
    // its includes, a busy file, a failed commit): while nothing of the
    // response has left the process, the half-written page and its header
    // lines are dropped and true is returned; the error page then starts a
    // response of its own, with the status of the error. A browser shows
    // one page, never the error inside what the page had written so far.
    bool DiscardUnsentPage();

    HRequestState m_request;
    // What GetRequest hands out, filled on each call.
    mutable HRequest m_facts;
    // What GetStdoutBytesWritten said when the replaceable response began,
    // and the header flags then (none of a replaceable response: -1).
    int64_t m_replaceableMark = -1;
    int32_t m_markedHeaderFlags[6] = {};
    bool m_pageDiscarded = false;
    int32_t m_headersWritten = 0;
    // Where the header block began in the output buffer, and how often output
    // had left for standard output then (the block is still buffered while
    // that count stays); -1 when the block was not written into the buffer.
    int m_headerBufferOffset = -1;
    int m_headerWriteCount = 0;
    // The page's own status (SetPageStatus): its line, and where it stands
    // in the buffered header block (-1: not in the buffer).
    HString m_pageStatusLine;
    int m_pageStatusOffset = -1;
    int32_t m_htmlContentTypeWritten = 0;
    int32_t m_cacheHeadersWritten = 0;
    int32_t m_contentTypeOptionsWritten = 0;
    int32_t m_frameOptionsWritten = 0;
    int32_t m_compatibleHeaderWritten = 0;
    HString m_outputCharset;
    const char* m_defaultPage = "index";
    HString m_responseContentType;
    HSystem* m_system = nullptr;
    HGeneralSystem* m_generalSystem = nullptr;
    HApplicationHooks* m_applicationHooks = nullptr;
    HString m_pageName;
    HString m_redirectTarget;
    int32_t m_alertInclude = 0;
    HString m_alertPage;
    const char* m_errorFile = "";
    int32_t m_errorLine = -1;
    const char* m_errorTrace = "";
    int32_t m_errorCode = 0;
    int32_t m_batch = 0;
    HString m_batchCommand;
    int32_t m_exitCode = 0;
    int32_t m_pageCache = 0;
    int32_t m_isCloud = 0;
    int32_t m_isCloudUserAdmin = 0;
    int32_t m_systemRequest = 0;
    HString m_programDirectory;
    HString m_userDirectory;
    HString m_configuredUserDir;
    HServerConfig m_config;
    HCookie m_cookie{*this};
    // Relative names of the data and temporary folders under the user data
    // directory; the application's server sets its own.
    const char* m_dataDirName = "data";
    const char* m_tempDirName = "";

private:
    void AttachTyped(HSystem* system, HGeneralSystem* general, HApplicationHooks* hooks)
    {
        m_system = system;
        m_generalSystem = general;
        m_applicationHooks = hooks;
    }
    // The "Content-Type" line of an HTML page in the output charset, through
    // the converting output, ending the header block.
    void WriteHtmlContentType();
    // Notes where the header block starts (buffered: its lines go into the
    // output buffer), for the status line of a later failure.
    void NoteHeaderBlockStart(bool buffered);
    // The header lines of the current error: its code, then the status
    // lines of its kind, each ending in lineEnd.
    HString ErrorHeaderLines(const char* lineEnd);

    // The template language's host of this server.
    std::unique_ptr<HServerScriptHost> m_scriptHost;
    // What downloads ask of the server while it lives.
    std::unique_ptr<HServerFileSendHost> m_fileSendHost;
};

// Writes the byte-order mark that SetOutputEncoding left pending (once), so
// that it is the first byte of the body.
void WriteBomIfPending();

// Points the debug log (the "LRFail: " report channel) where the run wants
// it and switches it on: in a CGI run to standard error, and only when
// X_KORVEL_LUMARIND_USER_DIR is set; in a batch run always, to "debug.log"
// in that directory (or the current one when the variable is unset).
void SetUpDebugLog(bool cgiMode);
