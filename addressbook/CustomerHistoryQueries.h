#pragma once
// Questions about a customer's histories over a workspace: how many records
// concern a customer or a temporary customer, when the latest was, the
// address of a temporary customer, and the change of the customer of one
// mail.
//
// Mail histories live in the files of each mail application (see
// CustomerHistory.h); the form and post histories belong to the forms and
// the bulk mail, which answer through HCustomerHistorySources.
//
// Failures: HLRException 22235 the workspace is not in the installation's
// "WorkSpaces"; ChangeMailCustomer: 22219 received mail missing or in the
// trash, 22220 sent mail missing or in the trash, 22205 the mail has no
// such customer link, 22021 the mail changed between reading and writing.

#include <cstdint>

#include "core/HString.h"
#include "core/HValue.h"

class HObject;
class HLRHistoryList;

// The form and post histories of a customer, answered by the forms and the
// bulk mail. Without a registered source they hold nothing.
class HCustomerHistorySources {
public:
    virtual ~HCustomerHistorySources() = default;
    // Records of form application fid linked to customer cid (data file
    // cdbid).
    virtual int32_t FormHistoryCount(uint32_t fid, uint32_t cid, uint32_t cdbid) = 0;
    // Bulk mails of the workspace sent to the customer.
    virtual int32_t PostHistoryCount(uint32_t wid, uint32_t cid, uint32_t cdbid) = 0;
    // The temporary post customer (ctid, tdbid): its count and address; false
    // when there is none.
    virtual bool PostTempHistoryCount(uint32_t wid, uint32_t ctid, uint32_t tdbid, int32_t& count,
                                      HString& address) = 0;
    // Bulk mails of the workspace sent to the temporary post customer of an
    // address.
    virtual int32_t TempCustomerPostHistoryCount(uint32_t wid, const char* address) = 0;
    // The newest history time stamp of the customer in form application
    // fid, or in the workspace's post; empty when none.
    virtual void FormLastHistoryTime(uint32_t fid, uint32_t cid, uint32_t cdbid, HValue& out) = 0;
    virtual void PostLastHistoryTime(uint32_t wid, uint32_t cid, uint32_t cdbid, HValue& out) = 0;
};
void SetCustomerHistorySources(HCustomerHistorySources* sources);


// "Mail" of the temporary customer's entry; out untouched without entry.
void GetTempCustomerMail(uint32_t aid, uint32_t ctid, uint32_t tdbid, HString& out);

// "Count" of the history of the entry (0 without); the file is closed.
int32_t GetCustomerMailHistoryCount(uint32_t aid, uint32_t cid, uint32_t cdbid);
int32_t GetTempCustomerMailHistoryCount(uint32_t aid, uint32_t ctid, uint32_t tdbid);
int32_t GetTempCustomerMailHistoryCountByMail(uint32_t aid, const char* address);

// Offers the history of a customer (temporary customer, or the temporary
// customer of an address) in mail application aid to the page list, newest
// first, from where the page list needs it (GetWalkStart); each kept entry
// gets the referenced record's "OID", "DBID" and "Type". The
// number of history entries (0 without entry). The file is closed.
int32_t ListCustomerMailHistory(uint32_t aid, uint32_t cid, uint32_t cdbid, HLRHistoryList& page);
int32_t ListTempCustomerMailHistory(uint32_t aid, uint32_t ctid, uint32_t tdbid, HLRHistoryList& page);
int32_t ListTempCustomerMailHistoryByMail(uint32_t aid, const char* address, HLRHistoryList& page);
// The same for any history owner (a form holder, a post customer), without
// the mail type; aid is the application each entry is offered under. The owner's file stays open.
int32_t ListOwnerHistory(uint32_t aid, HObject* owner, HLRHistoryList& page);

// Keeps the later of out and the time stamp of the owner's newest history
// entry (out untouched without entries).
void TakeNewestHistoryTime(HObject* owner, HValue& out);

// Workspace-wide counts: aid above 0 one mail or form application, 0 every
// application and the post, -1 the post alone.
int32_t GetCustomerHistoryCount(uint32_t wid, int32_t aid, uint32_t cid, uint32_t cdbid);
int32_t GetTempCustomerHistoryCount(uint32_t wid, int32_t aid, uint32_t ctid, uint32_t tdbid);
// The newest history time stamp of the customer over the workspace's mail
// and form applications and its post; out is empty when there is none.
void GetCustomerLastHistoryTime(uint32_t wid, uint32_t cid, uint32_t cdbid, HValue& out);

// Makes newCid the customer of one mail ("Received", else a sent mail whose
// link linkOid changes). A new CID without a card, or the CID the mail has,
// changes nothing.
void ChangeMailCustomer(uint32_t aid, uint32_t mailOid, uint32_t mailDbid, const char* type, uint32_t newCid,
                        uint32_t linkOid);
