// The text index beside a mail application's files: a keyword search it
// narrows finds exactly what the full scan finds (rows, their order and the
// count), over generated Japanese and Latin mails, short and long words,
// words across line breaks, encoded words and text that is no UTF-8, after
// each kind of change to the mails and after a run killed while indexing.
#include "mailstore/MailApplication.h"
#include "search/MailTextIndex.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "mailstore/MailDatabases.h"
#include "objdb/HSearch.h"
#include "platform/PlatformFault.h"
#include "search/HMailSearch.h"
#include "tests/search/SearchTestSupport.h"
#include "tests/search/TextIndexSupport.h"

namespace fs = std::filesystem;

namespace {

using textindextest::Walk;

// Index records of received and sent mails, the data files of each type, a
// folder's work records (view 1 stands for the test's folder).
const Walk kWalks[] = {{-5, "Received"}, {-6, "Received"}, {0, "Received"}, {0, "Sent"}, {1, "Received"}};

const char* const kQueries[] = {
    "zanzibar", "ZanZibar", "zanzi", "ibar", "見積", "件", "ab", "q", "株式会社サンプル", "サンプル 見積",
    "\"お見積り のお願い\"", "ｚａｎｚ", "ｶﾀｶﾅ", "カタカナ", "x\"y", "nothing-at-all", "見積書", "order invoice",
    "=?ISO-2022-JP?B?", "長い本文長い本文長い本文長い本文長い本文長い本文長い本文長い本文長い本文長い本文長い本文",
};

class MailTextIndexTest : public searchtest::MailSearchTest {
protected:
    void SetUp() override
    {
        setenv("TZ", "Asia/Tokyo", 1);
        tzset();
        searchtest::MailSearchTest::SetUp();
        FreezeCurrentTimeStamp(Day(2026, 12, 18, 12));
        folder_ = AddFolder("Orders");
        CommitAndReopen();
    }
    void TearDown() override
    {
        platform::ArmFaults("");
        searchtest::MailSearchTest::TearDown();
    }

    // A pseudo-random mailbox: the same every run.
    uint32_t Next()
    {
        seed_ = seed_ * 1103515245u + 12345u;
        return (seed_ >> 8) & 0xFFFFFF;
    }
    std::string Pick()
    {
        static const char* const pieces[] = {
            "zanzibar", "Zanzibar", "ZANZIBAR", "zanzi\r\nbar", "order", "invoice", "ab", "q", "x\"y", "見積",
            "見積\r\n書", "件", "株式会社サンプル", "お見積りのお願い", "ｚａｎｚｉｂａｒ", "ｶﾀｶﾅ", "カタカナ",
            "=?ISO-2022-JP?B?GyRCOCs7PRsoQg==?=", "こんにちは", "Re: ", "\xE3\x81", "長い本文"};
        static const char* const separators[] = {" ", "", "\r\n", "、", "\t"};
        std::string text;
        const uint32_t n = 1 + Next() % 5;
        for (uint32_t i = 0; i < n; ++i) {
            if (i != 0)
                text += separators[Next() % 5];
            const std::string piece = pieces[Next() % (sizeof pieces / sizeof *pieces)];
            if (piece == "長い本文")
                for (int k = 0; k < 60; ++k)
                    text += piece;
            else
                text += piece;
        }
        return text;
    }
    void AddMails(int count)
    {
        for (int i = 0; i < count; ++i) {
            const bool sent = Next() % 4 == 0;
            const char* type = sent ? "Sent" : "Received";
            const uint32_t mid = AddMail(type, Day(2026, 12, 1, 9) + stamp_++ * 60, Pick().c_str(),
                                         Next() % 3 == 0 ? folder_ : 0);
            HObject* record = Record(mid, type);
            for (const char* place : {"From", "To", "Data"})
                if (Next() % 3 != 0)
                    record->SetPropertyCString(place, Pick().c_str());
            if (Next() % 5 == 0)
                AddComment(mid, type, Pick().c_str());
            if (Next() % 9 == 0)
                record->SetPropertyInt("Draft", 1);
            mails_.push_back({mid, sent});
        }
        CommitAndReopen();
    }
    void AddComment(uint32_t mid, const char* type, const char* text)
    {
        HObject* record = Record(mid, type);
        if (std::string(type) == "Sent") {
            record->SetPropertyCString("Comment", text);
            return;
        }
        HObject* comments = GetChildObject(record, "Comments", kInterfaceCollection, "List");
        HObject* comment = CreateStoredObject("Object", comments);
        ToCollection(comments)->Add(ToPersist(comment));
        comment->SetPropertyCString("Data", text);
    }
    // The mail at position i taken out of its data file's maps.
    void RemoveMail(size_t i)
    {
        const Mail gone = mails_[i];
        HObject* entry = HMailApplication(aid_).GetMail(gone.mid, true);
        const uint32_t dbid = entry->GetProperty("DBID").GetDWord();
        HObject* record = Record(gone.mid, TypeOf(i));
        HValue key;
        key.SetInt(int32_t(gone.mid));
        ToMap(gone.sent ? HMailApplication(aid_).GetSentDBIndex(dbid, true)
                        : HMailApplication(aid_).GetReceivedDBIndex(dbid, true))
            ->RemoveObject(key, record);
        ToMap(gone.sent ? HMailApplication(aid_).GetSentDBMails(dbid, true)
                        : HMailApplication(aid_).GetReceivedDBMails(dbid, true))
            ->RemoveObject(record->GetProperty("TimeStamp"), record);
    }
    // A later mail of the mailbox (by position), its type.
    const char* TypeOf(size_t i) const { return mails_[i].sent ? "Sent" : "Received"; }

