#pragma once
// HPropertyTable: the one list of the names a class answers in GetProperty
// and SetProperty. Each entry gives the name, the value type it answers or
// takes, and how it is read and written: a data member of the class, a
// property of the stored record, or a function of the class. The table is
// built and sorted by the compiler (without regard to ASCII case, as every
// name lookup compares), so it costs nothing at program start; a lookup is
// a binary search. A table with an empty, blank or twice-listed name does
// not compile.
//
//   constexpr HPropertyTable kProperties{{
//       PropertyMember<&HLRApplication::m_name>("Name"),
//       PropertyReader<HLRApplication>("Disable", HValue::kInt, &ReadDisable),
//   }};
//   const HValue& HLRApplication::GetProperty(const char* name)
//   { return kProperties.Get(*this, name, m_result); }

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "core/HDateTime.h"
#include "core/HString.h"
#include "core/HValue.h"

namespace propertytable {

constexpr char Fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

// Negative, 0 or positive as a sorts before, with or after b, ASCII case
// folded.
constexpr int CompareFolded(const char* a, const char* b)
{
    for (;; ++a, ++b) {
        const char x = Fold(*a);
        const char y = Fold(*b);
        if (x != y)
            return static_cast<unsigned char>(x) < static_cast<unsigned char>(y) ? -1 : 1;
        if (x == '\0')
            return 0;
    }
}

// The entry of a table sorted by CompareFolded on its names whose name is
// name (ASCII case ignored), or null: a binary search.
template <class Entry, std::size_t N>
constexpr const Entry* FindFolded(const Entry (&entries)[N], const char* name)
{
    if (name == nullptr)
        return nullptr;
    std::size_t low = 0;
    std::size_t high = N;
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        const int order = CompareFolded(name, entries[middle].name);
        if (order == 0)
            return &entries[middle];
        if (order < 0)
            high = middle;
        else
            low = middle + 1;
    }
    return nullptr;
}

// Whether the names of a table stand in CompareFolded order, none twice.
template <class Entry, std::size_t N>
constexpr bool SortedFolded(const Entry (&entries)[N])
{
    for (std::size_t i = 1; i < N; ++i)
        if (CompareFolded(entries[i - 1].name, entries[i].name) >= 0)
            return false;
    return true;
}

// A property name: not empty and only letters, digits, '_', '-' and '.'.
constexpr bool IsPropertyName(const char* name)
{
    if (name == nullptr || *name == '\0')
        return false;
    for (; *name != '\0'; ++name) {
        const char c = *name;
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                        c == '-' || c == '.';
        if (!ok)
            return false;
    }
    return true;
}

// Never defined as constant: a table calling one of them at compile time
// does not compile, and the compiler's message names the fault.
void PropertyNameBlankOrNotAName();
void PropertyNameListedTwice();

template <class T>
struct MemberOf;
template <class C, class V>
struct MemberOf<V C::*> {
    using Class = C;
    using Value = V;
};

inline const HValue& Put(const HString& text, HValue& out) { return out.SetString(text); }
inline const HValue& Put(int32_t number, HValue& out) { return out.SetInt(number); }
inline const HValue& Put(uint32_t number, HValue& out) { return out.SetInt(static_cast<int32_t>(number)); }
inline const HValue& Put(const HDate& date, HValue& out) { return out.SetDate(date); }
inline void Take(const HValue& value, HString& text) { text = value.GetText(); }
inline void Take(const HValue& value, HDate& date) { date = value.GetDate().date; }
inline void Take(const HValue& value, int32_t& number) { number = value.GetInt(); }
inline void Take(const HValue& value, uint32_t& number) { number = value.GetDWord(); }

template <class V>
constexpr int32_t TypeOf()
{
    if constexpr (std::is_same_v<V, HString>)
        return HValue::kString;
    else if constexpr (std::is_same_v<V, HValue>)
        return HValue::kEmpty;
    else if constexpr (std::is_same_v<V, HDate>)
        return HValue::kDate;
    else
        return HValue::kInt;
}

// An HValue member answers itself and takes any value as it is.
template <auto M>
const HValue& ReadMember(typename MemberOf<decltype(M)>::Class& owner, const char*, HValue& out)
{
    if constexpr (std::is_same_v<typename MemberOf<decltype(M)>::Value, HValue>)
        return owner.*M;
    else
        return Put(owner.*M, out);
}

template <auto M>
int WriteMember(typename MemberOf<decltype(M)>::Class& owner, const char*, const HValue& value)
{
    if constexpr (std::is_same_v<typename MemberOf<decltype(M)>::Value, HValue>)
        owner.*M = value;
    else
        Take(value, owner.*M);
    return 1;
}

template <class Owner>
const HValue& ReadStored(Owner& owner, const char* name, HValue&)
{
    return owner.Owner::Stored::GetProperty(name);
}

template <class Owner>
int WriteStored(Owner& owner, const char* name, const HValue& value)
{
    return owner.Owner::Stored::SetProperty(name, value);
}

}  // namespace propertytable

// One name of a table. get or set is null for a name that is only written
// or only read.
template <class Owner>
struct HPropertyEntry {
    using Reader = const HValue& (*)(Owner& owner, const char* name, HValue& out);
    using Writer = int (*)(Owner& owner, const char* name, const HValue& value);

    const char* name = nullptr;
    // The HValue type read and written (kEmpty: any type).
    int32_t type = HValue::kEmpty;
    Reader get = nullptr;
    Writer set = nullptr;
};

