// The service functions against a stand-in service manager: a script that
// prints canned properties and records how it was called, with the unit
// directory in a scratch folder.

#include "installer/brendix/brendix.h"
#include "tests/TestSupport.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

// Runs set_service_restartable and get_service_status against a shell script in place of
// systemctl, with both the script and the unit directory inside the scratch folder. Two
// environment variables point the functions there. A test picks the script's answer through the
// properties and reload-code files, then checks the return value, the number written through the
// pointer, the drop-in on disk and the recorded command lines. The fixture has to set the
// variables before a service function is called.
class BrendixServiceTest : public lrtest::ScratchDirTest {
protected:
    BrendixServiceTest() : ScratchDirTest("brendix-service") {}

    void SetUp() override
    {
        ScratchDirTest::SetUp();
        units_ = dir_ + "/units";
        ASSERT_EQ(0, mkdir(units_.c_str(), 0755));
        systemctl_ = dir_ + "/systemctl";
        // show: the canned properties; daemon-reload: the canned exit code.
        Put(systemctl_, "#!/bin/sh\n"
                        "echo \"$*\" >> '" + dir_ + "/calls'\n"
                        "case \"$1\" in\n"
                        "  show) cat '" + dir_ + "/properties' ;;\n"
                        "  daemon-reload) exit $(cat '" + dir_ + "/reload-code' 2>/dev/null || echo 0) ;;\n"
                        "  *) exit 1 ;;\n"
                        "esac\n");
        ASSERT_EQ(0, chmod(systemctl_.c_str(), 0755));
        setenv("BRENDIX_UNIT_DIR", units_.c_str(), 1);
        setenv("BRENDIX_SYSTEMCTL", systemctl_.c_str(), 1);
        Properties("LoadState=loaded\nActiveState=active\nFreezerState=running\n");
    }
    // The variables belong to the whole process, so a later test would otherwise look for units in
    // this test's folder.
    void TearDown() override
    {
        unsetenv("BRENDIX_UNIT_DIR");
        unsetenv("BRENDIX_SYSTEMCTL");
    }

    // The script reads this file on each show, so a test can change the answer between two calls
    // without rewriting the script.
    void Properties(const std::string& text) { Put(dir_ + "/properties", text); }
    // One line per run of the script, arguments joined by spaces. The script appends, so the text
    // grows over the whole test; it is empty if the script was never run.
    std::string Calls() { return Get(dir_ + "/calls"); }
    std::string DropIn(const std::string& name) { return Get(units_ + "/" + name + ".service.d/restart.conf"); }

    std::string units_;
    std::string systemctl_;
};

TEST_F(BrendixServiceTest, RestartableWritesTheDropInAndReloads)
{
    // -7 is a marker none of the expected results use, so an untouched output can be told from a
    // written one.
    int error = -7;
    EXPECT_EQ(1, set_service_restartable("lr-task", 5, &error));
    EXPECT_EQ(-7, error) << "error stays untouched on success";
    // The delay is given in minutes and written in seconds: 5 becomes 300. StartLimitIntervalSec=0
    // switches off systemd's start rate limit, which could otherwise end the restarts.
    EXPECT_EQ("[Unit]\nStartLimitIntervalSec=0\n\n[Service]\nRestart=on-failure\nRestartSec=300\n", DropIn("lr-task"));
    // The unit is looked up before anything is reloaded, and the "--" keeps a unit name from being
    // read as an option.
    EXPECT_EQ("show --property=LoadState -- lr-task.service\ndaemon-reload\n", Calls());

    // Zero minutes: restart at once; the file is replaced, not appended to.
    EXPECT_EQ(1, set_service_restartable("lr-task", 0, &error));
    EXPECT_EQ("[Unit]\nStartLimitIntervalSec=0\n\n[Service]\nRestart=on-failure\nRestartSec=0\n", DropIn("lr-task"));
    struct stat info;
    ASSERT_EQ(0, stat((units_ + "/lr-task.service.d/restart.conf").c_str(), &info));
    EXPECT_EQ(0644u, info.st_mode & 0777);
}

