/*
 * Runs one of three operations on SQLite object databases: printing objects as an indented tree,
 * deleting objects by id, or test-loading whole files. ParseArgs turns the command line into
 * fields that Execute then reads, so it has to run first. Printing is recursive: ViewObject hands
 * the root to DumpObject, which picks a printer by type, and printers that have children pass them
 * to Descend, which may call DumpObject again. That recursion shares one indent string, whose
 * length doubles as the depth, and the set m_printing, which stops cycles. Checking works through
 * callbacks: the loader reports to OnEvent, which collects damaged files in m_invalid for
 * CheckDatabaseFiles to sum up.
 */
#include "batch/HDatabaseBatchCommand.h"

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "app/ArchiveStorages.h"
#include "batch/PropertyNames.h"
#include "core/FileSystem.h"
#include "core/HDatabaseBuffer.h"
#include "core/HException.h"
#include "core/HValue.h"
#include "core/TextUtils.h"
#include "objdb/HBTreeMap.h"
#include "objdb/HCollection.h"
#include "objdb/HDWordMap.h"
#include "objdb/HDateMap.h"
#include "objdb/HIterator.h"
#include "objdb/HRecord.h"
#include "objdb/HSQLiteDatabase.h"
#include "objdb/HStringMap.h"
#include "objdb/HTarget.h"
#include "objdb/HTimeStampMap.h"
#include "objdb/HVector.h"
#include "platform/PlatformCtime.h"
#include "server/HCGIArgs.h"
#include "server/HGeneralServer.h"
#include "system/HSystem.h"
#include "system/SystemDirectories.h"

namespace {

// The loader's text for a file another process holds locked.
const char kLockedMessage[] = "Database is locked";

// Indexed by the kind number of a relation item, so the order counts: kind 0 prints "1to1" and
// kind 5 "1toMap". The bound 6 in RelationKindText has to follow the number of entries.
const char* kRelationKinds[] = {"1to1", "1toN", "Nto1", "NtoN", "Mapto1", "1toMap"};

// The kind comes from stored data and may lie outside the table; such a value prints as "-"
// instead of reading past the array.
const char* RelationKindText(int32_t kind)
{
    return kind >= 0 && kind < 6 ? kRelationKinds[kind] : "-";
}

// Gives "-" for an object that is no HPersist. The callers in this file test for null themselves
// before they ask for the class.
const char* ClassOf(HObject* object)
{
    HPersist* persist = ToPersist(object);
    return persist != nullptr ? persist->GetClassName() : "-";
}

// The length test has to come first: it keeps the start of the comparison inside the text. For
// "a.odbx" and ".odbx" the comparison starts at 6 - 5 = 1. Case counts, so "A.ODBX" does not
// match.
bool EndsWith(const char* text, const char* tail)
{
    const size_t length = std::strlen(text);
    const size_t tailLength = std::strlen(tail);
    return length >= tailLength && std::strcmp(text + length - tailLength, tail) == 0;
}

// Walks every entry of a B-tree map in ascending key order and hands the
// entry with its loaded object (or null) to visit. The map's direction and
// empty-key setting are put back afterwards, also when visit throws.
template <class T, class Visit>
void WalkMapItems(HBTreeMap<T>* map, Visit visit)
{
    const int32_t reverse = map->GetReverse();
    const int32_t emptyKey = map->GetEmptyKeyFlag();
    map->SetReverse(0);
    map->SetEmptyKeyFlag(1);
    try {
        // The walk starts from an empty value, which is why the direction and the empty-key
        // setting are fixed before this seek and not after it.
        if (map->Seek(HValue(), 0) != 0) {
            typename HBTreeMap<T>::Node* node = nullptr;
            while (map->HasNext()) {
                T* item = map->NextItem(node);
                if (item == nullptr)
                    break;
                HObject* object = nullptr;
                try {
                    object = item->GetObject(map->GetDatabase());
                } catch (const HException&) {
                    // An entry whose object cannot be loaded is still visited, with null, so one
                    // damaged object does not end the listing of the map.
                    object = nullptr;
                }
                // The walk's own reference: GetObject took one for a freshly
                // read object, none for one already in the cache.
                const bool fresh = object != nullptr && object->GetRefCount() <= 1;
                visit(*item, object, fresh);
            }
        }
    } catch (...) {
        map->SetReverse(reverse);
        map->SetEmptyKeyFlag(emptyKey);
        throw;
    }
    map->SetReverse(reverse);
    map->SetEmptyKeyFlag(emptyKey);
}

}  // namespace

