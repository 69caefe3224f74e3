#pragma once
// What the application object needs of the stores that sit above it (the
// customer store, forms, the mail store, bulk mail, searches, imports and the
// view index): each such store registers one implementation when the
// program starts. The application object asks every registered store in
// turn; when none answers, the object or the figure simply does not exist
// (a root object is null, a report group has no lines, a mail address gets
// no compose link).

#include <cstdint>
#include <vector>

#include "core/HString.h"

class HObject;

class HLRStoreServices {
public:
    virtual ~HLRStoreServices() = default;

    // The root object of a file of the workspace wid by its root-object name
    // ("customer", "cindex", "cyomiindex", "ccodeindex", "cnameindex",
    // "ctelindex", "cmailindex", "post"); null when this store does not keep
    // it or it does not open.
    virtual HObject* OpenWorkSpaceRoot(const char* name, uint32_t wid, bool write) { return nullptr; }
    // A process-wide object of this store ("CustomerSearch", "FormSearch",
    // "MailSearch", "ImportCompany" ... "ImportTemplate");
    // null when it is not this store's.
    virtual HObject* GetServiceObject(const char* name) { return nullptr; }
    // The root of the mail database of a mail application; null when this
    // store does not keep mail.
    virtual HObject* GetMailTop(uint32_t aid, bool write) { return nullptr; }
    // Opens and closes every file of the workspace this store keeps (the
    // checks and repairs made on opening run over them).
    virtual void VisitWorkSpaceFiles(HObject* workspace) {}
    // The lines of one figure group of the system report: group "Customer"
    // (id: workspace), "Form" (form application), "MailData", "MailCustomer",
    // "MailAccounts" (mail application), "Post", "PostCustomer" (workspace).
    // False when the group is not this store's; its failures pass through.
    virtual bool AppendReportLines(const char* group, uint32_t id, std::vector<HString>& lines) { return false; }
    // The URL of the compose page of the mail application aid (or the first
    // one of the workspace that may send) with query appended; false when
    // there is none.
    virtual bool MakeMailToLink(uint32_t aid, const char* query, HString& url) { return false; }
};

// Registers a store (not owned) for the life of the process.
void AddStoreServices(HLRStoreServices* services);
void RemoveStoreServices(HLRStoreServices* services);
const std::vector<HLRStoreServices*>& GetStoreServices();

// The first registered store's answer (null / false when none answers).
HObject* FindWorkSpaceRoot(const char* name, uint32_t wid, bool write);
HObject* FindServiceObject(const char* name);
HObject* FindMailTop(uint32_t aid, bool write);
// False (no lines) when no store keeps the group's figures.
bool CollectReportLines(const char* group, uint32_t id, std::vector<HString>& lines);
bool FindMailToLink(uint32_t aid, const char* query, HString& url);
