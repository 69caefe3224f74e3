/*
 * Carries the mail applications of a workspace over to the 3.0 layout, files first and databases
 * second. ConvertMailData2x sets the old staging directory aside, moves the source files of each
 * application, then runs ConvertMailApplication2x for each. That one converts templates and
 * settings, makes work records from the index maps, files them under users, clears the old index
 * top and last converts the numbered data files. Later steps lean on earlier ones, so the order
 * must stay. Progress lines go to the report, and long steps commit in pages.
 */
#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "addressbook/CustomerDatabase.h"
#include "addressbook/CustomerHistory.h"
#include "app/HLRInner.h"
#include "app/LRDataAccess.h"
#include "app/TemplateDatabase.h"
#include "batch/Convert2x.h"
#include "batch/PropertyNames.h"
#include "core/FileSystem.h"
#include "core/HException.h"
#include "core/HItems.h"
#include "core/HValue.h"
#include "mailnet/MailAddress.h"
#include "maillogic/HMailReceive.h"
#include "maillogic/MailKeys.h"
#include "maillogic/MailRules.h"
#include "mailstore/MailApplication.h"
#include "mailstore/MailDatabases.h"
#include "mailstore/MailDirectories.h"
#include "objdb/HCollection.h"
#include "objdb/HIterator.h"
#include "objdb/HMap.h"
#include "objdb/HObject.h"
#include "objdb/HPersist.h"
#include "objdb/HTarget.h"
#include "objdb/HVector.h"
#include "search/MailSearchLists.h"
#include "system/SystemAccess.h"
#include "system/SystemDirectories.h"

