#pragma once
// The text index of a mail application: derived data that narrows a keyword
// search to the mails that can match, so that the search's own matcher only
// looks at those. It never decides: a mail it names may still fail the
// matcher, and a mail it cannot vouch for is searched as before.
//
// "msearchindex.db" beside the work index (mail<N>/ of the data path) is a
// plain SQLite file; removing it loses nothing, the next search (or -x Fix,
// -x Optimize) makes it again:
//
// | table  | columns                                       | holds                                   |
// |--------|-----------------------------------------------|-----------------------------------------|
// | words  | t (FTS5 trigram, case-sensitive, contentless, | per document: the places a keyword      |
// |        | detail=none; rowid = mails.doc)               | search looks at, ASCII letters lowered  |
// | mails  | doc (key), sent, dbid, roid, mid, hash, scan, | one row per mail record of a data file; |
// |        | seen                                          | scan=1: text not indexed, always looked |
// | files  | sent, dbid (key), device, inode, size, mtime, | the version of each data file whose     |
// |        | mtimens, counter                              | every record the rows above describe    |
// | meta   | name (key), value                             | "version" (1), "garbage" (dead docs)    |
//
// Coverage: a data file counts as covered only while its version (device,
// inode, size, modification time and its SQLite header's change counter,
// which every commit of a rollback-journal file changes) equals the stored
// one. Any writer of a mail (receive, import, send, comment, trash, restore,
// delete, archive, move) changes its data file and so uncovers it. In the
// program (FollowWriters) the writer's own run then follows: the data file
// notes under its write lock which records each commit wrote and its change
// counter before and after (HSQLiteDatabase::CommitNote) with the bytes it
// wrote them with, and once the mail files are closed the index describes
// those records again from those bytes (the file read only for a record
// whose bytes were not kept or do not tell what it is) and stores the
// file's new version, but only when it held the version the writes started
// from and no other commit came in between; a file the run made is read
// whole. Following never fails the change (it comes after the commit, and a
// failure only leaves the file uncovered, logged); a run killed before it
// leaves the file uncovered too. A search brings the files still changed up
// to date first (for at most a few seconds) and searches the mails of any
// file still not covered in full. A document whose mail changed stays in
// "words" as garbage (no row in "mails" names it) until the index is made
// anew.
//
// Narrowing: the keyword's terms (or its whole text), ASCII letters lowered
// as the matcher compares them; a term of three or more characters asks for
// the documents holding each of its trigrams. Shorter terms, texts that are
// no valid UTF-8 and any failure of the index narrow nothing.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/HString.h"

class HSearch;

// What a search may skip: a mail (by MID) or a data record (by its file and
// record oid) that none of the candidates names, in a covered file.
class MailTextNarrowing {
public:
    bool IsActive() const { return m_active; }
    // The MID may meet the keyword, or its file is not covered.
    bool MayHoldMail(uint32_t mid) const { return m_mails.count(mid) != 0; }
    bool MayHoldRecord(bool sent, uint32_t dbid, uint32_t roid) const
    {
        return m_records.count(RecordKey(sent, dbid, roid)) != 0;
    }
    // Every record of the data file is described for its present version.
    bool IsCovered(bool sent, uint32_t dbid) const { return m_covered.count(FileKey(sent, dbid)) != 0; }
    // Every data file the mail index counts is covered.
    bool IsAllCovered() const { return m_allCovered; }

private:
    friend class MailTextIndex;
    static uint64_t FileKey(bool sent, uint32_t dbid) { return (uint64_t(sent ? 1 : 0) << 32) | dbid; }
    static uint64_t RecordKey(bool sent, uint32_t dbid, uint32_t roid)
    {
        return (uint64_t(sent ? 1 : 0) << 63) | (uint64_t(dbid & 0x7FFFFFFFu) << 32) | roid;
    }
    bool m_active = false;
    bool m_allCovered = false;
    std::unordered_set<uint32_t> m_mails;
    std::unordered_set<uint64_t> m_records;
    std::unordered_set<uint64_t> m_covered;
};

// One mail record of a data file as the index keeps it.
struct MailTextRecord {
    uint32_t roid = 0;
    uint32_t mid = 0;
    HString text;
};

class MailTextIndex {
public:
    // The index file of application aid in the current data path.
    static HString PathOf(uint32_t aid);
    // The trigram queries of the keyword (one per narrowing term, each the
    // AND of its trigrams); empty when no term narrows.
    static std::vector<HString> QueriesOf(const HSearch& keyword);
    // The text of a mail's places in the form the index keeps; false when it
    // cannot be indexed (no valid UTF-8, or a NUL byte).
    static bool FoldText(const HString& text, HString& out);

    // Brings the changed data files of aid up to date for at most budgetMs
    // milliseconds (negative: no limit) and fills out for the keyword; out
    // stays inactive when the keyword does not narrow or the index fails
    // (logged; a damaged file is removed and made anew next time). The mail
    // files of the run must be closed.
    static void Prepare(uint32_t aid, const HSearch& keyword, int32_t budgetMs, MailTextNarrowing& out);
    // Makes the index of aid anew from every data file; false on failure
    // (logged). The mail files of the run must be closed.
    static bool Rebuild(uint32_t aid);
    // Removes the index of aid (the next search makes it anew).
    static void Remove(uint32_t aid);
    // Brings every changed data file of aid up to date; false on failure.
    static bool Refresh(uint32_t aid, int32_t budgetMs);
    // Makes the changes this process commits to mail data files follow
    // into their applications' indexes (FollowCommits after each close of
    // the mail files), once commitsPerFollow commits wait or the run's
    // final commit is done: a writer that stores one mail after another
    // updates the index once for many.
    static void FollowWriters(size_t commitsPerFollow);
    static constexpr size_t kProgramCommitsPerFollow = 100;
    // Follows the commits noted since the last call, once no mail file of
    // the run is open any more; never throws (a failure is logged and
    // leaves the files uncovered).
    static void FollowCommits();
};

// The records of one data file with the text of the places a keyword search
// looks at ("From", "To", "Subject", "Data", "Comment"), read as the search
// reads them; false when the file cannot be read.
bool ReadMailFileTexts(uint32_t aid, bool sent, uint32_t dbid, std::vector<MailTextRecord>& out);
// The same for the records oids of the file: the mail records in out, the
// others (gone, or no mails) in others. whole: a record that was there
// before (an oid up to lastOld) and may hold a mail's text changed without
// its mail, which only a reading of the whole file finds. written: the
// bytes the writer just stored for some of the records (empty: removed),
// read in place of the file's; the file is opened only for the others.
bool ReadMailRecordTexts(uint32_t aid, bool sent, uint32_t dbid, const std::vector<uint32_t>& oids, uint32_t lastOld,
                         const std::unordered_map<uint32_t, std::string>* written, std::vector<MailTextRecord>& out,
                         std::vector<uint32_t>& others, bool& whole);
