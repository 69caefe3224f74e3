#pragma once
// HLRSearchManager: the base of every search (mail, form, customer). It
// holds one search's conditions, decides whether an object matches them,
// keeps the rows found (HSearchResultList), the totals by user and by item,
// and the paging position, and reads and writes all of that from and to a
// stored search, so that a search that takes longer than one request, or a
// page of a finished one, is continued by a later request. It also writes
// matches as CSV export rows.
//
// Stored search (a stored target object):
//
// | member             | content                                                |
// |--------------------|--------------------------------------------------------|
// | "Head", "Prev", "Next" | keys of the first row of the page, of the previous |
// |                    | page and of the row after the page                      |
// | "HID", "PID", "NID" | the object ids of those rows                          |
// | "Count", "PrevCount" | matches so far, cached rows before the head          |
// | "Status"           | 0 before the head, 2 head passed, -1 finished          |
// | "SDB"              | the data file searched next; empty when finished       |
// | "Start", "Mode", "CacheSize", "Reverse", "ConditionType", "Keyword",    |
// |                    | "OR", "Fuzzy": the search's settings                    |
// | "Conditions"       | list of condition rows: "Expr" (operator), "Text",     |
// |                    | "Value", "Select", "Date", "User", "IID" (item id, a   |
// |                    | property name, or "Header")                             |
// | "Result" (Record)  | modes 0, 1: field <object id> = key, in result order;   |
// |                    | modes 3, 5: field <user id> = count;                    |
// |                    | mode 4: field <item id> = "<option>\n<count>" pairs     |
// |                    | joined by "\n"                                          |
//
// Export row: one cell per export item, each cell in double quotes, cells
// separated by ",", the row ended by LF; inside a cell '"' is doubled, CR is
// dropped and the values of a multi-valued item are separated by LF.

#include <cstdint>

#include "core/HDateTime.h"
#include "core/ErrorCodes.h"
#include "core/HException.h"
#include "core/HItems.h"
#include "core/HString.h"
#include "core/HValue.h"
#include "app/UserMaintenance.h"
#include "objdb/HObject.h"
#include "objdb/HSearch.h"
#include "search/HSearchCondition.h"
#include "search/HSearchResultList.h"

class HLRSystem;

// One column of an export.
class HLRExportItem {
public:
    HString item;         // "Item": a named column, empty for a user-defined item
    uint32_t itemId = 0;  // "IID": the user-defined item shown
    HString type;         // "Type": "Date", "User", or anything else for text
};

class HLRSearchManager : public HObject {
public:
    enum Mode : int32_t {
        kModePaged = 0,
        kModeFromStart = 1,
        kModeCountOnly = 2,
        kModeTotalUsers = 3,
        kModeTotalItems = 4,
        kModeTotalUsersToo = 5,
    };
    enum Status : int32_t { kStatusBeforeHead = 0, kStatusHeadPassed = 2, kStatusFinished = -1 };

    HLRSearchManager() = default;
    // A search that commits, closes and reads the system's users serves
    // the system object that made it.
    explicit HLRSearchManager(HLRSystem& system) : m_system(&system) {}
    HLRSearchManager(const HLRSearchManager&) = delete;
    HLRSearchManager& operator=(const HLRSearchManager&) = delete;

    // ---- script face (names without regard to case) ---------------------------
    const HValue& GetProperty(const char* name) override;
    int SetProperty(const char* name, const HValue& value) override;
    // "Condition", "Result", "TotalUsers", "TotalItems".
    HObject* GetObject(const char* name) override;

