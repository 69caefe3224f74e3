#pragma once
// Mail histories follow the address book: a card that gains addresses takes
// over the temporary customers of those addresses, a person moving to
// another company takes its entries from the old company's history to the
// new one's, and a deleted card hands its mails to another card with the
// same address or to temporary customers. Deletion of one card, of a list
// of cards and of all cards (in slices), and the repair of stale index
// entries, live here too.
//
// Each workspace-wide step walks the workspace's mail applications (the
// "Mails" list of its record) and then asks the bulk-mail side
// (HLRPostCustomerLinks) to do the same for its posts.
//
// The opened-for-writing flag of the deletion steps says that the files
// are open for writing already (bulk deletion, repair); without it a step
// reads first, closes the file, reopens it for writing and compares the
// owner's "Update" counter (HLRException 22021 when another process
// changed it meanwhile).
//
// Failures (HLRException): 22235 no such workspace, 22021 a changed owner,
// 22205 the company record vanished, 22307 a data file without its data
// set. Missing cards, records, entries and mails are passed over.

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include "addressbook/CustomerHistory.h"
#include "core/HString.h"

class HObject;
class HSystem;

// The object that keeps a target's relinking marks, looked up anew at each
// use (open for writing).
using HRelinkMarks = std::function<HObject*()>;

// ---- the bulk-mail side ------------------------------------------------------------------
// What relinking asks of the posts of a workspace; the bulk-mail subsystem
// registers its implementation.
class HLRPostCustomerLinks {
public:
    virtual ~HLRPostCustomerLinks() = default;
    virtual void AdoptTempPostCustomers(uint32_t wid, uint32_t cid, uint32_t cdbid, uint32_t companyId,
                                        uint32_t companyDb, HLRMailCustomerItems& items) = 0;
    virtual void MergePostCustomerHistories(uint32_t wid, uint32_t cid, uint32_t cdbid, uint32_t oldCompanyId,
                                            uint32_t oldCompanyDb, uint32_t newCompanyId, uint32_t newCompanyDb,
                                            const std::set<uint32_t>& groups) = 0;
    virtual void RemovePostCustomer(uint32_t wid, uint32_t cid, uint32_t cdbid) = 0;
    virtual void RelinkDeletedCustomerPosts(uint32_t wid, uint32_t cid, uint32_t cdbid, uint32_t companyId,
                                            uint32_t companyDb, bool opened) = 0;
    // Runs relink with the object that keeps the posts' relinking marks
    // (the root of "post"); every post file it writes joins one commit,
    // made when it returns.
    virtual void RelinkTogether(uint32_t wid, const std::function<void(const HRelinkMarks& marks)>& relink) = 0;
};
// Null: the workspace has no posts to relink.
void SetPostCustomerLinks(HLRPostCustomerLinks* links);
HLRPostCustomerLinks* GetPostCustomerLinks();

// ---- relinking in mail application N --------------------------------------------------------
// Per data file number, (mail OID, CTID) of the history entries moved.
using HLRMailGroups = std::map<uint32_t, std::vector<std::pair<uint32_t, uint32_t>>>;

// With received and sent, the mails whose links go to the card are handed
// to the caller in them (RelinkGroupedMails with "CTID") instead of being
// rewritten here.
void PromoteTempCustomers(uint32_t aid, uint32_t cid, uint32_t cdbid, uint32_t companyId, uint32_t companyDb,
                          HLRMailCustomerItems& items, uint32_t wid, HLRMailGroups* received = nullptr,
                          HLRMailGroups* sent = nullptr);
void MoveTempCustomerHistories(HObject* destination, HObject* source, uint32_t ctid, HLRMailGroups* received,
                               HLRMailGroups* sent, const char* address);
// The received mails of the groups now belong to the card; in the sent
// mails, each customer link whose linkKey ("CTID", or "CID" for a card of
// another workspace) is the id the group names for the mail is pointed at
// the card. With wid, links already of that workspace stay and the others
// take it; without, the links lose their workspace.
void RelinkGroupedMails(uint32_t aid, uint32_t cid, uint32_t cdbid, const HLRMailGroups& received,
                        const HLRMailGroups& sent, const char* linkKey, uint32_t wid);
