/*
 * Turns a list of bare record references into filled rows, at the moment a script starts walking
 * the list or asks for its head. Both entries go through ReadNodes, which finds the workspace
 * through the system object, loads rows in groups through HLRViewSources and then runs the passes
 * chosen by the m_init flags. The passes build on what the row reading left behind, so their order
 * matters: a mail needs its person before that person's company can be found. Settings such as the
 * workspace number, the person ids and the flags must be in place before the walk. Two vectors
 * track the nodes, one for the visible order and one for ownership, so a row can leave the list
 * without being freed.
 */
#include "app/HLRViewIndex.h"

#include <strings.h>

#include "app/HLRApplication.h"
#include "app/HLRInner.h"
#include "app/HLRWorkSpace.h"
#include "app/PropertyNames.h"
#include "core/TextUtils.h"
#include "objdb/HArgs.h"
#include "objdb/HPropertyTable.h"
#include "objdb/HTarget.h"
#include "system/HGeneralSystem.h"
#include "system/RunSettings.h"

namespace {

bool IsReceived(const HString& type) { return type.CompareNoCase("Received") == 0; }

// The sign test comes before the cast because the special kinds are negative: -1 cast to uint32_t
// would be looked up as 4294967295. A missing list counts as not listed.
bool IsListed(HObject* applications, int32_t aid)
{
    HCollection* list = ToCollection(applications);
    return aid > 0 && list != nullptr && list->GetObjectByOID(static_cast<uint32_t>(aid)) != nullptr;
}

// The workspace part is there and the user may enter it.
bool IsOpen(HObject* part, bool mustExist)
{
    // The cast also covers a missing part, since dynamic_cast of null gives null.
    auto* application = dynamic_cast<HLRApplication*>(part);
    if (application == nullptr)
        return false;
    // With mustExist false, a part whose m_id is 0 still counts as open; with it true, such a part
    // is refused.
    if (mustExist && application->m_id == 0)
        return false;
    // An empty Disable means the same as 0, so only a stored nonzero value closes the part.
    return application->GetProperty(AppProp::Disable).IsEmpty() || application->GetProperty(AppProp::Disable).GetInt() == 0;
}

// Without a system object the answer is no, even in a batch run. The run settings are consulted
// only when nobody is logged in.
bool MayReadUsers(HGeneralSystem* system)
{
    if (system == nullptr)
        return false;
    if (system->IsLoggedIn())
        return true;
    return GetRunSettings().IsBatchRun();
}

// The node's child of that name when it is a view node.
HLRViewNode* ChildNode(HLRViewNode* node, const char* name) { return dynamic_cast<HLRViewNode*>(node->GetObject(name)); }

// The nodes of a node's child list.
std::vector<HLRViewNode*> ChildNodes(HLRViewNode* node, const char* name)
{
    std::vector<HLRViewNode*> out;
    // Members that are null or of another class are left out, so callers can use each pointer
    // unchecked.
    for (HObject* member : GetCollectionMembers(node->GetObject(name)))
        if (auto* child = dynamic_cast<HLRViewNode*>(member))
            out.push_back(child);
    return out;
}

uint32_t Unsigned(HObject* object, const char* name) { return object->GetProperty(name).GetDWord(); }

}  // namespace

HLRViewIndex::~HLRViewIndex() = default;

HLRViewNode* HLRViewIndex::AddNode()
{
    // The node is owned by m_owned, while m_nodes holds a plain pointer that fixes its place in
    // the list. Callers get a borrowed pointer and must not delete it.
    m_owned.push_back(std::make_unique<HLRViewNode>());
    m_nodes.push_back(m_owned.back().get());
    return m_nodes.back();
}

void HLRViewIndex::RemoveAll()
{
    // The plain pointers go first so that m_nodes never refers to freed rows. Pointers that
    // callers kept from AddNode or GetAt are invalid afterwards; use DropNodes where some may
    // still be in use.
    m_nodes.clear();
    m_owned.clear();
}

