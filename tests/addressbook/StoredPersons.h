#pragma once
// What an address book holds of imported persons named "Person 1" ..
// "Person <rows>": how often each has a card, and the counts that must
// agree with the cards whatever an import stored.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "addressbook/CustomerDatabase.h"
#include "addressbook/CustomerHistory.h"
#include "objdb/HCollection.h"
#include "objdb/HObject.h"

namespace abtest {

// times[n]: the cards of "Person n"; the card list's stored count, the
// cards walked, those with their data record, the data records of every
// data file, the entries of the person reading list, the records the
// newest data file counts it holds, and the persons whose address
// ("p<n>@example.jp", when they have one) the mail index leads to them.
struct StoredPersons {
    std::vector<int> times;
    int counted = 0;
    int walked = 0;
    int whole = 0;
    int records = 0;
    int listed = 0;
    int newestCounted = 0;
    int newestRecords = 0;
    int mailed = 0;
    // Rows stored once, and none twice.
    int Once() const { return int(std::count(times.begin() + 1, times.end(), 1)); }
    int Twice() const { return int(std::count_if(times.begin() + 1, times.end(), [](int n) { return n > 1; })); }
    std::string Counts() const
    {
        return "counted " + std::to_string(counted) + ", walked " + std::to_string(walked) + ", whole " +
               std::to_string(whole) + ", records " + std::to_string(records) + ", listed " +
               std::to_string(listed) + ", newest file " + std::to_string(newestRecords) + " counted as " +
               std::to_string(newestCounted) + ", mailed " + std::to_string(mailed);
    }
};

inline std::string PersonMail(int n) { return "p" + std::to_string(n) + "@example.jp"; }

inline StoredPersons ReadStoredPersons(uint32_t wid, int rows)
{
    StoredPersons out;
    out.times.assign(size_t(rows) + 1, 0);
    out.counted = CountCustomerCards(wid, false);
    for (HObject* card : GetCollectionMembers(GetCustomerCards(wid, false))) {
        ++out.walked;
        const uint32_t dbid = card->GetProperty("DBID").GetDWord();
        if (GetCustomerData(wid, dbid, card->GetOID(), false) != nullptr)
            ++out.whole;
        const std::string name = card->GetProperty("Name").GetText().GetText();
        if (name.rfind("Person ", 0) != 0)
            continue;
        const int n = std::atoi(name.c_str() + 7);
        if (n < 1 || n > rows)
            continue;
        ++out.times[size_t(n)];
        HObject* entry = FindCustomerByMail(wid, false, PersonMail(n).c_str(), true);
        if (entry != nullptr && entry->GetProperty("CID").GetDWord() == card->GetOID())
            ++out.mailed;
    }
    HObject* root = OpenCustomerIndexFile(wid, false);
    const uint32_t newest = root->GetProperty("DBID").GetDWord();
    out.newestCounted = root->GetProperty("Count").GetInt();
    for (uint32_t m = 1; m <= newest; ++m) {
        HObject* index = GetCustomerDataIndex(wid, m, false);
        const int held = index != nullptr ? index->GetProperty("Count").GetInt() : 0;
        out.records += held;
        if (m == newest)
            out.newestRecords = held;
    }
    out.listed = GetPersonYomiIndex(wid, false)->GetProperty("Count").GetInt();
    return out;
}

// Whether mail application aid holds the one mail "Person n" sent in her
// card's history, and no temporary customer of her address any more.
inline bool SenderLinkedToHerCard(uint32_t wid, uint32_t aid, int n)
{
    HObject* entry = FindCustomerByMail(wid, false, PersonMail(n).c_str(), true);
    if (entry == nullptr)
        return false;
    HObject* own = GetCustomerMailEntry(aid, entry->GetProperty("CID").GetDWord(), entry->GetProperty("DBID").GetDWord(),
                                        false, false);
    HObject* histories = own != nullptr ? own->GetObject("Histories") : nullptr;
    const bool held = histories != nullptr && histories->GetProperty("Count").GetInt() == 1;
    return held && GetTempCustomerByMail(aid, PersonMail(n).c_str(), false) == nullptr;
}

}  // namespace abtest
