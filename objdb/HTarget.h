#pragma once
// HTarget: the general stored object ("Object"), with three kinds of named
// members sharing one set of names (compared without regard to ASCII case):
// properties (name -> value), contained objects (name -> stored object,
// owned or linked) and relations (name -> partner, whose side is kept in
// step). The root of every database is an HTarget.
//
// Archive after the record header (little-endian; strings in the archive
// string form; entries in each map's insertion order):
//
// | part       | layout                                                      |
// |------------|-------------------------------------------------------------|
// | properties | int32 count; count x (name string, value archive form)      |
// | objects    | int32 count; count x (name string, uint32 OID)              |
// | relations  | int32 count; count x (name string, uint32 OID, reverse name |
// |            | string, int32 kind, key value archive form)                 |
//
// Relation kinds:
//
// | kind | the item points to                     | partner side                 |
// |------|----------------------------------------|------------------------------|
// | 0    | a stored target (one to one)           | kind-0 item named by the     |
// |      |                                        | reverse name pointing back   |
// | 1    | a stored target (many to one)          | its kind-2 container named by|
// |      |                                        | the reverse name holds us    |
// | 2    | an owned relation collection (1 to n)  | each member: kind-1 back item|
// | 3    | an owned relation collection (n to n)  | each member's kind-3         |
// |      |                                        | container holds the owner    |
// | 4    | an owned relation map keyed by a value | each member: kind-5 back item|
// |      |                                        | keeping its key              |
// | 5    | the owner of a kind-4 map holding us   | only made as a back link     |

#include <cstdint>

#include "core/HHashMap.h"
#include "core/HString.h"
#include "core/HValue.h"
#include "objdb/HPersist.h"
#include "objdb/HPersistItems.h"

// A contained object: name and OID (and the object once loaded).
class HObjectItem : public HCollectionItem {
public:
    void Read(HDatabaseBuffer& buffer) override;
    bool Write(HDatabaseBuffer& buffer) const override;
    int32_t GetArchiveSize() const override;

    HString name;
};

// A relation: the partner's OID, the name of the back link on the partner
// side, the kind (0-5) and, for kind 5, the key.
class HRelationItem : public HObjectItem {
public:
    void Read(HDatabaseBuffer& buffer) override;
    bool Write(HDatabaseBuffer& buffer) const override;
    int32_t GetArchiveSize() const override;

    HString reverseName;
    int32_t kind = 0;
    HValue key;
};

// The member maps start with 11 buckets and compare names without regard to
// ASCII case.
class HPropertyMap {
public:
    HPropertyMap();
    virtual ~HPropertyMap();
    HPropertyMap(const HPropertyMap&) = delete;
    HPropertyMap& operator=(const HPropertyMap&) = delete;

    HHashMapStringToValue map;
};

// A member map that owns its items: removing an entry deletes its item. Only
// instantiated for HObjectItem and HRelationItem (see HTarget.cpp).
template <class Item>
class HOwningItemMap {
public:
    HOwningItemMap();
    virtual ~HOwningItemMap();
    HOwningItemMap(const HOwningItemMap&) = delete;
    HOwningItemMap& operator=(const HOwningItemMap&) = delete;

    Item* Find(const char* name) const;
    // The item of that name, created when absent.
    Item* GetOrAdd(const char* name);
    bool Remove(const char* name);
    bool RemoveAt(HPosition position);
    bool Contains(const Item* item) const;
    void RemoveAll();

    // Reads one archived item and files it under its name, replacing (and
    // deleting) an item already there.
    void ReadItem(HDatabaseBuffer& buffer);
    // The count, then every item in insertion order.
    void WriteItems(HDatabaseBuffer& buffer) const;
    // The items' archive size, without the count.
    int32_t GetItemsArchiveSize() const;

    HHashMapStringToPtr map;
};

extern template class HOwningItemMap<HObjectItem>;
extern template class HOwningItemMap<HRelationItem>;

class HObjectItemMap : public HOwningItemMap<HObjectItem> {};

