#pragma once
// HLRApplication: the per-request view of one application of a workspace
// (address book, a mail application, a form database, post, templates,
// reports, users) as the logged-in user sees it. It copies what the pages
// show from the stored record and holds the user's rights as 0/1 answers,
// so a page never reads rights rows itself. Nothing here is stored.

#include <cstdint>

#include "core/HString.h"
#include "core/HValue.h"
#include "objdb/HObject.h"

#include "app/HLRObjectList.h"

class HLRApplication : public HObject {
public:
    HLRApplication() = default;
    ~HLRApplication() override = default;

    // The stored record's object id.
    uint32_t GetOID() override { return m_id; }
    // Names without regard to case; any other name answers the empty value.
    const HValue& GetProperty(const char* name) override;
    int SetProperty(const char* name, const HValue& value) override;

    // Fills the view from the record for user uid (0: every right granted).
    // readOnly (an archived period is viewed) refuses create, modify, delete
    // and send; the file right still follows its row.
    virtual void Load(HObject* record, uint32_t uid, bool readOnly);

    uint32_t m_id = 0;
    int32_t m_disable = 0;
    HString m_name;
    HString m_icon;
    HString m_iconType;
    HString m_iconURL;
    HString m_iconFile;
    HString m_color;
    int32_t m_isAccessCreate = 0;
    int32_t m_isAccessModify = 0;
    int32_t m_isAccessDelete = 0;
    int32_t m_isAccessFile = 0;
    int32_t m_isAccessSend = 0;
    int32_t m_isMailServer = 0;
    int32_t m_hideSetup = 0;
    int32_t m_totalUsers = 0;
    int32_t m_totalToDos = 0;
    int32_t m_totalInbox = 0;
    int32_t m_unreadAssigned = 0;
    int32_t m_unreadToDos = 0;
    int32_t m_receive = 0;
    int32_t m_storageCount = 0;
    int32_t m_companyDisable = 0;

private:
    // The answer of integer properties (valid until the next call).
    HValue m_result;
};

class HLRApplicationList : public HLRObjectList<HLRApplication> {};

// Whether user uid passes the record's restriction row (flag, user-id list,
// group-id list); uid 0 passes every row. The views' one way into the rights
// test, so that uid 0 means "no user" everywhere here.
bool HLRViewPassesRow(HObject* record, uint32_t uid, const char* flag, const char* uids, const char* gids);
