#include "app/HLRViewIndex.h"

#include <strings.h>

static bool Is(const char* name, const char* field) { return name != nullptr && strcasecmp(name, field) == 0; }

const HValue& HLRViewNode::GetProperty(const char* name)
{
    if (Is(name, "AID"))
        return m_answer.SetInt(m_aid);
    if (Is(name, "OID"))
        return m_answer.SetInt(static_cast<int32_t>(m_oid));
    if (Is(name, "DBID"))
        return m_answer.SetInt(static_cast<int32_t>(m_dbid));
    if (Is(name, "Type"))
        return m_type.GetLength() == 0 ? HValue::GetEmptyValue() : m_answer.SetString(m_type);
    if (Is(name, "Init"))
        return m_init == 0 ? HValue::GetEmptyValue() : m_answer.SetInt(1);
    return HTmpObject::GetProperty(name);
}

int HLRViewNode::SetProperty(const char* name, const HValue& value)
{
    if (Is(name, "AID"))
        m_aid = value.GetInt();
    else if (Is(name, "OID"))
        m_oid = value.GetDWord();
    else if (Is(name, "DBID"))
        m_dbid = value.GetDWord();
    else if (Is(name, "Type"))
        m_type = value.GetText();
    else if (Is(name, "Init"))
        m_init = value.IsEmpty() ? 0 : (value.GetInt() != 0 || value.GetType() != HValue::kInt ? 1 : 0);
    else
        return HTmpObject::SetProperty(name, value);
    return 1;
}

void HLRViewNode::RemoveProperty(const char* name)
{
    if (Is(name, "AID") || Is(name, "OID") || Is(name, "DBID") || Is(name, "Type") || Is(name, "Init")) {
        SetProperty(name, HValue::GetEmptyValue());
        return;
    }
    HTmpObject::RemoveProperty(name);
}

void HLRViewNode::SetPropertyText(const char* name, const char* text, int length)
{
    HValue v;
    SetProperty(name, v.SetText(text, length));
}
void HLRViewNode::SetPropertyTimeStamp(const char* name, const int32_t& seconds)
{
    HValue v;
    SetProperty(name, v.SetTimeStamp(seconds));
}
void HLRViewNode::SetPropertyDouble(const char* name, double value)
{
    HValue v;
    SetProperty(name, v.SetDouble(value));
}
void HLRViewNode::SetPropertyInt(const char* name, int value)
{
    HValue v;
    SetProperty(name, v.SetInt(value));
}
void HLRViewNode::SetPropertyString(const char* name, const HString& value)
{
    HValue v;
    SetProperty(name, v.SetString(value));
}
void HLRViewNode::SetPropertyCString(const char* name, const char* text)
{
    HValue v;
    SetProperty(name, v.SetCString(text));
}

HLRViewNode* HLRViewIndex::AddNode()
{
    m_nodes.push_back(std::make_unique<HLRViewNode>());
    return m_nodes.back().get();
}

void AddSortDBEntry(HLRSortDBNodes& groups, uint32_t dbid, uint32_t id, HObject* node)
{
    groups[dbid].emplace_back(id, node);
}