class HRelationItemMap : public HOwningItemMap<HRelationItem> {};

class HTarget : public HPersist {
public:
    explicit HTarget(HDatabase* database);
    ~HTarget() override;

    void* GetInterface(int kind) override;
    const HValue& GetProperty(const char* name) override;
    void SetPropertyText(const char* name, const char* text, int length) override;
    void SetPropertyDateTime(const char* name, const HDateTime& value) override;
    void SetPropertyTime(const char* name, const HTime& value) override;
    void SetPropertyDate(const char* name, const HDate& value) override;
    void SetPropertyTimeStamp(const char* name, const int32_t& seconds) override;
    void SetPropertyDouble(const char* name, double value) override;
    void SetPropertyInt(const char* name, int value) override;
    void SetPropertyString(const char* name, const HString& value) override;
    void SetPropertyCString(const char* name, const char* text) override;
    // An empty value removes the property; an object reference is refused.
    int SetProperty(const char* name, const HValue& value) override;
    void RemoveProperty(const char* name) override;
    HObject* GetObject(const char* name) override;
    // The object (new, not stored yet) becomes contained and owned.
    int SetObject(const char* name, HObject* object) override;
    // Removes the item and deletes its object from the database.
    int RemoveObject(const char* name) override;

    const char* GetClassName() override { return "Object"; }
    bool Insert() override;
    void Remove() override;
    bool IsClean() override;
    bool Unload() override;
    void Read(HDatabaseBuffer& buffer) override;
    void Write(HDatabaseBuffer& buffer) override;
    int32_t GetArchiveSize() override;

    HObject* GetRelation(const char* name, int kind, HRelationItem** item = nullptr);
    HObject* GetRelatedObject(const char* name);
    int SetRelation(const char* name, HObject* other, const char* reverseName, int kind);
    int UnlinkRelation(const char* name);
    // Contains an object that is already stored, without inserting it again.
    virtual int LinkObject(const char* name, HObject* object);
    // Drops the first object item holding the object's OID; the object stays.
    virtual int UnlinkObject(HObject* object);
    int CanSetProperty(const char* name);

    // Not empty and none of "Properties", "Objects", "Relations".
    static bool IsValidObjectName(const char* name);
    bool CanLink(const char* name, HObject* object);

    // Partner-side operations, called on the partner.
    int AddBackLink(const char* name, HTarget* partner, const char* backName, int kind,
                    const HValue& key = HValue::GetEmptyValue());
    int RemoveBackLink(const char* name, HTarget* partner, const char* backName, int kind);
    int AddToRelationContainer(const char* name, HTarget* partner, const char* backName, int kind);
    int RemoveFromRelationContainer(const char* name, HTarget* partner, const char* backName, int kind);
    int RemoveFromRelationMap(const char* name, HTarget* partner, const char* backName, const HValue& key);
    int SetBackLinkKey(const char* name, HTarget* partner, const char* backName, const HValue& key);

    HObject* LoadRelationObject(HRelationItem* item);

    HPropertyMap& GetPropertyMap() { return m_properties; }
    HObjectItemMap& GetObjectItemMap() { return m_objects; }
    HRelationItemMap& GetRelationItemMap() { return m_relations; }

protected:
    int SetDirectRelation(const char* name, HObject* other, const char* reverseName, int kind);
    int LinkPartner(HTarget* partner, const char* reverseName, const char* name, int kind);
    int SetContainerRelation(const char* name, HObject* container, const char* reverseName, int kind);
    void UnlinkPartner(HRelationItem* item);

private:
    // Removes the contained objects and undoes the relations (Remove's work
    // before the target itself goes).
    void RemoveContents();
    bool HasProperty(const char* name) const;
    bool RemovePropertyEntry(const char* name);
    HValue* PropertyForSetting(const char* name);

    HPropertyMap m_properties;
    HObjectItemMap m_objects;
    HRelationItemMap m_relations;
    // Set while Remove runs: an object of this target that holds the target
    // again (a cycle in a damaged file) must not remove it a second time.
    bool m_removing = false;
};
