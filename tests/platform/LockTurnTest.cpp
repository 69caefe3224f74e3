// Turns between opens of one process and across processes.
#include "platform/LockTurn.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/TestSupport.h"

namespace {

using platform::LockTurn;

class LockTurnTest : public lrtest::ScratchFileTest {
protected:
    LockTurnTest() : ScratchFileTest("lr-turn", "queue") {}
};

// Who may go after which tickets have ended: writers wait for every earlier
// ticket, readers only for earlier writers, and a queue of readers goes on
// together.
TEST_F(LockTurnTest, TurnsComeInTheOrderOfTheTickets)
{
    struct Step {
        int release;            // index of the ticket ended before the check (-1: none)
        const char* reached;    // per ticket: '1' reached, '0' waiting, '-' ended
    };
    // Tickets in the order taken: writer, reader, reader, writer, reader, writer.
    const bool writers[] = {true, false, false, true, false, true};
    const Step steps[] = {
        {-1, "100000"},
        {0, "-11000"},
        {1, "--1000"},
        {2, "---100"},
        {3, "----10"},
        {4, "-----1"},
    };
    std::vector<std::unique_ptr<LockTurn>> turns;
    for (bool writer : writers) {
        turns.push_back(std::make_unique<LockTurn>());
        ASSERT_TRUE(turns.back()->Take(path_.c_str(), writer));
    }
    for (const Step& step : steps) {
        SCOPED_TRACE(step.reached);
        if (step.release >= 0)
            turns[static_cast<size_t>(step.release)]->Release();
        for (size_t i = 0; i < turns.size(); ++i) {
            if (step.reached[i] == '-')
                EXPECT_FALSE(turns[i]->Held()) << i;
            else
                EXPECT_EQ(turns[i]->IsReached(), step.reached[i] == '1') << i;
        }
    }
}

// A reader that came after a waiting writer waits for it, though the
// readers before the writer still run.
TEST_F(LockTurnTest, ReaderBehindAWaitingWriterWaits)
{
    LockTurn firstReader, writer, lateReader;
    ASSERT_TRUE(firstReader.Take(path_.c_str(), false));
    ASSERT_TRUE(writer.Take(path_.c_str(), true));
    ASSERT_TRUE(lateReader.Take(path_.c_str(), false));
    EXPECT_TRUE(firstReader.IsReached());
    EXPECT_FALSE(writer.IsReached());
    EXPECT_FALSE(lateReader.IsReached());
    firstReader.Release();
    EXPECT_TRUE(writer.IsReached());
    EXPECT_FALSE(lateReader.IsReached());
    writer.Release();
    EXPECT_TRUE(lateReader.IsReached());
}

// Whether a newcomer would have to wait, asked without taking a ticket (and
// without making the turn file): a writer waits for any ticket, a reader
// for a writer's only.
TEST_F(LockTurnTest, NewcomerSeesWhoIsQueuedInItsWay)
{
    const std::string missing = scratch_.File("missing");
    EXPECT_FALSE(LockTurn::IsQueued(missing.c_str(), true));
    EXPECT_FALSE(std::filesystem::exists(missing));
    LockTurn reader, writer;
    ASSERT_TRUE(reader.Take(path_.c_str(), false));
    EXPECT_TRUE(LockTurn::IsQueued(path_.c_str(), true));
    EXPECT_FALSE(LockTurn::IsQueued(path_.c_str(), false));
    ASSERT_TRUE(writer.Take(path_.c_str(), true));
    reader.Release();
    EXPECT_TRUE(LockTurn::IsQueued(path_.c_str(), true));
    EXPECT_TRUE(LockTurn::IsQueued(path_.c_str(), false));
    writer.Release();
    EXPECT_FALSE(LockTurn::IsQueued(path_.c_str(), true));
    EXPECT_FALSE(LockTurn::IsQueued(path_.c_str(), false));
}

TEST_F(LockTurnTest, WaitEndsWithItsWindowOrWithTheTurn)
{
    LockTurn first, second;
    ASSERT_TRUE(first.Take(path_.c_str(), true));
    ASSERT_TRUE(second.Take(path_.c_str(), true));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(second.Wait(50));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(50));
    EXPECT_LT(waited, std::chrono::seconds(2));
    EXPECT_FALSE(second.Wait(0));
    first.Release();
    EXPECT_TRUE(second.Wait(0));
    // Without a ticket nothing stands in the way.
    LockTurn none;
    EXPECT_TRUE(none.IsReached());
    EXPECT_TRUE(none.Wait(0));
}

// The ticket of a process that dies (killed while it waits or holds) ends
// with it: the queue never stalls behind it.
TEST_F(LockTurnTest, KilledHolderEndsItsTicket)
{
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ready[0]);
        LockTurn held;
        const char ok = held.Take(path_.c_str(), true) ? '1' : '0';
        if (write(ready[1], &ok, 1) != 1)
            _exit(2);
        for (;;)
            pause();
    }
    close(ready[1]);
    char ok = 0;
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    close(ready[0]);
    ASSERT_EQ(ok, '1');
    LockTurn reader;
    ASSERT_TRUE(reader.Take(path_.c_str(), false));
    EXPECT_FALSE(reader.IsReached());
    kill(child, SIGKILL);
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    EXPECT_TRUE(reader.Wait(2000));
}

TEST_F(LockTurnTest, TurnFileIsNamedAfterTheFileNotItsName)
{
    Put("x");
    const std::string other = scratch_.File("other");
    lrtest::WriteFile(other, "y");
    const std::string link = scratch_.File("link");
    ASSERT_EQ(symlink(path_.c_str(), link.c_str()), 0);
    const std::string turns = scratch_.Path();
    const std::string own = LockTurn::PathFor(turns.c_str(), path_.c_str());
    EXPECT_FALSE(own.empty());
    EXPECT_EQ(own.rfind(turns, 0), 0u);
    EXPECT_EQ(LockTurn::PathFor(turns.c_str(), link.c_str()), own);
    EXPECT_NE(LockTurn::PathFor(turns.c_str(), other.c_str()), own);
    EXPECT_EQ(LockTurn::PathFor(turns.c_str(), scratch_.File("missing").c_str()), "");
    LockTurn turn;
    EXPECT_FALSE(turn.Take(scratch_.File("no/such/dir").c_str(), true));
    EXPECT_FALSE(turn.Held());
}

}  // namespace