    // ---- virtual operations -----------------------------------------------------
    // The conditions of a stored search (or a rule); 0 when it has no
    // condition list.
    virtual int SetConditions(HObject* stored);
    virtual int AddCondition(int32_t op, const char* name, const HValue& value, int32_t kind);
    virtual int AddItemCondition(int32_t op, uint32_t itemId, const HValue& value, int32_t kind);
    virtual int LoadState(HObject* stored);
    virtual int LoadResults(HObject* record, int ascending);
    virtual int LoadTotalUsers(HObject* record);
    virtual int LoadTotalItems(HObject* record);
    virtual int SaveState(HObject* stored);
    virtual int SaveResults(HObject* record);
    virtual int SaveTotalUsers(HObject* record);
    virtual int SaveTotalItems(HObject* record);
    // The page of rows rows from the rows cached in the stored search,
    // starting at the head (headKey empty: at the first row).
    virtual int ShowPage(HObject* stored, int32_t rows, const HValue& headKey, uint32_t headId);
    virtual int AddResult(uint32_t oid, const HValue& key);
    virtual void Search() {}
    virtual int MatchAll(HObject* object);
    virtual int MatchCondition(HObject* object, HSearchCondition& condition);
    virtual int CompareRowKeys(const HValue& keyA, uint32_t idA, const HValue& keyB, uint32_t idB);
    // The export columns from a collection of objects with "Item", "IID"
    // and "Type"; 0 when the argument is no collection.
    virtual int SetExportItems(HObject* collection);
    virtual void Export() {}
    virtual void WriteExportRow(HObject* object);
    // Ends an export row with a bare LF, as the line breaks inside cells
    // are written; the page output would turn a written "\n" into CR LF.
    static void EndExportRow();
    virtual void WriteItemCell(HObject* object, const HLRExportItem& item);
    virtual void WriteDate(const HDate& date);
    virtual void WriteDateValue(const HValue& value);
    virtual void WriteTime(const HTime& time);
    virtual void WriteTimeValue(const HValue& value);
    virtual void WriteTimeStampValue(const HValue& value);
    // The names of the existing users among the ids of a vector object.
    virtual int WriteUsers(HObject* ids, const char* separator);
    virtual int WriteUser(const HValue& uid);
    // The values of a vector object, as dates, user names or texts.
    virtual int WriteList(HObject* values, const char* typeName, const char* separator);
    virtual int WriteText(const char* text);

    // A new stored search's name: process id, a random number and the low
    // bits of the high-resolution clock ("%05x%04x%08x").
    static HString NewSearchId();

    // ---- fields --------------------------------------------------------------------
    uint32_t workspaceId = 0;
    int32_t orFlag = 0;
    int32_t fuzzy = 0;
    HValue headKey;
    uint32_t headId = 0;
    HValue prevKey;
    uint32_t prevId = 0;
    HValue nextKey;
    uint32_t nextId = 0;
    int32_t count = 0;
    int32_t prevCount = 0;
    int32_t status = kStatusBeforeHead;
    int32_t dataFile = 0;
    int32_t cacheSize = 1000;
    int32_t rowMargin = 200;
    int32_t start = 0;
    int32_t mode = kModePaged;
    int32_t conditionType = 0;
    HSearch keyword;
    HSearchConditionList conditions;
    HSearchResultList results;
    HItems<HLRExportItem> exportItems;
    HTotalUserList totalUsers;
    HTotalItemList totalItems;

protected:
    // The system object served; HServerException 501 for a search made
    // without one.
    HLRSystem& System() const;
    // The system's users ("Users"), or null.
    HObject* SystemUsers() const;
    // The stored search's record "Result", created when missing.
    static HObject* GetResultRecord(HObject* stored);
    // Copies the counts and the page positions into a stored search.
    void SavePositions(HObject* stored);
    // Adds one condition row of a stored search.
    void AddConditionRow(HObject* row);
    // The start of the next chunk of a walk that resumes where the last
    // chunk stopped: the index (none is refused as not built) lets its
    // objects go after use and runs forward; answers the key to resume at,
    // taken from resumeKey for the chunk to set again.
    template <class Map>
    static HValue StartChunk(Map* map, HValue& resumeKey)
    {
        if (map == nullptr)
            throw HToolsException(ToolsError::NotImplemented, __FILE__, __LINE__);
        map->SetCanDeactivate(1);
        map->SetReverse(0);
        const HValue at = resumeKey;
        resumeKey.Clear();
        return at;
    }

    HValue m_answer;

private:
    HLRSystem* m_system = nullptr;
};

// A user that exists now (own users, then users, the system's "Users");
// null otherwise.
HObject* FindExistingUser(uint32_t uid, HObject* users);
// The display name of a user id is GetUserName of app/UserMaintenance.h.