HDatabaseBatchCommand::HDatabaseBatchCommand(HLRSystem& system, const char* name) : HBatchCommandBase(system, name, 10)
{
    m_maintenance = 0;
    m_noResultFile = 1;
}

void HDatabaseBatchCommand::GetLogDirectory(HString& out)
{
    // When the current directory cannot be read, the result is an empty string. The loop below
    // cuts trailing separators but leaves at least one character: "/tmp//" becomes "/tmp", while
    // "/" stays "/".
    char buffer[4096];
    out = GetCurrentDirUTF8(buffer, sizeof buffer) != nullptr ? buffer : "";
    while (out.GetLength() > 1 && IsPathSeparator(out.GetAt(out.GetLength() - 1)))
        out.Truncate(out.GetLength() - 1);
}

// Returns 1 when the arguments are usable and -1 after logging a bad one; a base result other than
// 1 is passed on before anything here is read. GetNext moves pos on, so a null pos right after an
// option means that no value follows it. Arguments that match none of the names are ignored here.
int32_t HDatabaseBatchCommand::ParseArgs(HCGIArgs& args)
{
    const int32_t base = HBatchCommandBase::ParseArgs(args);
    if (base != 1)
        return base;
    m_oids.clear();
    for (HPosition pos = args.GetHeadPosition(); pos != nullptr;) {
        const HString& name = args.GetNext(pos)->GetName();
        if (name.Compare("-odb") == 0) {
            if (pos == nullptr) {
                LogError(false, "Invalid parameter: -odb ()");
                return -1;
            }
            m_database = args.GetNext(pos)->GetName();
        } else if (name.Compare("-d") == 0) {
            m_dump = 1;
        } else if (name.Compare("-f") == 0) {
            m_force = 1;
        } else if (name.Compare("-b") == 0) {
            m_b = 1;
        } else if (name.Compare("-r") == 0) {
            // Without a number "-r" means unlimited depth, which Descend recognises by -1.
            m_depth = -1;
            if (pos == nullptr)
                return 1;
            // Looks ahead with a copy of the position. "-r 3" takes the 3 and moves pos past it;
            // in "-r -d" the position stays, so the outer loop still sees "-d" as an option.
            HPosition next = pos;
            const HString& value = args.GetNext(next)->GetName();
            if (IsIntegerText(value.GetText(), value.GetLength())) {
                m_depth = std::atoi(value.GetText());
                pos = next;
            }
        } else if (name.Compare("-oid") == 0) {
            bool any = false;
            // Takes ids until the end or the next argument that starts with a dash: "-oid 12 15
            // -f" stores 12 and 15 and leaves "-f" to the outer loop. For that, pos moves only
            // once a value is accepted. An id given twice is stored twice.
            while (pos != nullptr) {
                HPosition next = pos;
                const HString& value = args.GetNext(next)->GetName();
                if (value.GetLength() > 0 && value.GetAt(0) == '-')
                    break;
                pos = next;
                any = true;
                // atol of the Windows run time: 32 bits, saturating.
                const long long parsed = std::atoll(value.GetText());
                // Clamps instead of wrapping, so 3000000000 becomes 2147483647 and not some other,
                // possibly existing id.
                const int32_t oid = parsed > INT32_MAX ? INT32_MAX : (parsed < INT32_MIN ? INT32_MIN
                                                                                          : static_cast<int32_t>(parsed));
                // Zero also covers text without leading digits, since atoll returns 0 for it:
                // "-oid abc" ends here with an error.
                if (oid == 0 || oid == -1) {
                    LogError(false, "Invalid parameter: -oid (%s)", value.GetText());
                    return -1;
                }
                m_oids.push_back(static_cast<uint32_t>(oid));
            }
            // Catches "-oid" at the end of the line or directly before another option, as in "-oid
            // -f".
            if (!any) {
                LogError(false, "Invalid parameter: -oid, object id not found");
                return -1;
            }
        } else if (name.Compare("-exec") == 0) {
            if (pos == nullptr) {
                LogError(false, "Invalid parameter: -exec, command not found");
                return -1;
            }
            m_operation = args.GetNext(pos)->GetName();
        }
    }
    return 1;
}