void HLRViewIndex::DropNodes()
{
    // A page may still hold a variable pointing at a row: rows dropped here
    // live until the index goes.
    m_nodes.clear();
}

HObject* HLRViewIndex::GetHead()
{
    // This reads the whole list, not just the first row, so it costs as much as starting a walk.
    ReadNodes();
    return m_nodes.empty() ? nullptr : m_nodes.front();
}

HIterator* HLRViewIndex::Rows::GetIterator()
{
    // The rows object is its own iterator with a single cursor. Starting a second walk over the
    // same index sends the first one back to the beginning, so walks cannot be nested.
    m_index.ReadNodes();
    m_cursor = 0;
    return this;
}

HObject* HLRViewIndex::Rows::GetNext()
{
    // The bound is checked against the current list on each call, so a list emptied during a walk
    // simply ends it. A row added during the walk is still handed out, but unread, because reading
    // happened in GetIterator.
    if (m_cursor >= m_index.m_nodes.size())
        return nullptr;
    return m_index.m_nodes[m_cursor++];
}

void* HLRViewIndex::GetInterface(int kind)
{
    // The cast is needed because the result leaves as void*. Rows has two base classes, and the
    // caller will treat the pointer as an HCollection, so it must point at exactly that base.
    return kind == kInterfaceCollection ? static_cast<HCollection*>(&m_rows) : nullptr;
}

// ---- script properties and methods ----------------------------------------------------------

namespace {

using V = HLRViewIndex;

// A flag reads as 1 when set and as the empty value when not.
template <int32_t V::*Flag>
const HValue& ReadFlag(V& v, const char*, HValue& out)
{
    // Any nonzero value reads as 1, so a member holding 5 gives 1 and a member holding 0 gives the
    // empty value. Scripts can therefore test a flag for emptiness.
    return v.*Flag == 0 ? HValue::GetEmptyValue() : out.SetInt(1);
}

// The member pointer is a template argument, so each flag gets its own plain reader function and
// the table can be built at compile time.
template <int32_t V::*Flag>
constexpr HPropertyEntry<V> FlagEntry(const char* name)
{
    return PropertyComputed<V>(name, HValue::kInt, &ReadFlag<Flag>, &propertytable::WriteMember<Flag>);
}

constexpr HPropertyTable kProperties{{
    PropertyMember<&V::m_wid>(AppProp::WID),
    PropertyMember<&V::m_prev>(AppProp::Prev),
    PropertyMember<&V::m_next>(AppProp::Next),
    PropertyMember<&V::m_pid>(AppProp::PID),
    PropertyMember<&V::m_nid>(AppProp::NID),
    PropertyMember<&V::m_paid>(AppProp::PAID),
    PropertyMember<&V::m_naid>(AppProp::NAID),
    PropertyMember<&V::m_historyCount>(AppProp::HistoryCount),
    PropertyMember<&V::m_cid>(AppProp::CID),
    FlagEntry<&V::m_initMailNoData>("InitMailNoData"),
    FlagEntry<&V::m_initReply>("InitReply"),
    FlagEntry<&V::m_initCustomer>("InitCustomer"),
    FlagEntry<&V::m_initCompany>("InitCompany"),
    FlagEntry<&V::m_initCompanyNoPersons>("InitCompanyNoPersons"),
    FlagEntry<&V::m_initPersons>("InitPersons"),
    FlagEntry<&V::m_initPersonsName>("InitPersonsName"),
}};

}  // namespace

// m_answer is the storage lent for the reply, and the "Add" method writes to the same one. Use the
// returned reference before making the next call on this index.
const HValue& HLRViewIndex::GetProperty(const char* name) { return kProperties.Get(*this, name, m_answer); }

int HLRViewIndex::SetProperty(const char* name, const HValue& value) { return kProperties.Set(*this, name, value); }

