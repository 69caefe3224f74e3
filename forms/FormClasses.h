#pragma once
// The stored classes of the form applications.
//
// | class                    | base          | stored name        |
// |--------------------------|---------------|--------------------|
// | HFormDocument            | HTarget       | "FormDocument"     |
// | HFormTimeStampMap        | HTimeStampMap | "FormTimeStampMap" |
//
// Neither adds archived data: each record is that of its base class.
//
// A form document carries "RID" (its index entry in "findex"), "TimeStamp"
// (start of its date and time, the key of both "Documents" maps), "Code",
// "SetDate", "EndDate", "SetTime", "EndTime", "Subject" (typed) and
// "SubjectSelect" (chosen option), "Customers" (List: "CID", "DBID",
// "Name", "Company", "Persons"), "Items" (DWordMap: item id -> "Items"
// value list), "Files" (List: "FileName"), "Comments" (List, newest first:
// "Data", "UID", "UserName", "TimeStamp"), and the stamps "UID", "Creator",
// "CTime", "MTime", "MID", "Modifier".
//
// Read by name (without regard to case): "Subject" joins the option and the
// typed text with one space; "SubjectInput" is the typed text alone;
// "Comment" and "Customer" join the comment texts and the customer and
// person names, each followed by "\n". "Item-<n>" (n > 0) is the value list
// of item n.

#include "objdb/HBTreeCollection.h"
#include "objdb/HTarget.h"
#include "objdb/HTimeStampMap.h"

// Registers the stored classes (once; later calls do nothing).
void RegisterFormClasses();

class HFormDocument : public HTarget {
public:
    explicit HFormDocument(HDatabase* database);
    ~HFormDocument() override;

    const HValue& GetProperty(const char* name) override;
    HObject* GetObject(const char* name) override;
    const char* GetClassName() override { return "FormDocument"; }

private:
    HValue m_answer;
};

// The script cursor of a form time-stamp map.
class HFormTimeStampCollection : public HBTreeCollection<HTimeStampItem> {
public:
    explicit HFormTimeStampCollection(HBTreeMap<HTimeStampItem>* map) : HBTreeCollection<HTimeStampItem>(map) {}
    ~HFormTimeStampCollection() override;
};

class HFormTimeStampMap : public HTimeStampMap {
public:
    explicit HFormTimeStampMap(HDatabase* database);
    ~HFormTimeStampMap() override;

    // "Count" and "Size": the number of entries; every other name the empty
    // value.
    const HValue& GetProperty(const char* name) override;
    const char* GetClassName() override { return "FormTimeStampMap"; }
    HObject* GetRowSet() override { return &m_cursor; }

private:
    HFormTimeStampCollection m_cursor{this};
};