// The result says whether the operation could be carried out, not what it found: "view" returns
// true even if an id could not be loaded, and "check" returns true with invalid files, since the
// verdicts go to the log. An unknown or absent operation returns false without a message.
bool HDatabaseBatchCommand::Execute(HGeneralServer& server, HCGIArgs&)
{
    // Both archive settings are made before any database is opened, so all three operations read
    // records under the same limits.
    SetArchiveMaxStringLength(kArchiveCheckMaxStringLength);
    SetArchiveStrictMode(1);
    // The files are opened directly: the system must not hold them.
    if (HSystem* system = server.GetSystemObject())
        system->Close();

    if (m_operation.Compare("view") == 0) {
        if (m_oids.empty()) {
            LogError(false, "Cannot view, id not found");
            return false;
        }
        if (m_database.IsEmpty()) {
            LogError(false, "Cannot view, database not found");
            return false;
        }
        // Viewing opens the file read-only; only "delete" asks for write access.
        HSQLiteDatabase database;
        if (!OpenDatabaseLogged(m_database.GetText(), HDatabase::kModeReadOnly, database))
            return false;
        for (uint32_t oid : m_oids)
            ViewObject(database, oid, m_depth);
        database.Close();
        return true;
    }
    if (m_operation.Compare("delete") == 0) {
        if (m_oids.empty()) {
            LogError(false, "Cannot delete, id not found");
            return false;
        }
        if (m_database.IsEmpty()) {
            LogError(false, "Cannot delete, database not found");
            return false;
        }
        HSQLiteDatabase database;
        if (!OpenDatabaseLogged(m_database.GetText(), HDatabase::kModeReadWrite, database))
            return false;
        // DeleteObjects closes the database on each of its ways out, so there is no Close here.
        return DeleteObjects(database, m_oids, m_force != 0);
    }
    if (m_operation.Compare("check") == 0) {
        CheckDatabaseFiles();
        return true;
    }
    return false;
}

// Opening can fail in three ways: a false result with the reason in cause, an HException, or
// another exception. Each is logged here and turned into false, so callers just return without a
// message of their own.
bool HDatabaseBatchCommand::OpenDatabaseLogged(const char* path, int32_t mode, HDatabase& database)
{
    HFileException cause(kFileErrorNone);
    try {
        if (database.Open(path, mode, &cause))
            return true;
        LogException(&cause, "Failed to open database %s", path);
    } catch (const HException& e) {
        LogException(&e, "Failed to open database %s", path);
    } catch (...) {
        LogError(true, "Failed to open database %s", path);
    }
    return false;
}

// Prints one object as "id(class)" and, unless depth is 0, its content below. Errors are logged
// and end only this object; Execute goes on with the next id.
void HDatabaseBatchCommand::ViewObject(HDatabase& database, uint32_t oid, int32_t depth)
{
    const int32_t id = static_cast<int32_t>(oid);
    HPersist* object = nullptr;
    try {
        object = database.LoadObject(oid);
    } catch (const HException& e) {
        LogException(&e, "Failed to load %d", id);
        return;
    } catch (...) {
        LogError(true, "Failed to load %d", id);
        return;
    }
    if (object == nullptr) {
        LogError(false, "Object not found %d", id);
        return;
    }
    LogInfo("%d(%s)", id, object->GetClassName());
    try {
        if (depth != 0) {
            // The indent starts at one space, and Descend compares its length with the depth. With
            // depth 1 the root's own content is printed and its children are only listed; with
            // depth 2 the children are opened too.
            HString indent(" ");
            m_printing.clear();
            // The root counts as being printed, so a child that leads back to it is listed but not
            // opened again.
            m_printing.insert(oid);
            DumpObject(object, indent, depth);
        }
    } catch (const HException& e) {
        LogException(&e, "Failed to load %d", id);
    } catch (...) {
        LogError(true, "Failed to load %d", id);
    }
    // An exception skips the erase calls in Descend and leaves ids in the set. Without this clear
    // they would remain there after this view has ended.
    m_printing.clear();
    // Printing the children may already have unloaded the root, so the database is asked before
    // Unload is called.
    if (database.IsLiveObject(object))
        object->Unload();
}

// Prints the content of child one level deeper, if depth and the cycle check allow it, and then
// gives up the walk's reference when release is set. The caller has already logged the child's own
// line, so a child that is not opened still appears in the output.
void HDatabaseBatchCommand::Descend(HObject* child, HString& indent, int32_t depth, bool release)
{
    if (child == nullptr)
        return;
    const uint32_t oid = child->GetOID();
    // The set holds only the ids on the path from the root to here, not all ids printed so far. An
    // object reached by two separate branches is therefore printed in both; only a loop back into
    // its own path is cut. For depth 2, an indent of 1 passes and an indent of 2 does not.
    if ((depth == -1 || indent.GetLength() < depth) && m_printing.count(oid) == 0) {
        m_printing.insert(oid);
        indent += " ";
        DumpObject(child, indent, depth);
        // The string is shared by all levels, so the added space has to go before the caller
        // prints its next line.
        indent.Truncate(indent.GetLength() - 1);
        m_printing.erase(oid);
    }
    if (!release)
        return;
    HPersist* persist = ToPersist(child);
    // The dump above may have unloaded this object along with others, so it is released only while
    // the database still knows it as live.
    if (persist == nullptr || persist->GetDatabase() == nullptr || !persist->GetDatabase()->IsLiveObject(persist))
        return;
    // Unloads only when no reference is left; an object that something else still holds stays in
    // memory.
    if (child->Release() <= 0)
        persist->Unload();
}

