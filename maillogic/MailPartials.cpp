/*
 * Gathers the fragments of mails that were sent in parts and joins them into whole mails.
 * RegisterPartialFragment files each fragment under its set in "PartialMails",
 * CollectCompletePartialSets answers the ids of sets with every number present, and
 * FileCompletePartialSets passes these to RestorePartialMail, commits and removes the mails set
 * aside. Raw files are found by object id alone: a fragment's under its record id, a joined file
 * under the set's id until the stored mail has an id of its own. Sets travel between the steps as
 * ids and are looked up again before use.
 */
#include "maillogic/MailPartials.h"

#include <string.h>
#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>

#include "app/HLRSystem.h"
#include "app/HLRViewIndex.h"
#include "core/FileSystem.h"
#include "core/HException.h"
#include "core/HFile.h"
#include "maillogic/PropertyNames.h"
#include "mailnet/HFileMail.h"
#include "maillogic/MailTrash.h"
#include "mailstore/MailApplication.h"
#include "mailstore/MailDatabases.h"
#include "mailstore/MailDirectories.h"
#include "objdb/HCollection.h"
#include "objdb/HObject.h"
#include "system/SystemAccess.h"

namespace {

HCollection* Collection(HObject* object) { return ToCollection(object); }

HObject* PartsOf(HObject* set) { return GetChildObject(set, "Parts", kInterfaceCollection, "List"); }

// The first fragment record of every number, in list order (a set may
// hold many fragments: one walk instead of a search per number).
std::map<int32_t, HObject*> FragmentsByNumber(HObject* parts)
{
    std::map<int32_t, HObject*> out;
    // emplace leaves a number that is already there alone. For records numbered 1, 2, 2 the map
    // has two entries, and the second record of number 2 is not used for joining.
    for (HObject* part : GetCollectionMembers(parts))
        out.emplace(part->GetProperty(MailLogicProp::Number).GetInt(), part);
    return out;
}

HObject* FragmentOf(const std::map<int32_t, HObject*>& fragments, int32_t n)
{
    const auto found = fragments.find(n);
    return found != fragments.end() ? found->second : nullptr;
}

// The decimal number at the start of a parameter value; a quoted value
// reads as 0.
int32_t NumberOf(const std::string& value) { return static_cast<int32_t>(strtol(value.c_str(), nullptr, 10)); }

std::string Trimmed(const std::string& text)
{
    // For " number " the first kept position is 1 and the last is 6, which gives a length of 6;
    // text of blanks alone gives an empty string.
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return std::string();
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The raw file of a fragment record, or of a set (its joined file).
void SourcePath(HLRSystem& system, uint32_t aid, uint32_t id, HString& out)
{
    HMailApplication mailApp(aid, system);
    HString dir;
    mailApp.GetMailSourceDir(id, dir, true);
    out.Format("%s/%u", dir.GetText(), id);
}

void QueueRemoveSource(HLRSystem& system, uint32_t aid, uint32_t id)
{
    HMailApplication mailApp(aid, system);
    HString relative;
    // Asked with false, the directory comes back in the relative form that is queued together with
    // the id; SourcePath asks with true to get a path it can open.
    mailApp.GetMailSourceDir(id, relative, false);
    QueueRemoveMailFile(system.GetFileActions(), relative.GetText(), nullptr, id, 0);
}

bool ReadWhole(const HString& path, std::string& out)
{
    // Clearing first lets a caller reuse one string for many files. An empty file answers true
    // with empty text; false means that the file could not be opened.
    out.clear();
    HFile file;
    if (!file.Open(path.GetText(), kFileRead | kFileBinary | kFileShareDenyWrite))
        return false;
    char buffer[65536];
    int32_t n;
    while ((n = file.Read(buffer, sizeof buffer)) > 0)
        out.append(buffer, static_cast<size_t>(n));
    file.Close();
    return true;
}

// The fields that come from the enclosed header of the first fragment;
// every other field comes from the outer header (RFC 2046, 5.2.2.1).
bool IsEnclosedField(const std::string& line)
{
    // Names are compared as prefixes without regard to case. "Content-" has no colon, so it covers
    // Content-Type, Content-Transfer-Encoding and the rest of that family.
    for (const char* name : {"Subject:", "Message-ID:", "Encrypted:", "MIME-Version:", "Content-"})
        if (strncasecmp(line.c_str(), name, strlen(name)) == 0)
            return true;
    return false;
}

// Copies the header lines of text from start up to its first empty line,
// keeping the fields whose IsEnclosedField answer equals enclosed (with
// their continuation lines), each line ended by CR LF. Answers the offset
// after the empty line (the end of text when there is none).
size_t CopyHeader(const std::string& text, size_t start, bool enclosed, std::string& out)
{
    bool keep = false;
    size_t pos = start;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        const size_t next = end == std::string::npos ? text.size() : end + 1;
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(pos, end - pos);
        // Dropping the CR makes lines ending in CR LF and in a bare LF read alike, and lets a line
        // holding only a CR count as the empty one.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        pos = next;
        // In "Subject: a\r\n\r\nx" the empty line ends at offset 13, so the answer is 14, the
        // position of the x.
        if (line.empty())
            return pos;
        // A line starting with a blank or tab continues the field above it and so keeps that
        // field's decision.
        if (line[0] != ' ' && line[0] != '\t')
            keep = IsEnclosedField(line) == enclosed;
        if (keep) {
            out += line;
            out += "\r\n";
        }
    }
    return pos;
}

}  // namespace