// A data member (HString, int32_t, uint32_t, HDate or HValue), read and written.
template <auto M>
constexpr HPropertyEntry<typename propertytable::MemberOf<decltype(M)>::Class> PropertyMember(const char* name)
{
    using Info = propertytable::MemberOf<decltype(M)>;
    return {name, propertytable::TypeOf<typename Info::Value>(), &propertytable::ReadMember<M>,
            &propertytable::WriteMember<M>};
}

// A data member that a page reads but never sets by name.
template <auto M>
constexpr HPropertyEntry<typename propertytable::MemberOf<decltype(M)>::Class> PropertyMemberReadOnly(const char* name)
{
    using Info = propertytable::MemberOf<decltype(M)>;
    return {name, propertytable::TypeOf<typename Info::Value>(), &propertytable::ReadMember<M>, nullptr};
}

// A data member that is set by name but never read back that way.
template <auto M>
constexpr HPropertyEntry<typename propertytable::MemberOf<decltype(M)>::Class> PropertyMemberWriteOnly(const char* name)
{
    using Info = propertytable::MemberOf<decltype(M)>;
    return {name, propertytable::TypeOf<typename Info::Value>(), nullptr, &propertytable::WriteMember<M>};
}

// A property of the stored record (Owner::Stored, the record class it
// derives from, keeps it), listed so that its name and type are declared.
template <class Owner>
constexpr HPropertyEntry<Owner> PropertyStored(const char* name, int32_t type)
{
    return {name, type, &propertytable::ReadStored<Owner>, &propertytable::WriteStored<Owner>};
}

// Computed: read and/or written by functions of the class.
template <class Owner>
constexpr HPropertyEntry<Owner> PropertyComputed(const char* name, int32_t type,
                                                 typename HPropertyEntry<Owner>::Reader get,
                                                 typename HPropertyEntry<Owner>::Writer set = nullptr)
{
    return {name, type, get, set};
}

template <class Owner, std::size_t N>
class HPropertyTable {
public:
    using Entry = HPropertyEntry<Owner>;

    // Sorts the entries; a bad or repeated name stops the compilation with
    // the call of the function that names the fault.
    consteval HPropertyTable(const Entry (&entries)[N])
    {
        switch (FindProblem(entries)) {
        case kNotAName:
            propertytable::PropertyNameBlankOrNotAName();
            break;
        case kListedTwice:
            propertytable::PropertyNameListedTwice();
            break;
        default:
            break;
        }
        for (std::size_t i = 0; i < N; ++i)
            m_entries[i] = entries[i];
        for (std::size_t i = 1; i < N; ++i)
            for (std::size_t j = i; j > 0 && propertytable::CompareFolded(m_entries[j].name, m_entries[j - 1].name) < 0;
                 --j) {
                const Entry moved = m_entries[j];
                m_entries[j] = m_entries[j - 1];
                m_entries[j - 1] = moved;
            }
    }

    enum Problem { kNone = 0, kNotAName = 1, kListedTwice = 2 };

    // What is wrong with the entries as a table: a name that is not a
    // name, or a name listed twice (in any case).
    static constexpr Problem FindProblem(const Entry (&entries)[N])
    {
        for (std::size_t i = 0; i < N; ++i) {
            if (!propertytable::IsPropertyName(entries[i].name))
                return kNotAName;
            for (std::size_t j = 0; j < i; ++j)
                if (propertytable::CompareFolded(entries[i].name, entries[j].name) == 0)
                    return kListedTwice;
        }
        return kNone;
    }

    // The entry of the name (ASCII case ignored), or null.
    constexpr const Entry* Find(const char* name) const { return propertytable::FindFolded(m_entries, name); }

    // Whether the table reads the name; the value is then in answer.
    bool TryGet(Owner& owner, const char* name, HValue& out, const HValue*& answer) const
    {
        const Entry* entry = Find(name);
        if (entry == nullptr || entry->get == nullptr)
            return false;
        answer = &entry->get(owner, entry->name, out);
        return true;
    }

    // Whether the table writes the name; what the writer answered is then
    // in result.
    bool TrySet(Owner& owner, const char* name, const HValue& value, int& result) const
    {
        const Entry* entry = Find(name);
        if (entry == nullptr || entry->set == nullptr)
            return false;
        result = entry->set(owner, entry->name, value);
        return true;
    }

    // The name's value; the empty value for a name the table does not read.
    const HValue& Get(Owner& owner, const char* name, HValue& out) const
    {
        const HValue* answer = nullptr;
        return TryGet(owner, name, out, answer) ? *answer : HValue::GetEmptyValue();
    }

    // 0 for a name the table does not write.
    int Set(Owner& owner, const char* name, const HValue& value) const
    {
        int result = 0;
        return TrySet(owner, name, value, result) ? result : 0;
    }

    // The name's value from the table, else what fallback() answers (a
    // class's base for the names its own table does not read).
    template <class Fallback>
    const HValue& GetOr(Owner& owner, const char* name, HValue& out, Fallback fallback) const
    {
        const HValue* answer = nullptr;
        return TryGet(owner, name, out, answer) ? *answer : fallback();
    }

    // What the table's writer answers, else what fallback() answers.
    template <class Fallback>
    int SetOr(Owner& owner, const char* name, const HValue& value, Fallback fallback) const
    {
        int result = 0;
        return TrySet(owner, name, value, result) ? result : fallback();
    }

    static constexpr std::size_t size() { return N; }
    constexpr const Entry* begin() const { return m_entries; }
    constexpr const Entry* end() const { return m_entries + N; }

private:
    Entry m_entries[N]{};
};
