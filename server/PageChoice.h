#pragma once
// Between reading a request and running its page the server answers a few
// questions: is the installation inside a maintenance window, which page is
// to run, may this page be reached this way, where is its template. The
// server's virtual steps (CheckMaintenance, ChoosePage, CheckPage,
// CheckPageAccess, IsMaintenance, ReadMaintenanceWindow, IsAvailable) call
// the operations here: the general server's forms and the application
// server's ("...App").
//
// What the steps need of the application object (its workspace ids, the
// administrator lists, the data version) they ask through
// HApplicationHooks; a system object without it answers as an installation
// without the application's data.

#include <cstdint>

#include "core/HString.h"

class HGeneralServer;
class HStdioFile;

namespace pagechoice {

// ---- maintenance gate -----------------------------------------------------------

// Opens "<data folder>/maint" for reading and asks the server's
// ReadMaintenanceWindow; false when the file cannot be opened.
bool IsMaintenance(HGeneralServer& server);
// Whether the request time lies inside the window of an open maintenance
// file. Inside, the request arguments "SetHour", "SetMinute", "EndHour",
// "EndMinute" and (for a message) "Text" are set. False for a closed or
// empty file and for an out-of-range window; HInvalidArgumentException when
// a key of line 2 lacks its two digits.
bool ReadMaintenanceWindow(HGeneralServer& server, HStdioFile& file);
// The general gate: HServerException 10105 inside a window.
void CheckMaintenance(HGeneralServer& server);
// The application's gate: nothing in a batch run; inside a window the
// maintenance clearing page may pass (AllowMaintenanceBypass), every other
// request fails with 10105.
void CheckMaintenanceApp(HGeneralServer& server);
// While a batch command holds the maintenance: "MaintCommand" (its name),
// "MaintState" ("running", "recovering": a later run finishes an
// interrupted command's work, "interrupted": its process is gone and the
// next routine run takes the lock over, "failed": it ended keeping the lock)
// and "MaintSince" (when it took the lock, "YYYY/MM/DD hh:mm").
void SetMaintenanceLockArguments();
// The "Retry-After" of the maintenance answer, in seconds: a minute while a
// command holds it, else until the window set by the gate's arguments ends
// (an hour for a window of the whole day).
int MaintenanceRetrySeconds(int32_t requestTime);
// The "SystemMaintenanceClear" page of an administrator passes the gate;
// other requests for that page get HLRException 22017.
bool AllowMaintenanceBypass(HGeneralServer& server);

// ---- page choice --------------------------------------------------------------------

// The general choice: "json" for an API request, else the "page" argument
// when it holds a text, else the page name stays.
void ChoosePage(HGeneralServer& server);
// The application's choice after the general one: the default page of a
// request that names none ("Login" while nobody is logged in, else the
// start page of the user's workspace).
void ChoosePageApp(HGeneralServer& server);
// Page name := name, and a new "page" argument holding it.
void SetPage(HGeneralServer& server, const char* name);
// The workspace a request without one runs in; HLRException 22123 when
// there is none.
uint32_t GetDefaultWorkSpace(HGeneralServer& server);
// Maps the API's "spaceId", "appId" and "backId" (digits only) to "WID",
// "BS" and "VID".
void MapApiArguments(HGeneralServer& server);

// ---- page checks ----------------------------------------------------------------------

// The data version check, skipped for the batch commands that repair or
// inspect the data, API requests, the restore mode and the error page.
void CheckPageApp(HGeneralServer& server);
// HServerException 104 when the stored data is older than this program.
void CheckDataVersion(HGeneralServer& server);
// NoCache for the cloud's mail index, the alert include, a session for the
// system pages, 302 for "Parts..." and "Library..." templates, and the page
// cache outside batch runs.
void CheckPageAccessApp(HGeneralServer& server);
// False while an archive step is in progress (the run then fails with
// 10119).
bool IsAvailableApp(HGeneralServer& server);

// ---- templates ------------------------------------------------------------------------

// A page name that may be looked up as a file: not empty, no '/' or '\\', no
// ".." and no leading '.'. Page names come from the request, so anything
// that could leave the template folder is refused in every kind of run.
bool IsSafePageName(const char* name);
// The check a page name of a request passes before any template, source or
// compiled, is looked for: an empty or missing name is the default page; no
// '.' and IsSafePageName. nameOut gets the name checked.
bool IsRequestPageName(HGeneralServer& server, const char* page, HString* nameOut);
// The template file of page (null: the default page) into path: the user
// data directory's template folder first, then SharedFileDir's. checkName
// (the CGI run) applies IsRequestPageName. ".html" is added unless the name holds it. False when no file is
// found or the name is refused.
bool FindTemplateFile(HGeneralServer& server, const char* page, HString& path, bool checkName);

}  // namespace pagechoice
