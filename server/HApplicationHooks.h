#pragma once
// What the server's request steps need of the application object, which is
// built above the server library. The application object derives from this
// class; whoever attaches it to the server hands it as this class too
// (HGeneralServer::SetSystemObject takes both from the object's type). A system object that does not derive from it (the general system
// object of tests and tools) has no workspaces, no administrator lists and
// no stored data version: the steps then behave as for an installation
// without the application's data.

#include <cstdint>

class HApplicationHooks {
public:
    virtual ~HApplicationHooks() = default;

    // The request's workspace, mail or form application and viewed storage.
    virtual uint32_t GetWorkSpaceID() const = 0;
    virtual void SetWorkSpaceID(uint32_t wid) = 0;
    virtual uint32_t GetApplicationID() const = 0;
    virtual void SetApplicationID(uint32_t id) = 0;
    virtual void SetBackID(uint32_t id) = 0;
    // Runs once the request's ids are set (a viewed storage moves the file
    // root).
    virtual void AfterArguments() = 0;
    // Open mode of the per-workspace files (API requests only read).
    virtual void SetOtherDatabaseMode(int32_t mode) = 0;
    // The request falls inside a maintenance window: the administrator pages
    // then ask for the administrator password only.
    virtual void SetMaintenanceWindow(bool inside) = 0;
    // Either administrator list names somebody.
    virtual bool HasAdminEntries() = 0;
    // The stored data is older than this program understands.
    virtual bool NeedsDataUpgrade() = 0;
    // The "_URL" step: fixes the site URL of the installation (notification
    // links) when none is stored yet.
    virtual void StoreFirstSiteURL() = 0;
    // One line in the application's error log; false when nothing was
    // written.
    virtual bool AppendErrorLog(const char* text) = 0;
    // The logged-in user may enter the workspace (true without a log-in:
    // the log-in comes first).
    virtual bool MayEnterWorkSpace(uint32_t wid) = 0;
    // After the page of a posted form ran, before its answer leaves: a
    // change to a database the request opened for reading only would be
    // dropped, so the request fails with WriteToReadOnlyDatabase instead.
    virtual void RefuseUnwritableChanges() = 0;
};
