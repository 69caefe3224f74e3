#pragma once
// The view index: an ordered list of rows, each naming one stored record by
// "AID", "OID", "DBID" and "Type", with "Init" set once the row was filled.
// The mail logic uses it as a plain working list (the staging index of a
// commit batch): it adds nodes and sets their properties itself. Every
// other property of a node is kept as a transient value.
//
// HLRSortDBNodes groups (id, node) pairs by database number so that an
// operation visits each numbered file once, in ascending number.

#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "core/HString.h"
#include "core/HValue.h"
#include "objdb/HTmpObject.h"

class HLRViewNode : public HTmpObject {
public:
    HLRViewNode() = default;

    uint32_t GetOID() override { return m_oid; }
    // "AID", "OID", "DBID", "Type" and "Init" are the node's own fields;
    // other names as the transient object.
    const HValue& GetProperty(const char* name) override;
    int SetProperty(const char* name, const HValue& value) override;
    void RemoveProperty(const char* name) override;
    // The typed setters store through SetProperty.
    void SetPropertyText(const char* name, const char* text, int length) override;
    void SetPropertyTimeStamp(const char* name, const int32_t& seconds) override;
    void SetPropertyDouble(const char* name, double value) override;
    void SetPropertyInt(const char* name, int value) override;
    void SetPropertyString(const char* name, const HString& value) override;
    void SetPropertyCString(const char* name, const char* text) override;

    int32_t aid() const { return m_aid; }
    uint32_t oid() const { return m_oid; }
    uint32_t dbid() const { return m_dbid; }
    bool IsInit() const { return m_init != 0; }

private:
    int32_t m_aid = 0;
    uint32_t m_oid = 0;
    uint32_t m_dbid = 0;
    HString m_type;
    int32_t m_init = 0;
    HValue m_answer;
};

class HLRViewIndex : public HObject {
public:
    HLRViewIndex() = default;
    HLRViewIndex(const HLRViewIndex&) = delete;
    HLRViewIndex& operator=(const HLRViewIndex&) = delete;

    HLRViewNode* AddNode();
    size_t GetCount() const { return m_nodes.size(); }
    HLRViewNode* GetAt(size_t i) { return m_nodes[i].get(); }
    void RemoveAll() { m_nodes.clear(); }

private:
    std::vector<std::unique_ptr<HLRViewNode>> m_nodes;
};

// (id, node) pairs by database number, ascending; pairs of one number keep
// the order in which they were added.
using HLRSortDBNodes = std::map<uint32_t, std::vector<std::pair<uint32_t, HObject*>>>;
void AddSortDBEntry(HLRSortDBNodes& groups, uint32_t dbid, uint32_t id, HObject* node);
