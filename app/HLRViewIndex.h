#pragma once
// The view index: an ordered list of rows, each naming one stored record of
// any kind by a small reference ("AID", "OID", "DBID", "Type"):
//
// | AID                                  | record            | OID  | DBID               |
// |--------------------------------------|-------------------|------|--------------------|
// | > 0, a mail application of workspace | mail              | MID  | mail data file     |
// | > 0, a form application of workspace | form document     | RID  | form data file     |
// | 0                                    | company or person | CID  | customer data file |
// | -1                                   | bulk-mail card    | PCID | (unused)           |
// | -2                                   | user              | UID  | (unused)           |
//
// Pages and logic layers fill the list with references only. The first walk
// reads every row not read yet ("Init" empty) through the reader of its
// kind, file by file: the rows of one database file are read together and
// the file is closed before the next group, so a long list opens each file
// once. Flags ask for optional passes (replies of mails, the customer of
// each mail, companies of persons, persons of companies). A row is read
// only where the login user may look: company and person rows only while
// the workspace's address book is open to the user, bulk-mail rows only
// while its bulk mail is, user rows only for a logged-in user or a batch
// run; any other row stays unread, as one of an application the user does
// not see.
//
// The mail logic also uses a view index as a plain working list (the staging
// index of a commit batch): it adds nodes and sets their properties itself.
//
// The records live in stores above the application object; they answer
// through HLRViewSources, registered when the program starts.
//
// HLRSortDBNodes groups (id, node) pairs by database number so that an
// operation visits each numbered file once, in ascending number.

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "core/HString.h"
#include "core/HValue.h"
#include "objdb/HCollection.h"
#include "objdb/HIterator.h"
#include "objdb/HTmpObject.h"

class HGeneralSystem;
class HLRHistoryList;
class HLRWorkSpace;

// What the view index needs of the mail store, the address book, the forms
// and the bulk mail. Lookups are read-only and answer null when the record
// or its file is missing.
class HLRViewSources {
public:
    virtual ~HLRViewSources() = default;

    // ---- records
    // A received (else sent) mail's data record.
    virtual HObject* FindMail(uint32_t aid, bool received, uint32_t dbid, uint32_t mid) = 0;
    // The mail's record in the mail index (its "Reply" relation).
    virtual HObject* FindMailIndexRecord(uint32_t aid, uint32_t mid) = 0;
    virtual HObject* FindFormDocument(uint32_t aid, uint32_t dbid, uint32_t rid) = 0;
    virtual HObject* FindCustomer(uint32_t wid, uint32_t dbid, uint32_t cid) = 0;
    // The customer's card in the workspace's customer index.
    virtual HObject* FindCustomerCard(uint32_t wid, uint32_t cid) = 0;
    virtual HObject* FindPostCard(uint32_t wid, uint32_t pcid) = 0;
    // The card's subject with the bulk mail's placeholders replaced for one
    // target; false leaves out untouched.
    virtual bool TranslatePostSubject(uint32_t wid, HObject* card, HObject* target, HString& out) = 0;

    // ---- closing the files a group opened
    virtual void CloseMailData(uint32_t aid, const char* type, uint32_t dbid) = 0;
    virtual void CloseMailIndex(uint32_t aid) = 0;
    virtual void CloseFormData(uint32_t aid, uint32_t dbid) = 0;
    virtual void CloseCustomerData(uint32_t wid, uint32_t dbid) = 0;
    virtual void CloseCustomerCards(uint32_t wid) = 0;
    virtual void ClosePost(uint32_t wid) = 0;