HObject* GetPartialMailsList(HLRSystem& system, uint32_t aid, bool write)
{
    HMailApplication mailApp(aid, system);
    HObject* top = mailApp.GetMailIndexTop(write);
    // A change to a file opened for reading could never be committed.
    if (!write)
        return top->GetObject("PartialMails");
    return GetChildObject(top, "PartialMails", kInterfaceCollection, "List");
}

uint32_t RegisterPartialFragment(HLRSystem& system, uint32_t aid, HFileMail& mail, const HValue& timeStamp,
                                 const HString& from, uint32_t acid)
{
    // Folded header lines are joined by taking out the line ends; the blanks that began the
    // continuation lines stay and are trimmed off below.
    std::string type(mail.GetProperty(MailLogicProp::ContentType).GetText().GetText());
    for (size_t at; (at = type.find("\r\n")) != std::string::npos;)
        type.erase(at, 2);
    HString partialId;
    int32_t number = 0;
    int32_t total = 0;
    size_t start = 0;
    // From "message/partial; number=2; total=3" the first piece has no equals sign and is skipped,
    // and the others give 2 and 3. The last piece ends at the end of the text, which puts start
    // beyond it and stops the loop.
    while (start <= type.size()) {
        size_t semicolon = type.find(';', start);
        if (semicolon == std::string::npos)
            semicolon = type.size();
        const std::string piece = type.substr(start, semicolon - start);
        start = semicolon + 1;
        const size_t equals = piece.find('=');
        if (equals == std::string::npos)
            continue;
        const std::string key = Trimmed(piece.substr(0, equals));
        std::string value = Trimmed(piece.substr(equals + 1));
        if (strcasecmp(key.c_str(), "id") == 0) {
            // Quotes are removed so that id="ab" and id=ab lead to the same set.
            value.erase(std::remove(value.begin(), value.end(), '"'), value.end());
            partialId = value.c_str();
        } else if (strcasecmp(key.c_str(), "number") == 0) {
            number = NumberOf(value);
        } else if (strcasecmp(key.c_str(), "total") == 0) {
            total = NumberOf(value);
        }
    }

    HObject* list = GetPartialMailsList(system, aid, true);
    HObject* set = nullptr;
    // A set belongs to one partial id and one ACID together, so the same partial id under another
    // ACID gets a set of its own.
    for (HObject* candidate : GetCollectionMembers(list)) {
        if (candidate->GetProperty(MailLogicProp::PartialID).GetText().Compare(partialId.GetText()) == 0 &&
            candidate->GetProperty(MailLogicProp::ACID).GetDWord() == acid) {
            set = candidate;
            break;
        }
    }
    if (set == nullptr) {
        set = CreateStoredObject("Object", list);
        Collection(list)->Add(ToPersist(set));
        set->SetPropertyString(MailLogicProp::PartialID, partialId);
        set->SetPropertyInt(MailLogicProp::ACID, static_cast<int32_t>(acid));
    }
    // A fragment may come without a total. The set then keeps the total of an earlier fragment, or
    // stays without one and is not taken as complete.
    if (total != 0)
        set->SetPropertyInt(MailLogicProp::Total, total);
    HObject* parts = PartsOf(set);
    // Each call adds a new record, even for a number the set already holds. The id answered is the
    // one under which SourcePath later looks for this fragment's raw file.
    HObject* record = CreateStoredObject("Object", parts);
    Collection(parts)->Add(ToPersist(record));
    record->SetPropertyInt(MailLogicProp::Number, number);
    record->SetPropertyString(MailLogicProp::From, from);
    record->SetProperty(MailLogicProp::TimeStamp, timeStamp);
    record->SetProperty(MailLogicProp::Subject, mail.GetHeaderValue("Subject", 0));
    return record->GetOID();
}