// groups: the customer data file numbers whose mail files to open first.
void MoveCompanyHistories(uint32_t aid, uint32_t cid, uint32_t cdbid, uint32_t oldCompanyId, uint32_t oldCompanyDb,
                          uint32_t newCompanyId, uint32_t newCompanyDb, const std::set<uint32_t>& groups);
void UnlinkCustomerMails(uint32_t wid, uint32_t aid, uint32_t cid, uint32_t cdbid, uint32_t companyId,
                         uint32_t companyDb, bool opened);

// ---- relinking after a step that commits as one -----------------------------------------------
// While one lives (a step of an import whose address book files commit as
// one, HCustomerFilesCommitTogether), the relinking of mails and posts that
// storing a customer of workspace W asks for (PromoteTempCustomersInWorkSpace,
// MoveCompanyHistoriesInWorkSpace) is not done in their files, which could
// not join that commit, but listed on the root of "customer" ("Relinks",
// each entry numbered by "RelinkSeq"), so that it is stored with the rows.
// CompleteMailRelinking does it after that commit, in order: each mail
// application's share and the posts' share in one commit of their own,
// together with the number of the last entry they took ("Relinked<W>" on
// the root of "mctindex" / "post"), so that a share is never done twice;
// then the entries go from the list (written for the caller's commit). An
// import completes what an earlier one left before its own step.
class HDeferredMailRelinking {
public:
    explicit HDeferredMailRelinking(uint32_t wid);
    ~HDeferredMailRelinking();
    HDeferredMailRelinking(const HDeferredMailRelinking&) = delete;
    HDeferredMailRelinking& operator=(const HDeferredMailRelinking&) = delete;

private:
    uint32_t m_previous;
};
// Whether the list holds entries; CompleteMailRelinking does them.
bool HasMailRelinkingToComplete(uint32_t wid);
void CompleteMailRelinking(uint32_t wid);

// ---- relinking in every mail application of workspace W ---------------------------------------
void PromoteTempCustomersInWorkSpace(uint32_t wid, uint32_t cid, uint32_t cdbid, uint32_t companyId,
                                     uint32_t companyDb, HLRMailCustomerItems& items);
// The record's addresses take over the mails of their temporary customers.
void LinkCustomerMails(uint32_t wid, HObject* record, uint32_t cdbid);
void MoveCompanyHistoriesInWorkSpace(uint32_t wid, uint32_t cid, uint32_t cdbid, uint32_t oldCompanyId,
                                     uint32_t oldCompanyDb, uint32_t newCompanyId, uint32_t newCompanyDb,
                                     const std::set<uint32_t>& groups);
void UnlinkCustomerInWorkSpace(uint32_t wid, uint32_t cid, uint32_t cdbid, uint32_t companyId, uint32_t companyDb,
                               bool opened);
void RemoveCompanyMailEntries(uint32_t wid, uint32_t cid, uint32_t cdbid);

// ---- deletion (1 when something was deleted) ------------------------------------------------------
int DeleteCustomerByID(uint32_t wid, uint32_t cid);
// Commits (and closes) system after every card.
int DeleteCheckedCustomers(HSystem& system, uint32_t wid, const std::vector<uint32_t>& cids);
// One slice of about ten seconds: 1 while cards remain, 0 when done.
int DeleteAllCustomers(uint32_t wid);
int DeleteCustomerCard(uint32_t wid, HObject* card, bool opened);
int DeleteCompany(uint32_t wid, uint32_t cid, uint32_t m, bool opened);
int DeleteCustomer(uint32_t wid, uint32_t cid, uint32_t m, uint32_t companyId, uint32_t companyDb, bool opened);

// ---- repair -----------------------------------------------------------------------------------------
// 1 when a stale entry (object id entryId, "CID" cid) was removed.
int RepairIndexEntry(HObject* index, uint32_t entryId, uint32_t cid);
// "FixCustomer": the index named by searchItem ("yomi", "company-yomi",
// "name", "company", "code", "mail", "tel"; any other names none and counts
// as repaired); when repaired, the card goes and what is left of the
// customer's record is deleted. 1 when repaired.
int FixCustomer(uint32_t wid, uint32_t cid, uint32_t dbid, uint32_t entryId, const char* searchItem);
void DeleteAllCustomerFiles(uint32_t wid, HObject* record, uint32_t m);
void DetachPersonFromCompany(uint32_t wid, HObject* person);
// Puts every person of the company back into its company and section.
void RelinkCompanyPersons(uint32_t wid, HObject* company);
