#pragma once
// HSystemCommand: the script object "System", the administration command.
// It edits workspaces, their applications, links and access rights, mail
// servers, queued tasks and the batch files that run them, display spans,
// site-wide settings, common authentication and the administrator password.
//
// Handlers read the request, test the little this level tests (argument
// counts, argument kinds, the run mode for task and display-span methods)
// and hand over to the administration logic. Who may call them is decided
// before a handler runs, by the guard table (commands/CommandGuards.h):
// every method that changes stored data, writes a file, queues a task or
// opens a connection needs the administrator; "OnExport" and "OnBrowse" a
// log-in; the answering methods, "SetFrameView" and "CheckAlive" nothing.
// "SetCommonAuth" tests the administrator itself and answers empty to
// anybody else.
//
// The workspace, application and link handlers throw HServerException 501
// (a required object is missing) after their own checks: their logic is not
// part of this build, and a page that calls one shows the error page
// instead of pretending to succeed.

#include "commands/HCommandBase.h"

class HLRSystem;

class HSystemCommand : public HCommandBase {
public:
    // system: the application object the command serves (not owned).
    explicit HSystemCommand(HLRSystem& system) : m_system(system) {}
    ~HSystemCommand() override = default;
    HSystemCommand(const HSystemCommand&) = delete;
    HSystemCommand& operator=(const HSystemCommand&) = delete;

    // The dispatch rule over the method table (HSystemCommand.cpp).
    const HValue& CallMethod(const char* name, HArgs& arguments) override;

    // ---- handlers, in method-table order ----
    const HValue& GetPasswordCode(HArgs& arguments);
    // "Password" and "Retype" must both be texts (a purely numeric value
    // arrives as an integer and is refused too): else HServerException 10201.
    const HValue& SetAdminPassword(HArgs& arguments);
    // The request's "page" names a print or preview page (ASCII case
    // ignored): the page footer is hidden. Empty.
    const HValue& SetFrameView(HArgs& arguments);
    const HValue& SetURL(HArgs& arguments);
    const HValue& SetApplication(HArgs& arguments);
    const HValue& SetReportAccess(HArgs& arguments);
    const HValue& SetLoginMethod(HArgs& arguments);
    const HValue& SetNotify(HArgs& arguments);
    const HValue& SetLog(HArgs& arguments);
    const HValue& SetDatabaseCheck(HArgs& arguments);
    // Nothing happens without a0.
    const HValue& OnExport(HArgs& arguments);
    // Nothing happens without all three arguments.
    const HValue& OnBrowse(HArgs& arguments);
    const HValue& MakeSaveCommand(HArgs& arguments);
    const HValue& MakeImportCommand(HArgs& arguments);
    const HValue& MakeMoveMailCommand(HArgs& arguments);
    // Refused with HServerException 502 outside cloud and batch runs.
    const HValue& AddMoveMailTask(HArgs& arguments);
    const HValue& DeleteMoveMailTask(HArgs& arguments);
    // a0 user id, a1 object, a2 flag name, a3 user-list name, a4 group-list
    // name: true when the user passes that restriction row of the object;
    // empty with fewer arguments or when a1 is not an object.
    const HValue& IsAccessUser(HArgs& arguments);
    // True when a0 names an existing file that is not a directory and lies,
    // links and ".." resolved, inside the user data directory.
    const HValue& FileExist(HArgs& arguments);
    const HValue& AddWorkSpace(HArgs& arguments);
    const HValue& ModifyWorkSpace(HArgs& arguments);
    const HValue& DeleteWorkSpace(HArgs& arguments);
    const HValue& SetWorkSpaceAccess(HArgs& arguments);
    // Empty with fewer than two arguments, without any look-up.
    const HValue& IsWorkSpaceAccess(HArgs& arguments);
    const HValue& AddMailServer(HArgs& arguments);
    const HValue& ModifyMailServer(HArgs& arguments);
    const HValue& DeleteMailServer(HArgs& arguments);
    const HValue& CheckMailServer(HArgs& arguments);
    const HValue& AddLink(HArgs& arguments);
    const HValue& ModifyLink(HArgs& arguments);
    const HValue& DeleteLink(HArgs& arguments);
    const HValue& SetCommonAuth(HArgs& arguments);
    const HValue& GetCommonAuthCookieName(HArgs& arguments);
    const HValue& GetCommonAuthDomain(HArgs& arguments);
    const HValue& IsCommonAuthVersionUp(HArgs& arguments);
    const HValue& SetMailViewConfig(HArgs& arguments);
    const HValue& CreateArchive(HArgs& arguments);
    const HValue& CancelArchive(HArgs& arguments);
    const HValue& RemoveArchive(HArgs& arguments);
    // Refused with HServerException 502 outside cloud and batch runs.
    const HValue& SetDisplaySpan(HArgs& arguments);
    // Refused with HServerException 502 outside cloud and batch runs; true
    // without doing anything when one of its three arguments is missing.
    const HValue& CreatePastNavigation(HArgs& arguments);
    // Empty without a0.
    const HValue& IsRestrictedDisplaySpan(HArgs& arguments);
    // Empty without a0.
    const HValue& GetBaseDate(HArgs& arguments);
    // Empty without a0.
    const HValue& IsValidDateFormat(HArgs& arguments);
    const HValue& SetCustomizeJS(HArgs& arguments);
    const HValue& GetUnusedBackDirCount(HArgs& arguments);
    // Only the kind "UnusedArchive" (ASCII case ignored) is known; any other
    // kind answers empty.
    const HValue& AddRemoveFilesTask(HArgs& arguments);
    const HValue& ExistRemoveFilesTask(HArgs& arguments);
    // Does nothing; lets a page test that the program answers.
    const HValue& CheckAlive(HArgs& arguments);

private:
    HLRSystem& m_system;
};
