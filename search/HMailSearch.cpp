#include "search/HMailSearch.h"

#include <strings.h>

#include <cstdlib>
#include <vector>

#include "app/LRDataAccess.h"
#include "core/HString.h"
#include "objdb/HArgs.h"
#include "objdb/HCollection.h"
#include "objdb/HIterator.h"
#include "objdb/HMap.h"
#include "objdb/HVector.h"

static bool Is(const char* name, const char* field) { return name != nullptr && strcasecmp(name, field) == 0; }

const HValue& HMailSearch::GetProperty(const char* name)
{
    if (Is(name, "BS"))
        return m_answer.SetInt(static_cast<int32_t>(m_aid));
    if (Is(name, "Mode"))
        return m_answer.SetInt(m_mode);
    return HValue::GetEmptyValue();
}

int HMailSearch::SetProperty(const char* name, const HValue& value)
{
    if (Is(name, "BS"))
        m_aid = value.GetDWord();
    else if (Is(name, "Mode"))
        m_mode = value.GetInt();
    else
        return 0;
    return 1;
}

// A decimal item id, or 0 for a field name.
static uint32_t ItemIdOf(const HString& iid)
{
    const char* text = iid.GetText();
    if (text == nullptr || *text < '0' || *text > '9')
        return 0;
    char* end = nullptr;
    const unsigned long id = strtoul(text, &end, 10);
    return *end == '\0' ? static_cast<uint32_t>(id) : 0;
}

void HMailSearch::SetConditions(HObject* rule)
{
    m_conditions.RemoveAll();
    m_or = 0;
    m_fuzzy = 0;
    if (rule == nullptr)
        return;
    m_or = rule->GetProperty("OR").IsEmpty() ? 0 : 1;
    m_fuzzy = rule->GetProperty("Fuzzy").IsEmpty() ? 0 : 1;
    HCollection* list = ToCollection(rule->GetObject("Conditions"));
    if (list == nullptr)
        return;
    HIterator* it = list->GetIterator();
    while (it != nullptr && it->HasNext()) {
        HObject* c = it->GetNext();
        if (c == nullptr)
            continue;
        const HString iid = c->GetProperty("IID").GetText();
        const int32_t op = c->GetProperty("Expr").GetInt();
        const HValue& text = c->GetProperty("Text");
        if (iid.CompareNoCase("Header") == 0) {
            HSearchCondition* added = m_conditions.AddItemCondition(op, HSearchCondition::kHeaderItem, text,
                                                                    HSearchCondition::kText, m_fuzzy);
            if (added != nullptr)
                added->name = c->GetProperty("Value").GetText();
            continue;
        }
        if (const uint32_t item = ItemIdOf(iid); item != 0) {
            m_conditions.AddItemCondition(op, item, text, HSearchCondition::kSelect, m_fuzzy);
            continue;
        }
        const bool select = iid.CompareNoCase("Status") == 0 || iid.CompareNoCase("ACID") == 0 ||
                            iid.CompareNoCase("UID") == 0 || iid.CompareNoCase("NextUID") == 0 ||
                            iid.CompareNoCase("FID") == 0 || iid.CompareNoCase("Quick") == 0;
        m_conditions.AddCondition(op, iid.GetText(), text, select ? HSearchCondition::kSelect : HSearchCondition::kText,
                                  m_fuzzy);
    }
}

bool HMailSearch::MatchAll(HObject* mail)
{
    HItems<HSearchCondition>& items = m_conditions.GetItems();
    if (items.GetCount() == 0)
        return true;
    for (HPosition pos = items.GetHeadPosition(); pos != nullptr;) {
        HSearchCondition* condition = items.GetNext(pos);
        const bool hit = MatchCondition(mail, *condition);
        if (m_or != 0 && hit)
            return true;
        if (m_or == 0 && !hit)
            return false;
    }
    return m_or == 0;
}

// Operators 1 and 4 hold when any value holds, 2 and 3 when every value
// holds; other operators never hold over a list.
static bool MatchValues(const std::vector<HValue>& values, HSearchCondition& condition, int fuzzy)
{
    const int32_t op = condition.op;
    if (op == 1 || op == 4) {
        for (const HValue& v : values)
            if (condition.Match(v, fuzzy) != 0)
                return true;
        return false;
    }
    if (op == 2 || op == 3) {
        for (const HValue& v : values)
            if (condition.Match(v, fuzzy) == 0)
                return false;
        return true;
    }
    return false;
}