    // ---- histories: each offers the owner's entries to the page list and
    // answers how many it has (0 without an owner), closing its file.
    virtual int32_t CollectCustomerMailHistory(uint32_t aid, uint32_t cid, uint32_t cdbid, HLRHistoryList& list) = 0;
    virtual int32_t CollectFormHistory(uint32_t aid, uint32_t cid, uint32_t cdbid, HLRHistoryList& list) = 0;
    virtual int32_t CollectPostHistory(uint32_t wid, uint32_t cid, uint32_t cdbid, HLRHistoryList& list) = 0;
    virtual int32_t CollectTempCustomerMailHistory(uint32_t aid, uint32_t ctid, uint32_t tdbid,
                                                   HLRHistoryList& list) = 0;
    virtual int32_t CollectTempCustomerMailHistoryByAddress(uint32_t aid, const char* address,
                                                            HLRHistoryList& list) = 0;
    virtual int32_t CollectPostHistoryByAddress(uint32_t wid, const char* address, HLRHistoryList& list) = 0;
    // The address of a temporary customer (never made here); false when
    // there is none. CloseTempCustomer closes the mail application's
    // temporary-customer file again.
    virtual bool FindTempCustomerAddress(uint32_t aid, uint32_t ctid, uint32_t tdbid, HString& address) = 0;
    virtual void CloseTempCustomer(uint32_t aid, uint32_t tdbid) = 0;
    virtual bool FindPostTempCustomerAddress(uint32_t wid, uint32_t ctid, uint32_t tdbid, HString& address) = 0;
};

// The process-wide sources (not owned); null: no store answers and rows
// stay unread.
void SetViewSources(HLRViewSources* sources);
HLRViewSources* GetViewSources();

class HLRViewNode : public HTmpObject {
public:
    HLRViewNode() = default;

    uint32_t GetOID() override { return m_oid; }
    // "AID", "OID", "DBID", "Key", "Type" and "Init" are the node's own
    // fields; "Comment" reads the comments' texts; other names as the
    // transient object.
    const HValue& GetProperty(const char* name) override;
    int SetProperty(const char* name, const HValue& value) override;
    void RemoveProperty(const char* name) override;
    // The typed setters store through SetProperty.
    void SetPropertyText(const char* name, const char* text, int length) override;
    void SetPropertyTimeStamp(const char* name, const int32_t& seconds) override;
    void SetPropertyDouble(const char* name, double value) override;
    void SetPropertyInt(const char* name, int value) override;
    void SetPropertyString(const char* name, const HString& value) override;
    void SetPropertyCString(const char* name, const char* text) override;

    // The readers: each answers 1 and marks the node read when it found its
    // record, else 0 and leaves the node as it was.
    virtual int ReadPost(uint32_t wid, uint32_t cid, const std::vector<uint32_t>& personIds);
    virtual int ReadMail(bool withoutData);
    virtual int ReadForm();
    virtual int ReadReply();
    virtual int ReadCustomer(uint32_t wid, bool withoutPersons);
    virtual int ReadPersonName(uint32_t wid);
    // users: the system object's user list (null: none to read).
    virtual int ReadUser(HObject* users);
    // Each fills one child from a part of a record (1 when the part was
    // there).
    virtual int ReadComments(HObject* collection);
    virtual int ReadItems(HObject* map);
    virtual int ReadFiles(HObject* collection);
    virtual int ReadValues(HObject* record, const char* name);
    // The comments' texts, each followed by a line feed; empty without.
    const HValue& GetComment();

    int32_t aid() const { return m_aid; }
    uint32_t oid() const { return m_oid; }
    uint32_t dbid() const { return m_dbid; }
    const HString& type() const { return m_type; }
    const HValue& key() const { return m_key; }
    bool IsInit() const { return m_init != 0; }
    void SetReference(int32_t aid, uint32_t oid, uint32_t dbid, const char* type);
    void SetKey(const HValue& key) { m_key = key; }

private:
    friend struct HLRViewNodeProperties;
    // Copies the named properties of the record onto the node.
    void CopyProperties(HObject* record, std::initializer_list<const char*> names);

    int32_t m_aid = 0;
    uint32_t m_oid = 0;
    uint32_t m_dbid = 0;
    HValue m_key;
    HString m_type;
    int32_t m_init = 0;
    HValue m_answer;
};

class HLRViewIndex : public HObject {
public:
    // A working list of rows (the receiving and filing steps fill one): it
    // has no log-in behind it, so it sees no workspace and reads no users.
    HLRViewIndex() = default;
    // The request's index of a system object: the rows are read as its
    // logged-in user may see them.
    explicit HLRViewIndex(HGeneralSystem& system) : m_system(&system) {}
    ~HLRViewIndex() override;
    HLRViewIndex(const HLRViewIndex&) = delete;
    HLRViewIndex& operator=(const HLRViewIndex&) = delete;

