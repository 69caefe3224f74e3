#include "objdb/HStringMap.h"

#include <unicode/utf8.h>

#include "core/HCharset.h"

// The node class is registered with its maps, so that every program that
// uses a text map can also read its nodes back.

namespace {

constexpr uint32_t kNewFormMarker = 0xFFFE;
constexpr int32_t kLegacyMode = 1;
constexpr int32_t kByteMode = 2;

bool IsWellFormedUtf8(const HString& text)
{
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(text.GetText());
    const int32_t length = text.GetLength();
    int32_t i = 0;
    while (i < length) {
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        if (c < 0)
            return false;
    }
    return true;
}

// out = the text's Shift_JIS bytes, characters Shift_JIS lacks replaced by
// the converter's substitution. False (out empty) for ill-formed text or a
// converter error. Ill-formed text is tested here: the converter would
// quietly substitute it, and such a key must not pass for encodable.
bool EncodeLegacy(const HString& text, HByteString& out)
{
    out.Release();
    if (text.IsEmpty())
        return true;
    if (!IsWellFormedUtf8(text))
        return false;
    UConverter* converter = GetShiftJisConverter();
    if (converter == nullptr || !text.Encode(converter, out, kEncodeSubstitute)) {
        out.Release();
        return false;
    }
    return true;
}

// Unsigned bytes up to the first difference or a zero byte: -1, 0 or 1.
int CompareLegacyBytes(const char* a, const char* b)
{
    const unsigned char* x = reinterpret_cast<const unsigned char*>(a);
    const unsigned char* y = reinterpret_cast<const unsigned char*>(b);
    while (*x != 0 && *x == *y) {
        x++;
        y++;
    }
    return *x < *y ? -1 : (*x > *y ? 1 : 0);
}

// The collator of a comparison mode; null where keys compare as bytes.
const icu::Collator* CollatorFor(int32_t mode)
{
    if (mode < 3 || mode > 8)
        return nullptr;
    return GetCachedCollator(mode);
}

}  // namespace

// ---------------------------------------------------------------------------
// HStringItem

void HStringItem::Read(HDatabaseBuffer& buffer)
{
    oid = buffer.ReadUInt32();
    // An old-form key keeps its stored Shift_JIS bytes: they, not a new
    // encoding, give its legacy order.
    buffer.ReadString(key, 1);
}

bool HStringItem::Write(HDatabaseBuffer& buffer) const
{
    bool ok = buffer.WriteUInt32(oid);
    return buffer.WriteString(key) && ok;
}

const char* HStringItem::CacheLegacyBytes()
{
    if (const char* kept = key.GetOriginalBytes())
        return kept;
    HByteString bytes;
    EncodeLegacy(key, bytes);
    key.SetOriginalBytes(bytes.GetText(), bytes.GetLength());
    const char* kept = key.GetOriginalBytes();
    return kept != nullptr ? kept : "";
}

int HStringItem::CompareItem(HStringMap* map, HStringItem* other)
{
    const int32_t mode = map != nullptr ? map->GetCompareMode() : kByteMode;
    if (mode == kLegacyMode) {
        const char* mine = CacheLegacyBytes();
        return CompareLegacyBytes(mine, other->CacheLegacyBytes());
    }
    return key.Collate(CollatorFor(mode), other->key.GetText(), -1);
}

// ---------------------------------------------------------------------------
// HStringNode

HStringMap* HStringNode::GetStringMap() const
{
    HBTreeMap<HStringItem>* owner = GetOwnerMap();
    if (owner != m_castOwner || owner == nullptr) {
        m_stringMap = dynamic_cast<HStringMap*>(owner);
        m_castOwner = owner;
    }
    return m_stringMap;
}

void HStringNode::FillRef(HStringItem* ref)
{
    ref->oid = GetOID();
    ref->object = this;
    if (HStringItem* first = GetFirstItem())
        ref->key = first->key;
}

void HStringNode::LowerRef(HStringItem* ref, HStringItem* item)
{
    if (item->CompareItem(GetStringMap(), ref) < 0) {
        ref->key = item->key;
        SetModified();
    }
}

int HStringNode::CompareItemKey(const HStringItem* item, const HValue& key)
{
    HBTreeMap<HStringItem>* map = GetOwnerMap();
    if (map == nullptr)
        return const_cast<HStringItem*>(item)->key.Compare(key.GetText().GetText());
    return map->CompareItemKey(item, key);
}

int HStringNode::CompareItems(const HStringItem* a, const HStringItem* b)
{
    // The legacy byte cache is filled on the way; it is never stored.
    return const_cast<HStringItem*>(a)->CompareItem(GetStringMap(), const_cast<HStringItem*>(b));
}

// ---------------------------------------------------------------------------
// HStringMap

HStringMap::HStringMap(HDatabase* database) : HBTreeMap<HStringItem>(database), m_rowSet(this)
{
    // Text maps walk in ascending order unless a caller turns them round.
    m_reverse = 0;
}

