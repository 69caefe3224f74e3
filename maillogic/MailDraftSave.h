#pragma once
// Editing and saving personal drafts (see MailCompose.h for the draft).
//
// Saving puts a draft back into the mail databases: a reply becomes the
// "Draft" sub-object of its received mail (files in the received-file
// folder of the mail's data file), an edited stored draft overwrites its
// "LRSentMail" record ("Update" raised by one), and any other draft becomes
// a new stored draft (index record in "Drafts", "Status" -20 when made).
// The draft's management values go to the mail through SetMailState or
// SetMailProperties, and the assignment and to-do notices are sent.
// Editing a stored draft or a reply needs the source mail's edit handle;
// saving releases it.
//
// Failures: HLRException 22218 (draft missing), 22234 (sender entry
// missing), 22217 (chosen signature missing), 22219 (reply: index, work or
// received record missing, or the mail in the trash), 22220 (stored record
// missing), 22221 (stored draft in the trash, index or work record
// missing), 22021 (stored draft changed since the save began), 22520/22521
// (handle); HServerException 501 (sender entry without account, received
// mail without "Draft").

#include <cstdint>
#include <vector>

class HLRSystem;

#include "core/HDateTime.h"
#include "core/HString.h"
#include "objdb/HCollection.h"
#include "objdb/HObject.h"

class HObject;
class HUploadedFile;

// f for each member of a collection (none for null), the members taken
// first so that f may change the collection.
template <class F>
void ForEachMember(HObject* list, F&& f)
{
    HCollection* members = ToCollection(list);
    HIterator* it = members != nullptr ? members->GetIterator() : nullptr;
    std::vector<HObject*> items;
    while (it != nullptr && it->HasNext())
        if (HObject* item = it->GetNext(); item != nullptr)
            items.push_back(item);
    for (HObject* item : items)
        f(item);
}

struct HLRDraftEdit {
    HString type;
    uint32_t mid = 0;
    uint32_t dbid = 0;
    uint32_t did = 0;
    uint32_t frid = 0;
    HString to, cc, bcc, subject, data, signature;
    bool richText = false;
    int32_t sgid = 0;
    // The page changed the sender selection.
    bool selectMode = false;
    int32_t status = 0;
    uint32_t nextUid = 0;
    uint32_t sfid = 0;
    HDate warningDate;
    HTime warningTime;
};

// The request's "UID", "Quick", "Comment", "QuotedHtmlMessage" and item
// values are read from the request arguments.
void SetDraft(HLRSystem& system, uint32_t aid, const HLRDraftEdit& edit);
bool SetDraftTo(HLRSystem& system, uint32_t aid, uint32_t did, const char* text);
// The new file id.
uint32_t AddDraftFileEntry(HLRSystem& system, uint32_t aid, uint32_t did, HUploadedFile* upload, const char* fileName);
bool RemoveDraftFileEntry(HLRSystem& system, uint32_t aid, uint32_t did, uint32_t fileId);
void CancelDraft(HLRSystem& system, uint32_t aid, uint32_t did, uint32_t mid, uint32_t dbid, const char* type);
// The index record of the saved mail.
HObject* SaveDraftMail(HLRSystem& system, uint32_t aid, uint32_t did, uint32_t mid, uint32_t dbid, const char* type);

void ApplyDraftManagement(HLRSystem& system, uint32_t aid, uint32_t did, HObject* work, HObject* record);
// directory: the target's folder below the file root (m<N>s<DBID> ...).
void StoreDraftInto(HLRSystem& system, uint32_t aid, uint32_t did, HObject* target, const HString& directory,
                    bool keepMessageId, bool dropFiles);
void StoreDraftAsSentRecord(HLRSystem& system, uint32_t aid, uint32_t did, uint32_t dbid, HObject* record,
                            bool dropFiles);
void StoreDraftAsSent(HLRSystem& system, uint32_t aid, uint32_t did, HObject* work, HObject* record, bool dropFiles);
void StoreReplyDraft(HLRSystem& system, uint32_t aid, uint32_t did, uint32_t dbid, HObject* work, HObject* received);
void AppendNumberText(std::vector<HString>& texts, int32_t number);