namespace {

// Number of index records handled between two commits. With 2300 mails the databases are committed
// and closed after 1000, 2000 and 2300.
constexpr size_t kPage = 1000;

HString StagingRoot()
{
    // No separator is added here or in MailFileDir, so both rely on the user data directory ending
    // with one.
    HString path(GetUserDataDirectory());
    path += "lr/dlsrc";
    return path;
}

HString MailFileDir(uint32_t aid)
{
    HString path;
    path.Format("%slr/file/mail%d", GetUserDataDirectory().GetText(), static_cast<int32_t>(aid));
    return path;
}

// Picks out the files named by a MID. An empty name is refused, so the number conversion in
// MoveSourceFolder never sees one.
bool IsAllDigits(const HString& name)
{
    if (name.IsEmpty())
        return false;
    // The cast matters because isdigit is undefined for negative values, which a plain char can
    // hold for bytes above 127.
    for (const char* c = name.GetText(); *c != '\0'; ++c)
        if (!std::isdigit(static_cast<unsigned char>(*c)))
            return false;
    return true;
}

HString Join(const HString& folder, const HString& name)
{
    HString path(folder);
    path += "/";
    path += name;
    return path;
}

// The entries of a folder by name; HLRException 22026 when it cannot be
// read.
void ListEntries(const HString& folder, int kinds, std::vector<HString>& out)
{
    StringList paths;
    if (!ListDirectory(folder.GetText(), paths, kinds))
        throw HLRException(LrError::DirectoryChangeFailed, __FILE__, __LINE__);
    // The listing yields paths, of which only the last part is kept. Names are appended to the
    // output without clearing it, so callers pass an empty vector.
    HPosition position = paths.GetHeadPosition();
    while (position != nullptr) {
        const HString* path = paths.GetNext(position);
        HString name;
        if (path != nullptr && ExtractFileName(path->GetText(), name) && name.Compare(".") != 0 &&
            name.Compare("..") != 0)
            out.push_back(name);
    }
}

// Every source file of one 2.x received folder goes to its MID's bucket;
// the files of its "work" subfolder move up into the folder.
void MoveSourceFolder(uint32_t aid, const HString& folder)
{
    HMailApplication mailApp(aid);
    const HString files = MailFileDir(aid);
    std::vector<HString> names;
    // All names are read before the first move, so the renames below do not change a folder that
    // is still being listed.
    ListEntries(folder, kWalkFile, names);
    for (const HString& name : names) {
        if (!IsAllDigits(name))
            continue;
        HString bucket;
        // The bucket follows from the MID: in application 5, mail 23456 gives 23456/10000+1 = 3
        // and goes to m5-3, while mail 9999 goes to m5-1.
        mailApp.MakeMailSourceDirName(static_cast<uint32_t>(std::strtoul(name.GetText(), nullptr, 10)), bucket);
        const HString target = Join(files, bucket);
        if (!IsDirectory(target.GetText()) && !CreateDirectories(target.GetText(), true))
            throw HLRException(LrError::FolderNotCreated, __FILE__, __LINE__);
        const HString destination = Join(target, name);
        // A file already at the destination is never replaced; the source then stays in its old
        // folder.
        if (!IsFile(destination.GetText()))
            RenameFile(Join(folder, name).GetText(), destination.GetText());
    }

    const HString work = Join(folder, HString("work"));
    if (!IsDirectory(work.GetText()))
        return;
    // Set as soon as something has to stay in "work": a file whose name is taken above, a failed
    // rename or a subfolder. The directory is then kept, so nothing left in it is deleted along
    // with it.
    bool keep = false;
    std::vector<HString> workFiles;
    ListEntries(work, kWalkFile, workFiles);
    for (const HString& name : workFiles) {
        const HString destination = Join(folder, name);
        // The rename is tried only when the name is free above, and any result other than 0 counts
        // as a failure.
        if (IsFile(destination.GetText()) || RenameFile(Join(work, name).GetText(), destination.GetText()) != 0)
            keep = true;
    }
    std::vector<HString> subfolders;
    ListEntries(work, kWalkDirectory, subfolders);
    if (!subfolders.empty())
        keep = true;
    if (!keep)
        DeleteDirectory(work.GetText(), true);
}

// The owner holds the relation under the first name; the reverse name is the one by which the work
// record refers back to its owner. A wrong pair would file the mail where other code does not look
// for it.
HObject* RelationMap(HObject* owner, const char* name, const char* reverse)
{
    return GetRelationObject(owner, name, 4, reverse, "LRTimeStampRelation");
}

void Enter(HObject* relation, HObject* work)
{
    // The key comes from the work record's own time stamp, so one mail has the same key in each
    // relation it is entered in.
    ToMap(relation)->Insert(TimeKey(work->GetProperty(BatchProp::TimeStamp).GetTimeStampRef()), work);
}

bool HasRelation(HObject* record, const char* name)
{
    HTarget* target = ToTarget(record);
    return target != nullptr && target->GetRelatedObject(name) != nullptr;
}

void Unlink(HObject* record, const char* name)
{
    if (HTarget* target = ToTarget(record))
        target->UnlinkRelation(name);
}

// The ids of the members of a map, in its order.
std::vector<uint32_t> MapIds(HObject* map)
{
    // Ids are returned rather than objects because both callers commit and close the databases
    // before they go through the list.
    std::vector<uint32_t> ids;
    HMap* entries = ToMap(map);
    if (map != nullptr)
        map->SetProperty(BatchProp::CanIterate, HValue().SetInt(1));
    HIterator* it = entries != nullptr ? entries->GetIterator() : nullptr;
    while (it != nullptr && it->HasNext())
        if (HObject* entry = it->GetNext())
            ids.push_back(entry->GetOID());
    return ids;
}

// Selects the type given to the work record and the relations it is entered in.
enum class IndexKind { Received, Sent, Draft };

// One index record: its work record filed where the 2.x relations put it.
void ConvertIndexRecord(uint32_t aid, HObject* record, IndexKind kind)
{
    HMailApplication mailApp(aid);
    const char* type = kind == IndexKind::Received ? "Received" : kind == IndexKind::Sent ? "Sent" : "Draft";
    // The work record takes over the id, data file number and time stamp of the index record, so
    // both can be found by the same MID.
    HObject* work = GetOrCreateWorkMail(aid, record->GetOID(), record->GetProperty(BatchProp::DBID).GetDWord(), type,
                                        record->GetProperty(BatchProp::TimeStamp).GetTimeStampRef());
    HObject* root = mailApp.GetWorkFolderRoot(true);
    if (kind == IndexKind::Received) {
        // The folder id is read before the relation is cut, as it can no longer be reached from
        // the record afterwards.
        uint32_t fid = 0;
        if (HTarget* target = ToTarget(record); target != nullptr)
            if (HObject* folder = target->GetRelatedObject("FolderReceived")) {
                fid = folder->GetProperty(BatchProp::FID).GetDWord();
                target->UnlinkRelation("FolderReceived");
            }
        // The work folder with the same FID is used: FID 4 leads to work folder 4, and a mail
        // without a folder goes to the root.
        HObject* folder = fid != 0 ? mailApp.GetWorkFolder(fid, true) : root;
        Enter(RelationMap(folder, "Mails", "Folder"), work);
        Enter(RelationMap(folder, "Received", "FolderReceived"), work);
        // An inbox mail is entered twice, once in the inbox of the whole application and once in
        // that of its folder. Only then are the old links cut.
        if (HasRelation(record, "Inbox")) {
            Enter(mailApp.GetInboxRelation(true), work);
            Enter(RelationMap(folder, "Inbox", "FolderInbox"), work);
            Unlink(record, "Inbox");
            Unlink(record, "Folder");
        }
    } else if (kind == IndexKind::Sent) {
        Enter(RelationMap(root, "Mails", "Folder"), work);
        Enter(RelationMap(root, "Sent", "FolderSent"), work);
    } else {
        // Drafts are filed in the root folder's inbox whether or not they had an "Inbox" relation;
        // that relation only decides about the application's inbox.
        Enter(RelationMap(root, "Mails", "Folder"), work);
        Enter(RelationMap(root, "Inbox", "FolderInbox"), work);
        if (HasRelation(record, "Inbox")) {
            Enter(mailApp.GetInboxRelation(true), work);
            Unlink(record, "Inbox");
        }
    }
    // Received mails and drafts can be waiting; sent mails are left out of this list.
    if (kind != IndexKind::Sent && HasRelation(record, "Waiting")) {
        Enter(mailApp.GetWaitingRelation(true), work);
        Unlink(record, "Waiting");
    }
}

// The member pointer chooses which index map to read. The map is opened for reading just to list
// the ids; each record is then fetched again for writing, page by page, and ids without a record
// are skipped.
void ConvertIndexMap(HSystem& system, uint32_t aid, HObject* (HMailApplication::*map)(bool), IndexKind kind)
{
    HMailApplication mailApp(aid);
    const std::vector<uint32_t> mids = MapIds((mailApp.*map)(false));
    CommitAndClose2x(system);
    for (size_t start = 0; start < mids.size(); start += kPage) {
        for (size_t i = start; i < mids.size() && i < start + kPage; ++i)
            if (HObject* record = mailApp.GetMail(mids[i], true))
                ConvertIndexRecord(aid, record, kind);
        CommitAndClose2x(system);
    }
}

// The mails of a 2.x user relation of the index that have a work record.
void ConvertUserList(HSystem& system, uint32_t aid, uint32_t uid, const char* name)
{
    HMailApplication mailApp(aid);
    std::vector<uint32_t> mids;
    {
        // A user without an entry in the old index has no lists there, so the function returns
        // without creating anything for that user.
        HMap* users = ToMap(mailApp.GetMailIndexTop(false)->GetObject("Users"));
        HObject* user = users != nullptr ? users->Find(IntKey(uid)) : nullptr;
        HTarget* target = ToTarget(user);
        if (target == nullptr)
            return;
        mids = MapIds(target->GetRelation(name, 4));
    }
    CommitAndClose2x(system);
    // The user's relation is fetched anew for each page, because the commit at the end of the
    // previous page closed the databases it came from.
    for (size_t start = 0; start < mids.size(); start += kPage) {
        HObject* relation =
            RelationMap(mailApp.GetWorkUser(uid, true), name, strcmp(name, "Inbox") == 0 ? "User" : name);
        // A mail is looked up but not created here, so the index maps must have been converted
        // before; an id without a work record drops out of the list.
        for (size_t i = start; i < mids.size() && i < start + kPage; ++i)
            if (HObject* work = mailApp.FindWorkMail(mids[i], true))
                Enter(relation, work);
        CommitAndClose2x(system);
    }
}

void RulesOf(HObject* owner, std::vector<HObject*>& lists)
{
    if (owner != nullptr)
        lists.push_back(owner);
}

void ConvertSettings(HSystem& system, uint32_t aid)
{
    HMailApplication mailApp(aid);
    // Gathers the rule lists of the mail items, the assignment and filter rules and the report
    // queries, leaving out those that are absent, so one loop can convert them all.
    std::vector<HObject*> lists;
    for (HObject* item : GetCollectionMembers(mailApp.GetMailItemList(true)))
        RulesOf(item->GetObject("Rules"), lists);
    RulesOf(mailApp.GetMailAutoAssignRules(true), lists);
    RulesOf(mailApp.GetMailFilterRules(true), lists);
    RulesOf(GetReportQueryList(aid, true), lists);
    for (HObject* list : lists)
        ConvertRuleConditions(list);

    HObject* top = mailApp.GetMailTop(true);
    // These options are switched on for each converted application, whatever value they had
    // before.
    for (const char* flag : {"StatusWarning", "DeleteWarning", "ViewHistory"})
        top->SetPropertyInt(flag, 1);
    for (HObject* account : GetCollectionMembers(top->GetObject("Accounts"))) {
        // An account with no Status needs no rule. For the others a status rule is added that is
        // bound to the account by its id: account 12 yields an ACID condition with the value "12".
        if (account->GetProperty(BatchProp::Status).IsEmpty())
            continue;
        HLRConditionItems conditions;
        HLRConditionItem& condition = *conditions.AddNew();
        condition.iid = "ACID";
        HString acid;
        acid.Format("%d", static_cast<int32_t>(account->GetOID()));
        condition.value.SetText(acid.GetText());
        condition.op = 3;
        HLRRuleInput input;
        input.name = account->GetProperty(BatchProp::Name).GetText();
        // The input refers to the local condition list by address, so that list must stay alive
        // until AddMailRule has returned.
        input.conditions = &conditions;
        AddMailRule(aid, HLRRuleKind::Status, 0, input);
        account->RemoveProperty(BatchProp::Status);
    }
    CommitAndClose2x(system);
}

// May run only after the user lists are converted, because ConvertUserList reads the "Users"
// object that is removed here.
void CleanIndexTop(HSystem& system, uint32_t aid)
{
    HMailApplication mailApp(aid);
    HObject* top = mailApp.GetMailIndexTop(true);
    Unlink(top, "Inbox");
    Unlink(top, "Waiting");
    top->RemoveObject("Folder");
    top->RemoveObject("Users");
    HObject* work = mailApp.GetWorkIndexTop(true);
    // These values now belong to the work index; each is copied there before it is removed from
    // the old top.
    for (const char* name : {"Information", "MTime", "MID", "Modifier"}) {
        work->SetProperty(name, top->GetProperty(name));
        top->RemoveProperty(name);
    }
    // The old list is shared by the whole application and is not split by account, so each account
    // receives a full copy: 500 entries and three accounts make 1500. The shared list goes only
    // after the copying.
    if (HVector* uids = ToVector(top->GetObject("ReceivedUIDs"))) {
        for (HObject* account : GetCollectionMembers(mailApp.GetMailAccounts(false))) {
            HVector* to = ToVector(mailApp.GetAccountReceivedUIDs(account->GetOID(), true));
            for (int i = 0; i < uids->GetCount(); ++i)
                to->Add(uids->GetAt(i));
        }
        top->RemoveObject("ReceivedUIDs");
    }
    CommitAndClose2x(system);
}

// The customer of one address of a mail: its card's history (and its
// company's), or the temporary customer's, whose ids the link keeps.
void LinkCustomer(uint32_t wid, uint32_t aid, uint32_t dbid, HObject* mail, HObject* link, const char* type,
                  const HString& address, uint32_t lastUid)
{
    // For a received mail the link is the mail itself, for a sent one it is the recipient entry.
    // The ids of the customer found are stored on the link.
    const int32_t ts = mail->GetProperty(BatchProp::TimeStamp).GetTimeStampRef();
    const uint32_t cid = link->GetProperty(BatchProp::CID).GetDWord();
    const uint32_t mid = mail->GetProperty(BatchProp::MID).GetDWord();
    HObject* card = cid != 0 ? FindCustomerCard(wid, false, cid) : nullptr;
    if (card != nullptr) {
        const uint32_t cdbid = card->GetProperty(BatchProp::DBID).GetDWord();
        const int32_t companyId = card->GetProperty(BatchProp::CompanyID).GetInt();
        const uint32_t companyDb = card->GetProperty(BatchProp::CompanyDB).GetDWord();
        link->SetPropertyInt(BatchProp::CDBID, static_cast<int32_t>(cdbid));
        AddCustomerMailHistory(aid, mid, dbid, type, ts, address.GetText(), cid, cdbid, lastUid);
        // The company gets its own history entry with the same mail and address. A CompanyID of 0
        // or -1 means there is none.
        if (companyId > 0)
            AddCustomerMailHistory(aid, mid, dbid, type, ts, address.GetText(), static_cast<uint32_t>(companyId),
                                   companyDb, lastUid);
        return;
    }
    // A CID whose card is gone must not stay beside the temporary customer's ids, so the old pair
    // is removed before the new one is known.
    link->RemoveProperty(BatchProp::CID);
    link->RemoveProperty(BatchProp::CDBID);
    HLRMailCustomerItem item;
    item.mail = address;
    AddTempCustomerMailHistory(aid, mid, dbid, type, ts, item, lastUid);
    // The call above reports the temporary customer through the item. If ctid is still 0 there is
    // none, and the link is left without customer ids.
    if (item.ctid != 0) {
        link->SetPropertyInt(BatchProp::CTID, static_cast<int32_t>(item.ctid));
        link->SetPropertyInt(BatchProp::TDBID, static_cast<int32_t>(item.tdbid));
    }
}

// Subject, files and replies move to the index record.
void ConvertMailFields(uint32_t aid, HObject* mail, HObject* index)
{
    HMailApplication mailApp(aid);
    index->SetProperty(BatchProp::Subject, mail->GetProperty(BatchProp::Subject));
    // "Files" is examined both as a collection and as a vector, and a non-empty one of either kind
    // marks the mail as having files.
    HCollection* files = ToCollection(mail->GetObject("Files"));
    HVector* fileValues = ToVector(mail->GetObject("Files"));
    if ((files != nullptr && files->GetCount() > 0) || (fileValues != nullptr && fileValues->GetCount() > 0))
        index->SetPropertyInt(BatchProp::IsFile, 1);
    // The old entries name the other mails by MID. They become links between index records, and a
    // reply whose index record no longer exists is dropped.
    if (HObject* replies = mail->GetObject("Reply")) {
        HCollection* related = ToCollection(GetRelationObject(index, "Reply", 3, "Ref", "Relation"));
        for (HObject* entry : GetCollectionMembers(replies))
            if (HObject* other = mailApp.GetMail(entry->GetProperty(BatchProp::MID).GetDWord(), true)) {
                // Both sides of a many-to-many relation hold a container.
                GetRelationObject(other, "Ref", 3, "Reply", "Relation");
                related->Add(ToPersist(other));
            }
        mail->RemoveObject("Reply");
    }
    for (const char* name : {"RefMID", "RefDBID", "RefType"})
        mail->RemoveProperty(name);
}

void ConvertDataFile(HSystem& system, uint32_t wid, uint32_t aid, uint32_t dbid, bool received, bool last)
{
    HMailApplication mailApp(aid);
    HObject* map = received ? mailApp.GetReceivedDBMails(dbid, true) : mailApp.GetSentDBMails(dbid, true);
    map->SetProperty(BatchProp::CanIterate, HValue().SetInt(1));
    // Mails without an index record are only noted here with their key and id; they are removed
    // from the map after the main loop.
    std::vector<std::pair<HValue, uint32_t>> orphans;
    std::vector<HObject*> mails;
    HIterator* it = ToMap(map)->GetIterator();
    // The mails are collected before any is changed. The pointers stay usable because nothing is
    // closed until the end of this function.
    while (it != nullptr && it->HasNext())
        if (HObject* mail = it->GetNext())
            mails.push_back(mail);
    for (HObject* mail : mails) {
        HObject* index = mailApp.GetMail(mail->GetProperty(BatchProp::MID).GetDWord(), true);
        if (index == nullptr) {
            orphans.emplace_back(mail->GetProperty(BatchProp::TimeStamp), mail->GetOID());
            continue;
        }
        // Done before the checks for drafts and deleted mails, so those get the renamed property
        // as well.
        mail->SetProperty(BatchProp::ACID, mail->GetProperty(BatchProp::AID));
        mail->RemoveProperty(BatchProp::AID);
        const HString type = index->GetProperty(BatchProp::Type).GetText();
        // Drafts are stored in the sent data files and are told apart only by the type in the
        // index. Their subject, files and replies are not passed to the index record.
        const bool draft = !received && type.CompareNoCase("Draft") == 0;
        if (!draft)
            ConvertMailFields(aid, mail, index);
        // A mail with a DeleteTime stops here: it gets no split address, no customer history and
        // no entry in the index by received time.
        if (!mail->GetProperty(BatchProp::DeleteTime).IsEmpty())
            continue;
        if (received) {
            // A mail without a received time takes its time stamp instead, so the index record and
            // the key used below always have a value from the same source.
            if (mail->GetProperty(BatchProp::ReceivedTime).IsEmpty())
                mail->SetProperty(BatchProp::ReceivedTime, mail->GetProperty(BatchProp::TimeStamp));
            index->SetProperty(BatchProp::ReceivedTime, mail->GetProperty(BatchProp::ReceivedTime));
            ToMap(mailApp.GetRTIndex(true))->Insert(mail->GetProperty(BatchProp::ReceivedTime), index);
        }
        HString name;
        HString address;
        SplitMailAddress(mail->GetProperty(BatchProp::From).GetText().GetText(), name, address, 1);
        mail->SetPropertyString(BatchProp::FromName, name);
        mail->SetPropertyString(BatchProp::FromMail, address);
        if (received) {
            // The mail carries its single sender's customer ids itself, and 0 is passed as the
            // last user. A sent mail has one link per recipient and passes its own UID.
            LinkCustomer(wid, aid, dbid, mail, mail, "Received", address, 0);
        } else if (HObject* recipients = mail->GetObject("Customers")) {
            for (HObject* recipient : GetCollectionMembers(recipients)) {
                HString to;
                SplitMailAddress(recipient->GetProperty(BatchProp::Mail).GetText().GetText(), name, to, 1);
                LinkCustomer(wid, aid, dbid, mail, recipient, type.GetText(), to,
                             mail->GetProperty(BatchProp::UID).GetDWord());
            }
        }
    }
    for (const auto& [timeStamp, oid] : orphans)
        ToMap(map)->Remove(timeStamp, oid);
    // Read after the orphans have been removed, and only for the last file; the index then holds
    // that file's count for received or sent mail.
    if (last)
        mailApp.GetMailIndexTop(true)->SetProperty(received ? "ReceivedCount" : "SentCount",
                                                   map->GetProperty(BatchProp::Count));
    CommitAndClose2x(system);
}

}  // namespace

