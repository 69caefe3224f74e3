#pragma once
// The time-stamp maps of the mail databases.
//
// HLRTimeStampMap ("LRTimeStampMap"): the B-tree map over 32-bit time
// stamps of the object database (ascending keys, equal keys in order of
// entry; it owns its entries) with the script face the mail pages use: its
// entry count as "Size" or "Count", setting "Count" recounts it first, and
// "GetOverCount" counts the entries whose key has come (at or before the
// request's time stamp). Its "RowSet" is an HLRTimeStampCollection. The
// record is that of the time-stamp map (entry count and tree); the cursor
// is not stored.
//
// HLRTimeStampRelation ("LRTimeStampRelation"): the same map as a relation:
// it never stores or deletes its members, it gives each the back link named
// when the relation was made and takes it away again.
//
// HLRTimeStampCollection: the map's cursor, with a "Warning" flag and the
// method "SetReplyIDs" accepted for the pages; neither changes the rows.

#include <cstdint>
#include <vector>

#include "objdb/HTimeStampMap.h"

class HLRTimeStampCollection : public HBTreeCollection<HTimeStampItem> {
public:
    explicit HLRTimeStampCollection(HBTreeMap<HTimeStampItem>* map) : HBTreeCollection<HTimeStampItem>(map) {}
    ~HLRTimeStampCollection() override;

    // "Warning": true when the flag is set; other names as the cursor.
    const HValue& GetProperty(const char* name) override;
    // "Warning" keeps the integer; other names as the cursor.
    int SetProperty(const char* name, const HValue& value) override;
    // "SetReplyIDs" and every other name: the empty value.
    const HValue& CallMethod(const char* name, HArgs& arguments) override;
    // An entry filter for later use; every entry passes.
    virtual bool AcceptEntry(const HTimeStampItem* item);

    int32_t GetWarning() const { return m_warning; }

private:
    friend struct HLRTimeStampProperties;
    int32_t m_warning = 0;
    std::vector<uint32_t> m_replyIds;
};

class HLRTimeStampMap : public HTimeStampMap {
public:
    explicit HLRTimeStampMap(HDatabase* database);
    ~HLRTimeStampMap() override;

    const char* GetClassName() override { return "LRTimeStampMap"; }
    HObject* GetRowSet() override { return &m_cursor; }
    // "Size" and "Count": the stored entry count; other names empty.
    const HValue& GetProperty(const char* name) override;
    // "Count": Recount, then as the map; other names as the map.
    int SetProperty(const char* name, const HValue& value) override;
    // "GetOverCount"; other names the empty value.
    const HValue& CallMethod(const char* name, HArgs& arguments) override;
    // Counts the entries from first to last and stores the count.
    void Recount() override;
    // The entries at or before the time stamp, counted newest first; the
    // map walks newest first afterwards.
    int32_t GetOverCount(int32_t timeStamp);

private:
    friend struct HLRTimeStampProperties;
    HLRTimeStampCollection m_cursor;
    HValue m_answer;
};

class HLRTimeStampRelation : public HLRTimeStampMap, public HRelation {
public:
    explicit HLRTimeStampRelation(HDatabase* database) : HLRTimeStampMap(database) {}

    const char* GetClassName() override { return "LRTimeStampRelation"; }
    // Kind 6 the relation face, 7 the map face, the rest as a stored object.
    void* GetInterface(int kind) override;
    int OnAddMember(HPersist* object, const HValue& key) override { return OnAdd(object, key); }
    int OnRemoveMember(HObject* object) override { return OnRemove(object); }
    int OnRekeyMember(HTimeStampItem* item, const HValue& key) override { return OnRekey(item, key); }
};
