// Share modes between opens, in one process and across real processes.
#include "platform/ShareLock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/PlatformError.h"
#include "platform/PlatformFile.h"
#include "tests/TestSupport.h"

namespace {

using namespace platform;

// Gives each test a fresh ten-byte file, so a truncation or a lost write shows in its contents.
class ShareLockTest : public lrtest::ScratchFileTest {
protected:
    ShareLockTest() : ScratchFileTest("lr-share", "data.bin") {}
    void SetUp() override {
        ScratchFileTest::SetUp();
        // A fatal assertion in the base SetUp returns only from that function, so it is checked
        // here before the file is written.
        if (!HasFatalFailure())
            Put("0123456789");
    }
};

// One side of a pair: what the open asks for itself, and what it denies to others.
struct Open {
    unsigned access;
    ShareMode share;
};

// A child process that opens the file, reports through a pipe whether it
// could, then holds the file until it is killed.
class Holder {
public:
    // If the pipe or the fork fails, or the child ends without reporting, opened_ stays false, so
    // a test sees it through Opened().
    Holder(const std::string& path, Open open) {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            int fd = OpenFile(path.c_str(), open.access, open.share, 0);
            char ok = fd >= 0 ? '1' : '0';
            if (write(fds[1], &ok, 1) != 1) _exit(2);
            // The child must never return into the test framework, or it would run the remaining
            // tests a second time.
            for (;;) pause();
        }
        // The parent gives up its own write end; otherwise the read below would wait forever if
        // the child died before writing.
        close(fds[1]);
        char ok = 0;
        // The read blocks until the child has tried its open, so the caller needs no delay before
        // testing against it.
        opened_ = read(fds[0], &ok, 1) == 1 && ok == '1';
        close(fds[0]);
    }
    ~Holder() { Kill(); }
    bool Opened() const { return opened_; }
    // Waiting for the child matters: once it has been reaped, its descriptors are closed and their
    // locks gone. Setting pid_ to -1 makes a second call, such as the one from the destructor, do
    // nothing.
    void Kill() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

private:
    pid_t pid_ = -1;
    bool opened_ = false;
};

// The first open always succeeds; allowed tells whether the second may succeed while the first is
// still held.
struct MatrixCase {
    Open first;
    Open second;
    bool allowed;
};

// The check runs both ways. In the fourth row the first open denies nothing, but it writes, and
// the second wants to deny writing, so the second is refused.
const MatrixCase kMatrix[] = {
    {{kOpenRead, kShareDenyWrite}, {kOpenRead, kShareDenyWrite}, true},
    {{kOpenRead, kShareDenyWrite}, {kOpenReadWrite, kShareDenyReadWrite}, false},
    {{kOpenRead, kShareDenyWrite}, {kOpenWrite, kShareDenyNone}, false},
    {{kOpenReadWrite, kShareDenyNone}, {kOpenRead, kShareDenyWrite}, false},
    {{kOpenRead, kShareDenyNone}, {kOpenRead, kShareDenyRead}, false},
    {{kOpenRead, kShareDenyNone}, {kOpenWrite, kShareDenyNone}, true},
    {{kOpenWrite, kShareDenyRead}, {kOpenRead, kShareDenyNone}, false},
    {{kOpenWrite, kShareDenyRead}, {kOpenWrite, kShareDenyNone}, true},
    {{kOpenReadWrite, kShareDenyReadWrite}, {kOpenRead, kShareDenyNone}, false},
    {{kOpenReadWrite, kShareDenyNone}, {kOpenReadWrite, kShareDenyNone}, true},
    // Markers held between the ones that would refuse refuse nothing.
    {{kOpenWrite, kShareDenyNone}, {kOpenRead, kShareDenyRead}, true},
    {{kOpenWrite, kShareDenyRead}, {kOpenWrite, kShareDenyRead}, true},
    {{kOpenRead, kShareDenyRead}, {kOpenWrite, kShareDenyRead}, false},
    {{kOpenWrite, kShareDenyWrite}, {kOpenWrite, kShareDenyRead}, false},
    {{kOpenWrite, kShareDenyNone}, {kOpenReadWrite, kShareDenyWrite}, false},
    {{kOpenReadWrite, kShareDenyWrite}, {kOpenRead, kShareDenyNone}, true},
};

