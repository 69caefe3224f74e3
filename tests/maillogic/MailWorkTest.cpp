// The working life of a mail: edit handles, status, assignee, confirmer,
// folder and warning changes with the work lists in step; the trash,
// restoring and permanent deletion; editing and saving drafts.

#include <stdlib.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "addressbook/CustomerHistory.h"
#include "app/HLRInner.h"
#include "app/HLRWorkSpace.h"
#include "app/WorkCountsCache.h"
#include "core/ErrorCodes.h"
#include "core/FileSystem.h"
#include "maillogic/HMailLogic.h"
#include "maillogic/MailComments.h"
#include "maillogic/MailCompose.h"
#include "maillogic/MailDraftSave.h"
#include "maillogic/MailHandles.h"
#include "maillogic/MailTrash.h"
#include "mailstore/MailAccounts.h"
#include "mailstore/MailApplication.h"
#include "mailstore/MailDatabases.h"
#include "mailstore/MailDirectories.h"
#include "mailstore/MailFolders.h"
#include "mailstore/MailServerConfig.h"
#include "maillogic/MailKeys.h"
#include "objdb/HCollection.h"
#include "objdb/HMap.h"
#include "objdb/HNamedItems.h"
#include "objdb/HTarget.h"
#include "objdb/HVector.h"
#include "platform/PlatformFault.h"
#include "platform/PlatformDir.h"
#include "system/HServerFileAction.h"
#include "program/Wiring.h"
#include "tests/maillogic/TestUpload.h"
#include "tests/maillogic/MailAppTestSupport.h"
#include "tests/search/TextIndexSupport.h"
#include "platform/PlatformFault.h"

namespace {

namespace fs = std::filesystem;
using mailstoretest::Code;

std::string Text(HObject* object, const char* name) { return object->GetProperty(name).GetText().GetText(); }

// Whether the work record is a member of the relation whose back link on
// it is name.
bool In(HObject* work, const char* name)
{
    HTarget* target = ToTarget(work);
    return target != nullptr && target->GetRelatedObject(name) != nullptr;
}

// Runs change between the reading and the writing pass of a removal, a
// restore or a save of a stored draft, as a second writer would.
void BetweenPasses(void (*change)(uint32_t aid, uint32_t mid))
{
    // The details of the watched point are the application id and the mail id. change is a plain
    // function pointer, so a lambda given here can capture nothing and has to find its records
    // through those two ids. The watcher stays in place until WatchFaults(nullptr), which TearDown
    // calls at the latest.
    platform::WatchFaults([change](std::string_view name, std::span<const int64_t> details) {
        if (name == "mail.between-passes")
            change(static_cast<uint32_t>(details[0]), static_cast<uint32_t>(details[1]));
    });
}

// One application with one account and two users; Ann acts unless a test switches system_->uid.
// CommitAndReopen ends a run and stores its changes, while Reopen alone starts a new one. Record,
// Work and Source look a mail up again by its id, which keeps tests free of pointers from an
// earlier run.
class MailWorkTest : public mailstoretest::MailAppTest {
protected:
    MailWorkTest() : mailstoretest::MailAppTest("lr-mailwork", false) {}

    void SetUp() override
    {
        mailstoretest::MailAppTest::SetUp();
        // The settings file is open for writing before the account goes in.
        HMailApplication(aid_).GetMailTop(true);
        HObject* list = GetMailServerList();
        HObject* server = CreateStoredObject("Object", list);
        // The server joins the list before the account is made, because the account refers to it
        // by its object id. No mail is fetched from it: ReceiveMany puts the raw sources straight
        // into the staging directory.
        ToCollection(list)->Add(ToPersist(server));
        SetMailServerRecord(server, "Local", "127.0.0.1", 0, 25, false, 0, false, "", "", false, 0, 0, 0, "127.0.0.1",
                            0, 110, false, false, 0);
        acid_ = HMailApplication(aid_).AddMailAccount(server->GetOID(), false, 0, "team", "pw", "", "team@example.jp",
                                                      "Team", false, "", "", "", true);
        ann_ = AddUser("Ann");
        bob_ = AddUser("Bob");
        system_->uid = ann_;
        CommitAndReopen();
    }
    void TearDown() override
    {
        // Watchers and armed faults are set for the platform layer and not for the fixture, so
        // they are cleared here before the store shuts down. Otherwise the next test in the
        // process would run into them.
        platform::WatchFaults(nullptr);
        platform::ArmFaults("");
        mailstoretest::MailAppTest::TearDown();
    }

    // Received mails from raw sources, committed and moved into place.
    std::vector<uint32_t> ReceiveMany(const std::vector<std::string>& sources)
    {
        HString dir;
        HMailApplication(aid_).MakeMailStagingDir(dir);
        // A staged file is named after the account and a running number, such as 7-1 and 7-2 for
        // account 7. The number goes on through the whole test, so a later batch does not
        // overwrite a file of an earlier one.
        for (const std::string& source : sources)
            lrtest::WriteFile(std::string(dir.GetText()) + "/" + std::to_string(acid_) + "-" + std::to_string(++staged_),
                              source);
        CommitAndReopen();
        std::vector<uint32_t> mids;
        // A batch is taken in slices, and the answer 1 means that another is waiting. The new
        // records are committed before MoveStagedMailFiles moves their sources, because the moved
        // files are found by the ids of those records. The index is new in each pass and so names
        // the mails of that slice alone.
        for (;;) {
            HLRViewIndex index;
            HLRNotifyItems notices;
            HLRSetAsideList setAside;
            const long more = HMailLogic::CommitReceivedMail(GetLRSystem(), static_cast<int>(aid_), dir.GetText(),
                                                             index, notices, setAside, false, 0, -1);
            CommitAndReopen();
            EXPECT_TRUE(MoveStagedMailFiles(GetLRSystem(), static_cast<int>(aid_), dir.GetText(), index));
            for (size_t i = 0; i < index.GetCount(); ++i)
                mids.push_back(index.GetAt(i)->oid());
            if (more != 1)
                break;
        }
        return mids;
    }
    uint32_t Receive(const std::string& subject, const std::string& from = "kato@example.com")
    {
        const auto mids = ReceiveMany({"From: " + from + "\r\nTo: team@example.jp\r\nSubject: " + subject +
                                       "\r\nDate: Fri, 18 Dec 2026 09:00:00 +0900\r\n\r\nbody\r\n"});
        // Answers 0 when the source did not lead to exactly one mail. Histories are counted by
        // sender address, so a test that compares counts gives its other mails a different sender.
        return mids.size() == 1 ? mids[0] : 0;
    }
    HObject* Record(uint32_t mid, bool write = true)
    {
        return HMailApplication(aid_).GetReceivedMailData(mid, 1, write);
    }
    // Looks in the work index with write access. A test that asks WorkIndexWritable must therefore
    // not call this earlier in the same run.
    HObject* Work(uint32_t mid) { return HMailApplication(aid_).FindWorkMail(mid, true); }
    // Whether this run opened the work index for writing.
    static bool WorkIndexWritable()
    {
        // The entries are the databases of this run, compared by name without regard to case. An
        // index that is not among them counts as not writable.
        for (const auto& entry : GetMailDBGroup().GetEntries())
            if (entry->GetKey().CompareNoCase("mworkindex") == 0)
                return entry->GetOpenMode() == HLRInner::kModeWrite;
        return false;
    }
    std::string Source(uint32_t mid)
    {
        HString dir;
        HMailApplication(aid_).GetMailSourceDir(mid, dir, true);
        return std::string(dir.GetText()) + "/" + std::to_string(mid);
    }
    int32_t HistoryCount(const char* address)
    {
        // The answer is 0 for an unknown address as well as for one without histories. Tests that
        // expect a drop by one therefore check first that the count is above 0.
        HObject* entry = GetTempCustomerMailEntryByMail(aid_, address, false);
        HObject* histories = entry != nullptr ? entry->GetObject("Histories") : nullptr;
        return histories != nullptr ? histories->GetProperty("Count").GetInt() : 0;
    }
    // A failed request ends without its queued file actions.
    void EndFailedRequest()
    {
        // The queue is emptied before the reopening, so that no file action of the failed change
        // is left to the run that follows.
        GetLRSystem().GetFileActions().RemoveAll();
        Reopen();
    }
    // Sets status, assignee, confirmer and folder in one call, with no warning time. A user id or
    // folder id of 0 stands for none.
    void State(uint32_t mid, int32_t status, uint32_t uid, uint32_t next, uint32_t fid)
    {
        SetMailState(GetLRSystem(), aid_, Work(mid), Record(mid), status, uid, next, fid, HDate(), HTime());
    }

