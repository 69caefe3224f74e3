#include "commands/HObjectJson.h"

#include "core/Json.h"

#include <algorithm>
#include <string>
#include <vector>

#include "core/HString.h"
#include "core/HValue.h"
#include "core/TextUtils.h"
#include "objdb/HCollection.h"
#include "objdb/HDWordMap.h"
#include "objdb/HDatabase.h"
#include "objdb/HIterator.h"
#include "objdb/HStringMap.h"
#include "objdb/HTarget.h"

namespace {

// Digests, salts and the stored passwords of users, mail accounts, their
// provider log-ins, mail servers and the common authentication.
const char* const kSecretProperties[] = {
    "_md5", "_pbkdf2", "_sha256", "_Salt", "Password", "SMTPPassword", "_OpenAuthPassword", "RakutenPassword",
};

// Nesting beyond this is left out: picojson and this walk both recurse.
constexpr size_t kMaxDepth = 200;

std::string Text(const HString& text) { return std::string(text.GetText(), static_cast<size_t>(text.GetLength())); }

class JsonWalk {
public:
    // False when the object has no shape (or is already being converted).
    bool Convert(HObject* object, picojson::value& out)
    {
        if (object == nullptr || m_path.size() >= kMaxDepth ||
            std::find(m_path.begin(), m_path.end(), object) != m_path.end())
            return false;
        m_path.push_back(object);
        bool converted = true;
        if (HTarget* target = static_cast<HTarget*>(object->GetInterface(kInterfaceTarget)))
            ConvertTarget(target, out);
        else if (HCollection* collection = ToCollection(object))
            ConvertCollection(collection, out);
        else if (ToMap(object) != nullptr)
            ConvertMap(object, out);
        else
            converted = false;
        m_path.pop_back();
        return converted;
    }

private:
    void ConvertTarget(HTarget* target, picojson::value& out)
    {
        picojson::object members;
        HHashMapStringToValue& properties = target->GetPropertyMap().map;
        for (HPosition pos = properties.GetStartPosition(); pos != nullptr;) {
            HString name;
            HValue value;
            properties.GetNextAssoc(pos, name, value);
            if (!IsSecretPropertyName(name.GetText()))
                members[Text(name)] = picojson::value(Text(value.GetText()));
        }
        // The names first: loading a child must not disturb the walk over
        // the member map.
        std::vector<HString> names;
        HHashMapStringToPtr& objects = target->GetObjectItemMap().map;
        for (HPosition pos = objects.GetStartPosition(); pos != nullptr;)
            names.push_back(objects.GetNextKey(pos));
        for (const HString& name : names) {
            picojson::value child;
            if (Convert(target->GetObject(name.GetText()), child))
                members[Text(name)] = child;
        }
        out = picojson::value(members);
    }

    void ConvertCollection(HCollection* collection, picojson::value& out)
    {
        picojson::array elements;
        HIterator* iterator = collection->GetIterator();
        while (iterator != nullptr && iterator->HasNext()) {
            picojson::value element;
            if (Convert(iterator->GetNext(), element))
                elements.push_back(element);
        }
        out = picojson::value(elements);
    }

    void ConvertMap(HObject* object, picojson::value& out)
    {
        picojson::object members;
        if (auto* numbers = dynamic_cast<HDWordMap*>(object)) {
            WalkMap(*numbers, members, [](const HDWordItem& item) {
                return std::to_string(static_cast<uint32_t>(item.key));
            });
        } else if (auto* texts = dynamic_cast<HStringMap*>(object)) {
            WalkMap(*texts, members, [](const HStringItem& item) { return Text(item.key); });
        }
        out = picojson::value(members);
    }

    // Every entry of the tree, node by node from the root. An indexed object
    // that the walk had to read is dropped from the cache again after its
    // conversion, so a large map does not stay in memory; one that was
    // loaded before stays for whoever holds it.
    template <class T, class KeyText>
    void WalkMap(HBTreeMap<T>& map, picojson::object& members, KeyText keyText)
    {
        if (map.LoadRoot() == 0 || map.GetRoot() == nullptr)
            return;
        WalkNode(map.GetRoot(), map.GetDatabase(), members, keyText);
    }

    template <class T, class KeyText>
    void WalkNode(HBTreeNode<T>* node, HDatabase* database, picojson::object& members, KeyText& keyText)
    {
        std::vector<T*> items;
        HPersistItems<T>& list = node->GetItems();
        for (HPosition pos = list.GetHeadPosition(); pos != nullptr;)
            items.push_back(list.GetNext(pos));
        for (T* item : items) {
            if (item == nullptr)
                continue;
            if (node->GetLevel() > 0) {
                if (HBTreeNode<T>* child = node->LoadChild(item))
                    WalkNode(child, database, members, keyText);
                continue;
            }
            if (database == nullptr || item->oid == 0)
                continue;
            int32_t wasRead = 0;
            HPersist* element = database->LoadObject(item->oid, &wasRead);
            if (element == nullptr)
                continue;
            picojson::value value;
            if (Convert(element, value))
                members[keyText(*item)] = value;
            if (wasRead != 0)
                element->Unload();
        }
    }

    std::vector<HObject*> m_path;
};

}  // namespace

bool IsSecretPropertyName(const char* name)
{
    for (const char* secret : kSecretProperties) {
        if (StrCompareNoCase(secret, name) == 0)
            return true;
    }
    return false;
}

bool ConvertObjectToJson(HObject* object, HString& out)
{
    picojson::value json;
    JsonWalk walk;
    if (!walk.Convert(object, json))
        return false;
    const std::string text = json.serialize();
    out.Assign(text.data(), static_cast<int>(text.size()));
    return true;
}