// Every pair of opens against the rule itself: an open is allowed exactly
// when neither open's access is denied by the other.
TEST_F(ShareLockTest, EveryPairFollowsTheRule) {
    const unsigned accesses[] = {kOpenRead, kOpenWrite, kOpenReadWrite};
    const ShareMode shares[] = {kShareDenyNone, kShareDenyReadWrite, kShareDenyWrite, kShareDenyRead};
    // Of the three accesses used here only kOpenWrite does not read, so reading is found by
    // exclusion. The writing test below relies on kOpenReadWrite containing the bit of kOpenWrite.
    auto reads = [](unsigned access) { return access != kOpenWrite; };
    auto writes = [](unsigned access) { return (access & kOpenWrite) != 0; };
    auto deniesRead = [](ShareMode s) { return s == kShareDenyReadWrite || s == kShareDenyRead; };
    auto deniesWrite = [](ShareMode s) { return s == kShareDenyReadWrite || s == kShareDenyWrite; };
    // Three accesses and four share modes on each side make 144 pairs.
    for (unsigned firstAccess : accesses)
        for (ShareMode firstShare : shares)
            for (unsigned secondAccess : accesses)
                for (ShareMode secondShare : shares) {
                    SCOPED_TRACE(testing::Message() << firstAccess << "/" << firstShare << " then " << secondAccess
                                                    << "/" << secondShare);
                    // Two terms check the second open against the first one's share mode, two the
                    // reverse. For example, write/deny-read then read/deny-none fails the first
                    // term: the second reads and the first denies reading.
                    const bool allowed = !(reads(secondAccess) && deniesRead(firstShare)) &&
                                         !(writes(secondAccess) && deniesWrite(firstShare)) &&
                                         !(reads(firstAccess) && deniesRead(secondShare)) &&
                                         !(writes(firstAccess) && deniesWrite(secondShare));
                    int a = OpenFile(path_.c_str(), firstAccess, firstShare, 0);
                    ASSERT_GE(a, 0);
                    int b = OpenFile(path_.c_str(), secondAccess, secondShare, 0);
                    EXPECT_EQ(b >= 0, allowed);
                    // The error is read right after the refused open, before another platform call
                    // can replace it.
                    if (b < 0) { EXPECT_EQ(PlatformGetLastError(), kPlatformErrorSharingViolation); }
                    // The second took no marker beyond its own: the first
                    // opens again beside it.
                    if (b >= 0) {
                        // Now the roles are swapped: b is held and a comes second. The rule is
                        // symmetric, so the same result is expected.
                        CloseFile(a);
                        a = OpenFile(path_.c_str(), firstAccess, firstShare, 0);
                        EXPECT_EQ(a >= 0, allowed);
                        CloseFile(b);
                    }
                    // The reopening above may have failed and left a negative descriptor.
                    if (a >= 0) CloseFile(a);
                }
}

// Both opens belong to this process, so share modes must hold between opens and not just between
// processes. Classic POSIX record locks would not do alone, as they never conflict within their
// own process.
TEST_F(ShareLockTest, MatrixWithinOneProcess) {
    for (const auto& c : kMatrix) {
        SCOPED_TRACE(testing::Message() << c.first.access << "/" << c.first.share << " then "
                                        << c.second.access << "/" << c.second.share);
        int a = OpenFile(path_.c_str(), c.first.access, c.first.share, 0);
        ASSERT_GE(a, 0);
        int b = OpenFile(path_.c_str(), c.second.access, c.second.share, 0);
        EXPECT_EQ(b >= 0, c.allowed);
        if (b < 0) { EXPECT_EQ(PlatformGetLastError(), kPlatformErrorSharingViolation); }
        if (b >= 0) CloseFile(b);
        CloseFile(a);
    }
}

TEST_F(ShareLockTest, MatrixAcrossProcesses) {
    for (const auto& c : kMatrix) {
        SCOPED_TRACE(testing::Message() << c.first.access << "/" << c.first.share << " then "
                                        << c.second.access << "/" << c.second.share);
        // The holder is destroyed at the end of each round, which kills the child and frees the
        // file for the next case.
        Holder holder(path_, c.first);
        ASSERT_TRUE(holder.Opened());
        int b = OpenFile(path_.c_str(), c.second.access, c.second.share, 0);
        EXPECT_EQ(b >= 0, c.allowed);
        if (b >= 0) CloseFile(b);
    }
}

TEST_F(ShareLockTest, DeadHolderLeavesNoLocks) {
    Holder holder(path_, {kOpenReadWrite, kShareDenyReadWrite});
    ASSERT_TRUE(holder.Opened());
    EXPECT_LT(OpenFile(path_.c_str(), kOpenRead, kShareDenyNone, 0), 0);
    // The child gets no chance to call CloseFile; its share must end with the process. The
    // exclusive open that follows would be refused by any lock left over.
    holder.Kill();
    int fd = OpenFile(path_.c_str(), kOpenReadWrite, kShareDenyReadWrite, 0);
    EXPECT_GE(fd, 0);
    CloseFile(fd);
}

TEST_F(ShareLockTest, RefusedTruncatingOpenKeepsTheData) {
    int reader = OpenFile(path_.c_str(), kOpenRead, kShareDenyWrite, 0);
    ASSERT_GE(reader, 0);
    // The share check has to come before the truncation. Passing the truncate flag straight to the
    // system's open would empty the file before the refusal.
    EXPECT_LT(OpenFile(path_.c_str(), kOpenWrite | kOpenCreate | kOpenTruncate, kShareDenyNone, 0660), 0);
    EXPECT_EQ(Get(), "0123456789");
    CloseFile(reader);
    int writer = OpenFile(path_.c_str(), kOpenWrite | kOpenCreate | kOpenTruncate, kShareDenyNone, 0660);
    ASSERT_GE(writer, 0);
    EXPECT_EQ(Get(), "");
    CloseFile(writer);
}