// A target's properties, children and relations are printed first, followed by at most one kind of
// content. The tests run in a fixed order and the first match wins, so the general collection
// printer comes last and sees only what no other printer took.
void HDatabaseBatchCommand::DumpObject(HObject* object, HString& indent, int32_t depth)
{
    if (ToPersist(object) == nullptr)
        return;
    if (ToTarget(object) != nullptr)
        DumpTarget(object, indent, depth);
    if (dynamic_cast<HDWordMap*>(object) != nullptr)
        DumpDWordMap(object, indent, depth);
    else if (dynamic_cast<HTimeStampMap*>(object) != nullptr)
        DumpTimeStampMap(object, indent, depth);
    else if (dynamic_cast<HStringMap*>(object) != nullptr)
        DumpStringMap(object, indent, depth);
    else if (dynamic_cast<HDateMap*>(object) != nullptr)
        DumpDateMap(object, indent, depth);
    else if (ToVector(object) != nullptr)
        DumpValues(object, indent);
    else if (object->GetInterface(kInterfaceRecord) != nullptr)
        DumpRecordFields(object, indent);
    else if (ToCollection(object) != nullptr)
        DumpCollection(object, indent, depth);
}

// Writes three groups: the properties as "name : value", child objects on lines marked "C", and
// relations on lines marked "R". Only the children are followed; a relation names its partner and
// goes no deeper.
void HDatabaseBatchCommand::DumpTarget(HObject* object, HString& indent, int32_t depth)
{
    auto* target = dynamic_cast<HTarget*>(object);
    if (target == nullptr)
        return;
    HDatabase* database = target->GetDatabase();
    const char* pad = indent.GetText();

    HHashMapStringToValue& properties = target->GetPropertyMap().map;
    for (HPosition pos = properties.GetStartPosition(); pos != nullptr;) {
        HString name;
        HValue value;
        properties.GetNextAssoc(pos, name, value);
        LogInfo("%s%s : %s", pad, name.GetText(), value.GetText().GetText());
    }

    // The names first: printing a child may load and unload objects, but
    // never changes this target's own maps.
    std::vector<HObjectItem*> objects;
    HHashMapStringToPtr& objectItems = target->GetObjectItemMap().map;
    for (HPosition pos = objectItems.GetStartPosition(); pos != nullptr;) {
        HString name;
        void* value = nullptr;
        objectItems.GetNextAssoc(pos, name, value);
        if (value != nullptr)
            objects.push_back(static_cast<HObjectItem*>(value));
    }
    for (HObjectItem* item : objects) {
        HObject* child = nullptr;
        try {
            child = item->GetObject(database);
        } catch (const HException&) {
            child = nullptr;
        }
        // A child that cannot be loaded shows the id first, as in "C : 42(name)", while a loaded
        // one shows the name first, as in "C : name(42/class)".
        if (child == nullptr) {
            LogInfo("%sC : %d(%s)", pad, static_cast<int32_t>(item->oid), item->name.GetText());
            continue;
        }
        // The count is read before Descend, because releasing the child afterwards depends on
        // whether this walk was the one that loaded it.
        const bool fresh = child->GetRefCount() <= 1;
        LogInfo("%sC : %s(%d/%s)", pad, item->name.GetText(), static_cast<int32_t>(item->oid), ClassOf(child));
        Descend(child, indent, depth, fresh);
        // Descend lengthens and shortens the shared string, which may move its text, so the
        // pointer is fetched again before it is used for the next line.
        pad = indent.GetText();
    }

    HHashMapStringToPtr& relations = target->GetRelationItemMap().map;
    for (HPosition pos = relations.GetStartPosition(); pos != nullptr;) {
        HString name;
        void* value = nullptr;
        relations.GetNextAssoc(pos, name, value);
        auto* item = static_cast<HRelationItem*>(value);
        if (item == nullptr)
            continue;
        HObject* partner = nullptr;
        try {
            // A partner already in memory is used as it is; the database is asked only for an id
            // other than 0. A load that fails leaves null, and the class prints as "-".
            partner = item->GetLoaded(database);
            if (partner == nullptr && database != nullptr && item->oid != 0)
                partner = database->LoadObject(item->oid);
        } catch (const HException&) {
            partner = nullptr;
        }
        const char* className = partner != nullptr ? ClassOf(partner) : "-";
        // The K(...) part appears only for relations that carry a key.
        if (!item->key.IsEmpty())
            LogInfo("%sR : %s(%d/%s) T(%s) K(%s) I(%s)", pad, item->name.GetText(), static_cast<int32_t>(item->oid),
                    className, RelationKindText(item->kind), item->key.GetText().GetText(),
                    item->reverseName.GetText());
        else
            LogInfo("%sR : %s(%d/%s) T(%s) I(%s)", pad, item->name.GetText(), static_cast<int32_t>(item->oid),
                    className, RelationKindText(item->kind), item->reverseName.GetText());
    }
}