void ConvertRuleConditions(HObject* rules)
{
    for (HObject* rule : GetCollectionMembers(rules))
        for (HObject* condition : GetCollectionMembers(rule->GetObject("Conditions")))
            if (condition->GetProperty(BatchProp::IID).GetText().CompareNoCase("AID") == 0)
                condition->SetPropertyCString(BatchProp::IID, "ACID");
}

void ConvertMailTemplates2x(HSystem& system, uint32_t wid, uint32_t aid)
{
    HMailApplication mailApp(aid);
    HObject* top = mailApp.GetMailTop(true);
    // Pairs of old and new category ids. The categories are created first so that each template
    // below can be given its new one.
    std::vector<std::pair<uint32_t, uint32_t>> categories;
    for (HObject* category : GetCollectionMembers(top->GetObject("Categories")))
        categories.emplace_back(category->GetOID(),
                                AddTemplateCategory(wid, 0, category->GetProperty(BatchProp::Name).GetText().GetText()));
    const uint32_t send = top->GetProperty(BatchProp::SendTemplate).GetDWord();
    const uint32_t reply = top->GetProperty(BatchProp::ReplyTemplate).GetDWord();
    uint32_t newSend = 0;
    uint32_t newReply = 0;
    for (HObject* old : GetCollectionMembers(top->GetObject("Templates"))) {
        // Stays 0 for a template without a category or with one that is not among the pairs.
        uint32_t ctid = 0;
        HTarget* target = ToTarget(old);
        if (HObject* category = target != nullptr ? target->GetRelatedObject("Category") : nullptr)
            for (const auto& [from, to] : categories)
                if (from == category->GetOID())
                    ctid = to;
        const HString name = old->GetProperty(BatchProp::Name).GetText();
        const HString subject = old->GetProperty(BatchProp::Subject).GetText();
        const HString data = old->GetProperty(BatchProp::Data).GetText();
        HTemplateFields fields;
        fields.name = name.GetText();
        fields.setSubject = old->GetProperty(BatchProp::SetSubject).GetInt() != 0;
        fields.subject = subject.GetText();
        fields.ctid = ctid;
        fields.data = data.GetText();
        const uint32_t tid = CreateTemplate(wid, fields)->GetOID();
        // The default templates are stored by id, and the ids change. If SendTemplate is 5 and
        // template 5 is created again as 12, 12 is stored below.
        if (old->GetOID() == send)
            newSend = tid;
        if (old->GetOID() == reply)
            newReply = tid;
    }
    top = mailApp.GetMailTop(true);
    for (const auto& [name, tid] : {std::pair{"SendTemplate", newSend}, std::pair{"ReplyTemplate", newReply}}) {
        // A default that matched none of the templates is removed, since its old id would mean
        // nothing among the new ones.
        if (tid != 0)
            top->SetPropertyInt(name, static_cast<int32_t>(tid));
        else
            top->RemoveProperty(name);
    }
    top->RemoveObject("Categories");
    top->RemoveObject("Templates");
    CommitAndClose2x(system);
}

