#pragma once
// The stores that sit above the application object (the customer store,
// forms, the mail store, bulk mail and the import managers), each one typed
// member of one root.
// The program's wiring builds them once and hands the root to the
// application object; each question goes to the one store that owns it. A
// member left null is a store the process was built without: its root
// objects are null, its report groups have no lines, an address gets no
// compose link.

#include <cstdint>
#include <vector>

#include "core/HString.h"

class HLRSystem;
class HGeneralSystem;
class HObject;

// The address book: the roots of a workspace's customer files and its
// figures of the system report.
class HLRCustomerStore {
public:
    virtual ~HLRCustomerStore() = default;
    // The root object of a customer file of workspace wid by its
    // root-object name ("customer", "cindex", "cyomiindex", "ccodeindex",
    // "cnameindex", "ctelindex", "cmailindex"); null for another name or a
    // file that does not open.
    virtual HObject* OpenCustomerRoot(const char* name, uint32_t wid, bool write) = 0;
    // Opens and closes every customer file of the workspace (the checks and
    // repairs made on opening run over them).
    virtual void VisitWorkSpaceFiles(HObject* workspace) = 0;
    // Group "Customer" of the system report (workspace wid); its failures
    // pass through.
    virtual void AppendReportLines(uint32_t wid, std::vector<HString>& lines) = 0;
};

// The forms: the open-and-close pass and the figures of the system report.
class HLRFormStore {
public:
    virtual ~HLRFormStore() = default;
    virtual void VisitWorkSpaceFiles(HObject* workspace) = 0;
    // Group "Form" of form application n.
    virtual void AppendReportLines(uint32_t n, std::vector<HString>& lines) = 0;
};

// The mail store: the root of a mail application's database, its figures
// of the system report and the compose page's query of an address.
class HLRMailStore {
public:
    virtual ~HLRMailStore() = default;
    // Each question reads through the system object of the run (system).
    virtual HObject* GetMailTop(HLRSystem& system, uint32_t aid, bool write) = 0;
    virtual void VisitWorkSpaceFiles(HLRSystem& system, HObject* workspace) = 0;
    // Groups "MailData", "MailCustomer" and "MailAccounts" of application aid.
    virtual void AppendDataLines(HLRSystem& system, uint32_t aid, std::vector<HString>& lines) = 0;
    virtual void AppendCustomerLines(HLRSystem& system, uint32_t aid, std::vector<HString>& lines) = 0;
    virtual void AppendAccountLines(HLRSystem& system, uint32_t aid, std::vector<HString>& lines) = 0;
    // The query of the compose page of mail application aid (or of the one
    // of the workspace that may send) with extra appended; false when there
    // is none. The caller makes the page's address of it.
    virtual bool MakeMailToQuery(HLRSystem& system, uint32_t aid, const char* extra, HString& query) = 0;
};

// Bulk mail: the root of the workspace's bulk-mail file ("post") and its
// figures of the system report.
class HLRPostStore {
public:
    virtual ~HLRPostStore() = default;
    // Null when the workspace has no bulk-mail file.
    virtual HObject* OpenPostRoot(uint32_t wid, bool write) = 0;
    // Groups "Post" (the cards) and "PostCustomer" (the temporary
    // customers' index) of workspace wid.
    virtual void AppendPostLines(uint32_t wid, std::vector<HString>& lines) = 0;
    virtual void AppendPostCustomerLines(uint32_t wid, std::vector<HString>& lines) = 0;
};

// The import managers pages run, for the system object owner that serves
// the request. The company, person and form managers live for the whole
// process and serve whichever owner they were last handed to; the user,
// bulk-mail and template managers belong to one owner: a new owner gets new
// ones, and nothing of a run carries over.
class HLRImports {
public:
    virtual ~HLRImports() = default;
    virtual HObject* Company(HGeneralSystem& owner) = 0;
    virtual HObject* Person(HGeneralSystem& owner) = 0;
    virtual HObject* Form(HGeneralSystem& owner) = 0;
    virtual HObject* User(HGeneralSystem& owner) = 0;
    virtual HObject* Post(HGeneralSystem& owner) = 0;
    virtual HObject* Template(HGeneralSystem& owner) = 0;
};

struct HLRServices {
    HLRCustomerStore* customers = nullptr;
    HLRFormStore* forms = nullptr;
    HLRMailStore* mail = nullptr;
    HLRPostStore* post = nullptr;
    HLRImports* imports = nullptr;
};

// The root the program's wiring filled (every member null before it ran);
// an application object made without a root of its own uses it.
const HLRServices& GetWiredServices();
// Only the wiring calls this, once, before any application object exists.
void InstallWiredServices(const HLRServices& services);