TEST_F(ShareLockTest, SharesLastUntilTheLastDuplicateCloses) {
    int a = OpenFile(path_.c_str(), kOpenReadWrite, kShareDenyReadWrite, 0);
    ASSERT_GE(a, 0);
    int copy = DuplicateFile(a);
    ASSERT_GE(copy, 0);
    // The copy refers to the same open, so closing the original descriptor must not give up the
    // shares. A reader is still refused until the copy closes too.
    CloseFile(a);
    EXPECT_LT(OpenFile(path_.c_str(), kOpenRead, kShareDenyNone, 0), 0);
    CloseFile(copy);
    int b = OpenFile(path_.c_str(), kOpenRead, kShareDenyNone, 0);
    EXPECT_GE(b, 0);
    CloseFile(b);
}

TEST_F(ShareLockTest, RangeLocksExcludeOtherOpens) {
    int a = OpenFile(path_.c_str(), kOpenReadWrite, kShareDenyNone, 0);
    int b = OpenFile(path_.c_str(), kOpenReadWrite, kShareDenyNone, 0);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    // Arguments are offset and length: this holds bytes 0 to 7. The request for 4 to 11 overlaps
    // it in 4 to 7 and fails, while 8 to 11 only touches it and succeeds, even though the file
    // ends at byte 9.
    EXPECT_TRUE(LockFileRange(a, 0, 8));
    EXPECT_FALSE(LockFileRange(b, 4, 8));
    EXPECT_EQ(PlatformGetLastError(), kPlatformErrorLockViolation);
    EXPECT_TRUE(LockFileRange(b, 8, 4));  // beside the held range
    EXPECT_TRUE(UnlockFileRange(a, 0, 8));
    // Bytes 4 to 7 are free now that a has let go, so b may take them next to its own 8 to 11.
    EXPECT_TRUE(LockFileRange(b, 4, 4));
    EXPECT_TRUE(IsOpenElsewhere(a));
    CloseFile(b);
    // With b closed only a itself is left, and a descriptor does not count itself.
    EXPECT_FALSE(IsOpenElsewhere(a));
    CloseFile(a);
}

// A wait marker is seen from any other description while it is held, and
// it takes no part in the share check: the waiting writer itself
// still gets its exclusive open.
TEST_F(ShareLockTest, WaitMarkerIsSeenButSharesNothing) {
    EXPECT_FALSE(IsWaitMarkerHeld(path_.c_str(), kWaitToWrite));
    const int intent = HoldWaitMarker(path_.c_str(), kWaitToWrite);
    ASSERT_GE(intent, 0);
    EXPECT_TRUE(IsWaitMarkerHeld(path_.c_str(), kWaitToWrite));
    // The two kinds of marker are separate: waiting to write does not look like waiting to read.
    EXPECT_FALSE(IsWaitMarkerHeld(path_.c_str(), kWaitToRead));
    EXPECT_FALSE(IsOpenElsewhere(intent));
    // An exclusive open is the strictest request, so its success shows that the held marker counts
    // neither as a reader nor as a writer.
    const int writer = OpenFile(path_.c_str(), kOpenReadWrite, kShareDenyReadWrite, 0);
    EXPECT_GE(writer, 0);
    CloseFile(writer);
    ReleaseWaitMarker(intent);
    EXPECT_FALSE(IsWaitMarkerHeld(path_.c_str(), kWaitToWrite));
    // A process that dies while it waits leaves no intent behind.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(fds[0]);
        const char ok = HoldWaitMarker(path_.c_str(), kWaitToWrite) >= 0 ? '1' : '0';
        if (write(fds[1], &ok, 1) != 1) _exit(2);
        for (;;) pause();
    }
    close(fds[1]);
    char ok = 0;
    // This waits until the child has tried to take its marker, so the check below cannot run too
    // early.
    ASSERT_EQ(read(fds[0], &ok, 1), 1);
    close(fds[0]);
    EXPECT_EQ(ok, '1');
    EXPECT_TRUE(IsWaitMarkerHeld(path_.c_str(), kWaitToWrite));
    kill(child, SIGKILL);
    // The kill alone only sends the signal; the marker is sure to be gone once the child has been
    // reaped.
    waitpid(child, nullptr, 0);
    EXPECT_FALSE(IsWaitMarkerHeld(path_.c_str(), kWaitToWrite));
    // For a file that does not exist, taking a marker fails, and asking about one answers "not
    // held".
    EXPECT_LT(HoldWaitMarker((path_ + ".missing").c_str(), kWaitToWrite), 0);
    EXPECT_FALSE(IsWaitMarkerHeld((path_ + ".missing").c_str(), kWaitToWrite));
}

}  // namespace