void MoveMailSourceFiles2x(uint32_t, uint32_t aid, HStdioFile* report)
{
    HMailApplication mailApp(aid);
    const HString staging = StagingRoot();
    // The staging root has to exist first, because the application's "Temp" folder becomes a
    // subfolder of it.
    if (!IsDirectory(staging.GetText()) && !CreateDirectories(staging.GetText(), true))
        throw HLRException(LrError::FolderNotCreated, __FILE__, __LINE__);
    HString staged;
    staged.Format("%s/mail%d", staging.GetText(), static_cast<int32_t>(aid));
    MoveFolder2x(Join(MailFileDir(aid), HString("Temp")), staged);

    // The number is read before the index is closed. This function receives no system object, so
    // it closes the one database it opened by folder and name.
    const int32_t last = mailApp.GetMailIndexTop(false)->GetProperty(BatchProp::ReceivedDBID).GetInt();
    HString folderName;
    mailApp.MakeMailDirName(folderName);
    GetMailDBGroup().Close(folderName.GetText(), "mindex");
    // Source folders count from 0, unlike the data files, which count from 1. For application 5
    // and a last number of 2 the folders are m5r0, m5r1 and m5r2; missing ones are skipped.
    for (int32_t i = 0; i <= last; ++i) {
        HString folder;
        folder.Format("%s/m%dr%d", MailFileDir(aid).GetText(), static_cast<int32_t>(aid), i);
        if (!IsDirectory(folder.GetText()))
            continue;
        HString line;
        line.Format("%s(%s)", "Moving e-mail source files...", folder.GetText());
        PrintProgress(report, line.GetText());
        MoveSourceFolder(aid, folder);
    }
}