HStringMap::~HStringMap() = default;

void HStringMap::Read(HDatabaseBuffer& buffer)
{
    const int32_t first = buffer.ReadInt32();
    m_rootOID = buffer.ReadUInt32();
    m_root = nullptr;
    if ((static_cast<uint32_t>(first) >> 16) == kNewFormMarker) {
        m_count = buffer.ReadInt32();
        m_normalizeType = buffer.ReadInt16();
        m_compareMode = buffer.ReadInt16();
    } else {
        // The old record: its tree is ordered by the keys' Shift_JIS bytes.
        m_count = first;
        m_compareMode = kLegacyMode;
    }
}

void HStringMap::Write(HDatabaseBuffer& buffer)
{
    buffer.WriteInt16(1);
    buffer.WriteInt16(static_cast<int32_t>(kNewFormMarker));
    buffer.WriteUInt32(m_rootOID);
    buffer.WriteInt32(m_count);
    buffer.WriteInt16(m_normalizeType);
    buffer.WriteInt16(m_compareMode);
}

int32_t HStringMap::GetArchiveSize()
{
    return HPersist::GetArchiveSize() + 16;
}

const char* HStringMap::GetLegacySearchBytes(const HValue& key)
{
    if (key.GetType() != HValue::kString || key.GetTextLength() <= 0)
        return "";
    const HString& text = key.GetText();
    // The cached text holds a reference to its buffer, so the same buffer
    // means the same text.
    if (text.GetText() != m_searchText.GetText()) {
        m_searchText = text;
        EncodeLegacy(m_searchText, m_searchBytes);
    }
    return m_searchBytes.IsEmpty() ? nullptr : m_searchBytes.GetText();
}

int HStringMap::CompareItemKey(const HStringItem* item, const HValue& key)
{
    if (m_compareMode != kLegacyMode)
        return item->key.Collate(CollatorFor(m_compareMode), key.GetText().GetText(), -1);
    const char* searchBytes = GetLegacySearchBytes(key);
    if (searchBytes == nullptr)
        return 1;  // a key without bytes: every item counts as above it
    return CompareLegacyBytes(const_cast<HStringItem*>(item)->CacheLegacyBytes(), searchBytes);
}

int HStringMap::CompareItems(HStringItem* a, HStringItem* b)
{
    return a->CompareItem(this, b);
}

void HStringMap::NormalizeKey(HValue& key)
{
    if (key.GetType() != HValue::kString || m_normalizeType == 1)
        return;
    HString text(key.GetText());
    text.Normalize(m_normalizeType);
    key.SetString(text);
}

HStringMap::Node* HStringMap::CreateNode()
{
    HDatabase* database = GetDatabase();
    if (database == nullptr)
        return nullptr;
    HPersist* made = database->CreateObject("StringNode");
    Node* node = dynamic_cast<Node*>(made);
    if (node == nullptr && made != nullptr && database->GetNewObjects().Remove(made))
        delete made;
    return node;
}

void HStringMap::LeaveLegacyOrderFor(const HValue& key)
{
    if (m_compareMode != kLegacyMode)
        return;
    HByteString bytes;
    if (EncodeLegacy(key.GetText(), bytes))
        return;
    m_compareMode = kByteMode;
    SetModified();
    Rebuild();
}

int HStringMap::OnAddMember(HPersist* object, const HValue& key)
{
    if (!HBTreeMap<HStringItem>::OnAddMember(object, key))
        return 0;
    LeaveLegacyOrderFor(key);
    return 1;
}

int HStringMap::OnRekeyMember(HStringItem* item, const HValue& key)
{
    LeaveLegacyOrderFor(key);
    return 1;
}

// ---------------------------------------------------------------------------
// HUniqueStringMap

int HUniqueStringMap::Insert(const HValue& key, HObject* object)
{
    Node* node = nullptr;
    if (FindFirst(key, node) != nullptr)
        return 0;
    return HStringMap::Insert(key, object);
}

int HUniqueStringMap::RemoveKey(const HValue& key)
{
    Node* node = nullptr;
    HStringItem* item = FindFirst(key, node);
    if (item == nullptr)
        return 0;
    return Remove(key, item->oid);
}

HObject* HUniqueStringMap::Find(const HValue& key)
{
    HValue text(key);
    if (key.GetType() == HValue::kInt)
        text.SetString(key.GetText());
    Node* node = nullptr;
    HStringItem* item = FindFirst(text, node);
    return item == nullptr ? nullptr : item->GetObject(GetDatabase());
}

// ---------------------------------------------------------------------------
// HUniqueStringRelation

void* HUniqueStringRelation::GetInterface(int kind)
{
    if (kind == kInterfaceRelation)
        return static_cast<HRelation*>(this);
    return HUniqueStringMap::GetInterface(kind);
}