// An unknown method name gives the empty value, just as the methods without a result do, so a
// caller cannot tell a misspelt name from a call that worked.
const HValue& HLRViewIndex::CallMethod(const char* name, HArgs& arguments)
{
    if (SameName(name, "Add"))
        return m_answer.SetObject(AddNode());
    if (SameName(name, "SetHistoryView")) {
        SetHistoryView(arguments);
        return HValue::GetEmptyValue();
    }
    if (SameName(name, "SetTempHistoryView")) {
        SetTempHistoryView(arguments);
        return HValue::GetEmptyValue();
    }
    if (SameName(name, "AddPersonID")) {
        // A missing argument counts as 0, and 0 is ignored. Repeated ids are kept. The ids matter
        // only to ReadPost, so they must be added before the bulk-mail rows are read.
        const uint32_t id = arguments.GetCount() > 0 ? arguments.GetAt(0).GetDWord() : 0;
        if (id != 0)
            m_personIds.push_back(id);
        return HValue::GetEmptyValue();
    }
    if (SameName(name, "Clear")) {
        // Only the visible list is emptied: the person ids, flags and workspace number stay set
        // for the rows added next.
        DropNodes();
        return HValue::GetEmptyValue();
    }
    return HValue::GetEmptyValue();
}

// ---- reading --------------------------------------------------------------------------------

HLRWorkSpace* HLRViewIndex::GetWorkSpace()
{
    if (m_system == nullptr)
        return nullptr;
    // Each link of the chain from profile to workspace list to entry may be missing, and then the
    // answer is null. Callers take that as a reason to read nothing.
    HObject* profile = m_system->GetObject("Profile");
    HCollection* spaces = profile != nullptr ? ToCollection(profile->GetObject("WorkSpaces")) : nullptr;
    return spaces != nullptr ? dynamic_cast<HLRWorkSpace*>(spaces->GetObjectByOID(m_wid)) : nullptr;
}

bool HLRViewIndex::IsMailNode(HLRWorkSpace* workspace, HLRViewNode* node)
{
    // An unread row fails this test even when it names a mail application, so the mail passes must
    // run after the rows are read.
    return node->IsInit() && IsListed(workspace->GetObject("Mails"), node->aid());
}