// DumpObject calls this only after the same cast has succeeded, so map is not null. The other
// three map printers rely on this too.
void HDatabaseBatchCommand::DumpDWordMap(HObject* object, HString& indent, int32_t depth)
{
    auto* map = dynamic_cast<HDWordMap*>(object);
    LogInfo("%sCount : %d", indent.GetText(), object->GetProperty(BatchProp::Count).GetInt());
    // The lambda reads the indent anew for each entry because Descend changes it in between. A
    // null child needs no test before Descend, which returns at once for it.
    WalkMapItems(map, [&](HDWordItem& item, HObject* child, bool fresh) {
        LogInfo("%s%d(%d/%s)", indent.GetText(), static_cast<int32_t>(item.key), static_cast<int32_t>(item.oid),
                child != nullptr ? ClassOf(child) : "-");
        Descend(child, indent, depth, fresh);
    });
}

void HDatabaseBatchCommand::DumpTimeStampMap(HObject* object, HString& indent, int32_t depth)
{
    auto* map = dynamic_cast<HTimeStampMap*>(object);
    LogInfo("%sCount : %d", indent.GetText(), object->GetProperty(BatchProp::Count).GetInt());
    WalkMapItems(map, [&](HTimeStampItem& item, HObject* child, bool fresh) {
        char when[64];
        // If the time cannot be formatted, the buffer is made an empty string, so the line shows
        // the raw number followed by "()" and no undefined characters.
        if (!platform::FormatTimeCtime(item.key, when, sizeof when))
            when[0] = '\0';
        LogInfo("%s%d(%s)(%d/%s)", indent.GetText(), static_cast<int32_t>(item.key), when,
                static_cast<int32_t>(item.oid), child != nullptr ? ClassOf(child) : "-");
        Descend(child, indent, depth, fresh);
    });
}

void HDatabaseBatchCommand::DumpStringMap(HObject* object, HString& indent, int32_t depth)
{
    auto* map = dynamic_cast<HStringMap*>(object);
    LogInfo("%sCount : %d", indent.GetText(), object->GetProperty(BatchProp::Count).GetInt());
    WalkMapItems(map, [&](HStringItem& item, HObject* child, bool fresh) {
        LogInfo("%s%s(%d/%s)", indent.GetText(), item.key.GetText(), static_cast<int32_t>(item.oid),
                child != nullptr ? ClassOf(child) : "-");
        Descend(child, indent, depth, fresh);
    });
}

void HDatabaseBatchCommand::DumpDateMap(HObject* object, HString& indent, int32_t depth)
{
    auto* map = dynamic_cast<HDateMap*>(object);
    LogInfo("%sCount : %d", indent.GetText(), object->GetProperty(BatchProp::Count).GetInt());
    WalkMapItems(map, [&](HDateItem& item, HObject* child, bool fresh) {
        // Month and day are not padded: 5 January 2024 prints as "dt.2024.1.5".
        LogInfo("%sdt.%d.%d.%d(%d/%s)", indent.GetText(), item.key.year, item.key.month, item.key.day,
                static_cast<int32_t>(item.oid), child != nullptr ? ClassOf(child) : "-");
        Descend(child, indent, depth, fresh);
    });
}

// The elements are plain values printed as text, never opened as objects, which is why this
// printer takes no depth.
void HDatabaseBatchCommand::DumpValues(HObject* object, HString& indent)
{
    HVector* values = ToVector(object);
    const int count = values->GetCount();
    LogInfo("%sCount : %d", indent.GetText(), count);
    for (int i = 0; i < count; ++i)
        LogInfo("%s%s", indent.GetText(), values->GetAt(i).GetText().GetText());
}