void ConvertMailApplication2x(HSystem& system, uint32_t wid, uint32_t aid, HStdioFile* report)
{
    HMailApplication mailApp(aid);
    PrintProgress(report, "Converting template data...");
    ConvertMailTemplates2x(system, wid, aid);
    PrintProgress(report, "Converting e-mail setting data...");
    ConvertSettings(system, aid);

    PrintProgress(report, "Converting received e-mail data index...");
    ConvertIndexMap(system, aid, &HMailApplication::GetReceivedMap, IndexKind::Received);
    PrintProgress(report, "Converting sent e-mail data index...");
    ConvertIndexMap(system, aid, &HMailApplication::GetSentMap, IndexKind::Sent);
    PrintProgress(report, "Converting draft e-mail data index...");
    ConvertIndexMap(system, aid, &HMailApplication::GetDraftsMap, IndexKind::Draft);

    PrintProgress(report, "Converting user's e-mail data index...");
    // User ids are listed up front, as ConvertUserList commits and closes the databases on each
    // call.
    std::vector<uint32_t> uids;
    for (HObject* user : GetCollectionMembers(GetUsersRoot()))
        uids.push_back(user->GetOID());
    for (uint32_t uid : uids) {
        ConvertUserList(system, aid, uid, "Inbox");
        ConvertUserList(system, aid, uid, "ToDo");
    }
    CleanIndexTop(system, aid);

    // Both values are the number of the last data file of their kind. If one is 0 its loop does
    // not run, and the matching count in the index is not written.
    const int32_t received = mailApp.GetMailIndexTop(false)->GetProperty(BatchProp::ReceivedDBID).GetInt();
    const int32_t sent = mailApp.GetMailIndexTop(false)->GetProperty(BatchProp::SentDBID).GetInt();
    for (int32_t i = 1; i <= received; ++i) {
        HString line;
        line.Format("%s(%d)", "Converting received e-mail data...", i);
        PrintProgress(report, line.GetText());
        ConvertDataFile(system, wid, aid, static_cast<uint32_t>(i), true, i == received);
    }
    for (int32_t i = 1; i <= sent; ++i) {
        HString line;
        line.Format("%s(%d)", "Converting sent e-mail data...", i);
        PrintProgress(report, line.GetText());
        ConvertDataFile(system, wid, aid, static_cast<uint32_t>(i), false, i == sent);
    }
}

