// The guard table: what it answers for listed, unlisted and differently
// spelled names, and that it names every row once.
#include "commands/CommandGuards.h"

#include <gtest/gtest.h>

#include <set>
#include <string>


namespace {

// The lookup is checked twice: fixed cases pin single answers, and a walk over the real rows then
// checks rules that hold for the whole table, including rows the cases don't mention.
TEST(CommandGuardsTest, TableAnswersEachListedMethodAndNothingElse)
{
    struct Case {
        const char* command;
        const char* method;
        CommandRight right;
    };
    // kNone is also the answer for names without a row and for a null command or method, so a case
    // expecting kNone can't show whether a row exists. The walk below closes that gap by refusing
    // rows that hold kNone.
    const Case cases[] = {
        {"System", "AddWorkSpace", CommandRight::kAdministrator},
        {"system", "setadminpassword", CommandRight::kAdministrator},
        {"System", "CheckMailServer", CommandRight::kAdministrator},
        {"System", "FileExist", CommandRight::kNone},
        // Answering methods stay open; the settings page of common
        // authentication gets its own empty answer.
        {"System", "GetPasswordCode", CommandRight::kNone},
        {"System", "CreatePastNavigation", CommandRight::kNone},
        {"System", "SetCommonAuth", CommandRight::kNone},
        {"System", "OnExport", CommandRight::kLogin},
        {"System", "SetDisplaySpan", CommandRight::kAdministrator},
        {"System", "CheckAlive", CommandRight::kNone},
        {"User", "SetView", CommandRight::kSelfOrAdministrator},
        {"User", "DeleteAll", CommandRight::kAdministrator},
        {"User", "GetUserName", CommandRight::kNone},
        {"String", "AddWorkSpace", CommandRight::kNone},
        {nullptr, "AddWorkSpace", CommandRight::kNone},
        {"System", nullptr, CommandRight::kNone},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FindCommandRight(c.command, c.method), c.right)
            << (c.command ? c.command : "null") << "." << (c.method ? c.method : "null");

    // GetCommandGuardRows sets count through its reference parameter, so the call has to come
    // before the loop reads it.
    size_t count = 0;
    const CommandGuardRow* rows = GetCommandGuardRows(count);
    std::set<std::string> seen;
    for (size_t i = 0; i < count; i++) {
        std::string key = std::string(rows[i].command) + "." + rows[i].method;
        // Lookup ignores case, so rows that differ only in case would be duplicates. Folding A to
        // Z turns "System.OnExport" into "system.onexport" before the set compares it.
        for (char& ch : key)
            ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
        EXPECT_TRUE(seen.insert(key).second) << key << " is listed twice";
        EXPECT_NE(rows[i].right, CommandRight::kNone) << key;
    }
}

}  // namespace
