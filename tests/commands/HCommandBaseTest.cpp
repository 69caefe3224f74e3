// The dispatch rule of the command classes, the shared result values and the
// readers of repeated request arguments.

#include "commands/HCommandBase.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "core/HItems.h"
#include "server/HCGIArgs.h"

namespace {

// A command with a small table; it records which handler ran.
class TestCommand : public HCommandBase {
public:
    const HValue& CallMethod(const char* name, HArgs& arguments) override;

    const HValue& GetDate(HArgs& arguments)
    {
        calls += "GetDate;";
        return GetCommandResultValue().SetInt(arguments.GetAt(0).GetInt() + 1);
    }
    const HValue& GetDateText(HArgs&)
    {
        calls += "GetDateText;";
        return GetCommandTrueValue();
    }
    const HValue& Again(HArgs&)
    {
        calls += "Again;";
        return GetCommandFalseValue();
    }

    std::string calls;
};

const HCommandMethod<TestCommand> kTestMethods[] = {
    {"GetDate", &TestCommand::GetDate},
    {"GetDateText", &TestCommand::GetDateText},
    // A second row of an equal name never runs: the first row wins.
    {"getdate", &TestCommand::Again},
};

const HValue& TestCommand::CallMethod(const char* name, HArgs& arguments)
{
    return DispatchCommandMethod(*this, kTestMethods, name, arguments);
}

TEST(HCommandBaseTest, DispatchMatchesWholeNamesWithoutCaseFirstRowWins)
{
    TestCommand command;
    HObject& object = command;
    HArgs args{HValue("41")};

    const HValue& result = object.CallMethod("GETDATE", args);
    EXPECT_EQ(&result, &GetCommandResultValue());
    EXPECT_EQ(result.GetInt(), 42);
    EXPECT_EQ(&object.CallMethod("getdatetext", args), &GetCommandTrueValue());
    EXPECT_EQ(command.calls, "GetDate;GetDateText;");

    // Prefixes, longer names and no name find nothing; the previous result
    // stays untouched.
    for (const char* name : {"GetDat", "GetDateTexts", "", static_cast<const char*>(nullptr)}) {
        EXPECT_EQ(&object.CallMethod(name, args), &HValue::GetEmptyValue()) << (name ? name : "(null)");
    }
    EXPECT_EQ(command.calls, "GetDate;GetDateText;");
    EXPECT_EQ(GetCommandResultValue().GetInt(), 42);
}

TEST(HCommandBaseTest, SharedValuesKeepTheirContents)
{
    EXPECT_EQ(GetCommandEmptyValue().GetType(), HValue::kEmpty);
    EXPECT_EQ(GetCommandTrueValue().GetType(), HValue::kInt);
    EXPECT_EQ(GetCommandTrueValue().GetInt(), 1);
    EXPECT_EQ(GetCommandFalseValue().GetType(), HValue::kInt);
    EXPECT_EQ(GetCommandFalseValue().GetInt(), 0);

    // One result object: a second answer overwrites the first.
    HValue& first = GetCommandResultValue().SetText("first");
    HValue& second = GetCommandResultValue().SetInt(7);
    EXPECT_EQ(&first, &second);
    EXPECT_EQ(first.GetType(), HValue::kInt);
    EXPECT_EQ(first.GetInt(), 7);
}

// Each test reads a query string into the global request arguments and
// empties them again.
class RequestListTest : public ::testing::Test {
protected:
    void Read(const char* query)
    {
        GetCGIArgs().RemoveAll();
        setenv("QUERY_STRING", query, 1);
        cgiargs::ParseQueryString(GetCGIArgs());
    }
    void TearDown() override
    {
        unsetenv("QUERY_STRING");
        GetCGIArgs().RemoveAll();
    }
};

std::vector<std::string> Texts(const StringList& list)
{
    std::vector<std::string> out;
    HPosition pos = list.GetHeadPosition();
    while (pos != nullptr)
        out.emplace_back(list.GetNext(pos)->GetText());
    return out;
}

TEST_F(RequestListTest, IdListTakesIntegersOfEveryMatchingItem)
{
    Read("MID=3&Other=5&MID=x&mid=7");
    std::vector<uint32_t> ids{99};
    GetRequestIDList("mid", ids);
    // Appended after what the list held; the text x is skipped.
    EXPECT_EQ(ids, (std::vector<uint32_t>{99, 3, 7}));

    std::vector<uint32_t> none;
    GetRequestIDList("Missing", none);
    EXPECT_TRUE(none.empty());
}

TEST_F(RequestListTest, UserGroupIdsSplitByPrefix)
{
    Read("UID=5&UID=g12&UID=G3&UID=abc&UID=-2&UID=x1");
    std::vector<uint32_t> users;
    std::vector<uint32_t> groups;
    GetRequestUserGroupIDs("uid", users, groups);
    EXPECT_EQ(users, (std::vector<uint32_t>{5, static_cast<uint32_t>(-2)}));
    EXPECT_EQ(groups, (std::vector<uint32_t>{12, 3}));
}

TEST_F(RequestListTest, TextListTakesTheTextFormOfEveryValue)
{
    Read("IID=1&IID=abc&iid=ts.5");
    StringList texts;
    texts.AddText("kept");
    GetRequestTextList("IID", texts);
    EXPECT_EQ(Texts(texts), (std::vector<std::string>{"kept", "1", "abc", "ts.5"}));
}

}  // namespace