void HDatabaseBatchCommand::DumpRecordFields(HObject* object, HString& indent)
{
    auto* record = dynamic_cast<HRecord*>(object);
    HRecordInterface* fields = ToRecord(object);
    LogInfo("%sCount : %d", indent.GetText(), fields->GetFieldCount());
    // An object may offer the record interface without being an HRecord. For such an object only
    // the field count is printed, as the field items are reached through HRecord.
    if (record == nullptr)
        return;
    HPersistItems<HValueItem>& items = record->GetFieldItems();
    for (HPosition pos = items.GetHeadPosition(); pos != nullptr;) {
        HValueItem* item = items.GetNext(pos);
        if (item != nullptr)
            LogInfo("%s%d(%s)", indent.GetText(), item->id, item->value.GetText().GetText());
    }
}

void HDatabaseBatchCommand::DumpCollection(HObject* object, HString& indent, int32_t depth)
{
    HCollection* collection = ToCollection(object);
    LogInfo("%sCount : %d", indent.GetText(), collection->GetCount());
    HIterator* iterator = collection->GetIterator();
    // Without an iterator the listing ends at the count.
    if (iterator == nullptr)
        return;
    // The members first: printing one may load and unload others.
    std::vector<HObject*> members;
    while (iterator->HasNext()) {
        HObject* member = iterator->GetNext();
        if (member != nullptr)
            members.push_back(member);
    }
    HPersist* owner = ToPersist(object);
    for (HObject* member : members) {
        HPersist* persist = ToPersist(member);
        if (owner != nullptr && owner->GetDatabase() != nullptr && persist != nullptr &&
            !owner->GetDatabase()->IsLiveObject(persist))
            continue;
        LogInfo("%s%d(%s)", indent.GetText(), static_cast<int32_t>(member->GetOID()), ClassOf(member));
        // The walk takes no reference of its own on members, so release is false and Descend
        // leaves them loaded.
        Descend(member, indent, depth, false);
    }
}

// Handles all ids first and commits once at the end. An exception on the way skips the commit, so
// the ids handled before it are not committed either. An id that cannot be loaded is logged and
// passed over; the others are still deleted, and the result can still be true.
bool HDatabaseBatchCommand::DeleteObjects(HDatabase& database, const std::vector<uint32_t>& oids, bool force)
{
    // Declared outside the try block so that the handlers can name the id that was being worked
    // on. When the commit itself fails, this is the last id of the list.
    int32_t current = 0;
    try {
        for (uint32_t oid : oids) {
            current = static_cast<int32_t>(oid);
            LogInfo("Delete object %d", current);
            if (force) {
                // With force the id is removed without loading the object, so this also works for
                // a record that can no longer be read. The other way loads the object and lets it
                // remove itself.
                database.RemoveOID(oid);
                continue;
            }
            HPersist* object = database.LoadObject(oid);
            if (object == nullptr) {
                LogError(false, "Failed to delete %d, cannot load", current);
                continue;
            }
            object->Remove();
        }
        if (!database.Commit(1)) {
            LogError(false, "Failed to delete %d", current);
            database.Close();
            return false;
        }
        database.Close();
        return true;
    } catch (const HException& e) {
        LogException(&e, "Failed to delete %d", current);
    } catch (...) {
        LogError(true, "Failed to delete %d", current);
    }
    database.Close();
    return false;
}

// A named file is taken as it is, whatever its extension. An empty name means every ".odbx" below
// the data directory, and "all", in any case, adds the matching archive folders. Each folder's
// files are sorted on their own and appended in folder order, so the data directory comes first
// and the log order does not depend on how the file system lists entries.
void HDatabaseBatchCommand::CollectCheckFiles(std::vector<HString>& out)
{
    if (CompareNoCase(m_database.GetText(), "all") != 0 && !m_database.IsEmpty()) {
        out.push_back(m_database);
        return;
    }
    std::vector<HString> roots;
    roots.emplace_back(GetDataDirectory());
    if (CompareNoCase(m_database.GetText(), "all") == 0) {
        HString lr;
        // No separator is added before "lr", so this counts on the user data directory ending in
        // one.
        lr.Format("%slr", GetUserDataDirectory().GetText());
        std::vector<HString> archives;
        FindMatchingDirectories(lr.GetText(), "^back", 2, archives);
        std::sort(archives.begin(), archives.end(),
                  [](const HString& a, const HString& b) { return a.Compare(b.GetText()) < 0; });
        for (const HString& name : archives) {
            HString path;
            path.Format("%s/%s", lr.GetText(), name.GetText());
            roots.push_back(path);
        }
    }
    for (const HString& root : roots) {
        std::vector<HString> found;
        WalkCallback callback;
        callback.userData = &found;
        // The callback is a plain function with a userData pointer, so the lambda cannot capture
        // anything and receives the list through that pointer.
        callback.function = [](const char* path, int kind, void* userData) -> int {
            if (kind == kWalkFile && EndsWith(path, ".odbx"))
                static_cast<std::vector<HString>*>(userData)->emplace_back(path);
            return 1;
        };
        WalkDirectory(root.GetText(), kWalkFile | kWalkDirectory, true, callback);
        std::sort(found.begin(), found.end(),
                  [](const HString& a, const HString& b) { return a.Compare(b.GetText()) < 0; });
        out.insert(out.end(), found.begin(), found.end());
    }
}