    // Every query over every walk; the work the index saved.
    int64_t ExpectSameAsFullScan(const std::string& when)
    {
        std::vector<Walk> walks;
        for (const Walk& walk : kWalks)
            walks.push_back({walk.view == 1 ? int32_t(folder_) : walk.view, walk.type});
        return textindextest::ExpectSameAsFullScan(aid_, walks, std::vector<const char*>(std::begin(kQueries), std::end(kQueries)),
                                                   when, [this] { CommitAndReopen(); });
    }

    struct Mail {
        uint32_t mid;
        bool sent;
    };
    std::vector<Mail> mails_;
    uint32_t seed_ = 20261218;
    int32_t stamp_ = 0;
    uint32_t folder_ = 0;
};

TEST_F(MailTextIndexTest, NarrowedSearchesFindWhatTheFullScanFindsAfterEveryKindOfChange)
{
    AddMails(40);
    // The next mails go to a second data file of each type.
    HMailApplication(aid_).GetMailIndexTop(true)->SetPropertyInt("ReceivedCount", 2000);
    HMailApplication(aid_).GetMailIndexTop(true)->SetPropertyInt("SentCount", 2000);
    CommitAndReopen();
    AddMails(40);
    EXPECT_GT(ExpectSameAsFullScan("first search"), 0) << "the index narrows";
    EXPECT_TRUE(fs::exists(MailTextIndex::PathOf(aid_).GetText()));
    // From here on each change follows into the index as it commits, as in
    // the program: no search has to read the files again.
    textindextest::FollowingWriters following;
    auto ExpectSameAsFullScan = [this](const std::string& when) {
        CommitAndReopen();
        EXPECT_TRUE(textindextest::AllCovered(aid_)) << when << ": the change followed into the index";
        return MailTextIndexTest::ExpectSameAsFullScan(when);
    };

    // Received, and a comment, a changed text, a trashed and a restored
    // mail, a deleted one and one moved to another folder.
    AddMails(6);
    ExpectSameAsFullScan("received");
    AddComment(mails_[3].mid, TypeOf(3), "zanzibar 見積書 件");
    AddComment(mails_[2].mid, TypeOf(2), "お見積りのお願い");
    ExpectSameAsFullScan("commented");
    Record(mails_[5].mid, TypeOf(5))->SetPropertyCString("Data", "株式会社サンプル\r\nZanZibar 長い本文");
    Record(mails_[50].mid, TypeOf(50))->SetPropertyCString("Subject", "カタカナ ab q");
    ExpectSameAsFullScan("changed");
    Record(mails_[7].mid, TypeOf(7))->SetPropertyTimeStamp("DeleteTime", Day(2026, 12, 17));
    Record(mails_[8].mid, TypeOf(8))->SetPropertyTimeStamp("DeleteTime", Day(2026, 12, 17));
    ExpectSameAsFullScan("trashed");
    Record(mails_[8].mid, TypeOf(8))->SetProperty("DeleteTime", HValue::GetEmptyValue());
    ExpectSameAsFullScan("restored");
    RemoveMail(60);
    ExpectSameAsFullScan("deleted");
    Record(mails_[9].mid, TypeOf(9))->SetPropertyInt("FID", int32_t(folder_));
    ExpectSameAsFullScan("moved");
}

// A writer that stores one change after another follows them into the
// index once for many: a record written again, then removed, and a mail
// written, changed and commented in later commits end up in the index as
// their files hold them after the last commit.
TEST_F(MailTextIndexTest, ManyCommitsFollowedAtOnceLeaveWhatTheLastOneWrote)
{
    AddMails(30);
    ExpectSameAsFullScan("made");
    MailTextIndex::FollowWriters(1000);
    Record(mails_[4].mid, TypeOf(4))->SetPropertyCString("Data", "zanzibar 見積書");
    Record(mails_[6].mid, TypeOf(6))->SetPropertyCString("Subject", "カタカナ");
    CommitAndReopen();
    Record(mails_[4].mid, TypeOf(4))->SetPropertyCString("Data", "order 件");
    RemoveMail(6);
    AddMails(3);
    CommitAndReopen();
    const size_t added = mails_.size() - 1;
    Record(mails_[added].mid, TypeOf(added))->SetPropertyCString("Subject", "株式会社サンプル ZanZibar");
    AddComment(mails_[added].mid, TypeOf(added), "お見積りのお願い");
    AddComment(mails_[2].mid, TypeOf(2), "長い本文 ab");
    CommitAndReopen();
    {
        // The notes wait until one follow takes them all.
        textindextest::FollowingWriters following;
        MailTextIndex::FollowCommits();
        EXPECT_TRUE(textindextest::AllCovered(aid_)) << "the commits followed into the index";
    }
    ExpectSameAsFullScan("followed at once");
}

// The commits of a writer that adds mails to a data file are described
// from the records they wrote: the counts the file's maps keep beside their
// trees, rewritten by every such commit, hold no text of a mail and never
// send the index to read the whole file. The same from the bytes the writer
// kept and from the file.
TEST_F(MailTextIndexTest, AddedMailsAreDescribedFromTheRecordsWrittenAlone)
{
    // Enough for the maps of the received mails' file to be counted.
    AddMails(700);
    HSQLiteDatabase::SetCommitWatch([](const char* path) { return std::strstr(path, ".odbx") != nullptr; });
    HSQLiteDatabase::TakeCommitNotes();
    const size_t before = mails_.size();
    AddMails(20);
    std::vector<HSQLiteDatabase::CommitNote> notes = HSQLiteDatabase::TakeCommitNotes();
    HSQLiteDatabase::SetCommitWatch(nullptr);
    std::set<uint32_t> added;
    for (size_t i = before; i < mails_.size(); ++i)
        added.insert(mails_[i].mid);
    std::set<uint32_t> described;
    size_t dataNotes = 0;
    for (const HSQLiteDatabase::CommitNote& note : notes) {
        const std::string base = fs::path(note.path).filename().string();
        unsigned a = 0;
        unsigned dbid = 0;
        char kind = 0;
        if (std::sscanf(base.c_str(), "m%u%c%u.odbx", &a, &kind, &dbid) != 3 || a != aid_ || (kind != 'r' && kind != 's'))
            continue;
        ++dataNotes;
        for (const bool kept : {true, false}) {
            SCOPED_TRACE(base + (kept ? " from the bytes kept" : " from the file"));
            EXPECT_FALSE(kept && note.records.empty()) << "the writer kept what it wrote";
            std::vector<MailTextRecord> records;
            std::vector<uint32_t> others;
            bool whole = true;
            ASSERT_TRUE(ReadMailRecordTexts(aid_, kind == 's', dbid, note.oids, note.lastOidBefore,
                                            kept ? &note.records : nullptr, records, others, whole));
            GetMailDBGroup().CloseAll();
            EXPECT_FALSE(whole);
            for (const MailTextRecord& record : records) {
                EXPECT_TRUE(added.count(record.mid) != 0) << record.mid;
                if (kept)
                    described.insert(record.mid);
            }
        }
    }
    EXPECT_GT(dataNotes, 0u);
    EXPECT_EQ(added, described);
}

// A damaged or missing index is made anew; one of another version too.
TEST_F(MailTextIndexTest, ADamagedOrMissingIndexIsMadeAnew)
{
    AddMails(30);
    ExpectSameAsFullScan("made");
    const std::string path = MailTextIndex::PathOf(aid_).GetText();
    for (const std::string damage : {"missing", "garbage", "truncated"}) {
        if (damage == "missing")
            fs::remove(path);
        else if (damage == "garbage")
            lrtest::WriteFile(path, std::string(8192, 'x'));
        else
            fs::resize_file(path, fs::file_size(path) / 2);
        ExpectSameAsFullScan(damage);
        EXPECT_TRUE(MailTextIndex::Refresh(aid_, -1)) << damage;
    }
    EXPECT_TRUE(MailTextIndex::Rebuild(aid_));
    ExpectSameAsFullScan("rebuilt");
}

// A run killed while it writes the index leaves it as it was before: the
// next search finds what the full scan finds.
TEST_F(MailTextIndexTest, ARunKilledWhileIndexingLeavesNothingHalfDone)
{
    AddMails(30);
    ExpectSameAsFullScan("made");
    for (int at : {1, 3, 5}) {
        AddMails(5);
        AddComment(mails_[size_t(at)].mid, TypeOf(size_t(at)), "zanzibar 件 見積書");
        CommitAndReopen();
        fflush(nullptr);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            platform::ArmFaults("textindex.mail@" + std::to_string(at) + ":kill");
            MailTextIndex::Refresh(aid_, -1);
            _exit(3);
        }
        int status = 0;
        ASSERT_EQ(child, waitpid(child, &status, 0));
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "killed at mail " << at;
        ExpectSameAsFullScan("killed at " + std::to_string(at));
    }
}