void HLRViewIndex::ReadNodes()
{
    // Each file read is closed after its rows, except one the page had open
    // before: the page may still hold records of it.
    HLRInner::KeepOpenScope keep;
    // Without a workspace or registered sources the rows stay unread and the optional passes are
    // skipped as well.
    HLRWorkSpace* workspace = GetWorkSpace();
    HLRViewSources* sources = GetViewSources();
    if (workspace == nullptr || sources == nullptr)
        return;
    HObject* mails = workspace->GetObject("Mails");
    HObject* forms = workspace->GetObject("Forms");
    const bool customersOpen = IsOpen(workspace->GetObject("Customer"), false);
    const bool postOpen = IsOpen(workspace->GetObject("Post"), true);
    int usersOpen = -1;  // asked on the first user row
    // Each row is looked up at most once per walk: a row whose record is
    // missing stays unread without opening its file again for a group of
    // its own.
    const std::vector<HLRViewNode*> nodes = m_nodes;
    // The walk uses a copy of the list so that tried[j] keeps matching nodes[j] even if m_nodes
    // changes while records are read.
    std::vector<char> tried(nodes.size(), 0);
    // Reads every row from first on that belongs to first's group.
    auto group = [&](size_t first, auto belongs, auto read) {
        // The first row is taken without asking belongs. A row is marked before its read, so a
        // failed read counts as tried too.
        for (size_t j = first; j < nodes.size(); ++j)
            if (j == first || belongs(nodes[j])) {
                tried[j] = 1;
                read(nodes[j]);
            }
    };
    // Take rows with AID and DBID (0,3), (0,4), (0,3), all unread. The first turn reads rows 0 and
    // 2 and closes file 3, the second reads row 1 and closes file 4, and the third finds row 2
    // already dealt with.
    for (size_t i = 0; i < nodes.size(); ++i) {
        HLRViewNode* first = nodes[i];
        if (first->IsInit() || tried[i] != 0)
            continue;
        const int32_t aid = first->aid();
        const uint32_t dbid = first->dbid();
        if (aid == 0) {
            if (!customersOpen)
                continue;
            group(i, [&](HLRViewNode* n) { return n->aid() == 0 && n->dbid() == dbid; },
                  [&](HLRViewNode* n) { n->ReadCustomer(m_wid, false); });
            sources->CloseCustomerData(m_wid, dbid);
        } else if (aid == -1) {
            if (!postOpen)
                continue;
            // The database number is left out of this test because bulk-mail cards do not use it:
            // all such rows form one group with one close.
            group(i, [&](HLRViewNode* n) { return n->aid() == -1; },
                  [&](HLRViewNode* n) { n->ReadPost(m_wid, m_cid, m_personIds); });
            sources->ClosePost(m_wid);
        } else if (aid == -2) {
            if (usersOpen < 0)
                usersOpen = MayReadUsers(m_system) ? 1 : 0;
            // User rows are read singly, since they come from a list already in the system object
            // and no file has to be closed. m_system cannot be null here, because GetWorkSpace
            // would have answered null and ended the walk.
            if (usersOpen != 0)
                first->ReadUser(m_system->GetObject("Users"));
        } else if (IsListed(mails, aid)) {
            // The two directions are separate groups. Any type other than "Received", a draft for
            // instance, falls on the "Sent" side, for grouping as well as for the close. The value
            // is taken before the rows are read.
            const bool received = IsReceived(first->type());
            group(i,
                  [&](HLRViewNode* n) {
                      return n->aid() == aid && n->dbid() == dbid && IsReceived(n->type()) == received;
                  },
                  [&](HLRViewNode* n) { n->ReadMail(m_initMailNoData != 0); });
            sources->CloseMailData(static_cast<uint32_t>(aid), received ? "Received" : "Sent", dbid);
        } else if (IsListed(forms, aid)) {
            // Mail applications are checked first, so this branch sees only numbers absent from
            // the mail list. A number in neither list leaves its row unread.
            group(i, [&](HLRViewNode* n) { return n->aid() == aid && n->dbid() == dbid; },
                  [&](HLRViewNode* n) { n->ReadForm(); });
            sources->CloseFormData(static_cast<uint32_t>(aid), dbid);
        }
    }
    // Replies do not depend on the address book, so this pass comes before the exits taken when
    // that is closed.
    if (m_initReply != 0)
        InitReplies();
    const bool companies = m_initCompany != 0 || m_initCompanyNoPersons != 0;
    // This flag switches the passes to mail rows: companies are then looked up through each mail's
    // person, and the person passes below are not run. InitMailPersons must come first, as
    // InitMailCompanies skips mails without a read person.
    if (m_initCustomer != 0) {
        if (!customersOpen)
            return;
        InitMailPersons();
        if (companies)
            InitMailCompanies();
        return;
    }
    if (!customersOpen)
        return;
    if (companies)
        InitCompanies();
    if (m_initPersons != 0)
        InitPersons();
    // Coming after InitPersons, this fills in names only for persons that are still unread.
    if (m_initPersonsName != 0)
        InitPersonNames();
}