uint32_t RegisterPartialFragmentOfMail(HLRSystem& system, uint32_t aid, HObject* node)
{
    HFileMail mail;
    // The partial id, number, total and subject are read from the mail file itself; the time
    // stamp, sender and ACID come from the node.
    mail.SetFile(node->GetProperty(MailLogicProp::File).GetText().GetText());
    return RegisterPartialFragment(system, aid, mail, node->GetProperty(MailLogicProp::TimeStamp),
                                   HString(node->GetProperty(MailLogicProp::From).GetText()),
                                   node->GetProperty(MailLogicProp::ACID).GetDWord());
}

bool CollectCompletePartialSets(HLRSystem& system, uint32_t aid, std::vector<uint32_t>& sets, bool write)
{
    sets.clear();
    for (HObject* set : GetCollectionMembers(GetPartialMailsList(system, aid, write))) {
        const int32_t total = set->GetProperty(MailLogicProp::Total).GetInt();
        if (total <= 0)
            continue;
        // Read with GetObject and not through PartsOf, as this also runs with write false, when
        // nothing may be created.
        HObject* parts = set->GetObject("Parts");
        // This cheap test spares building the map for sets that have too few records to be
        // complete.
        if (Collection(parts) == nullptr || Collection(parts)->GetCount() < total)
            continue;
        const std::map<int32_t, HObject*> fragments = FragmentsByNumber(parts);
        bool complete = true;
        // The record count alone is not enough: with a total of 3 and records 1, 2, 2 the test
        // above passes, but number 3 is missing here.
        for (int32_t n = 1; n <= total && complete; ++n)
            complete = fragments.count(n) != 0;
        if (complete)
            sets.push_back(set->GetOID());
    }
    return !sets.empty();
}

void DeletePartialSets(HLRSystem& system, uint32_t aid, const std::vector<uint32_t>& ids)
{
    HCollection* list = Collection(GetPartialMailsList(system, aid, true));
    for (uint32_t id : ids) {
        HObject* set = id != 0 ? list->GetObjectByOID(id) : nullptr;
        if (set == nullptr)
            continue;
        // The file removals must be queued before the set leaves the list, because the ids come
        // from its fragment records. Nothing is committed here; that is left to the caller.
        for (HObject* part : GetCollectionMembers(PartsOf(set)))
            QueueRemoveSource(system, aid, part->GetOID());
        list->RemoveOID(id);
    }
}