// The index holds, document by document, exactly the trigrams SQLite's own
// tokenizer makes of the mail's folded text: texts in every form of
// character (ASCII, Japanese, four-byte characters, the non-characters and
// ill-formed forms SQLite reads its own way, a text too long to keep every
// trigram apart), each with trigrams met many times.
TEST_F(MailTextIndexTest, TheIndexHoldsTheTrigramsOfSQLitesOwnTokenizer)
{
    AddMails(20);
    std::string longText;
    for (uint32_t i = 0; i < 40000; ++i) {
        const uint32_t c = 0x4E00 + Next() % 0x5000;  // CJK ideographs, three bytes each
        longText += char(0xE0 | (c >> 12));
        longText += char(0x80 | ((c >> 6) & 0x3F));
        longText += char(0x80 | (c & 0x3F));
        if (i % 7 == 0)
            longText += "order ";
    }
    const std::vector<std::string> texts = {
        "order order order Invoice invoice INVOICE", "見積書見積書の件、見積書\r\n見積書", "ab", "abc", "ａｂｃａｂｃ ｶﾀｶﾅｶﾀｶﾅ",
        "\xF0\x9F\x98\x80 smile \xF0\x9F\x98\x80 smile", "odd \xEF\xBF\xBE and \xEF\xBF\xBF odd", "long \xE0\x80\x80 form",
        "\xED\xA0\x80 half \xED\xA0\x80", "\xF4\x90\x80\x80 beyond", longText};
    for (const std::string& text : texts) {
        const uint32_t mid = AddMail("Received", Day(2026, 12, 2, 9) + stamp_++ * 60, "trigrams");
        Record(mid)->SetPropertyCString("Data", text.c_str());
    }
    CommitAndReopen();
    ASSERT_TRUE(MailTextIndex::Rebuild(aid_));

    // The same documents in a table of SQLite's own making beside it.
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open_v2(MailTextIndex::PathOf(aid_).GetText(), &db, SQLITE_OPEN_READWRITE, nullptr));
    auto exec = [db](const std::string& sql) {
        char* error = nullptr;
        EXPECT_EQ(SQLITE_OK, sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error)) << sql << ": " << (error ? error : "");
        sqlite3_free(error);
    };
    exec("ATTACH ':memory:' AS ref");
    exec("CREATE VIRTUAL TABLE ref.words USING fts5(t, tokenize='trigram case_sensitive 1', content='', detail=none)");
    std::map<std::pair<int, uint32_t>, std::vector<MailTextRecord>> files;
    sqlite3_stmt* docs = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(db, "SELECT doc, sent, dbid, roid, mid FROM mails WHERE scan = 0", -1, &docs, nullptr));
    sqlite3_stmt* insert = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(db, "INSERT INTO ref.words(rowid, t) VALUES(?1, ?2)", -1, &insert, nullptr));
    int indexed = 0;
    while (sqlite3_step(docs) == SQLITE_ROW) {
        const std::pair<int, uint32_t> file(sqlite3_column_int(docs, 1), uint32_t(sqlite3_column_int64(docs, 2)));
        if (files.count(file) == 0) {
            ASSERT_TRUE(ReadMailFileTexts(aid_, file.first != 0, file.second, files[file]));
            GetMailDBGroup().CloseAll();
        }
        for (const MailTextRecord& record : files[file]) {
            if (record.roid != uint32_t(sqlite3_column_int64(docs, 3)) || record.mid != uint32_t(sqlite3_column_int64(docs, 4)))
                continue;
            HString folded;
            ASSERT_TRUE(MailTextIndex::FoldText(record.text, folded));
            sqlite3_bind_int64(insert, 1, sqlite3_column_int64(docs, 0));
            sqlite3_bind_text(insert, 2, folded.GetText(), folded.GetLength(), SQLITE_TRANSIENT);
            EXPECT_EQ(SQLITE_DONE, sqlite3_step(insert));
            sqlite3_reset(insert);
            ++indexed;
        }
    }
    sqlite3_finalize(docs);
    sqlite3_finalize(insert);
    EXPECT_GE(indexed, int(texts.size()));
    exec("CREATE VIRTUAL TABLE temp.kept USING fts5vocab(main, words, instance)");
    exec("CREATE VIRTUAL TABLE temp.own USING fts5vocab(ref, words, instance)");
    auto terms = [db](const char* table) {
        std::set<std::pair<std::string, int64_t>> out;
        sqlite3_stmt* rows = nullptr;
        const std::string sql = std::string("SELECT term, doc FROM ") + table;
        EXPECT_EQ(SQLITE_OK, sqlite3_prepare_v2(db, sql.c_str(), -1, &rows, nullptr));
        while (sqlite3_step(rows) == SQLITE_ROW)
            out.emplace(std::string(reinterpret_cast<const char*>(sqlite3_column_blob(rows, 0)), size_t(sqlite3_column_bytes(rows, 0))),
                        sqlite3_column_int64(rows, 1));
        sqlite3_finalize(rows);
        return out;
    };
    const auto kept = terms("temp.kept");
    const auto own = terms("temp.own");
    EXPECT_GT(own.size(), 40000u);
    EXPECT_TRUE(kept == own) << kept.size() << " trigrams kept, " << own.size() << " made by SQLite";
    sqlite3_close(db);
    ExpectSameAsFullScan("trigrams");
}

TEST(MailTextIndexQueries, TermsOfThreeOrMoreCharactersNarrowByTheirTrigrams)
{
    struct Case {
        const char* text;
        std::vector<std::string> queries;
    };
    const std::vector<Case> cases = {
        {"ab", {}},
        {"見積", {}},
        {"ZaN", {"\"zan\""}},
        {"見積書", {"\"見積書\""}},
        {"x\"yz", {"\"\"\"yz\" AND \"x\"\"y\""}},
        {"ab 見積書 q", {"\"見積書\""}},
        {"\"ab cd\"", {"\" cd\" AND \"ab \" AND \"b c\""}},
        {"\xE3\x81zz", {}},
    };
    for (const Case& c : cases) {
        HSearch search;
        search.SetSearchText(c.text);
        search.Prepare();
        std::vector<std::string> got;
        for (const HString& query : MailTextIndex::QueriesOf(search))
            got.emplace_back(query.GetText());
        EXPECT_EQ(c.queries, got) << c.text;
    }
}

}  // namespace
