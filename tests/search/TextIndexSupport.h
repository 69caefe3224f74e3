#pragma once
// What the text index tests share: one keyword search as the kept searches
// run it (a view of the work index step by step, or the data files of one
// type), the same search with the index out of reach (the full scan), and
// the comparison of the two over many words and walks.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/HLRInner.h"
#include "app/HLRSystem.h"
#include "mailstore/MailApplication.h"
#include "mailstore/MailDatabases.h"
#include "objdb/HSQLiteDatabase.h"
#include "objdb/HTmpObject.h"
#include "search/HMailSearch.h"
#include "search/MailTextIndex.h"

namespace textindextest {

// What one search found and how much of the mails it read.
struct Outcome {
    std::vector<uint32_t> rows;
    int32_t count = 0;
    int64_t places = 0;
};

// view 0: the data files of the type; else the view (or folder) walked.
struct Walk {
    int32_t view;
    const char* type;
};

inline Outcome Search(uint32_t aid, const Walk& walk, const char* word)
{
    HMailApplication mailApp(aid);
    HMailSearch search(GetLRSystem());
    search.SetProperty("BS", HValue().SetInt(int32_t(aid)));
    search.SetProperty("Type", HValue(walk.type));
    search.SetProperty("View", HValue("Received"));
    auto stored = std::make_unique<HTmpObject>();
    stored->SetProperty("Span", HValue().SetInt(5));
    stored->SetObject("Conditions", new HTmpList());
    stored->SetProperty("ConditionType", HValue().SetInt(1));
    stored->SetProperty("Keyword", HValue(word));
    stored->SetProperty("Type", HValue(walk.type));
    search.LoadState(stored.get());
    // A few entries a step: the walk resumes with the index's help too.
    search.searchLimit = 7;
    Outcome out;
    if (walk.view == 0) {
        HObject* top = mailApp.GetMailIndexTop(false);
        search.dataFile = top->GetProperty(std::string(walk.type) == "Sent" ? "SentDBID" : "ReceivedDBID").GetInt();
        while (search.dataFile > 0)
            search.Search();
    } else {
        do {
            search.SearchIndexStep(walk.view, 0);
        } while (!search.resumeKey.IsEmpty());
    }
    for (int i = 0; i < search.results.GetCount(); ++i)
        out.rows.push_back(search.results.GetAt(i)->oid);
    out.count = search.count;
    out.places = search.keyword.GetPlacesLooked();
    return out;
}

// The same search with a folder where the index would be: it cannot open.
inline Outcome FullScan(uint32_t aid, const Walk& walk, const char* word)
{
    namespace fs = std::filesystem;
    const std::string path = MailTextIndex::PathOf(aid).GetText();
    std::error_code error;
    fs::rename(path, path + ".aside", error);
    fs::create_directory(path);
    Outcome out = Search(aid, walk, word);
    fs::remove(path);
    fs::rename(path + ".aside", path, error);
    return out;
}

// While one lives, the writers' commits follow into the index as in the
// program (MailTextIndex::FollowWriters).
struct FollowingWriters {
    FollowingWriters() { MailTextIndex::FollowWriters(1); }
    ~FollowingWriters()
    {
        HSQLiteDatabase::SetCommitWatch(nullptr);
        HLRInner::SetAfterCloseAll(nullptr);
        HSQLiteDatabase::TakeCommitNotes();
    }
    FollowingWriters(const FollowingWriters&) = delete;
    FollowingWriters& operator=(const FollowingWriters&) = delete;
};

// Every data file of the application is covered by the index as it is now,
// without reading any (as a search that finds nothing to bring up to date).
inline bool AllCovered(uint32_t aid) { return MailTextIndex::Refresh(aid, 0); }

// Every word over every walk, each search after settle (which puts what the
// test changed on disk): the narrowed search finds the same rows in the
// same order and the same count, reading no more. The work it saved.
inline int64_t ExpectSameAsFullScan(uint32_t aid, const std::vector<Walk>& walks, const std::vector<const char*>& words,
                                    const std::string& when, const std::function<void()>& settle)
{
    int64_t saved = 0;
    for (const Walk& walk : walks) {
        for (const char* word : words) {
            SCOPED_TRACE(when + ": view " + std::to_string(walk.view) + " " + walk.type + " \"" + word + "\"");
            settle();
            const Outcome scan = FullScan(aid, walk, word);
            settle();
            const Outcome narrowed = Search(aid, walk, word);
            EXPECT_EQ(scan.rows, narrowed.rows);
            EXPECT_EQ(scan.count, narrowed.count);
            EXPECT_LE(narrowed.places, scan.places);
            saved += scan.places - narrowed.places;
        }
    }
    return saved;
}

}  // namespace textindextest