// Loads each file in test mode and then writes a summary. Findings arrive only through OnEvent
// while Run is working, so m_invalid has to be emptied before the loop and read after it. With no
// files to check, the summary is "VALID".
void HDatabaseBatchCommand::CheckDatabaseFiles()
{
    m_invalid.clear();
    std::vector<HString> files;
    CollectCheckFiles(files);
    HSQLiteDatabaseLoader loader;
    loader.SetHandler(HDatabaseLoader::kEventAll, this);
    for (const HString& path : files)
        loader.Run(path.GetText(), HDatabaseLoader::kFlagTestLoad);
    WriteLogOnly("---");
    WriteLogOnly("\n");
    if (m_invalid.empty()) {
        LogInfo("VALID");
        return;
    }
    LogInfo("INVALID");
    for (const auto& [path, count] : m_invalid) {
        // A count of 0 marks a file that failed as a whole, through a bad header or a failed open,
        // so only its path is written. Otherwise the number of problems follows, as in "path (3)".
        if (count < 1)
            WriteLogOnly("%s", path.GetText());
        else
            WriteLogOnly("%s (%d)", path.GetText(), count);
    }
}

// Keeps one entry per path, in the order of the first report. A later report replaces the count: a
// file marked with 0 and then with 3 is listed once, with 3.
void HDatabaseBatchCommand::MarkInvalid(const HString& path, int32_t count)
{
    for (auto& entry : m_invalid)
        if (entry.first.Compare(path.GetText()) == 0) {
            entry.second = count;
            return;
        }
    m_invalid.emplace_back(path, count);
}

// Takes a printf format, so callers pass paths and other outside text through "%s"; a percent sign
// in a file name would otherwise be read as a format.
void HDatabaseBatchCommand::WriteLogOnly(const char* format, ...)
{
    HString text;
    va_list args;
    va_start(args, format);
    text.FormatV(format, args);
    va_end(args);
    WriteLogLine(text, -1);
}

// Keeps the part after the last "lr" that is followed by a separator, so databases of the same
// name in different folders get separate dump folders: "/data/lr/proj/main.odbx" gives "proj/main"
// below "dump/". Without such a folder only the file name is used.
void HDatabaseBatchCommand::GetDumpDirectory(const char* databasePath, HString& out)
{
    const char* path = databasePath;
    const char* relative = nullptr;
    for (const char* at = std::strstr(path, "lr"); at != nullptr; at = std::strstr(at + 1, "lr"))
        if (IsPathSeparator(at[2]))
            relative = at + 3;
    HString rest;
    if (relative != nullptr)
        rest = relative;
    else
        ExtractFileName(path, rest);
    // Cuts five characters, the length of ".odbx", without checking what they are. A shorter text
    // is left whole.
    if (rest.GetLength() >= 5)
        rest.Truncate(rest.GetLength() - 5);
    out.Format("%sdump/%s", GetUserDataDirectory().GetText(), rest.GetText());
}

// Writes the record to a file named after its id, in a folder for its database that is created
// when needed. Failures are logged here; OnEvent ignores the result, so a failed dump does not
// stop the check.
bool HDatabaseBatchCommand::DumpBadRecord(HDatabaseLoader* loader, HDatabase* database, uint32_t oid)
{
    HString directory;
    GetDumpDirectory(loader->GetPath().GetText(), directory);
    if (!CreateDirectories(directory.GetText(), true)) {
        LogError(true, "Failed to create %s", directory.GetText());
        return false;
    }
    HString file;
    file.Format("%s/%d.cbd", directory.GetText(), static_cast<int32_t>(oid));
    HString message;
    if (!loader->Dump(file.GetText(), database, oid, message)) {
        LogError(false, "Failed to dump %d %s, %s", static_cast<int32_t>(oid), file.GetText(), message.GetText());
        return false;
    }
    LogInfo("Dump object %d", static_cast<int32_t>(oid));
    return true;
}