    uint32_t acid_ = 0;
    uint32_t ann_ = 0;
    uint32_t bob_ = 0;
    int staged_ = 0;
};

// ---- the start page's counters ------------------------------------------------------------

class WorkCountsTest : public MailWorkTest {
protected:
    // The counters come from the mail store's work source, which the wiring
    // hands to the workspaces.
    void SetUp() override
    {
        MailWorkTest::SetUp();
        WireApplication();
    }
    // What the start page shows the user: the workspace's counters of the
    // application, with nothing of this run holding the work index open.
    WorkCounts Shown(uint32_t uid)
    {
        // The databases are closed and set up anew, so that the page meets the index as a fresh
        // request would. Without this the work index could still be open from the test's own
        // reading.
        system_->Close();
        system_->SetDatabaseMode("lr", HDatabaseEntry::kReadWrite);
        system_->uid = uid;
        HLRWorkSpace view;
        view.Load(*system_, Workspace(), uid, true, 0);
        view.Total();
        HLRApplication* application = view.m_mails.FindByID(aid_);
        EXPECT_NE(nullptr, application);
        WorkCounts shown;
        if (application != nullptr) {
            // Stored marks the same four groups. Describe leaves found out, so comparisons rest on
            // the five numbers alone.
            shown.found = WorkCounts::kUserInbox | WorkCounts::kUserToDo | WorkCounts::kWorkUser | WorkCounts::kInbox;
            shown.userInbox = application->m_totalUsers;
            shown.userToDo = application->m_totalToDos;
            shown.unreadAssigned = application->m_unreadAssigned;
            shown.unreadToDos = application->m_unreadToDos;
            shown.inbox = application->m_totalInbox;
        }
        // Ann becomes the acting user again and a new run begins. Records fetched before a call of
        // Shown have to be looked up again after it.
        system_->uid = ann_;
        Reopen();
        return shown;
    }
    // The same counters read straight from the work index.
    WorkCounts Stored(uint32_t uid)
    {
        // The first reopening makes the counters come from the stored state, the one before the
        // return leaves the index closed for a following Shown. A user without a work record keeps
        // the initial counters.
        Reopen();
        WorkCounts stored;
        stored.found = WorkCounts::kUserInbox | WorkCounts::kUserToDo | WorkCounts::kWorkUser | WorkCounts::kInbox;
        if (HObject* work = HMailApplication(aid_).GetWorkUser(uid, false)) {
            stored.userInbox = CountOf(work, "Inbox");
            stored.userToDo = CountOf(work, "ToDo");
            stored.unreadAssigned = work->GetProperty("UnreadAssigned").GetInt();
            stored.unreadToDos = work->GetProperty("UnreadToDos").GetInt();
        }
        if (HObject* inbox = HMailApplication(aid_).GetInboxRelation(false))
            stored.inbox = inbox->GetProperty("Count").GetInt();
        Reopen();
        return stored;
    }
    static int32_t CountOf(HObject* work, const char* name)
    {
        HTarget* target = ToTarget(work);
        HObject* related = target != nullptr ? target->GetRelatedObject(name) : nullptr;
        if (related == nullptr)
            return 0;
        // The related object is either a collection, which is counted itself, or an object that
        // carries its number in Count. A missing relation counts as 0.
        if (HCollection* collection = ToCollection(related))
            return collection->GetCount();
        return related->GetProperty("Count").GetInt();
    }
    std::string IndexPath()
    {
        HString dir;
        HMailApplication(aid_).MakeMailDirName(dir);
        return std::string(HLRInner::GetDataPath().GetText()) + "/" + dir.GetText() + "/mworkindex.odbx";
    }
    std::string CachePath() { return WorkCountsCachePath(IndexPath().c_str()).GetText(); }
    WorkIndexKey Key()
    {
        // The key describes the index file as it is at this moment, so it has to be read anew
        // after each commit. The check inside fails while a journal still holds a transaction; a
        // test with such a journal calls ReadWorkIndexKey directly.
        WorkIndexKey key;
        EXPECT_TRUE(ReadWorkIndexKey(IndexPath().c_str(), key));
        return key;
    }
    // Counters no work index holds, planted as the entry of uid for the
    // index as it is now: shown only when the cache is used.
    static WorkCounts Planted()
    {
        WorkCounts planted;
        planted.found = WorkCounts::kUserInbox | WorkCounts::kUserToDo | WorkCounts::kWorkUser | WorkCounts::kInbox;
        planted.userInbox = planted.userToDo = planted.unreadAssigned = planted.unreadToDos = planted.inbox = 777;
        return planted;
    }
};

std::string Describe(const WorkCounts& c)
{
    // Puts the five counters into one text in the order assigned, to confirm, unread assigned,
    // unread to confirm, inbox, so a failed comparison shows them all at once.
    return std::to_string(c.userInbox) + "/" + std::to_string(c.userToDo) + "/" + std::to_string(c.unreadAssigned) +
           "/" + std::to_string(c.unreadToDos) + "/" + std::to_string(c.inbox);
}

TEST_F(WorkCountsTest, EveryChangeOfTheWorkIndexShowsCurrentCounters)
{
    uint32_t first = 0;
    uint32_t second = 0;
    // The steps build on each other and must stay in this order. first and second get their ids
    // when the receiving steps run, which is why the lambdas capture by reference.
    const std::vector<std::pair<std::string, std::function<void()>>> changes = {
        {"a mail received", [&] { first = Receive("first"); }},
        {"assigned to Ann", [&] { State(first, 0, ann_, 0, 0); }},
        {"a second mail received", [&] { second = Receive("second", "sato@example.com"); }},
        {"Ann takes its handle", [&] { SetMailHandle(GetLRSystem(), aid_, second, 1, "Received", false); }},
        {"Ann to confirm the first", [&] { State(first, 0, bob_, ann_, 0); }},
        {"the first finished", [&] { State(first, -2, bob_, ann_, 0); }},
        {"the second trashed", [&] { RemoveSelectedMail(GetLRSystem(), aid_, {second}, true, true, nullptr); }},
        {"the second restored", [&] { RestoreMails(GetLRSystem(), aid_, {second}); }},
    };
    for (const auto& [what, change] : changes) {
        change();
        CommitAndReopen();
        // Both users are compared after each step, since moving a mail from one to the other
        // changes the counters of both.
        for (uint32_t uid : {ann_, bob_}) {
            const WorkCounts stored = Stored(uid);
            // The first request reads the index and fills the cache, the
            // second answers from it.
            EXPECT_EQ(Describe(stored), Describe(Shown(uid))) << what << ", user " << uid << ", read";
            EXPECT_EQ(Describe(stored), Describe(Shown(uid))) << what << ", user " << uid << ", cached";
        }
        WorkCounts cached;
        // Equal numbers alone would not show where they came from. An entry under the current key
        // proves that the page filled the cache for this version of the index.
        EXPECT_TRUE(FindWorkCounts(CachePath().c_str(), Key(), ann_, cached)) << what;
        EXPECT_TRUE(FindWorkCounts(CachePath().c_str(), Key(), bob_, cached)) << what;
    }
    // Guards against a run in which all counters stay at zero and the comparisons above agree
    // without saying anything.
    EXPECT_GT(Stored(ann_).userInbox + Stored(ann_).userToDo, 0);
}

TEST_F(WorkCountsTest, TheCacheAnswersOnlyForTheVersionOfTheIndexItWasReadFrom)
{
    State(Receive("one"), 0, ann_, bob_, 0);
    CommitAndReopen();
    const WorkCounts ann = Stored(ann_);
    const WorkCounts bob = Stored(bob_);
    // Fills the cache with an entry for each of the two users.
    Shown(ann_);
    Shown(bob_);

    // Both users' entries stand in one file; an entry planted for the
    // current version is what the page shows, so the cache is read.
    WorkCounts cached;
    ASSERT_TRUE(FindWorkCounts(CachePath().c_str(), Key(), ann_, cached));
    EXPECT_EQ(Describe(ann), Describe(cached));
    ASSERT_TRUE(FindWorkCounts(CachePath().c_str(), Key(), bob_, cached));
    EXPECT_EQ(Describe(bob), Describe(cached));
    StoreWorkCounts(CachePath().c_str(), Key(), ann_, Planted());
    EXPECT_EQ(Describe(Planted()), Describe(Shown(ann_)));
    EXPECT_EQ(Describe(bob), Describe(Shown(bob_)));

    // The same bytes under a new inode (a rebuilt or restored index) with
    // the old modification time: the entry is not used.
    {
        const fs::path index = IndexPath();
        const auto time = fs::last_write_time(index);
        // Copy, time stamp and rename leave path, size, content and modification time as they
        // were. The file behind the path is the one difference, so the key must cover it for the
        // planted 777s to be turned down.
        fs::copy_file(index, index.string() + ".copy");
        fs::last_write_time(index.string() + ".copy", time);
        fs::rename(index.string() + ".copy", index);
    }
    EXPECT_EQ(Describe(ann), Describe(Shown(ann_)));

    // A journal beside the index that still holds a transaction: the index
    // is read, the cache neither used nor written.
    StoreWorkCounts(CachePath().c_str(), Key(), ann_, Planted());
    // The planted entry had to be stored before this file appears, because Key expects a readable
    // key. The length 8 is given explicitly, so the bytes are taken as they stand and filled up
    // with 20 more.
    lrtest::WriteFile(IndexPath() + "-journal", std::string("\xd9\xd5\x05\xf9\x20\xa1\x63\xd7", 8) + std::string(20, '\1'));
    WorkIndexKey key;
    EXPECT_FALSE(ReadWorkIndexKey(IndexPath().c_str(), key));
    fs::remove(IndexPath() + "-journal");
    // A journal whose header a finished transaction cleared is no obstacle.
    lrtest::WriteFile(IndexPath() + "-journal", std::string(512, '\0'));
    EXPECT_TRUE(ReadWorkIndexKey(IndexPath().c_str(), key));
    fs::remove(IndexPath() + "-journal");

    // Any change of the index (a commit) makes the entry stale.
    State(Receive("two", "sato@example.com"), 0, ann_, 0, 0);
    CommitAndReopen();
    EXPECT_EQ(Describe(Stored(ann_)), Describe(Shown(ann_)));
}

TEST_F(WorkCountsTest, ADamagedCacheFileIsIgnoredAndReplaced)
{
    State(Receive("one"), 0, ann_, bob_, 0);
    CommitAndReopen();
    const WorkCounts ann = Stored(ann_);
    const std::vector<std::pair<std::string, std::function<void(std::string&)>>> damages = {
        {"a count changed", [](std::string& bytes) { bytes[64] ^= 0x01; }},
        {"cut short", [](std::string& bytes) { bytes.resize(bytes.size() - 3); }},
        {"the header only", [](std::string& bytes) { bytes.resize(40); }},
        {"a foreign file", [](std::string& bytes) { bytes = "not a counts file at all"; }},
        {"empty", [](std::string& bytes) { bytes.clear(); }},
    };
    for (const auto& [what, damage] : damages) {
        // The planted 777s make the use of a damaged file visible: the page must show the numbers
        // of the index instead. The look-up afterwards proves that the file was replaced by a good
        // one, and the next round plants its entry anew.
        StoreWorkCounts(CachePath().c_str(), Key(), ann_, Planted());
        std::string bytes = lrtest::ReadFile(CachePath());
        damage(bytes);
        lrtest::WriteFile(CachePath(), bytes);
        EXPECT_EQ(Describe(ann), Describe(Shown(ann_))) << what;
        WorkCounts cached;
        EXPECT_TRUE(FindWorkCounts(CachePath().c_str(), Key(), ann_, cached)) << what;
        EXPECT_EQ(Describe(ann), Describe(cached)) << what;
    }
}

TEST_F(WorkCountsTest, KilledBeforeTheRenameTheOldCacheStaysAndTheNumbersRight)
{
    const uint32_t mid = Receive("one");
    State(mid, 0, ann_, 0, 0);
    CommitAndReopen();
    Shown(ann_);
    const std::string before = lrtest::ReadFile(CachePath());
    // Moves the mail from Ann to Bob, so that the cache no longer fits the index. The next Shown
    // has to write a new file, and that is the write the child is killed in.
    State(mid, 0, bob_, ann_, 0);
    CommitAndReopen();

    // Closed before the fork, so that the child opens the databases itself and shares no open file
    // with the parent.
    system_->Close();
    const pid_t pid = fork();
    if (pid == 0) {
        platform::ArmFaults("workcounts.side:kill");
        try {
            Shown(ann_);
        } catch (...) {
        }
        // Reached when the fault did not strike. _exit leaves without running the test program's
        // exit handlers a second time, and the check for SIGKILL below then fails the test.
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    Reopen();
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    // A writer puts its own process id into the name of its side file, so two writers do not share
    // one. The child's id therefore tells which file must have been left behind.
    const std::string side = CachePath() + "." + std::to_string(pid) + ".new";
    EXPECT_TRUE(fs::exists(side));
    // The old file stands, and it answers nothing for the changed index.
    EXPECT_EQ(before, lrtest::ReadFile(CachePath()));
    // This call reads the index and writes a new cache; the repeated one below answers from it.
    // Both have to agree with the index.
    EXPECT_EQ(Describe(Stored(ann_)), Describe(Shown(ann_)));
    EXPECT_EQ(Describe(Stored(ann_)), Describe(Shown(ann_)));
    // The next writer took the dead process's side file away.
    EXPECT_FALSE(fs::exists(side));
}

// ---- handles, status and lists ------------------------------------------------------------

TEST_F(MailWorkTest, TakingTheHandleAssignsAndReleasingGivesItBack)
{
    const uint32_t mid = Receive("handle");
    // Nobody is in charge of the mail yet, so taking the handle also assigns it to Ann, sets the
    // status to -1 and enters it in her list.
    SetMailHandle(GetLRSystem(), aid_, mid, 1, "Received", false);
    EXPECT_EQ(ann_, Record(mid)->GetProperty("UID").GetDWord());
    EXPECT_EQ(-1, Record(mid)->GetProperty("Status").GetInt());
    EXPECT_TRUE(In(Work(mid), "User"));
    CommitAndReopen();

    // Taken again by the one in charge, or refused to another, the mail
    // leaves the work index unwritten: it is not even opened for writing.
    SetMailHandle(GetLRSystem(), aid_, mid, 1, "Received", false);
    EXPECT_FALSE(WorkIndexWritable());
    EXPECT_EQ(ann_, Record(mid)->GetProperty("ModifyUID").GetDWord());
    CommitAndReopen();
    // Bob is refused both when he takes the handle and when he tries to give back one that he does
    // not hold.
    system_->uid = bob_;
    EXPECT_EQ(LrError::MailHeldByOther, Code([&] { SetMailHandle(GetLRSystem(), aid_, mid, 1, "Received", false); }));
    EXPECT_FALSE(WorkIndexWritable());
    EXPECT_EQ(LrError::MailHeldByOther, Code([&] { ReleaseOwnHandle(GetLRSystem(), Record(mid)); }));
    // Another user's release with only-own leaves the handle alone.
    ReleaseMailHandle(GetLRSystem(), aid_, mid, 1, "Received", true);
    EXPECT_EQ(ann_, Record(mid)->GetProperty("ModifyUID").GetDWord());
    Reopen();

    system_->uid = ann_;
    // Ann's release undoes the assignment as well, because taking the handle had brought it about:
    // no assignee, status 0, off her list. Once a reply is saved the assignment stays, as
    // ASavedReplyKeepsWhatTakingTheHandleSet shows.
    ReleaseMailHandle(GetLRSystem(), aid_, mid, 1, "Received", true);
    HObject* record = Record(mid);
    EXPECT_TRUE(record->GetProperty("UID").IsEmpty());
    EXPECT_EQ(0, record->GetProperty("Status").GetInt());
    EXPECT_TRUE(record->GetProperty("ModifyUID").IsEmpty());
    EXPECT_FALSE(In(Work(mid), "User"));
    EXPECT_EQ(LrError::MailNotHeld, Code([&] { ReleaseOwnHandle(GetLRSystem(), record); }));
    EXPECT_EQ(LrError::MailNotHeld, Code([&] { CheckMailHandle(GetLRSystem(), aid_, mid, 1, "Received"); }));

    // A finished mail needs force; a handle whose holder is no user is free.
    State(mid, -2, 0, 0, 0);
    EXPECT_EQ(LrError::MailFinished, Code([&] { SetMailHandle(GetLRSystem(), aid_, mid, 1, "Received", false); }));
    Record(mid)->SetPropertyInt("ModifyUID", 4242);
    // The last argument is the force that a finished mail asks for. The handle of user 4242, who
    // does not exist, does not stand in the way, and Ann becomes the holder.
    SetMailHandle(GetLRSystem(), aid_, mid, 1, "Received", true);
    EXPECT_EQ(ann_, Record(mid)->GetProperty("ModifyUID").GetDWord());
}

TEST_F(MailWorkTest, FinishedMailsLeaveTheWorkListsAndComeBack)
{
    const uint32_t mid = Receive("status");
    State(mid, 0, ann_, bob_, 0);
    HObject* work = Work(mid);
    EXPECT_TRUE(In(work, "Inbox") && In(work, "User") && In(work, "ToDo") && In(work, "FolderInbox"));

    // Finishing takes the mail off the four lists of open work. It stays filed under Folder and
    // FolderReceived, and the record keeps its assignee, so that a later status change can put the
    // lists back.
    State(mid, -2, ann_, bob_, 0);
    EXPECT_FALSE(In(work, "Inbox") || In(work, "User") || In(work, "ToDo") || In(work, "FolderInbox"));
    EXPECT_TRUE(In(work, "Folder") && In(work, "FolderReceived"));
    EXPECT_EQ(ann_, Record(mid)->GetProperty("UID").GetDWord());

    // -10 keeps the status; only the assignee changes.
    State(mid, kStatusKeep, bob_, bob_, 0);
    EXPECT_EQ(-2, Record(mid)->GetProperty("Status").GetInt());
    EXPECT_EQ(bob_, Record(mid)->GetProperty("UID").GetDWord());
    EXPECT_FALSE(In(work, "User"));

    // Status 0 brings the mail back into the lists, with Bob as assignee and Ann as confirmer. No
    // run ends within this test, so work stays the same record throughout.
    State(mid, 0, bob_, ann_, 0);
    EXPECT_TRUE(In(work, "Inbox") && In(work, "User") && In(work, "ToDo") && In(work, "FolderInbox"));

    // An id that names no user changes nothing.
    AddMailToUserInbox(aid_, work, Record(mid), 4242);
    EXPECT_EQ(bob_, Record(mid)->GetProperty("UID").GetDWord());
    EXPECT_TRUE(In(work, "User"));

    // Waiting needs a saved reply; a stored draft cannot be finished.
    EXPECT_EQ(LrError::WaitingWithoutReply, Code([&] { State(mid, -5, bob_, ann_, 0); }));
    // An empty object named Draft on the record is enough to count as a saved reply; the text is
    // not looked at here.
    GetChildObject(Record(mid), "Draft", kInterfaceTarget, "Object");
    State(mid, -5, bob_, ann_, 0);
    EXPECT_TRUE(In(work, "Waiting"));
    State(mid, 0, bob_, ann_, 0);
    EXPECT_FALSE(In(work, "Waiting"));
    work->SetPropertyCString("Type", "Draft");
    // The refusal to finish a stored draft is reported with the code NoWarningTime.
    EXPECT_EQ(LrError::NoWarningTime, Code([&] { State(mid, -2, bob_, ann_, 0); }));
}

TEST_F(MailWorkTest, FoldersAndWarnings)
{
    const uint32_t folder = HMailApplication(aid_).AddMailFolder("Orders", 0);
    const uint32_t mid = Receive("folders");
    // A finished mail in a folder belongs to Folder and FolderReceived, while FolderInbox is kept
    // for unfinished ones.
    State(mid, -2, 0, 0, folder);
    HObject* work = Work(mid);
    EXPECT_EQ(folder, Record(mid)->GetProperty("FID").GetDWord());
    EXPECT_TRUE(In(work, "Folder") && In(work, "FolderReceived"));
    EXPECT_FALSE(In(work, "FolderInbox"));

    // A folder id that names no folder files the mail under 0, and the unknown mail 9999 is passed
    // over without an error.
    MoveMailsToFolder(GetLRSystem(), aid_, 17, {mid, 9999});
    EXPECT_EQ(0u, Record(mid)->GetProperty("FID").GetDWord());

    HMailApplication(aid_).SetFolderDisable();
    // While folders are switched off the given folder is ignored and the mail gets 0, although the
    // folder itself still exists.
    State(mid, 0, 0, 0, folder);
    EXPECT_EQ(0u, Record(mid)->GetProperty("FID").GetDWord());
    HMailApplication(aid_).SetFolderEnable();

    struct Case {
        HDate date;
        HTime time;
        int code;
        bool warned;
    };
    // The order of the rows matters. A month 13 is refused. 24:00 is accepted and sets a warning,
    // which 23:60 then takes away without an error. A date without a time sets one again, so that
    // the last row can show that an empty date clears it.
    const Case cases[] = {
        {HDate(2026, 13, 1), HTime(), RequestError::BadDate, false},
        {HDate(2026, 12, 24), HTime(24, 0, 0, 0), 0, true},
        {HDate(2026, 12, 24), HTime(23, 60, 0, 0), 0, false},
        {HDate(2026, 12, 24), HTime(), 0, true},
        {HDate(), HTime(), 0, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.code, Code([&] { SetMailWarningTime(GetLRSystem(), aid_, work, Record(mid), c.date, c.time); }));
        if (c.code == 0) {
            EXPECT_EQ(c.warned, In(work, "Warning"));
            EXPECT_EQ(c.warned, !Record(mid)->GetProperty("WarningTime").IsEmpty());
        }
    }
    // 24:00 on December 24 has to be stored as 0:00 on December 25, the same instant.
    int32_t midnight = 0;
    ASSERT_TRUE(TimeStampFromDateTime(midnight, HDateTime(HDate(2026, 12, 25), HTime(0, 0, 0, 0))));
    SetMailWarningTime(GetLRSystem(), aid_, work, Record(mid), HDate(2026, 12, 24), HTime(24, 0, 0, 0));
    EXPECT_EQ(midnight, Record(mid)->GetProperty("WarningTime").GetTimeStampRef());

    // MakeStatusFinished leaves every unfinished list and assigns the taker.
    MakeStatusFinished(GetLRSystem(), aid_, mid, 1);
    EXPECT_FALSE(In(work, "Inbox") || In(work, "Warning") || In(work, "FolderInbox"));
    EXPECT_EQ(ann_, Record(mid)->GetProperty("UID").GetDWord());
    EXPECT_EQ(LrError::MailRecordNotFound, Code([&] { MakeStatusFinished(GetLRSystem(), aid_, 9999, 1); }));
}

TEST_F(MailWorkTest, PropertiesOfEachCheckedMailAndTheirItems)
{
    HObject* items = HMailApplication(aid_).GetMailItemList(true);
    // The item has to be in the list before its id is used. Without the property Multiple an item
    // holds a single value.
    auto addItem = [&](bool multiple) {
        HObject* item = CreateStoredObject("Object", items);
        ToCollection(items)->Add(ToPersist(item));
        if (multiple)
            item->SetPropertyInt("Multiple", 1);
        return item->GetOID();
    };
    const uint32_t single = addItem(false);
    const uint32_t multi = addItem(true);
    const uint32_t first = Receive("one");
    const uint32_t second = Receive("two");
    // Ann holds the second mail, and its status has become -1. That is the value the bulk change
    // must leave alone.
    SetMailHandle(GetLRSystem(), aid_, second, 1, "Received", false);
    // SetEachMailProperty is given no mail ids: it works on the mails checked beforehand. The
    // commit ends this run, so the change finds the stored selection.
    SetCheckedMails(aid_, {first, second});
    CommitAndReopen();

    // Reads the stored values of one item in order. A record without an Items map, or a map
    // without the item, gives an empty list.
    auto values = [&](uint32_t mid, uint32_t item) {
        std::vector<std::string> out;
        HObject* map = Record(mid)->GetObject("Items");
        HValue key;
        key.SetInt(static_cast<int32_t>(item));
        HVector* list = map != nullptr ? ToVector(ToMap(map)->Find(key)) : nullptr;
        for (int i = 0; list != nullptr && i < list->GetCount(); ++i)
            out.push_back(list->GetAt(i).GetText().GetText());
        return out;
    };
    // Takes a list of pairs and not a map, because a request may carry the same name several
    // times, as it does for the item with several values below.
    auto run = [&](std::vector<std::pair<std::string, std::string>> args) {
        HProperties arguments;
        for (auto& [name, value] : args)
            arguments.AddNew(name.c_str())->value = HValue(value.c_str());
        SetEachMailProperty(GetLRSystem(), aid_, HDate(), HTime(), &arguments);
    };
    const std::string s = std::to_string(single);
    const std::string m = std::to_string(multi);
    // A plus sign adds the value to the item. Adding a twice leaves it in the list once, so the
    // item with several values ends as a, b.
    run({{"Status", "-2"}, {"UID", std::to_string(bob_)}, {s, "+red"}, {m, "+a"}, {m, "+a"}, {m, "+b"},
         {"Comment", "bulk"}});
    // The held mail keeps its status; its other values change.
    EXPECT_EQ(-2, Record(first)->GetProperty("Status").GetInt());
    EXPECT_EQ(-1, Record(second)->GetProperty("Status").GetInt());
    EXPECT_EQ(bob_, Record(second)->GetProperty("UID").GetDWord());
    EXPECT_EQ(std::vector<std::string>{"red"}, values(first, single));
    EXPECT_EQ((std::vector<std::string>{"a", "b"}), values(first, multi));
    EXPECT_NE(nullptr, Record(first)->GetObject("Comments"));

    // A minus sign takes out the one value named: red leaves the first item empty, and of a and b
    // only b remains.
    run({{s, "-red"}, {m, "-a"}});
    EXPECT_TRUE(values(first, single).empty());
    EXPECT_EQ(std::vector<std::string>{"b"}, values(first, multi));

    // SetMailProperty replaces the items by the arguments.
    HProperties arguments;
    // Values come without a sign here, since the arguments describe the whole new state. The b
    // left over from the step before disappears in favour of x.
    arguments.AddNew(m.c_str())->value = HValue("x");
    arguments.AddNew(s.c_str())->value = HValue("blue");
    EXPECT_FALSE(
        SetMailProperty(GetLRSystem(), aid_, first, 1, "Received", 0, 2, ann_, 0, 0, HDate(), HTime(), "", &arguments));
    EXPECT_EQ(std::vector<std::string>{"x"}, values(first, multi));
    EXPECT_EQ(std::vector<std::string>{"blue"}, values(first, single));
    EXPECT_EQ(2, Record(first)->GetProperty("Quick").GetInt());
    // An unknown kind of mail and an unknown mail id have different codes: ObjectNotFound for the
    // kind Other, MailRecordNotFound for 9999.
    EXPECT_EQ(ServerError::ObjectNotFound, Code([&] {
                  SetAjaxMailProperty(GetLRSystem(), aid_, first, 1, "Other", 0, ann_, 0, HDate(), HTime(), "",
                                      &arguments);
              }));
    EXPECT_EQ(LrError::MailRecordNotFound, Code([&] {
                  SetMailProperty(GetLRSystem(), aid_, 9999, 1, "Received", 0, 0, 0, 0, 0, HDate(), HTime(), "",
                                  &arguments);
              }));
}

// ---- trash, restore and deletion -------------------------------------------------------------

TEST_F(MailWorkTest, RemovedMailsLeaveEveryListAndComeBackWhole)
{
    const uint32_t folder = HMailApplication(aid_).AddMailFolder("Orders", 0);
    const uint32_t mid = Receive("trash");
    // The second mail has a sender of its own, so that trashing both lowers the history count of
    // the first address by exactly one.
    const uint32_t finished = Receive("finished", "sato@example.com");
    // Status -5 in the next step is refused without a reply draft on the record.
    GetChildObject(Record(mid), "Draft", kInterfaceTarget, "Object");
    State(mid, -5, ann_, bob_, folder);
    SetMailWarningTime(GetLRSystem(), aid_, Work(mid), Record(mid), HDate(2026, 12, 24), HTime(9, 0, 0, 0));
    State(finished, -2, ann_, 0, folder);
    CommitAndReopen();
    const int32_t history = HistoryCount("kato@example.com");
    ASSERT_GT(history, 0);

    RemoveSelectedMail(GetLRSystem(), aid_, {mid, finished, 9999}, true, true, nullptr);
    // No commit is needed before the reopening: the removal has stored its changes itself. The
    // unknown id 9999 did not stop the other two.
    Reopen();
    HObject* index = HMailApplication(aid_).GetMail(mid, false);
    ASSERT_NE(nullptr, index);
    EXPECT_FALSE(index->GetProperty("DeleteTime").IsEmpty());
    EXPECT_EQ(2, HMailApplication(aid_).GetGarbagesMap(false)->GetProperty("Count").GetInt());
    EXPECT_EQ(0, HMailApplication(aid_).GetReceivedMap(false)->GetProperty("Count").GetInt());
    EXPECT_EQ(nullptr, HMailApplication(aid_).FindWorkMail(mid, false));
    EXPECT_EQ(history - 1, HistoryCount("kato@example.com"));
    // Index entry and data record must carry the same time of removal. The source file stays where
    // it is as long as the mail can still come back.
    EXPECT_EQ(index->GetProperty("DeleteTime").GetTimeStampRef(),
              Record(mid, false)->GetProperty("DeleteTime").GetTimeStampRef());
    EXPECT_TRUE(fs::exists(Source(mid)));

    // Removing again changes nothing; the folder can go meanwhile.
    RemoveSelectedMail(GetLRSystem(), aid_, {mid}, true, true, nullptr);
    Reopen();
    // With its folder gone, the first mail cannot return to where it was. After the restore its
    // FID is 0, while it is back in the folder lists.
    HMailApplication(aid_).DeleteFolder(folder);
    CommitAndReopen();

    RestoreMails(GetLRSystem(), aid_, {mid, finished});
    Reopen();
    HObject* work = Work(mid);
    ASSERT_NE(nullptr, work);
    EXPECT_TRUE(Record(mid)->GetProperty("DeleteTime").IsEmpty());
    EXPECT_TRUE(In(work, "Inbox") && In(work, "Waiting") && In(work, "Warning") && In(work, "User") &&
                In(work, "ToDo") && In(work, "Folder") && In(work, "FolderInbox"));
    EXPECT_EQ(0u, Record(mid)->GetProperty("FID").GetDWord());
    EXPECT_EQ(history, HistoryCount("kato@example.com"));
    EXPECT_EQ(2, HMailApplication(aid_).GetReceivedMap(false)->GetProperty("Count").GetInt());
    // The finished mail returns to the lists it was in before and not to those of open work,
    // although the record still names Ann.
    HObject* done = Work(finished);
    EXPECT_TRUE(In(done, "Folder") && In(done, "FolderReceived"));
    EXPECT_FALSE(In(done, "Inbox") || In(done, "FolderInbox") || In(done, "User"));
}

TEST_F(MailWorkTest, HeldMailsStayOutOfTheTrashButAreDeletedForGood)
{
    const uint32_t mid = Receive("held");
    SetMailHandle(GetLRSystem(), aid_, mid, 1, "Received", false);
    CommitAndReopen();
    system_->uid = bob_;
    // For a single mail the handle of another user is an error. The same removal through a
    // selection skips the held mail silently, so the others of a selection would still go.
    EXPECT_EQ(LrError::MailFileNotRemoved, Code([&] { RemoveMail(GetLRSystem(), aid_, mid, true, true, nullptr); }));
    RemoveSelectedMail(GetLRSystem(), aid_, {mid}, true, true, nullptr);
    Reopen();
    EXPECT_TRUE(HMailApplication(aid_).GetMail(mid, false)->GetProperty("DeleteTime").IsEmpty());
    // The path is worked out while the mail still exists, to look for the file after the deletion.
    const std::string source = Source(mid);
    // With both flags false the mail is deleted instead of going to the trash, and the handle no
    // longer protects it: index entry, data record and source are gone.
    RemoveSelectedMail(GetLRSystem(), aid_, {mid}, false, false, nullptr);
    Reopen();
    EXPECT_EQ(nullptr, HMailApplication(aid_).GetMail(mid, false));
    EXPECT_EQ(nullptr, HMailApplication(aid_).FindReceivedMailData(mid, 1, false));
    EXPECT_FALSE(fs::exists(source));
}

TEST_F(MailWorkTest, ASecondWriterBetweenThePassesFailsTheChange)
{
    const uint32_t mid = Receive("race");
    BetweenPasses([](uint32_t aid, uint32_t mid) {
        HObject* record = HMailApplication(aid).GetReceivedMailData(mid, 1, true);
        // Update is the value by which the writing pass notices a change. Raising it by 5 makes it
        // differ from what the reading pass saw, and the whole removal is given up: the mail keeps
        // its work record.
        record->SetPropertyInt("Update", record->GetProperty("Update").GetInt() + 5);
        record->SetPropertyCString("Memo", "other");
    });
    EXPECT_EQ(LrError::ChangedMeanwhile, Code([&] { RemoveMail(GetLRSystem(), aid_, mid, true, true, nullptr); }));
    EndFailedRequest();
    EXPECT_TRUE(HMailApplication(aid_).GetMail(mid, false)->GetProperty("DeleteTime").IsEmpty());
    EXPECT_NE(nullptr, Work(mid));

    // The watcher has to go first, or this removal, which merely prepares the restore, would be
    // disturbed as well.
    platform::WatchFaults(nullptr);
    RemoveMail(GetLRSystem(), aid_, mid, true, true, nullptr);
    Reopen();
    BetweenPasses([](uint32_t aid, uint32_t mid) {
        HObject* record = HMailApplication(aid).GetReceivedMailData(mid, 1, true);
        record->SetPropertyInt("Update", record->GetProperty("Update").GetInt() + 5);
    });
    EXPECT_EQ(LrError::ChangedMeanwhile, Code([&] { RestoreMails(GetLRSystem(), aid_, {mid}); }));
    // After the failed restore the mail must still be wholly in the trash, with its DeleteTime and
    // without a work record.
    EndFailedRequest();
    EXPECT_FALSE(HMailApplication(aid_).GetMail(mid, false)->GetProperty("DeleteTime").IsEmpty());
    EXPECT_EQ(nullptr, HMailApplication(aid_).FindWorkMail(mid, false));
}

TEST_F(MailWorkTest, TheTrashIsPurgedAfterItsRetention)
{
    const std::vector<uint32_t> mids = ReceiveMany({"Subject: a\r\n\r\nx\r\n", "Subject: b\r\n\r\nx\r\n",
                                                    "Subject: c\r\n\r\nx\r\n", "Subject: d\r\n\r\nx\r\n"});
    ASSERT_EQ(4u, mids.size());
    HValue day;
    int32_t today = 0;
    ASSERT_TRUE(TimeStampFromDateTime(today, HDateTime(HDate(2026, 12, 18), HTime(12, 0, 0, 0))));
    // Sets the time that the system reports, which decides both the DeleteTime of a removal and
    // what counts as old.
    auto at = [&](int32_t ts) {
        day.SetTimeStamp(ts);
        system_->SetSystemValue("TimeStamp", day);
    };
    at(today - 86400);
    // The first mail is trashed at noon on December 17, a day before the others.
    RemoveSelectedMail(GetLRSystem(), aid_, {mids[0]}, true, true, nullptr);
    at(today - 86400);
    Reopen();
    // Retention -1: nothing goes.
    HMailApplication(aid_).GetMailTop(true)->SetPropertyInt("Garbages", -1);
    at(today);
    RemoveSelectedMail(GetLRSystem(), aid_, {mids[1]}, true, true, nullptr);
    at(today);
    Reopen();
    EXPECT_NE(nullptr, HMailApplication(aid_).GetMail(mids[0], false));
    // Retention 0: what was removed before today's midnight goes.
    HMailApplication(aid_).GetMailTop(true)->SetPropertyInt("Garbages", 0);
    // The purge comes along with a removal: trashing the third mail is what takes out the first.
    // That one went at noon on the 17th, before the midnight that begins the 18th; the second went
    // at noon on the 18th and stays.
    RemoveSelectedMail(GetLRSystem(), aid_, {mids[2]}, true, true, nullptr);
    at(today);
    Reopen();
    EXPECT_EQ(nullptr, HMailApplication(aid_).GetMail(mids[0], false));
    EXPECT_NE(nullptr, HMailApplication(aid_).GetMail(mids[1], false));

    // Deleting selected trash stops at the first mail outside it.
    DeleteSelectedMails(GetLRSystem(), aid_, {mids[1], mids[3], mids[2]});
    // The deletion went through mids[1], met mids[3], which is not in the trash, and ended there,
    // so mids[2] is still present although it was selected.
    CommitAndReopen();
    EXPECT_EQ(nullptr, HMailApplication(aid_).GetMail(mids[1], false));
    EXPECT_NE(nullptr, HMailApplication(aid_).GetMail(mids[2], false));
    EXPECT_NE(nullptr, HMailApplication(aid_).GetMail(mids[3], false));
    // The answer false says that nothing is left for another call.
    EXPECT_FALSE(DeleteAllGarbages(GetLRSystem(), aid_));
    CommitAndReopen();
    EXPECT_EQ(nullptr, HMailApplication(aid_).GetMail(mids[2], false));
    EXPECT_EQ(0, HMailApplication(aid_).GetGarbagesMap(false)->GetProperty("Count").GetInt());
    EXPECT_FALSE(fs::exists(Source(mids[2])));
}

TEST_F(MailWorkTest, DeletingAWholeApplicationGoesSliceBySlice)
{
    std::vector<std::string> sources;
    for (int i = 0; i < 2500; ++i)
        sources.push_back("Subject: bulk " + std::to_string(i) + "\r\n\r\nx\r\n");
    const std::vector<uint32_t> mids = ReceiveMany(sources);
    ASSERT_EQ(2500u, mids.size());
    ASSERT_FALSE(HMailApplication(aid_).GetMailIndexTop(false)->GetProperty("Code").IsEmpty());
    std::vector<bool> answers;
    // A call that answers true leaves mails for the next one; 2500 mails take three calls. The
    // bound of 10 ends the test even if the answer never turned false.
    for (int i = 0; i < 10; ++i) {
        answers.push_back(DeleteAllOfApplication(GetLRSystem(), aid_));
        CommitAndReopen();
        if (!answers.back())
            break;
    }
    EXPECT_EQ((std::vector<bool>{true, true, false}), answers);
    EXPECT_EQ(0, HMailApplication(aid_).GetReceivedMap(false)->GetProperty("Count").GetInt());
    // Code was set while the application held mails, and it has to be gone after the last slice,
    // together with the inbox count.
    EXPECT_TRUE(HMailApplication(aid_).GetMailIndexTop(false)->GetProperty("Code").IsEmpty());
    EXPECT_EQ(0, HMailApplication(aid_).GetInboxRelation(false)->GetProperty("Count").GetInt());
    for (uint32_t mid : {mids.front(), mids[1500], mids.back()})
        EXPECT_FALSE(fs::exists(Source(mid))) << mid;
}

TEST_F(MailWorkTest, ArchivingMovesSourcesIntoTheBackupTree)
{
    // The span's days are days of this zone.
    setenv("TZ", "Asia/Tokyo", 1);
    tzset();
    const std::vector<uint32_t> mids =
        ReceiveMany({"Subject: old\r\nDate: Mon, 01 Dec 2025 09:00:00 +0900\r\n\r\nold\r\n",
                     "Subject: edge\r\nDate: Wed, 03 Dec 2025 00:00:00 +0900\r\n\r\nedge\r\n",
                     "Subject: new\r\nDate: Fri, 18 Dec 2026 09:00:00 +0900\r\n\r\nnew\r\n"});
    ASSERT_EQ(3u, mids.size());
    // The bytes are kept beforehand, because the archived copies are compared with them after the
    // sources have left the mail store.
    std::vector<std::string> raw;
    for (uint32_t mid : mids)
        raw.push_back(lrtest::ReadFile(Source(mid)));
    // February 30 is refused as a date. An end before the start is a different error, although
    // both days exist.
    EXPECT_EQ(RequestError::BadDate,
              Code([&] { DeleteAllMails(GetLRSystem(), aid_, HDate(2025, 2, 30), HDate(), nullptr, false, false); }));
    EXPECT_EQ(LrError::EndBeforeStart, Code([&] {
                  DeleteAllMails(GetLRSystem(), aid_, HDate(2025, 12, 5), HDate(2025, 12, 1), nullptr, false, false);
              }));

    // The platform takes the cross-file-system way for every move.
    platform::ArmFaults("dir.cross-device-renames=1");
    const std::string backup = dir_ + "/archive";
    // The span has no start and includes December 2, so it ends at 0:00 on December 3 in Tokyo.
    // The second mail is dated exactly then, which makes the end exclusive.
    EXPECT_FALSE(DeleteAllMails(GetLRSystem(), aid_, HDate(), HDate(2025, 12, 2), backup.c_str(), true, false));
    CommitAndReopen();
    HString relative;
    // With false the directory is relative to the store. The archive repeats that path below its
    // own root, so a source can be found there by the same rule.
    HMailApplication(aid_).GetMailSourceDir(mids[0], relative, false);
    const std::string archived = backup + "/" + relative.GetText() + "/" + std::to_string(mids[0]);
    EXPECT_EQ(raw[0], lrtest::ReadFile(archived));
    EXPECT_FALSE(fs::exists(Source(mids[0])));
    // A mail at exactly the end of the span stays.
    EXPECT_NE(nullptr, HMailApplication(aid_).GetMail(mids[1], false));
    EXPECT_EQ(raw[1], lrtest::ReadFile(Source(mids[1])));

    // Without its source a mail stays, with its attachment names kept.
    DeleteSource(GetLRSystem(), aid_, mids[2], 1, backup.c_str());
    CommitAndReopen();
    EXPECT_NE(nullptr, Record(mids[2])->GetObject("Files"));
    EXPECT_FALSE(fs::exists(Source(mids[2])));
    // The relative directory was worked out for the first mail and is used for the third as well,
    // which relies on both sources lying in the same directory.
    EXPECT_EQ(raw[2], lrtest::ReadFile(backup + "/" + relative.GetText() + "/" + std::to_string(mids[2])));
}

TEST_F(MailWorkTest, FolderDeletionAdvancesPastStaleWorkRecordsAndFixMailsRepairs)
{
    const uint32_t folder = HMailApplication(aid_).AddMailFolder("Old", 0);
    const uint32_t stale = Receive("stale");
    const uint32_t kept = Receive("kept");
    const uint32_t broken = Receive("broken");
    State(stale, 0, 0, 0, folder);
    State(kept, 0, 0, 0, folder);
    // The index record of one mail is lost: its work record still files it.
    ToMap(HMailApplication(aid_).GetReceivedMap(true))
        ->Remove(HMailApplication(aid_).GetMail(stale, true)->GetProperty("TimeStamp"), stale);
    // From here on the index no longer lists the mail by its time, while its work record still
    // counts it into the folder.
    CommitAndReopen();
    EXPECT_FALSE(DeleteAllOfFolder(GetLRSystem(), aid_, folder, true));
    CommitAndReopen();
    // Although it could not be reached through the index, the work record has to go. Left in
    // place, it would be met again by each further call and the folder would never become empty.
    EXPECT_EQ(nullptr, HMailApplication(aid_).FindWorkMail(stale, false));
    EXPECT_EQ(nullptr, HMailApplication(aid_).GetMail(kept, false));
    EXPECT_FALSE(HMailApplication(aid_).IsMailInFolder(folder));

    // A mail whose data record is gone is deleted by the repair.
    HObject* record = Record(broken);
    ToMap(HMailApplication(aid_).GetReceivedDBMails(1, true))
        ->Remove(record->GetProperty("TimeStamp"), record->GetOID());
    CommitAndReopen();
    // The answer counts the mails that were repaired, so the unknown id 9999 does not add to it.
    // Repairing means removing what is left: index entry, work record and source.
    EXPECT_EQ(1, FixMails(GetLRSystem(), aid_, {broken, 9999}));
    Reopen();
    EXPECT_EQ(nullptr, HMailApplication(aid_).GetMail(broken, false));
    EXPECT_EQ(nullptr, HMailApplication(aid_).FindWorkMail(broken, false));
    EXPECT_FALSE(fs::exists(Source(broken)));
}

// ---- drafts ---------------------------------------------------------------------------------------

using mailtest::TestUpload;

class MailDraftTest : public MailWorkTest {
protected:
    // A sender entry is an object of its own that points to its account, and frid of a draft edit
    // takes the id of the entry. The answer is 0 when no entry belongs to the account.
    uint32_t EntryOf(uint32_t acid)
    {
        HCollection* list = ToCollection(HMailApplication(aid_).GetMailFromList(false));
        HIterator* it = list->GetIterator();
        while (it->HasNext()) {
            HObject* entry = it->GetNext();
            HObject* account = entry != nullptr ? ToTarget(entry)->GetRelatedObject("Account") : nullptr;
            if (account != nullptr && account->GetOID() == acid)
                return entry->GetOID();
        }
        return 0;
    }
    // The directory of Ann's files for drafts still being edited; a save has to leave it empty.
    std::string PersonalDir() { return dir_ + "/lr/file/personal/" + std::to_string(ann_); }
    // Lists the files of a stored draft as name=content in the order of the record. On disk a file
    // bears its object id, so the name comes from the record and the content from the database's
    // file directory.
    std::vector<std::string> FilesOf(HObject* record, uint32_t dbid)
    {
        std::vector<std::string> out;
        HString dir;
        HMailApplication(aid_).GetSentFileDir(dbid, dir, true);
        HCollection* files = ToCollection(record->GetObject("Files"));
        HIterator* it = files != nullptr ? files->GetIterator() : nullptr;
        while (it != nullptr && it->HasNext())
            if (HObject* file = it->GetNext())
                out.push_back(Text(file, "FileName") + "=" +
                              lrtest::ReadFile(std::string(dir.GetText()) + "/" + std::to_string(file->GetOID())));
        return out;
    }
    // A directory that does not exist counts as empty too, since it may not have been made yet.
    bool PersonalDirEmpty() { return !fs::exists(PersonalDir()) || fs::is_empty(PersonalDir()); }
};

TEST_F(MailDraftTest, ADraftSavedTwiceWithFilesKeepsOnlyItsStoredFiles)
{
    const uint32_t did = InitDraft(*system_, aid_, "New", 0, 0, "kato@example.com", 0);
    // The uploads are handed over as bare pointers, so the vector keeps them alive until the end
    // of the test.
    std::vector<std::unique_ptr<TestUpload>> uploads;
    for (const char* name : {"a.txt", "b.bin"}) {
        const std::string path = dir_ + "/upload-" + name;
        // The zero byte inside the content shows that files are copied by length and not as text.
        // The expected strings below add it as a character, because a literal would end there.
        lrtest::WriteFile(path, std::string("content of ") + name + std::string(1, '\0') + "end");
        uploads.push_back(std::make_unique<TestUpload>(path));
        EXPECT_NE(0u, AddDraftFileEntry(GetLRSystem(), aid_, did, uploads.back().get(), name));
    }
    EXPECT_EQ(LrError::DraftNotFound, Code([&] { AddDraftFileEntry(GetLRSystem(), aid_, 9999, nullptr, "x"); }));
    HMailApplication(aid_).GetPersonalDraft(did)->SetPropertyCString("Subject", "first");
    HObject* index = SaveDraftMail(GetLRSystem(), aid_, did, 0, 0, "New");
    // The ids are read before the commit, since the entry belongs to the run that ends there.
    const uint32_t mid = index->GetOID();
    const uint32_t dbid = index->GetProperty("DBID").GetDWord();
    CommitAndReopen();
    const std::vector<std::string> expected{std::string("a.txt=content of a.txt") + '\0' + "end",
                                            std::string("b.bin=content of b.bin") + '\0' + "end"};
    HObject* record = HMailApplication(aid_).GetSentMailData(mid, dbid, false);
    // The draft's own status replaces that of a new stored draft.
    EXPECT_EQ(-1, record->GetProperty("Status").GetInt());
    EXPECT_TRUE(In(HMailApplication(aid_).FindWorkMail(mid, false), "Inbox"));
    EXPECT_EQ(expected, FilesOf(record, dbid));
    EXPECT_EQ("Draft", Text(HMailApplication(aid_).GetMail(mid, false), "Type"));
    EXPECT_EQ(1, HMailApplication(aid_).GetMail(mid, false)->GetProperty("IsFile").GetInt());
    EXPECT_TRUE(PersonalDirEmpty());
    // Without "ViewProperty" the writer is the assignee.
    EXPECT_EQ(ann_, record->GetProperty("UID").GetDWord());

    // Saving a stored draft needs its handle.
    const uint32_t again = InitDraft(*system_, aid_, "Draft", mid, dbid, "", 0);
    CommitAndReopen();
    EXPECT_EQ(LrError::MailNotHeld, Code([&] { SaveDraftMail(GetLRSystem(), aid_, again, mid, dbid, "Draft"); }));
    EndFailedRequest();
    SetMailHandle(GetLRSystem(), aid_, mid, dbid, "Draft", false);
    HMailApplication(aid_).GetPersonalDraft(again)->SetPropertyCString("Subject", "second");
    SaveDraftMail(GetLRSystem(), aid_, again, mid, dbid, "Draft");
    CommitAndReopen();
    record = HMailApplication(aid_).GetSentMailData(mid, dbid, false);
    EXPECT_EQ(expected, FilesOf(record, dbid));
    EXPECT_EQ("second", Text(HMailApplication(aid_).GetMail(mid, false), "Subject"));
    // Saving over a stored draft raises Update, by which another save would notice it, and gives
    // the handle back.
    EXPECT_EQ(1, record->GetProperty("Update").GetInt());
    EXPECT_TRUE(record->GetProperty("ModifyUID").IsEmpty());
    EXPECT_TRUE(PersonalDirEmpty());
    HString sentDir;
    HMailApplication(aid_).GetSentFileDir(dbid, sentDir, true);
    // Two files in the directory, and not four: the copies that the second save replaced are gone.
    EXPECT_EQ(2, std::distance(fs::directory_iterator(sentDir.GetText()), fs::directory_iterator()));

    // A second writer between the passes fails the save and keeps its change.
    const uint32_t third = InitDraft(*system_, aid_, "Draft", mid, dbid, "", 0);
    SetMailHandle(GetLRSystem(), aid_, mid, dbid, "Draft", false);
    CommitAndReopen();
    BetweenPasses([](uint32_t aid, uint32_t mid) {
        HObject* index = HMailApplication(aid).GetMail(mid, false);
        // The lambda cannot capture dbid, so it reads it from the index entry.
        HObject* stored = HMailApplication(aid).GetSentMailData(mid, index->GetProperty("DBID").GetDWord(), true);
        stored->SetPropertyInt("Update", 7);
    });
    EXPECT_EQ(LrError::ChangedMeanwhile, Code([&] { SaveDraftMail(GetLRSystem(), aid_, third, mid, dbid, "Draft"); }));
}

TEST_F(MailDraftTest, ASavedReplyKeepsWhatTakingTheHandleSet)
{
    const uint32_t mid = Receive("question");
    // Taking the handle has assigned the mail to Ann with status -1, which the saved reply must
    // make permanent.
    SetMailHandle(GetLRSystem(), aid_, mid, 1, "Received", false);
    const uint32_t did = InitDraft(*system_, aid_, "Received", mid, 1, "", 0);
    HMailApplication(aid_).GetPersonalDraft(did)->SetPropertyCString("Data", "the answer");
    CommitAndReopen();
    SaveDraftMail(GetLRSystem(), aid_, did, mid, 1, "Received");
    CommitAndReopen();
    HObject* record = Record(mid);
    ASSERT_NE(nullptr, record->GetObject("Draft"));
    // The reply is stored on the received mail itself, as its Draft object, and not as a mail of
    // its own.
    EXPECT_EQ("the answer", Text(record->GetObject("Draft"), "Data"));
    EXPECT_TRUE(record->GetProperty("ModifyUID").IsEmpty());
    // The save has already given the handle back, so this release finds nothing to undo: assignee,
    // status and list stay. Before a reply was saved, the same call would have taken them away.
    ReleaseMailHandle(GetLRSystem(), aid_, mid, 1, "Received", true);
    EXPECT_EQ(ann_, record->GetProperty("UID").GetDWord());
    EXPECT_EQ(-1, record->GetProperty("Status").GetInt());
    EXPECT_TRUE(In(Work(mid), "User"));
    // The personal draft was used up by the first save, so a second save with the same id finds
    // nothing.
    EXPECT_EQ(LrError::DraftNotFound, Code([&] { SaveDraftMail(GetLRSystem(), aid_, did, mid, 1, "Received"); }));

    // The reply draft goes with its files; a held mail's cannot.
    DeleteReplyDraft(GetLRSystem(), aid_, mid, 1, -2, 0, nullptr);
    // The status -2 given to the deletion is set along with it, so the mail is finished and leaves
    // the inbox.
    EXPECT_EQ(nullptr, Record(mid)->GetObject("Draft"));
    EXPECT_EQ(-2, Record(mid)->GetProperty("Status").GetInt());
    EXPECT_FALSE(In(Work(mid), "Inbox"));
}

TEST_F(MailDraftTest, EditingChoosesSignaturesAndFormsTheBody)
{
    HObject* signatures = HMailApplication(aid_).GetMailSignatures(true);
    HObject* signature = CreateStoredObject("Object", signatures);
    ToCollection(signatures)->Add(ToPersist(signature));
    signature->SetPropertyCString("Data", "-- Team");
    const uint32_t sgid = signature->GetOID();
    HObject* server = ToCollection(GetMailServerList())->GetHead();
    const uint32_t other = HMailApplication(aid_).AddMailAccount(server->GetOID(), false, 0, "desk", "pw", "",
                                                                 "desk@example.jp", "Desk", false, "", "", "", true);
    // An account without SGID and one with SGID 0 are different cases: the first gets a signature
    // from the list, which holds a single one here, the second gets none.
    HMailApplication(aid_).FindMailAccount(other, true)->RemoveProperty("SGID");
    HMailApplication(aid_).FindMailAccount(acid_, true)->SetPropertyInt("SGID", 0);
    // A short line length, so that the body of 23 characters must be broken when the draft is set.
    HMailApplication(aid_).GetMailTop(true)->SetPropertyInt("LF", 10);
    CommitAndReopen();
    const uint32_t did = InitDraft(*system_, aid_, "New", 0, 0, "", 0);
    // The draft starts with the first account and with Bob as assignee. Choosing the other sender
    // below then counts as a change of account, and Bob shows whether the UID argument was
    // ignored.
    HMailApplication(aid_).GetPersonalDraft(did)->SetPropertyInt("ACID", static_cast<int32_t>(acid_));
    HMailApplication(aid_).GetPersonalDraft(did)->SetPropertyInt("UID", static_cast<int32_t>(bob_));

    HLRDraftEdit edit;
    edit.type = "New";
    edit.did = did;
    edit.frid = EntryOf(other);
    ASSERT_NE(0u, edit.frid);
    edit.to = "kato@example.com";
    edit.subject = "hello";
    edit.data = "one two three four five";
    // The typed signature gives way to that of the newly chosen account.
    edit.signature = "typed";
    edit.selectMode = true;
    arguments_.AddNew("UID")->value = HValue("1");
    SetDraft(GetLRSystem(), aid_, edit);
    HObject* draft = HMailApplication(aid_).GetPersonalDraft(did);
    EXPECT_EQ(other, draft->GetProperty("ACID").GetDWord());
    EXPECT_EQ("-- Team", Text(draft, "Signature"));
    EXPECT_EQ(sgid, draft->GetProperty("SGID").GetDWord());
    EXPECT_EQ("hello", Text(draft, "Subject"));
    EXPECT_NE(std::string::npos, Text(draft, "Data").find('\n'));
    EXPECT_TRUE(draft->GetProperty("HtmlData").IsEmpty());
    // Without "ViewProperty" the management values stay.
    EXPECT_EQ(bob_, draft->GetProperty("UID").GetDWord());

    // Back to an account whose signature is 0: none.
    edit.frid = EntryOf(acid_);
    SetDraft(GetLRSystem(), aid_, edit);
    EXPECT_TRUE(draft->GetProperty("Signature").IsEmpty() && draft->GetProperty("SGID").IsEmpty());

    // A rich body that does not sanitize leaves both bodies alone.
    edit.selectMode = false;
    edit.richText = true;
    edit.data = "";
    // The body is kept for comparison. The subject changes in the same call, which shows that the
    // edit as a whole was carried out and just the body was left alone.
    const std::string before = Text(draft, "Data");
    edit.subject = "changed";
    SetDraft(GetLRSystem(), aid_, edit);
    EXPECT_EQ(before, Text(draft, "Data"));
    EXPECT_EQ("changed", Text(draft, "Subject"));
    EXPECT_EQ(LrError::SenderNotFound, Code([&] {
                  // An id that belongs to no sender entry is an error and does not fall back to
                  // the account the draft had.
                  edit.frid = 9999;
                  SetDraft(GetLRSystem(), aid_, edit);
              }));

    EXPECT_TRUE(SetDraftTo(GetLRSystem(), aid_, did, "sato@example.com"));
    // Setting the recipients of an unknown draft and removing an unknown file answer false, while
    // looking up a cancelled draft raises DraftNotFound.
    EXPECT_FALSE(SetDraftTo(GetLRSystem(), aid_, 9999, "x"));
    EXPECT_FALSE(RemoveDraftFileEntry(GetLRSystem(), aid_, did, 0));
    CancelDraft(GetLRSystem(), aid_, did, 0, 0, "New");
    EXPECT_EQ(LrError::DraftNotFound, Code([&] { HMailApplication(aid_).GetPersonalDraft(did); }));
}

TEST_F(MailDraftTest, AStoredDraftGoesToTheTrashAndComesBack)
{
    const uint32_t did = InitDraft(*system_, aid_, "New", 0, 0, "kato@example.com", 0);
    HMailApplication(aid_).GetPersonalDraft(did)->SetPropertyInt("NextUID", static_cast<int32_t>(bob_));
    HObject* index = SaveDraftMail(GetLRSystem(), aid_, did, 0, 0, "New");
    const uint32_t mid = index->GetOID();
    const uint32_t dbid = index->GetProperty("DBID").GetDWord();
    CommitAndReopen();
    const int32_t history = HistoryCount("kato@example.com");
    ASSERT_GT(history, 0);

    RemoveMail(GetLRSystem(), aid_, mid, true, true, nullptr);
    Reopen();
    // A draft moves from the list of drafts to the trash and back. Its history entry and its work
    // record go and return with it, as they do for a received mail.
    EXPECT_EQ(0, HMailApplication(aid_).GetDraftsMap(false)->GetProperty("Count").GetInt());
    EXPECT_EQ(1, HMailApplication(aid_).GetGarbagesMap(false)->GetProperty("Count").GetInt());
    EXPECT_EQ(nullptr, HMailApplication(aid_).FindWorkMail(mid, false));
    EXPECT_EQ(history - 1, HistoryCount("kato@example.com"));

    RestoreMails(GetLRSystem(), aid_, {mid});
    Reopen();
    EXPECT_EQ(1, HMailApplication(aid_).GetDraftsMap(false)->GetProperty("Count").GetInt());
    EXPECT_TRUE(HMailApplication(aid_).GetSentMailData(mid, dbid, false)->GetProperty("DeleteTime").IsEmpty());
    HObject* work = Work(mid);
    ASSERT_NE(nullptr, work);
    EXPECT_EQ("Draft", Text(work, "Type"));
    EXPECT_TRUE(In(work, "Inbox") && In(work, "FolderInbox") && In(work, "Folder") && In(work, "User") &&
                In(work, "ToDo"));
    EXPECT_EQ(history, HistoryCount("kato@example.com"));
}

// A move to the trash and a restore killed at each point they pass (the
// journal written, each file closed, the journal dropped), then finished by
// the next run: every mail is once in the trash or once in its folder in
// every file (index list, work record, data record, customer history), all
// mails of a trash on the same side, each still readable. Each round
// takes a received mail in a folder and a stored draft of its own.
class TrashKillTest : public MailDraftTest {
protected:
    // dbid names the database with the data record: 1 for the received mail, the one allotted by
    // the save for the draft. The address is used by one mail alone, so its history count is 0 or
    // 1 and tells on which side that file stands.
    struct Mail {
        uint32_t mid = 0;
        uint32_t dbid = 0;
        bool draft = false;
        std::string address;
        std::string subject;
    };

    std::vector<Mail> NewMails(int round)
    {
        const std::string tag = std::to_string(round);
        Mail received;
        received.address = "r" + tag + "@example.com";
        received.subject = "received " + tag;
        received.mid = Receive(received.subject, received.address);
        received.dbid = 1;
        // The reply draft permits status -5, so the received mail is in more lists than the plain
        // ones and has more to lose.
        GetChildObject(Record(received.mid), "Draft", kInterfaceTarget, "Object");
        State(received.mid, -5, ann_, bob_, folder_);
        Mail draft;
        draft.draft = true;
        draft.address = "d" + tag + "@example.com";
        draft.subject = "draft " + tag;
        const uint32_t did = InitDraft(*system_, aid_, "New", 0, 0, draft.address.c_str(), 0);
        HMailApplication(aid_).GetPersonalDraft(did)->SetPropertyCString("Subject", draft.subject.c_str());
        HObject* index = SaveDraftMail(GetLRSystem(), aid_, did, 0, 0, "New");
        draft.mid = index->GetOID();
        draft.dbid = index->GetProperty("DBID").GetDWord();
        // Stored before a child is forked, so that both processes start from the same files.
        CommitAndReopen();
        return {received, draft};
    }

    // Whether the mail is in the trash; every file agrees with that.
    bool InTrash(const Mail& m, const std::string& round)
    {
        HObject* index = HMailApplication(aid_).GetMail(m.mid, false);
        EXPECT_NE(nullptr, index) << round;
        if (index == nullptr)
            return false;
        // The index entry decides on which side the mail is; the other files are then checked
        // against it, so a half finished change shows up as a mismatch here.
        const bool trash = !index->GetProperty("DeleteTime").IsEmpty();
        const std::string where = round + ", " + m.subject + (trash ? " in the trash" : " in its folder");
        HObject* list =
            m.draft ? HMailApplication(aid_).GetDraftsMap(false) : HMailApplication(aid_).GetReceivedMap(false);
        EXPECT_EQ(trash ? 0 : 1, ToMap(list)->Contains(TimeKey(index->GetProperty("TimeStamp").GetTimeStampRef()), m.mid))
            << where;
        if (trash) {
            // The trash is ordered by the time of removal, while the lists of drafts and received
            // mails are ordered by TimeStamp. The key has to be built from the matching property,
            // with the mail id beside it.
            EXPECT_EQ(1, ToMap(HMailApplication(aid_).GetGarbagesMap(false))
                             ->Contains(TimeKey(index->GetProperty("DeleteTime").GetTimeStampRef()), m.mid))
                << where;
        }
        HObject* work = HMailApplication(aid_).FindWorkMail(m.mid, false);
        EXPECT_EQ(trash, work == nullptr) << where;
        if (work != nullptr) {
            EXPECT_TRUE(In(work, "Folder") && In(work, "Inbox") && In(work, "User")) << where;
        }
        HObject* record = m.draft ? HMailApplication(aid_).FindSentMailData(m.mid, m.dbid, false)
                                  : HMailApplication(aid_).FindReceivedMailData(m.mid, m.dbid, false);
        EXPECT_NE(nullptr, record) << where;
        if (record != nullptr) {
            EXPECT_EQ(trash, !record->GetProperty("DeleteTime").IsEmpty()) << where;
            EXPECT_EQ(m.subject, Text(record, "Subject")) << where;
        }
        EXPECT_EQ(trash ? 0 : 1, HistoryCount(m.address.c_str())) << where;
        // A draft was written here and not received, so there is no source file to look for.
        if (!m.draft) {
            EXPECT_TRUE(fs::exists(Source(m.mid))) << where;
        }
        return trash;
    }

    static std::vector<uint32_t> Mids(const std::vector<Mail>& mails)
    {
        std::vector<uint32_t> mids;
        for (const Mail& m : mails)
            mids.push_back(m.mid);
        return mids;
    }

    // The change in a child process killed at its n-th point (0: none);
    // whether it was killed.
    template <class F>
    bool RunKilledAt(int n, F&& change)
    {
        // Changes are stored and the databases closed before the fork, so parent and child share
        // no open file and the child finds the current state.
        system_->Commit();
        system_->Close();
        const pid_t pid = fork();
        if (pid == 0) {
            // With n = 3 the pattern is *@3: the child dies at the third point it passes, whatever
            // its name. Armed in the child, it leaves the parent undisturbed.
            platform::ArmFaults(n > 0 ? "*@" + std::to_string(n) : "");
            try {
                change();
            } catch (...) {
                _exit(1);
            }
            // Neither exit counts as killed, so a change that ran to its end or threw makes the
            // caller's check fail instead of passing for a kill.
            _exit(0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        Reopen();
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }

    void Sweep(bool restore)
    {
        folder_ = HMailApplication(aid_).AddMailFolder("Orders", 0);
        CommitAndReopen();
        // Round 0: the points of an undisturbed change, counted in this process.
        std::vector<Mail> mails = NewMails(0);
        if (restore) {
            RemoveSelectedMail(GetLRSystem(), aid_, Mids(mails), false, true, nullptr);
            Reopen();
        }
        // Placed directly before the change, so that the passes counted afterwards belong to this
        // change and not to the preparation.
        platform::ArmFaults("");
        if (restore)
            RestoreMails(GetLRSystem(), aid_, Mids(mails));
        else
            RemoveSelectedMail(GetLRSystem(), aid_, Mids(mails), false, true, nullptr);
        const int points = platform::FaultPasses("*");
        Reopen();
        for (const Mail& m : mails)
            EXPECT_EQ(!restore, InTrash(m, "undisturbed"));
        // With fewer points the rounds below would cover hardly anything, and the test would pass
        // without meaning much.
        ASSERT_GE(points, 4);

        for (int n = 1; n <= points && !HasFailure(); ++n) {
            const std::string round = std::string(restore ? "restore" : "trash") + " killed at point " +
                                      std::to_string(n);
            // New mails for each round, with addresses and subjects of their own, so that what an
            // earlier round left behind cannot blur the counts.
            mails = NewMails(n);
            if (restore) {
                RemoveSelectedMail(GetLRSystem(), aid_, Mids(mails), false, true, nullptr);
                Reopen();
            }
            EXPECT_TRUE(RunKilledAt(n, [&] {
                if (restore)
                    RestoreMails(GetLRSystem(), aid_, Mids(mails));
                else
                    RemoveSelectedMail(GetLRSystem(), aid_, Mids(mails), false, true, nullptr);
            })) << round;
            // Does what the next run would do: it completes the change the killed process left
            // behind. The checks come after it, because the files may disagree until then.
            FinishMailChanges(GetLRSystem(), aid_);
            Reopen();
            // A trash and a restore move their mails together.
            const bool first = InTrash(mails[0], round);
            for (const Mail& m : mails) {
                const bool trash = InTrash(m, round);
                EXPECT_EQ(first, trash) << round << ": not all or nothing";
            }
            // The journal of a change carries MailChange in its name. None may be left, or a later
            // run would carry out a finished change again.
            HString dir;
            HMailApplication(aid_).MakeMailFileDir(dir);
            for (const auto& entry : fs::directory_iterator(dir.GetText()))
                EXPECT_EQ(std::string::npos, entry.path().filename().string().find("MailChange")) << round;
        }
        platform::ArmFaults("");
    }

    // Made at the start of Sweep. The received mail of each round is filed here, so NewMails must
    // not run before it is set.
    uint32_t folder_ = 0;
};

TEST_F(TrashKillTest, TrashKilledAtEveryPointIsFinishedWhole) { Sweep(false); }

TEST_F(TrashKillTest, RestoreKilledAtEveryPointIsFinishedWhole) { Sweep(true); }

}  // namespace

// ---- the text index ---------------------------------------------------------------------------------

namespace {

// A keyword search the text index narrows finds what the full scan finds
// after each change users make to the mails: received (encoded words, a
// quoted-printable word split over a line, Japanese across a line break),
// imported, commented, saved as a draft, moved to a folder, trashed,
// restored, deleted and archived. Each change follows into the index as it
// commits: the files stay covered, so no search reads them again.
class MailTextIndexWorkTest : public MailWorkTest {
protected:
    // The texts go in as they are: the caller has to encode subject, sender and body himself, and
    // encoding merely names what was done to the body.
    static std::string Mail(const std::string& from, const std::string& subject, const std::string& encoding,
                            const std::string& body)
    {
        return "From: " + from + "\r\nTo: team@example.jp\r\nSubject: " + subject +
               "\r\nDate: Fri, 18 Dec 2026 09:00:00 +0900\r\nMIME-Version: 1.0\r\n"
               "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: " +
               encoding + "\r\n\r\n" + body + "\r\n";
    }
    void SetUp() override
    {
        MailWorkTest::SetUp();
        // In the first body the equals sign at the end of a line is a soft break, so zanzi and bar
        // form one word once decoded. The second has a real line break inside a Japanese word. The
        // short texts serve the searches for one and two characters.
        mids_ = ReceiveMany({
            Mail("=?UTF-8?B?44GK6KaL56mN44KK44Gu44GK6aGY44GEIFphblppYmFy?= <kato@example.com>",
                 "=?UTF-8?B?5qCq5byP5Lya56S+44K144Oz44OX44OrIOS7tg==?=", "quoted-printable",
                 "=E8=A6=8B=E7=A9=8D=E6=9B=B8 zanzi=\r\nbar"),
            Mail("sato@example.com", "order 1", "8bit", "見積\r\n書 ZANZIBAR"),
            Mail("suzuki@example.com", "Re: order 2", "8bit", "こんにちは、件の見積書です"),
            Mail("tanaka@example.com", "q", "8bit", "ab"),
            Mail("ito@example.com", "order 3", "8bit", "zanzibar 株式会社サンプル"),
        });
        ASSERT_EQ(5u, mids_.size());
        folder_ = HMailApplication(aid_).AddMailFolder("Orders", 0);
        CommitAndReopen();
    }
    int64_t Check(const std::string& when)
    {
        // The words cover whole words, beginnings of words, single characters, two words at once
        // and one that occurs nowhere.
        static const std::vector<const char*> words = {"zanzibar", "zanzi", "見積書", "見積", "件", "株式会社サンプル",
                                                       "お見積り", "order", "q", "ab", "nothing here", "order zanzibar"};
        // Built anew in each call because the last walk needs the id of the folder, which SetUp
        // sets; the words do not change and are made once.
        const std::vector<textindextest::Walk> walks = {
            {-5, "Received"}, {-6, "Received"}, {0, "Received"}, {0, "Sent"}, {int32_t(folder_), "Received"}};
        return textindextest::ExpectSameAsFullScan(aid_, walks, words, when, [this] { CommitAndReopen(); });
    }
    std::vector<uint32_t> mids_;
    uint32_t folder_ = 0;
};

TEST_F(MailTextIndexWorkTest, KeywordSearchesFindWhatTheFullScanFindsAfterEachChangeOfTheMails)
{
    // Has to live as long as the test, since the commits of all the steps below are meant to carry
    // their changes into the index.
    textindextest::FollowingWriters following;
    EXPECT_GT(Check("received"), 0) << "the index narrows";
    const std::string backup = dir_ + "/archive";
    // The order is part of the test. mids_[1] and mids_[2] are trashed together, then the first is
    // restored and the second deleted from the trash. New ids are appended, so the places 0 to 4
    // keep their mails. The archiving ends after December 2026 and so covers the dates given to
    // the mails.
    const std::vector<std::pair<std::string, std::function<void()>>> changes = {
        {"more received", [&] { mids_.push_back(Receive("zanzibar again")); }},
        {"imported",
         [&] {
             fs::create_directories(dir_ + "/lr/import/mr");
             lrtest::WriteFile(dir_ + "/lr/import/mr/a.eml",
                               Mail("mori@example.com", "imported 見積書", "8bit", "zanzibar\r\nimported"));
             CommitAndReopen();
             EXPECT_TRUE(HMailLogic::BatchImportReceived(GetLRSystem(), static_cast<int>(aid_), 0, 0, false));
         }},
        {"commented", [&] { AddMailComment(GetLRSystem(), aid_, mids_[3], 1, "Received", "zanzibar 件 見積書"); }},
        {"saved as a draft",
         [&] {
             const uint32_t did = InitDraft(*system_, aid_, "New", 0, 0, "kato@example.com", 0);
             HMailApplication(aid_).GetPersonalDraft(did)->SetPropertyCString("Subject", "zanzibar 見積書 draft");
             EXPECT_NE(nullptr, SaveDraftMail(GetLRSystem(), aid_, did, 0, 0, "New"));
         }},
        {"moved",
         [&] {
             MoveMailsToFolder(GetLRSystem(), aid_, folder_, {mids_[1], mids_[4]});
         }},
        {"trashed",
         [&] {
             RemoveSelectedMail(GetLRSystem(), aid_, {mids_[1], mids_[2]}, false, true, nullptr);
         }},
        {"restored", [&] { RestoreMails(GetLRSystem(), aid_, {mids_[1]}); }},
        {"deleted", [&] { DeleteSelectedMails(GetLRSystem(), aid_, {mids_[2]}); }},
        {"archived",
         [&] { DeleteAllMails(GetLRSystem(), aid_, HDate(), HDate(2027, 1, 1), backup.c_str(), false, false); }},
    };
    for (const auto& [when, change] : changes) {
        // The searches read the files: a change writes them in a new run.
        Reopen();
        change();
        CommitAndReopen();
        // Asked before Check, because a search reads uncovered files and covers them itself. The
        // other way round the answer would say nothing about the change.
        EXPECT_TRUE(textindextest::AllCovered(aid_)) << when << ": the change followed into the index";
        Check(when);
    }
}

// A writer killed while its change follows into the index has stored the
// mail all the same; the file it wrote is left uncovered, and the next
// search reads it and finds what the full scan finds.
TEST_F(MailTextIndexWorkTest, AWriterKilledWhileItsChangeFollowsLeavesTheFileToTheSearch)
{
    // One full round of searches beforehand covers the files, so a file found uncovered later must
    // come from the killed writer.
    Check("made");
    for (int at : {1, 2}) {
        const std::string subject = "zanzibar killed " + std::to_string(at);
        CommitAndReopen();
        // Buffered output is written out before the fork, so that the child holds no copy of it
        // that could appear twice.
        fflush(nullptr);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            textindextest::FollowingWriters following;
            platform::ArmFaults("textindex.mail@" + std::to_string(at) + ":kill");
            Receive(subject);
            // A second change after the received mail, so that there is also a second pass of the
            // fault point to be killed at.
            AddMailComment(GetLRSystem(), aid_, mids_[0], 1, "Received", "見積書 zanzibar comment");
            CommitAndReopen();
            // Reached when the fault did not strike; the check for SIGKILL then fails and prints
            // the status.
            _exit(3);
        }
        int status = 0;
        ASSERT_EQ(child, waitpid(child, &status, 0));
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "killed at " << at << ": " << status;
        Reopen();
        EXPECT_FALSE(textindextest::AllCovered(aid_)) << "killed at " << at;
        // Between the two questions about coverage this search is what brings the file back into
        // the index, and its results are compared with the full scan at the same time.
        Check("killed at " + std::to_string(at));
        EXPECT_TRUE(textindextest::AllCovered(aid_)) << "killed at " << at;
    }
}

}  // namespace
