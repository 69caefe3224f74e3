#pragma once
// HLRWorkSpace: the per-request view of one workspace as the logged-in user
// sees it: the applications the user may enter, each answering the user's
// rights, the archived periods whose folders exist, and whether the user
// manages the workspace. Built once by the profile and never written back.

#include <cstdint>

#include "core/HString.h"
#include "core/HValue.h"
#include "objdb/HObject.h"

#include "app/HLRApplication.h"
#include "app/HLRObjectList.h"
#include "app/HLRStorage.h"

// What the workspace's counters need of the mail store: the logged-in
// user's work object in an application's work index (relations "Inbox" and
// "ToDo", properties "UnreadAssigned" and "UnreadToDos"), the application's
// inbox relation (its "Count" is the number of unfinished mails), and closing
// the work index again. The mail store registers its implementation; until
// one is registered `Total` has nothing to count and leaves the counters.
// A source that names the work index's file lets `Total` keep the counters
// beside it (WorkCountsCache.h) while this run does not hold it open.
class HLRMailWorkSource {
public:
    virtual ~HLRMailWorkSource() = default;
    virtual HObject* GetWorkUser(uint32_t aid, uint32_t uid, bool write) = 0;
    virtual HObject* GetInboxRelation(uint32_t aid, bool write) = 0;
    virtual void CloseMailWorkDatabase(uint32_t aid) = 0;
    // The path of application aid's work index file; false: none to name.
    virtual bool GetWorkIndexPath(uint32_t, HString&) { return false; }
    // Whether this run holds the work index open (its changes may not be on
    // disk yet).
    virtual bool IsWorkIndexOpen(uint32_t) { return true; }
};

// The process-wide source (not owned); null: none.
void SetMailWorkSource(HLRMailWorkSource* source);
HLRMailWorkSource* GetMailWorkSource();

class HGeneralSystem;

class HLRWorkSpace : public HObject {
public:
    HLRWorkSpace() = default;
    ~HLRWorkSpace() override = default;

    // The workspace record's object id (the WID).
    uint32_t GetOID() override { return m_id; }
    // "Name", "IsAccessManage"; any other name answers the empty value.
    const HValue& GetProperty(const char* name) override;
    // "Name" (text).
    int SetProperty(const char* name, const HValue& value) override;
    // "Customer", "Mails", "Forms", "Post", "Template", "Report", "User",
    // "Storages"; null for any other name.
    HObject* GetObject(const char* name) override;
    // "AccessManage" and "Total"; the empty value for any other name.
    const HValue& CallMethod(const char* name, HArgs& arguments) override;

    // Fills the view from the workspace record for user uid (0: no user) of
    // the system object's request; all: the administration pages, where no
    // "Access" row hides anything; storage: the archived period viewed (0:
    // live data).
    virtual void Load(HGeneralSystem& system, HObject* record, uint32_t uid, bool all, uint32_t storage);

    // Requires a log-in (a view never loaded has none); 22118 unless the user manages the workspace; with
    // a kind "Mail" or "Form" the id must be one of the listed applications
    // (22501 / 22401).
    void AccessManage(HArgs& arguments);
    // Fills the counters of every listed mail application for the
    // logged-in user.
    void Total();

    uint32_t m_id = 0;
    HString m_name;
    HLRApplication m_customer;
    HLRApplicationList m_mails;
    HLRApplicationList m_forms;
    HLRApplication m_post;
    HLRApplication m_template;
    HLRApplication m_report;
    HLRApplication m_user;
    int32_t m_isAccessManage = 0;
    HLRStorageList m_storages;

private:
    HValue m_result;
    // The system object the view was loaded for.
    HGeneralSystem* m_system = nullptr;
    // An application part from the workspace's child of that name: disabled
    // when the user fails its "Access" row, empty without the child.
    void LoadPart(HLRApplication& part, HObject* record, const char* child, uint32_t uid, bool all,
                  uint32_t storage);
    // Appends and loads every member of the collection that the user may see.
    void LoadApplications(HLRApplicationList& list, HObject* source, uint32_t uid, bool all, uint32_t storage,
                          bool skipDisabled);
};

class HLRWorkSpaceList : public HLRObjectList<HLRWorkSpace> {};
