// Pages call the utility commands by name through "Command": the texts a
// page writes, read back by Python where a browser or peer would read them.

#include <gtest/gtest.h>

#include <string>

#include "app/HLRSystem.h"
#include "commands/HLRCommand.h"
#include "objdb/HOdbDatabase.h"
#include "tests/commands/CommandTestSupport.h"
#include "tests/script/ScriptTestSupport.h"

namespace {

// The system object of the page: "Command" and a stored record "Rec".
class CommandSystem : public lrtest::ScriptObject {
public:
    HObject* GetObject(const char* name) override
    {
        const std::string n = name != nullptr ? name : "";
        if (n == "Command")
            return &command;
        if (n == "Rec")
            return record;
        return lrtest::ScriptObject::GetObject(name);
    }
    HLRSystem served;
    HLRCommand command{served};
    HObject* record = nullptr;
};

class CommandPageTest : public lrtest::ScriptTest {
protected:
    void SetUp() override
    {
        lrtest::ScriptTest::SetUp();
        host_.system = &pageSystem_;
    }

    CommandSystem pageSystem_;
};

TEST_F(CommandPageTest, PagesGetTheUtilityAnswers)
{
    const std::string encoded = Run("'$e = $Command.String.Encode \"a b&.~\"\n$e\n");
    EXPECT_EQ(encoded, "a+b%26%2E%7E\n");
    EXPECT_EQ(cmdtest::RunPython("import sys, urllib.parse\n"
                                 "print(urllib.parse.unquote_plus(open(sys.argv[1]).read().strip()))\n",
                                 encoded),
              "a b&.~");

    Arg("decomposed", "%E3%81%8B%E3%82%99");
    EXPECT_EQ(Run("'$d = $Command.String.Decode $decomposed\n$d\n"), "が\n");

    // A page that answers JSON writes its values as they are ("$_name").
    host_.GetRequestArguments().AddNew("text")->value.SetText("a/b\nc");
    const std::string escaped = Run("'$j = $Command.JSON.Escape $text\n$_j\n");
    EXPECT_EQ(escaped, "\"a\\/b\\nc\"\n");
    EXPECT_EQ(cmdtest::RunPython("import sys, json\n"
                                 "print(repr(json.loads(open(sys.argv[1]).read())))\n",
                                 escaped),
              "'a/b\\nc'");

    EXPECT_EQ(Run("'$q = $Command.Math.Divides -2147483648 -1\n$q\n'$r = $Command.Math.Modulus -2147483648 -1\n$r\n"),
              "-2147483648\n0\n");

    lrtest::ScratchDir dir("lr-page-json");
    HOdbDatabase db;
    ASSERT_TRUE(db.Create(dir.File("p.odb").c_str(), HDatabase::kModeReadWrite));
    HPersist* record = db.CreateObject("Object");
    ASSERT_EQ(db.SetRootObject("rec", record), 1);
    record->SetPropertyCString("Name", "abc");
    record->SetPropertyInt("Count", 3);
    pageSystem_.record = record;
    EXPECT_EQ(Run("'$t = $Command.String.ToJson $Rec\n$_t\n"), "{\"Count\":\"3\",\"Name\":\"abc\"}\n");
    pageSystem_.record = nullptr;
    db.Close();
}

}  // namespace