// Joins one set into a file named by the set's id and adds a node for it to index. Every false
// answer comes before the node is added and the set is taken off the list, so a set that failed
// stays listed with its fragments.
bool HMailPartialLogic::RestorePartialMail(HLRSystem& system, uint32_t aid, HObject* set, HLRViewIndex& index)
{
    const int32_t acid = set->GetProperty(MailLogicProp::ACID).GetInt();
    const int32_t total = set->GetProperty(MailLogicProp::Total).GetInt();
    HObject* parts = PartsOf(set);
    const std::map<int32_t, HObject*> fragments = FragmentsByNumber(parts);
    HObject* first = FragmentOf(fragments, 1);
    if (first == nullptr)
        return false;

    HString joinedPath;
    SourcePath(system, aid, set->GetOID(), joinedPath);
    HFile joined;
    if (!joined.Open(joinedPath.GetText(), kFileCreate | kFileWrite | kFileBinary | kFileShareDenyAll))
        return false;
    HString path;
    SourcePath(system, aid, first->GetOID(), path);
    std::string text;
    if (!ReadWhole(path, text)) {
        joined.Close();
        return false;
    }
    std::string out;
    // The first fragment holds two headers in a row. With "From: a" and "Content-Type:
    // message/partial" outside and "Subject: s" and "Content-Type: text/plain" enclosed, the
    // joined header is From, Subject and Content-Type: text/plain.
    const size_t body = CopyHeader(text, 0, false, out);
    const size_t rest = CopyHeader(text, body, true, out);
    // CopyHeader leaves out the empty line that ends a header, so it is added here before the
    // body.
    out += "\r\n";
    out.append(text, rest, std::string::npos);
    joined.Write(out.data(), static_cast<int32_t>(out.size()));
    for (int32_t n = 2; n <= total; ++n) {
        HObject* part = FragmentOf(fragments, n);
        if (part == nullptr) {
            joined.Close();
            return false;
        }
        SourcePath(system, aid, part->GetOID(), path);
        if (!ReadWhole(path, text)) {
            joined.Close();
            return false;
        }
        // Later fragments give only their body. In "A: b\r\n\r\nxy" the separator is at 4, so the
        // write starts at 8 and takes 10 - 4 - 4 = 2 bytes.
        const size_t separator = text.find("\r\n\r\n");
        if (separator != std::string::npos)
            joined.Write(text.data() + separator + 4, static_cast<int32_t>(text.size() - separator - 4));
    }
    // The file was opened with all sharing denied, so it has to be closed before SetReceivedMail
    // is given its path.
    joined.Flush();
    joined.Close();

    HLRViewNode* node = index.AddNode();
    if (node == nullptr)
        throw HToolsException(ToolsError::OutOfMemory, __FILE__, __LINE__);
    node->SetPropertyInt(MailLogicProp::AID, aid);
    HMailReceiveLogic::SetReceivedMail(system, aid, joinedPath.GetText(), acid, nullptr, node);

    // Queued only after every fragment has been read. The loop goes over the records and not the
    // map, so files of repeated numbers go too.
    for (HObject* part : GetCollectionMembers(parts))
        QueueRemoveSource(system, aid, part->GetOID());
    Collection(GetPartialMailsList(system, aid, true))->RemoveOID(set->GetOID());
    return true;
}

bool HMailPartialLogic::RestorePartialMail(HLRSystem& system, uint32_t aid, const std::vector<uint32_t>& ids,
                                           HLRNotifyItems& notifyItems, HLRSetAsideList& setAside, bool finished,
                                           int importFid)
{
    bool result = true;
    HLRViewIndex index;
    for (uint32_t id : ids) {
        // The list is fetched again for each id because a joined set has just been removed from
        // it. An id of 0 or one no longer listed is skipped without counting as a failure, and a
        // set that fails does not stop the others.
        HObject* set = id != 0 ? Collection(GetPartialMailsList(system, aid, true))->GetObjectByOID(id) : nullptr;
        if (set != nullptr && !RestorePartialMail(system, aid, set, index))
            result = false;
    }
    if (index.GetCount() == 0)
        return result;
    LinkReceivedMailCustomers(aid, index);
    // All joined mails are stored in one call; the loop below relies on the ids their nodes have
    // after it.
    HMailReceiveLogic::SetReceivedMailData(system, aid, index, notifyItems, setAside, finished, importFid);
    for (size_t i = 0; i < index.GetCount(); ++i) {
        HLRViewNode* node = index.GetAt(i);
        if (node->oid() == 0)
            continue;
        const HString source(node->GetProperty(MailLogicProp::File).GetText());
        HString target;
        // The joined file still bears the set's id. If set 40 was stored as mail 91, the file
        // named 40 is renamed to 91 in the directory for that id.
        SourcePath(system, aid, node->oid(), target);
        // Clears a file left under the target name so that it cannot stand in the way of the
        // rename.
        TryRemoveFile(target.GetText());
        // A failed rename leaves the stored mail as it is, reports the joined file's path as the
        // error detail and goes on with the next mail.
        if (RenameFile(source.GetText(), target.GetText()) != 0) {
            result = false;
            system.SetProperty(MailLogicProp::ErrorDetail, HValue(source.GetText()));
        }
    }
    return result;
}

void FileCompletePartialSets(HLRSystem& system, uint32_t aid, const std::vector<uint32_t>& sets,
                             HLRNotifyItems& notifyItems, HLRSetAsideList& setAside)
{
    if (sets.empty())
        return;
    HMailPartialLogic::RestorePartialMail(system, aid, sets, notifyItems, setAside, false, -1);
    // The joined mails and the removal of their sets are committed before the mails set aside are
    // removed.
    CommitAndCloseDatabases(system);
    if (!setAside.empty())
        RemoveSelectedMail(system, aid, setAside, true, true, nullptr);
    // The list belongs to the caller, so it is emptied here to keep a later call from removing the
    // same mails again.
    setAside.clear();
}