// Called by the loader while Run is working on a file. Events about a single record answer
// kAnswerSkip, the others 0.
int32_t HDatabaseBatchCommand::OnEvent(HDatabaseLoader* loader, int32_t event, HDatabase* database, uint32_t oid,
                                       const LoaderEventData& data)
{
    const HString& path = loader->GetPath();
    const HString& message = loader->GetErrorText();
    const int32_t id = static_cast<int32_t>(oid);
    // The event data carries an untyped pointer, and pointerKind tells what it points to. Casting
    // only on a match leaves null for every other kind, so each case tests its pointer before use.
    const auto* header =
        data.pointerKind == LoaderEventData::kHeader ? static_cast<const LoaderHeader*>(data.pointer) : nullptr;
    const auto* record =
        data.pointerKind == LoaderEventData::kRecordInfo ? static_cast<const LoaderRecordInfo*>(data.pointer) : nullptr;
    // Reads record without a test, so it may be called only where record is known to be set. The
    // class name comes from a damaged record and may hold any bytes, so it is escaped before it
    // reaches the log.
    auto recordLine = [&]() {
        WriteLogOnly("%d/%d/%d/%s(%d)", record->payloadOffset, record->capacity, static_cast<int32_t>(record->oid),
                     EscapeNonAlnumHex(record->className).GetText(), record->classNameLength);
    };
    switch (event) {
    case HDatabaseLoader::kEventStart:
        WriteLogOnly("---");
        LogInfo("Test %s", path.GetText());
        return 0;
    case HDatabaseLoader::kEventNoFile:
        LogError(false, "Failed to stat %s, %s", path.GetText(), message.GetText());
        return 0;
    case HDatabaseLoader::kEventHeader:
        if (header != nullptr)
            WriteLogOnly("%d/%d", static_cast<int32_t>(header->liveCount), static_cast<int32_t>(header->lastOID));
        return 0;
    case HDatabaseLoader::kEventBadHeader:
        LogError(false, "%s, %s", message.GetText(), path.GetText());
        if (header != nullptr)
            WriteLogOnly("%d/%d", static_cast<int32_t>(header->liveCount), static_cast<int32_t>(header->lastOID));
        LogInfo("INVALID");
        MarkInvalid(path, 0);
        return 0;
    case HDatabaseLoader::kEventCannotOpen:
        LogError(false, "%s, %s", message.GetText(), path.GetText());
        // A locked file is in use, not damaged; a file that cannot be
        // opened at all must not pass as sound.
        if (message.Compare(kLockedMessage) != 0)
            MarkInvalid(path, 0);
        return 0;
    case HDatabaseLoader::kEventRecordUnreadable:
        LogError(false, "Failed to load record %d, %s", id, message.GetText());
        // There is no record line here, only the optional dump.
        if (m_dump != 0)
            DumpBadRecord(loader, database, oid);
        return HDatabaseLoader::kAnswerSkip;
    case HDatabaseLoader::kEventRecordProblems:
        if (record != nullptr) {
            LogError(false, "Bad record %d(0x%02x)", id, data.extra);
            recordLine();
            if (m_dump != 0)
                DumpBadRecord(loader, database, oid);
        } else {
            LogError(false, "Bad record %d", id);
        }
        return HDatabaseLoader::kAnswerSkip;
    case HDatabaseLoader::kEventLoadFailed:
        LogError(false, "Bad object %d", id);
        if (record != nullptr) {
            recordLine();
            if (m_dump != 0)
                DumpBadRecord(loader, database, oid);
        }
        return HDatabaseLoader::kAnswerSkip;
    case HDatabaseLoader::kEventFinished: {
        const auto* counters =
            data.pointerKind == LoaderEventData::kCounters ? static_cast<const LoaderCounters*>(data.pointer) : nullptr;
        // A finished file is marked only when problems were counted: 3 problems log "INVALID (3)"
        // and store 3 for the summary.
        if (counters != nullptr && counters->problems > 0) {
            LogInfo("INVALID (%d)", counters->problems);
            MarkInvalid(path, counters->problems);
        } else {
            WriteLogOnly("VALID");
        }
        return 0;
    }
    default:
        return 0;
    }
}
