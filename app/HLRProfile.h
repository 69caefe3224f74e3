#pragma once
// HLRProfile: the logged-in user's view of the installation for one
// request: the workspaces the user may enter, the site URL and whether the
// user counts as an administrator. The system object owns one and loads it
// once; it does not change afterwards, even when the stored records do.

#include <cstdint>

#include "core/HString.h"
#include "core/HValue.h"
#include "objdb/HObject.h"

#include "app/HLRWorkSpace.h"

class HGeneralSystem;

class HLRProfile : public HObject {
public:
    HLRProfile() = default;
    ~HLRProfile() override = default;

    // "URL", "Init", "IsAccessAdmin"; any other name answers the empty value.
    const HValue& GetProperty(const char* name) override;
    // "URL" (text).
    int SetProperty(const char* name, const HValue& value) override;
    // "WorkSpaces"; null for any other name.
    HObject* GetObject(const char* name) override;

    // For the request of the system object: wid: only that workspace (0:
    // all of them); uid: the logged-in user (0: none, every workspace); all:
    // the administration flag; storage: the archived period viewed (0: live
    // data). Runs once; later calls do nothing.
    virtual void Load(HGeneralSystem& system, uint32_t wid, uint32_t uid, bool all, uint32_t storage);

    bool IsLoaded() const { return m_loaded != 0; }
    HLRWorkSpaceList& GetWorkSpaces() { return m_workSpaces; }

    int32_t m_loaded = 0;
    int32_t m_isAdminUser = 1;
    HString m_url;
    HLRWorkSpaceList m_workSpaces;

private:
    HValue m_result;
    void LoadWorkSpace(HGeneralSystem& system, HObject* record, uint32_t uid, bool all, uint32_t storage);
};