static void CollectVector(HVector* vector, std::vector<HValue>& out)
{
    const int n = vector->GetCount();
    for (int i = 0; i < n; ++i)
        out.push_back(vector->GetAt(i));
}

bool HMailSearch::MatchCondition(HObject* mail, HSearchCondition& condition)
{
    if (mail == nullptr)
        return false;
    if (condition.itemId == HSearchCondition::kHeaderItem) {
        HArgs args{HValue(condition.name)};
        const HValue header = mail->CallMethod("GetHeaderData", args);
        if (header.IsEmpty() || header.GetText().GetLength() == 0)
            return condition.Match(header, m_fuzzy) != 0;
        if (condition.op != 1 && condition.op != 2)
            return false;
        std::vector<HValue> lines;
        const HString text = header.GetText();
        int start = 0;
        while (start <= text.GetLength()) {
            int end = text.Find('\n', start);
            if (end < 0)
                end = text.GetLength();
            lines.emplace_back(text.Mid(start, end - start));
            start = end + 1;
        }
        return MatchValues(lines, condition, m_fuzzy);
    }
    if (condition.itemId != 0) {
        std::vector<HValue> values;
        HObject* items = mail->GetObject("Items");
        HObject* entry = nullptr;
        if (HMap* map = ToMap(items); map != nullptr) {
            HValue key;
            key.SetInt(static_cast<int32_t>(condition.itemId));
            entry = map->Find(key);
        } else if (items != nullptr) {
            HString name;
            name.Format("%u", condition.itemId);
            entry = items->GetObject(name.GetText());
        }
        if (HVector* vector = ToVector(entry); vector != nullptr)
            CollectVector(vector, values);
        if (values.empty())
            return condition.Match(HValue::GetEmptyValue(), 0) != 0;
        return MatchValues(values, condition, m_fuzzy);
    }
    const HString& name = condition.name;
    if (name.CompareNoCase("Comment") == 0) {
        std::vector<HValue> values;
        if (HCollection* comments = ToCollection(mail->GetObject("Comments")); comments != nullptr) {
            HIterator* it = comments->GetIterator();
            while (it != nullptr && it->HasNext())
                if (HObject* c = it->GetNext(); c != nullptr)
                    values.push_back(c->GetProperty("Data"));
        }
        if (values.empty())
            return condition.Match(HValue::GetEmptyValue(), 0) != 0;
        return MatchValues(values, condition, m_fuzzy);
    }
    if (name.CompareNoCase("File") == 0) {
        HObject* files = mail->GetObject("Files");
        std::vector<HValue> values;
        if (HCollection* collection = ToCollection(files); collection != nullptr) {
            HIterator* it = collection->GetIterator();
            while (it != nullptr && it->HasNext())
                if (HObject* f = it->GetNext(); f != nullptr)
                    values.push_back(f->GetProperty("FileName"));
        } else if (HVector* vector = ToVector(files); vector != nullptr) {
            CollectVector(vector, values);
        } else if (files != nullptr) {
            return true;
        }
        if (values.empty())
            return condition.Match(HValue::GetEmptyValue(), 0) != 0;
        if (condition.op != 1 && condition.op != 2)
            return false;
        return MatchValues(values, condition, m_fuzzy);
    }
    HValue value = mail->GetProperty(name.GetText());
    if (name.CompareNoCase("Status") == 0) {
        if (value.IsEmpty())
            value.SetInt(0);
    } else if (name.CompareNoCase("UID") == 0) {
        if (value.IsEmpty())
            value.SetInt(-1);
    } else if (name.CompareNoCase("NextUID") == 0) {
        if (value.IsEmpty() || !ExistUser(value.GetDWord()))
            value.SetInt(-1);
    } else if (name.CompareNoCase("ACID") == 0) {
        if (value.GetInt() == 0)
            return true;
    }
    return condition.Match(value, m_fuzzy) != 0;
}