// Works in two phases. The first lists the replies of each mail from the mail index as unread
// nodes, the second reads those nodes from the mail data files. Splitting them lets one data file
// serve replies that belong to different mails.
void HLRViewIndex::InitReplies()
{
    HLRWorkSpace* workspace = GetWorkSpace();
    HLRViewSources* sources = GetViewSources();
    if (workspace == nullptr || sources == nullptr)
        return;
    std::vector<uint32_t> applications;
    std::vector<HLRViewNode*> withReplies;
    for (HLRViewNode* mail : m_nodes) {
        if (!IsMailNode(workspace, mail))
            continue;
        const uint32_t aid = static_cast<uint32_t>(mail->aid());
        bool known = false;
        for (uint32_t one : applications)
            known = known || one == aid;
        // The application is noted before the lookup, so its index is closed later even if the
        // mail has no record there.
        if (!known)
            applications.push_back(aid);
        HObject* record = sources->FindMailIndexRecord(aid, mail->oid());
        HTarget* target = ToTarget(record);
        // A record that is a target answers through its relation, any other record through a plain
        // child. With no record, replies is null and the mail is skipped below.
        HObject* replies = target != nullptr ? target->GetRelatedObject("Reply")
                                             : record != nullptr ? record->GetObject("Reply") : nullptr;
        if (ToCollection(replies) == nullptr)
            continue;
        auto* list = new HTmpList();
        mail->SetObject("Reply", list);
        for (HObject* reply : GetCollectionMembers(replies)) {
            // A reply with a delete time is left out, so a mail whose replies are all deleted
            // still gets a list, but an empty one.
            if (!reply->GetProperty(AppProp::DeleteTime).IsEmpty())
                continue;
            // These nodes belong to the reply list hung on the mail, not to m_owned, and do not
            // appear as rows of the index. Each takes over the mail's application number.
            auto* node = new HLRViewNode();
            list->AddObject(node);
            node->SetReference(mail->aid(), reply->GetOID(), Unsigned(reply, "DBID"),
                               reply->GetProperty(AppProp::Type).GetText().GetText());
        }
        withReplies.push_back(mail);
    }
    // The indexes stay open until every reply has been copied into a node, because the loop above
    // works on records that come from them.
    for (uint32_t aid : applications)
        sources->CloseMailIndex(aid);
    for (size_t i = 0; i < withReplies.size(); ++i) {
        HLRViewNode* mail = withReplies[i];
        for (HLRViewNode* reply : ChildNodes(mail, "Reply")) {
            if (reply->IsInit())
                continue;
            // The group is that of the reply as listed, before reading.
            const HString type = reply->type();
            const uint32_t dbid = reply->dbid();
            reply->ReadReply();
            for (size_t j = i + 1; j < withReplies.size(); ++j) {
                // Database numbers are counted within an application, so equal numbers under
                // different applications do not mean the same file.
                if (withReplies[j]->aid() != mail->aid())
                    continue;
                for (HLRViewNode* other : ChildNodes(withReplies[j], "Reply"))
                    if (!other->IsInit() && other->dbid() == dbid && other->type().CompareNoCase(type.GetText()) == 0)
                        other->ReadReply();
            }
            sources->CloseMailData(static_cast<uint32_t>(mail->aid()), type.GetText(), dbid);
        }
    }
}

// Answers 1 when a read was attempted, not when it succeeded. The caller needs to know whether a
// file may have been opened. 0 means there was no customer to look up or the person was already
// read.
int HLRViewIndex::InitMailPerson(HLRViewNode* node)
{
    uint32_t cid = 0;
    uint32_t cdbid = 0;
    if (IsReceived(node->type())) {
        if (node->GetProperty(AppProp::CID).IsEmpty())
            return 0;
        cid = Unsigned(node, "CID");
        cdbid = Unsigned(node, "CDBID");
    } else if (node->type().CompareNoCase("Sent") == 0 || node->type().CompareNoCase("Draft") == 0) {
        // An outgoing mail can have several customers; only the first one becomes its person.
        std::vector<HObject*> customers = GetCollectionMembers(node->GetObject("Customers"));
        if (customers.empty())
            return 0;
        cid = Unsigned(customers.front(), "CID");
        cdbid = Unsigned(customers.front(), "CDBID");
    } else {
        return 0;
    }
    HLRViewNode* person = ChildNode(node, "Person");
    if (person != nullptr && person->IsInit())
        return 0;
    // A node left over from an earlier failed read is used again with a fresh reference instead of
    // being replaced.
    if (person == nullptr) {
        person = new HLRViewNode();
        node->SetObject("Person", person);
    }
    person->SetReference(0, cid, cdbid, nullptr);
    person->ReadCustomer(m_wid, false);
    return 1;
}