    // ---- script object
    // Kind 5 answers the collection part, whose walk reads the rows first.
    void* GetInterface(int kind) override;
    const HValue& GetProperty(const char* name) override;
    int SetProperty(const char* name, const HValue& value) override;
    // "Add", "SetHistoryView", "SetTempHistoryView", "AddPersonID", "Clear".
    const HValue& CallMethod(const char* name, HArgs& arguments) override;

    // ---- working list
    HLRViewNode* AddNode();
    size_t GetCount() const { return m_nodes.size(); }
    HLRViewNode* GetAt(size_t i) { return m_nodes[i]; }
    // Reads the rows, then the first one (null when there is none).
    HObject* GetHead();
    // Empties the working list and frees every row at once.
    void RemoveAll();
    // Empties the list as a page sees it; the rows stay alive until the
    // index goes, since a page variable may still refer to one.
    void DropNodes();

    // ---- reading and passes
    // The login user's view of workspace WID; null when the user has none.
    virtual HLRWorkSpace* GetWorkSpace();
    virtual void ReadNodes();
    virtual void InitReplies();
    virtual int InitMailPerson(HLRViewNode* node);
    virtual void InitMailPersons();
    virtual void InitMailCompanies();
    virtual int InitCompany(HLRViewNode* node);
    virtual void InitCompanies();
    virtual void InitPersons();
    virtual void InitPersonNames();

    // ---- history view
    virtual void CollectHistory(uint32_t cid, uint32_t cdbid, int32_t scope, int32_t limit, const HValue& key,
                                uint32_t startAid, uint32_t startId);
    virtual void SetHistoryView(HArgs& arguments);
    virtual void CollectTempHistory(int32_t aid, uint32_t ctid, uint32_t tdbid, int32_t scope, int32_t limit,
                                    const HValue& key, uint32_t startAid, uint32_t startId);
    virtual void SetTempHistoryView(HArgs& arguments);
    virtual void BuildHistoryNodes(HLRHistoryList& list);

    uint32_t m_wid = 0;
    HValue m_prev;
    HValue m_next;
    uint32_t m_pid = 0;
    uint32_t m_nid = 0;
    uint32_t m_paid = 0;
    uint32_t m_naid = 0;
    int32_t m_historyCount = 0;
    uint32_t m_cid = 0;
    std::vector<uint32_t> m_personIds;
    int32_t m_initMailNoData = 0;
    int32_t m_initReply = 0;
    int32_t m_initCustomer = 0;
    int32_t m_initCompany = 0;
    int32_t m_initCompanyNoPersons = 0;
    int32_t m_initPersons = 0;
    int32_t m_initPersonsName = 0;

private:
    // The collection part that pages walk.
    class Rows : public HCollection, public HIterator {
    public:
        explicit Rows(HLRViewIndex& index) : m_index(index) {}
        int GetCount() override { return static_cast<int>(m_index.m_nodes.size()); }
        int IsEmpty() override { return m_index.m_nodes.empty() ? 1 : 0; }
        HObject* AddNew() override { return m_index.AddNode(); }
        void RemoveAll() override { m_index.DropNodes(); }
        HObject* GetHead() override { return m_index.GetHead(); }
        HIterator* GetIterator() override;
        int HasNext() override { return m_cursor < m_index.m_nodes.size() ? 1 : 0; }
        HObject* GetNext() override;

    private:
        HLRViewIndex& m_index;
        size_t m_cursor = 0;
    };

    bool IsMailNode(HLRWorkSpace* workspace, HLRViewNode* node);

    // The rows in list order; every node ever added stays owned until the
    // index goes, since a page variable may still refer to a dropped one.
    std::vector<HLRViewNode*> m_nodes;
    std::vector<std::unique_ptr<HLRViewNode>> m_owned;
    Rows m_rows{*this};
    // The system object whose request the index serves; null for a working
    // list.
    HGeneralSystem* m_system = nullptr;
    HValue m_answer;
};

// (id, node) pairs by database number, ascending; pairs of one number keep
// the order in which they were added.
using HLRSortDBNodes = std::map<uint32_t, std::vector<std::pair<uint32_t, HObject*>>>;
void AddSortDBEntry(HLRSortDBNodes& groups, uint32_t dbid, uint32_t id, HObject* node);
