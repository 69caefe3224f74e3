#pragma once
// HMailSearch: the search over the mails of one mail application ("BS").
// It walks mails four ways: one mail data file at a time (all received or
// all sent mails, newest first, with paging), step by step over one view or
// folder of the work index (at most "SearchLimit" + 1 entries a step,
// resumable at "STS"/"SID"), a count of the mails of a date span, and a CSV
// export. It also counts matches by user and by item option. A keyword
// search without conditions or totals reads of each index entry and mail
// only the fields it looks at, straight from the stored record
// (HStoredFields); a record this process holds, of another class or with an
// object of a searched name is loaded whole.
//
// Rule mode ("Mode" 6): the mail processing decides whether one mail (a
// stored "LRMail" record or a staging node of the receiving run) meets one
// rule of its application. A rule holds "Conditions" (objects with "IID",
// "Value", "Text", "Expr"), "OR" and "Fuzzy"; SetConditions reads them
// alone (no span, no mail filters) and MatchAll tests them alone.
//
// A condition's "IID" is a decimal item id (a value of the mail's "Items"),
// "Header" (the header named by "Value"), or the name of a mail field
// ("Subject", "From", "Data", "Comment", "File", "Status", "UID",
// "NextUID", "ACID", ...).
//
// Properties beside those of the time-stamp search:
//
// | name          | meaning                                                  |
// |---------------|----------------------------------------------------------|
// | "BS"          | the mail application                                     |
// | "Type"        | "Received", "Sent", or another text for the work index    |
// | "Reverse"     | non-zero: oldest first                                   |
// | "Stop"        | non-zero: a step ends as soon as the page window is full |
// | "NoDraft"     | non-zero: drafts that are not deleted are left out       |
// | "View"        | the type name of the view searched step by step          |
// | "STS", "SID"  | where the next step resumes; "STS" empty = nothing left  |
// | "SearchCount" | entries examined so far by the steps                     |
// | "SearchLimit" | entries examined per step (1000)                         |
// | "Ref"         | non-zero: drafts are left out                            |

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "core/HString.h"
#include "core/HValue.h"
#include "mailstore/MailApplication.h"
#include "search/HLRTimeStampSearch.h"
#include "search/MailTextIndex.h"

// The item definition id a value names: an integer, or a text of decimal
// digits alone (request values are texts); 0 for anything else.
uint32_t ItemIdOf(const HValue& value);

// A relation of a stored target (the folder tree, the replies of a mail),
// or the child of that name of any other object.
HObject* GetMailRelation(HObject* object, const char* name);

class HMailSearch : public HLRTimeStampSearch {
public:
    enum : int32_t { kModeRule = 6 };

    explicit HMailSearch(HLRSystem& system) : HLRTimeStampSearch(system) {}

    const HValue& GetProperty(const char* name) override;
    int SetProperty(const char* name, const HValue& value) override;

    // In the rule mode the rule's conditions, "OR" and "Fuzzy" alone;
    // otherwise the mail filters ("Reverse", "Stop", "NoDraft", "Type",
    // "FID" with "SF", "Ref", "RemoveMIDs"), then span and conditions.
    int SetConditions(HObject* stored) override;
    // A "UID" user condition compares the user's name ("UserName").
    int AddCondition(int32_t op, const char* name, const HValue& value, int32_t kind) override;
    int LoadState(HObject* stored) override;
    // The row's index record gives the data file and type; 0 without one.
    int AddResult(uint32_t oid, const HValue& key) override;
    // Searches the data file numbered by the data file number, then counts
    // that number down (nothing without an application).
    void Search() override;
    int MatchAll(HObject* mail) override;
    int MatchCondition(HObject* mail, HSearchCondition& condition) override;
    // The manager's order, turned round when the search runs oldest first.
    int CompareRowKeys(const HValue& keyA, uint32_t idA, const HValue& keyB, uint32_t idB) override;
    void Export() override;
    void WriteExportRow(HObject* node) override;
    HObject* GetSourceCollection() override;
    void FillViewNode(HObject* node, HObject* record) override;
    void AfterScan() override;
    void PrepareViewIndex(HLRViewChunk& chunk) override;
    void FinishChunk() override;

