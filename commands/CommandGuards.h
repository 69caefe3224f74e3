#pragma once
// Who may call which command method. Pages check access themselves, but a
// request can name any page and any template can call any command; so every
// command method that changes stored data or settings is listed here with
// the right it needs, and the dispatch rule (DispatchCommandMethod) checks
// it before the handler runs. A method that is not listed needs nothing.
//
// | right            | check (the application object's own functions)                    |
// |------------------|--------------------------------------------------------------------|
// | kNone            | nothing                                                            |
// | kLogin           | a log-in (RequireLogin: the log-in page)                           |
// | kApplicationUser | a log-in and a current workspace (CheckWorkSpaceAccess: the log-in |
// |                  | page, 22038); the handler checks its application's own rows        |
// | kWorkSpaceManager| as kApplicationUser, then the workspace's "AccessManage" row or an |
// |                  | administrator (22118)                                              |
// | kSelfOrAdministr.| a log-in whose UID is the request's "UID", else as kAdministrator  |
// | kAdministrator   | the administrator check of the administration pages               |
// |                  | (RequireAdminLogin: "LoginAdmin", the log-in page, 22032)          |
// | kMailUser        | a log-in (RequireLogin: the "Login" page) and, when the row names  |
// |                  | where the mail application comes from, that application open to   |
// |                  | the user whatever the current workspace (22119)                   |
// | kMailReader      | a valid administrator log-in; or kMailUser (what the settings     |
// |                  | pages read: the administrator configures without a user log-in)   |
// | kMailModify ...   | kMailUser, then the application's row of that right  |
// | kMailComment     | (Modify, Delete, Send, File) for the user; Comment:  |
// |                  | a request "CMID" must name the user's own comment    |
// | kMailManager     | a valid administrator log-in; or kMailUser, then a manager of the  |
// |                  | application's workspace (22118) that lists the application (22501) |
// |                  | (a row naming "WID": a manager of that workspace, 22118)           |
// | kCustomerUser    | a log-in (RequireLogin) and, when the row names where the          |
// |                  | workspace comes from, its address book open to the user (22121)    |
// | kCustomerManager | a valid administrator log-in; or a log-in and a manager of the     |
// |                  | named workspace ("AccessManage" row of its record, 22118)          |
// | kFormUser        | a log-in and, when the row names where the form application comes |
// |                  | from, that application open to the user (22120)                   |
// | kFormManager     | a valid administrator log-in; or a log-in and a manager of the     |
// |                  | named form application's workspace (22118)                         |
// | kFormCreate ...  | kFormUser, then the application's own row of that right: create    |
// |                  | (22115), modify (22104) and delete (22105) also for the creator of |
// |                  | the request's "RID"/"DBID" document, draft files (22106: only when |
// |                  | the request attaches a "File" or removes a "Delete<n>" file),      |
// |                  | comment (a request "CMID" must name the user's own, 22136); the    |
// |                  | bulk deletion the delete row (22105) and a manager of the          |
// |                  | workspace or an administrator user (22118)                         |
// | kTemplateUser    | a log-in and, when the row names the workspace, its template       |
// |                  | application open to the user (22125)                               |
// | kTemplateCreate..| kTemplateUser, then the application's row of that right (Create,   |
// |                  | Modify, Delete, File: 22126-22129); a request "TID" lets the       |
// |                  | template's author change or delete it                             |
// | kTemplateManager | as kCustomerManager                                                |
//
// Every right inside a workspace (an application's use, its rows, managing
// it) also needs the workspace's own entering row ("Access") to admit the
// user; the workspace is the one the named data belongs to, never a request
// field beside it (22118 for the managers' rights, the application's code
// otherwise).
//
// A mail row names where its application id comes from, a customer row
// where its workspace id comes from: a positional argument (aidArgument,
// from 0) or a request argument ("BS", "ID", "WID"). A positional argument
// the call does not pass leaves only the log-in to check: the handler then
// answers empty without touching the application or the address book.
//
// Batch runs are not checked: whoever runs the program on the command line
// owns the installation.

#include <cstddef>

class HArgs;
class HLRSystem;

enum class CommandRight : int {
    kNone = 0,
    kLogin,
    kApplicationUser,
    kWorkSpaceManager,
    kSelfOrAdministrator,
    kAdministrator,
    kMailUser,
    kMailManager,
    kCustomerUser,
    kCustomerManager,
    // kMailUser, then the application's own row for the logged-in user:
    kMailModify,   // "AccessModify" (22107)
    kMailDelete,   // "AccessDelete" (22108)
    kMailSend,     // "AccessModify" and "AccessSend" (22109)
    kMailFile,     // "AccessFile" (22110)
    kMailComment,  // with a request "CMID": the user's own comment (22136)
    // A valid administrator log-in, or kMailUser: the settings an
    // application's settings pages read.
    kMailReader,
    // A log-in and, when the row names where the form application comes
    // from, that application open to the user (22120).
    kFormUser,
    // A valid administrator log-in; or a log-in and a manager of the named
    // form application's workspace (22118).
    kFormManager,
    // kFormUser, then the form application's own row of that right.
    kFormCreate,     // "AccessCreate" (22115)
    kFormModify,     // "AccessModify" or the document's creator (22104)
    kFormDelete,     // "AccessDelete" or the document's creator (22105)
    kFormDraftFile,  // "AccessFile" when draft files change (22106)
    kFormComment,    // with a request "CMID": the user's own comment (22136)
    kFormDeleteAll,  // "AccessDelete" (22105) and a workspace manager (22118)
    // A log-in and, when the row names where the workspace comes from, its
    // template application open to the user (22125); then the application's
    // own row (a request "TID" also lets that template's author through):
    kTemplateUser,
    kTemplateCreate,   // "AccessCreate" (22126)
    kTemplateModify,   // "AccessModify" (22127)
    kTemplateDelete,   // "AccessDelete" (22128)
    kTemplateFile,     // "AccessFile" (22129)
    // A valid administrator log-in, or a manager of the named workspace
    // (22118).
    kTemplateManager,
    // The bulk mail of the row's workspace (commands/PostGuards.h).
    kPostUser,
    kPostModify,
    kPostDelete,
    kPostSend,
    kPostComment,
    kPostManager,
};

struct CommandGuardRow {
    const char* command;  // the sub-command's name ("System", ...)
    const char* method;
    CommandRight right;
    // Where the mail application's id (mail rows) or the workspace id
    // (customer rows) comes from.
    int aidArgument = -1;
    const char* aidRequest = nullptr;
};

// The table itself, for tests and reviews.
const CommandGuardRow* GetCommandGuardRows(size_t& count);

// The right a method of a command needs (names compared ignoring ASCII
// case); kNone for what the table does not list.
CommandRight FindCommandRight(const char* command, const char* method);

// The row of a method of a command (names compared ignoring ASCII case),
// or null.
const CommandGuardRow* FindCommandGuardRow(const char* command, const char* method);

// Throws what the right's check throws when the request system serves
// lacks it (system: the application object of the run).
void RequireCommandRight(HLRSystem& system, CommandRight right);
// The same for a row, whose mail application or workspace is read from the
// call's arguments or the request.
void RequireCommandRow(HLRSystem& system, const CommandGuardRow& row, HArgs& arguments);

// True where nothing is checked: batch runs, and runs without a web front.
// Handlers that check a right of their own beyond their row ask this first.
bool IsUncheckedCommandRun();