// The error variable is not reset between the cases. That works because each case expects a
// different number, so a leftover value cannot pass for the next one.
TEST_F(BrendixServiceTest, RestartableFailures)
{
    int error = -7;
    // Unknown service: nothing is written, no reload.
    Properties("LoadState=not-found\nActiveState=inactive\n");
    EXPECT_EQ(0, set_service_restartable("missing", 1, &error));
    EXPECT_EQ(1060, error);
    // This has to stay ahead of the cases that do reload, because the record of calls is never
    // emptied.
    EXPECT_EQ(std::string::npos, Calls().find("daemon-reload"));
    EXPECT_FALSE(std::filesystem::exists(units_ + "/missing.service.d"));

    // The lock held by someone else.
    Properties("LoadState=loaded\n");
    const int held = open((units_ + "/.brendix.lock").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(held, 0);
    // flock locks belong to the open file description, so this descriptor conflicts with the one
    // the function opens even within one process. The call must report EWOULDBLOCK instead of
    // waiting.
    ASSERT_EQ(0, flock(held, LOCK_EX));
    EXPECT_EQ(0, set_service_restartable("lr-task", 1, &error));
    EXPECT_EQ(EWOULDBLOCK, error);
    // Closing the only descriptor drops the lock, which the following cases need free.
    close(held);

    // The reload refused: the drop-in is there, the call still fails.
    Put(dir_ + "/reload-code", "3");
    EXPECT_EQ(0, set_service_restartable("lr-task", 2, &error));
    EXPECT_EQ(EIO, error);
    Put(dir_ + "/reload-code", "0");

    // No unit directory.
    setenv("BRENDIX_UNIT_DIR", (dir_ + "/nowhere").c_str(), 1);
    EXPECT_EQ(0, set_service_restartable("lr-task", 1, &error));
    EXPECT_EQ(ENOENT, error);

    // Negative minutes have no meaning as a delay.
    EXPECT_EQ(0, set_service_restartable("lr-task", -1, &error));
    EXPECT_EQ(EINVAL, error);
}

TEST_F(BrendixServiceTest, NamesThatLeaveTheUnitDirectoryAreRefused)
{
    for (const char* name : {"", "../evil", "a/b", "-x", ".hidden", "a b", "a;b"}) {
        int error = -7, state = -7;
        EXPECT_EQ(0, set_service_restartable(name, 1, &error)) << name;
        EXPECT_EQ(123, error) << name;
        EXPECT_EQ(0, get_service_status(name, &state)) << name;
        // When the status call returns 0, state carries the error number instead of a service
        // state.
        EXPECT_EQ(123, state) << name;
    }
    int error = -7;
    EXPECT_EQ(0, set_service_restartable(nullptr, 1, &error));
    EXPECT_EQ(123, error);
    // No refused name got as far as running the manager.
    EXPECT_EQ("", Calls());
    // Names systemd knows pass: templates, escapes.
    EXPECT_EQ(1, set_service_restartable("getty@tty1", 1, &error));
    EXPECT_EQ(1, set_service_restartable("a\\x2db", 1, &error));
}

TEST_F(BrendixServiceTest, NoServiceManager)
{
    int error = -7, state = -7;
    setenv("BRENDIX_SYSTEMCTL", (dir_ + "/no-such-program").c_str(), 1);
    EXPECT_EQ(0, set_service_restartable("lr-task", 1, &error));
    // The marker was overwritten with 0: a result of 0 with error 0 means there is no usable
    // manager, as opposed to a failed change. The status call leaves its output alone instead.
    EXPECT_EQ(0, error);
    EXPECT_EQ(0, get_service_status("lr-task", &state));
    EXPECT_EQ(-7, state);

    // A manager that runs but cannot answer (no systemd running) is the same.
    Put(systemctl_, "#!/bin/sh\necho 'System has not been booted with systemd' >&2\nexit 1\n");
    setenv("BRENDIX_SYSTEMCTL", systemctl_.c_str(), 1);
    EXPECT_EQ(0, set_service_restartable("lr-task", 1, &error));
    EXPECT_EQ(0, error);
    EXPECT_EQ(0, get_service_status("lr-task", &state));
    EXPECT_EQ(-7, state);
}

// The freezer state refines an active unit: active with frozen gives 7, not 4. An absent
// FreezerState line is accepted, while an ActiveState outside the known words fails with EPROTO.
TEST_F(BrendixServiceTest, StatusMapsTheUnitStates)
{
    struct Case {
        const char* properties;
        int result;
        int state;
    };
    const Case cases[] = {
        {"LoadState=loaded\nActiveState=active\nFreezerState=running\n", 1, 4},
        {"LoadState=loaded\nActiveState=reloading\nFreezerState=running\n", 1, 4},
        {"LoadState=loaded\nActiveState=activating\nFreezerState=running\n", 1, 2},
        {"LoadState=loaded\nActiveState=deactivating\nFreezerState=running\n", 1, 3},
        {"LoadState=loaded\nActiveState=inactive\nFreezerState=running\n", 1, 1},
        {"LoadState=loaded\nActiveState=failed\nFreezerState=running\n", 1, 1},
        {"LoadState=loaded\nActiveState=active\nFreezerState=frozen\n", 1, 7},
        {"LoadState=loaded\nActiveState=active\nFreezerState=freezing\n", 1, 6},
        {"LoadState=loaded\nActiveState=active\nFreezerState=thawing\n", 1, 5},
        {"LoadState=masked\nActiveState=inactive\n", 1, 1}, // a manager without freezer
        {"LoadState=not-found\nActiveState=inactive\nFreezerState=running\n", 0, 1060},
        {"LoadState=loaded\nActiveState=exploding\nFreezerState=running\n", 0, EPROTO},
    };
    for (const Case& c : cases) {
        Properties(c.properties);
        int state = -7;
        EXPECT_EQ(c.result, get_service_status("lr-task", &state)) << c.properties;
        EXPECT_EQ(c.state, state) << c.properties;
    }
    // All three properties are asked for in one call, so they come from the same run of the
    // manager.
    EXPECT_NE(std::string::npos, Calls().find("show --property=LoadState,ActiveState,FreezerState -- lr-task.service"));
}

} // namespace