    // ---- added operations ---------------------------------------------------------
    // One slice of a step-wise search over a view of the work index.
    virtual void SearchIndexStep(int32_t viewId, int partial);
    // Appends the ids of every folder below folder (depth first).
    virtual void AddSubFolders(HObject* folder);
    // Stores the step-wise search's state; 1.
    virtual int SaveIndexState(HObject* stored);
    // A cell of the first reply that is no forward: kind "Text" or
    // "TimeStamp" (date and time in two cells with twoCells).
    virtual void WriteReplyCell(HObject* mail, const char* property, const char* kind, bool twoCells);
    virtual void CountUser(HObject* mail);
    virtual int CountItems(HObject* mail);
    // The mails of the span that match; 0 without an application.
    virtual int32_t CountInSpan();

    uint32_t GetApplication() const { return applicationId; }
    int GetConditionCount() { return conditions.GetCount(); }

    uint32_t applicationId = 0;
    HString type;
    int32_t reverse = 0;
    int32_t stop = 0;
    int32_t noDraft = 0;
    HString view;
    HValue resumeKey;
    uint32_t resumeId = 0;
    int32_t searchCount = 0;
    int32_t searchLimit = 1000;
    std::vector<uint32_t> folders;
    uint32_t reference = 0;
    std::vector<uint32_t> excluded;

private:
    // The rule matcher's search only tests rules against mail: it commits,
    // closes and exports nothing, so it serves no system object.
    friend class HMailRuleMatcher;
    HMailSearch() = default;

    // The handle of applicationId, made again when the id changed: a search
    // reads the application's files for every mail it looks at.
    HMailApplication& Mail();
    std::unique_ptr<HMailApplication> m_mail;
    // The rule mode's own reading of a rule.
    void SetRuleConditions(HObject* rule);
    bool IsSent() const;
    // The search reads of each mail only the fields a keyword search looks
    // at (no conditions, no totals).
    bool ReadsFieldsOnly() const;
    // Where a mail list row's mail lives: the data record of the node's
    // "OID"/"DBID" by its "Type"; null when it cannot be loaded.
    HObject* FetchMail(uint32_t mid, uint32_t dbid, const HString& mailType, bool& loadedHere);
    // The mail a node of an export chunk stands for (the node itself when
    // it stands for none).
    HObject* MailOf(HObject* node);
    void SetKeywordFields();
    void CommitAndCloseSystem();
    void CloseMailFiles();
    // Rows of mode 0 and 1 as both walks keep them.
    void KeepRow(uint32_t mid, uint32_t dbid, const HValue& key, const char* rowType, bool ascending, bool partial,
                 bool& stopStep);
    void SetPrevNext();
    // What the text index leaves of a keyword search, made once per slice of
    // the search (SetConditions and LoadState forget it); null when it does
    // not narrow.
    const MailTextNarrowing* KeywordNarrowing();

    // Mails loaded for the export chunk in work, by node.
    struct ChunkMail {
        HObject* mail = nullptr;
        HObject* index = nullptr;
        bool loadedHere = false;
    };
    std::unordered_map<HObject*, ChunkMail> m_chunkMails;
    bool m_inChunk = false;
    static constexpr int32_t kStepsPerOpen = 16;
    // How long a search may bring the text index up to date first.
    static constexpr int32_t kTextIndexBudgetMs = 4000;
    int32_t m_stepsOpen = 0;
    HValue m_mailAnswer;
    MailTextNarrowing m_narrowing;
    bool m_narrowingReady = false;
    // The keyword (text and terms) the narrowing was made for.
    HString m_narrowedKeyword;
};