void ConvertMailData2x(HSystem& system, uint32_t wid, HStdioFile* report)
{
    std::vector<uint32_t> aids;
    if (HObject* workspace = GetWorkSpace(wid))
        for (HObject* application : GetCollectionMembers(workspace->GetObject("Mails")))
            aids.push_back(application->GetOID());
    // The one 2.x staging directory is kept aside once, before any
    // application's staged mail moves into the new one.
    const HString staging = StagingRoot();
    if (IsDirectory(staging.GetText())) {
        HString aside;
        // Looks for the first free name from 2 upwards: if dlsrc2 and dlsrc3 exist, the directory
        // becomes dlsrc4, so an earlier copy is never overwritten.
        for (int n = 2;; ++n) {
            aside.Format("%s%d", staging.GetText(), n);
            if (!IsDirectory(aside.GetText()))
                break;
        }
        // Going on after a failed rename would mix the old staged files with the new
        // per-application folders, so the step stops here.
        if (RenameFile(staging.GetText(), aside.GetText()) != 0)
            throw HServerException(ServerError::CommitFailed, __FILE__, __LINE__);
    }
    // The files of all applications are in place before the first database is converted, which is
    // why these are two loops and not one.
    for (uint32_t aid : aids)
        MoveMailSourceFiles2x(wid, aid, report);
    for (uint32_t aid : aids)
        ConvertMailApplication2x(system, wid, aid, report);
}