void HLRViewIndex::InitMailPersons()
{
    HLRViewSources* sources = GetViewSources();
    if (sources == nullptr)
        return;
    for (size_t i = 0; i < m_nodes.size(); ++i) {
        if (InitMailPerson(m_nodes[i]) == 0)
            continue;
        const uint32_t cdbid = Unsigned(m_nodes[i], "CDBID");
        for (size_t j = i + 1; j < m_nodes.size(); ++j)
            if (Unsigned(m_nodes[j], "CDBID") == cdbid)
                InitMailPerson(m_nodes[j]);
        sources->CloseCustomerData(m_wid, cdbid);
    }
}

void HLRViewIndex::InitMailCompanies()
{
    HLRWorkSpace* workspace = GetWorkSpace();
    HLRViewSources* sources = GetViewSources();
    if (workspace == nullptr || sources == nullptr)
        return;
    // If both company flags are set, the variant without persons wins.
    const bool noPersons = m_initCompanyNoPersons != 0;
    // Reads the company of a mail's person; true when it did.
    auto readCompany = [this, noPersons](HLRViewNode* mail) {
        HLRViewNode* person = ChildNode(mail, "Person");
        if (person == nullptr || !person->IsInit() || person->GetProperty(AppProp::CompanyID).IsEmpty())
            return false;
        HLRViewNode* company = ChildNode(person, "Company");
        if (company != nullptr && company->IsInit())
            return false;
        if (company == nullptr) {
            company = new HLRViewNode();
            // The company hangs below the person, not below the mail, so a page reaches it as
            // Person and then Company.
            person->SetObject("Company", company);
        }
        // For a person with CompanyID 12 and CompanyDB 2 the reference becomes AID 0, OID 12, DBID
        // 2, which is an ordinary customer row.
        company->SetReference(0, Unsigned(person, "CompanyID"), Unsigned(person, "CompanyDB"), nullptr);
        company->ReadCustomer(m_wid, noPersons);
        return true;
    };
    for (size_t i = 0; i < m_nodes.size(); ++i) {
        HLRViewNode* mail = m_nodes[i];
        if (!IsMailNode(workspace, mail))
            continue;
        const HString& type = mail->type();
        if (!IsReceived(type) && type.CompareNoCase("Sent") != 0 && type.CompareNoCase("Draft") != 0)
            continue;
        if (!readCompany(mail))
            continue;
        // The child is certain to exist here, since readCompany answers true only after finding
        // it.
        const uint32_t companyDb = Unsigned(ChildNode(mail, "Person"), "CompanyDB");
        for (size_t j = i + 1; j < m_nodes.size(); ++j) {
            HLRViewNode* later = m_nodes[j];
            // Only received mails are drawn into the group. Later "Sent" and "Draft" mails get
            // their company when the outer loop reaches them.
            if (!IsMailNode(workspace, later) || !IsReceived(later->type()) || later->GetProperty(AppProp::CID).IsEmpty())
                continue;
            HLRViewNode* person = ChildNode(later, "Person");
            if (person == nullptr || !person->IsInit() || person->GetProperty(AppProp::CompanyID).IsEmpty() ||
                Unsigned(person, "CompanyDB") != companyDb)
                continue;
            readCompany(later);
        }
        sources->CloseCustomerData(m_wid, companyDb);
    }
}

int HLRViewIndex::InitCompany(HLRViewNode* node)
{
    // Only a customer row that was read and names a positive company number qualifies. As in
    // InitMailPerson, the result 1 reports an attempt and not a found record.
    if (node->aid() != 0 || !node->IsInit() || node->GetProperty(AppProp::CompanyID).GetInt() <= 0)
        return 0;
    HLRViewNode* company = ChildNode(node, "Company");
    if (company != nullptr && company->IsInit())
        return 0;
    if (company == nullptr) {
        company = new HLRViewNode();
        node->SetObject("Company", company);
    }
    company->SetReference(0, Unsigned(node, "CompanyID"), Unsigned(node, "CompanyDB"), nullptr);
    company->ReadCustomer(m_wid, m_initCompanyNoPersons != 0);
    return 1;
}

void HLRViewIndex::InitCompanies()
{
    HLRViewSources* sources = GetViewSources();
    if (sources == nullptr)
        return;
    for (size_t i = 0; i < m_nodes.size(); ++i) {
        if (InitCompany(m_nodes[i]) == 0)
            continue;
        const uint32_t companyDb = Unsigned(m_nodes[i], "CompanyDB");
        // With CompanyDB values 2, 3, 2 the first turn reads rows 0 and 2 and closes file 2. Row 2
        // then answers 0 on its own turn if its company was found. InitCompany repeats its checks
        // for each candidate, so matching on the number alone is enough here.
        for (size_t j = i + 1; j < m_nodes.size(); ++j)
            if (Unsigned(m_nodes[j], "CompanyDB") == companyDb)
                InitCompany(m_nodes[j]);
        sources->CloseCustomerData(m_wid, companyDb);
    }
}

void HLRViewIndex::InitPersons()
{
    HLRViewSources* sources = GetViewSources();
    if (sources == nullptr)
        return;
    // The lists are collected up front so that persons of different companies can be read together
    // when they share a file.
    std::vector<std::vector<HLRViewNode*>> lists;
    for (HLRViewNode* node : m_nodes)
        if (node->aid() == 0 && node->IsInit() && node->GetObject("Persons") != nullptr)
            lists.push_back(ChildNodes(node, "Persons"));
    for (size_t l = 0; l < lists.size(); ++l) {
        for (size_t p = 0; p < lists[l].size(); ++p) {
            HLRViewNode* person = lists[l][p];
            if (person->IsInit())
                continue;
            person->ReadCustomer(m_wid, false);
            const uint32_t dbid = person->dbid();
            // Say the first list has persons in files 1, 2, 1 and the second has one in file 1.
            // The first turn reads three persons and closes file 1; only the person in file 2 is
            // left for a later turn.
            for (size_t q = p + 1; q < lists[l].size(); ++q)
                if (!lists[l][q]->IsInit() && lists[l][q]->dbid() == dbid)
                    lists[l][q]->ReadCustomer(m_wid, false);
            for (size_t k = l + 1; k < lists.size(); ++k)
                for (HLRViewNode* other : lists[k])
                    if (!other->IsInit() && other->dbid() == dbid)
                        other->ReadCustomer(m_wid, false);
            sources->CloseCustomerData(m_wid, dbid);
        }
    }
}

void HLRViewIndex::InitPersonNames()
{
    HLRViewSources* sources = GetViewSources();
    if (sources == nullptr)
        return;
    for (HLRViewNode* node : m_nodes) {
        if (node->aid() != 0 || !node->IsInit() || node->GetObject("Persons") == nullptr)
            continue;
        for (HLRViewNode* person : ChildNodes(node, "Persons"))
            if (!person->IsInit())
                person->ReadPersonName(m_wid);
    }
    // Names come from the workspace's single card index and not from the numbered customer files,
    // so no grouping is needed and one close at the end is enough.
    sources->CloseCustomerCards(m_wid);
}

// The first entry for a number creates its group. Adding ids 10, 7 and 4 under numbers 3, 1 and 3
// gives group 1 with 7, then group 3 with 10 and 4. Duplicates are kept, and the node pointers are
// borrowed, so the nodes must outlive the groups.
void AddSortDBEntry(HLRSortDBNodes& groups, uint32_t dbid, uint32_t id, HObject* node)
{
    groups[dbid].emplace_back(id, node);
}
