// Blocks, loops, selects and subs.

#include <gtest/gtest.h>

#include <string>

#include "core/HException.h"
#include "objdb/HTmpObject.h"
#include "tests/script/ScriptTestSupport.h"

namespace {

using lrtest::ScriptTest;
using lrtest::ScriptVector;

class HScriptFlowTest : public ScriptTest {
protected:
    int Error(const std::string& text)
    {
        try {
            Run(text);
        } catch (const HToolsException& e) {
            return e.GetCode();
        }
        return 0;
    }
};

TEST_F(HScriptFlowTest, CountingLoops)
{
    EXPECT_EQ(Run("'for $i = 1 to 0\nx\n'next\nend\n"), "end\n");
    EXPECT_EQ(Run("'for $i = 3 to 3\n$i\n'next\n"), "3\n");
    // The counter belongs to the loop; exit leaves the loop only.
    EXPECT_EQ(Run("'for $i = 1 to 5\n'$i = 100\n'if $i = 3\n'exit\n'endif\nturn\n'next\nafter\n"),
              "turn\nturn\nturn\nturn\nturn\nafter\n");
    EXPECT_EQ(Run("'$n = 2\n'for $i = 1 to $n\n'for $j = 1 to 2\n'if $j = 2\n'exit\n'endif\n$i,$j\n'next\n'next\n"),
              "1,1\n2,1\n");
    // Exit outside a loop ends the page.
    EXPECT_EQ(Run("a\n'if 1\n'exit\n'endif\nb\n"), "a\n");
}

TEST_F(HScriptFlowTest, ForEachOverVectorsCollectionsAndRepeatedArguments)
{
    auto* list = new ScriptVector();
    list->Add(HValue("a"));
    list->Add(HValue("b"));
    list->Add(HValue("c"));
    system_.SetObject("List", list);
    EXPECT_EQ(Run("'for each $v in $List\n'if $v = b\n'continue\n'endif\n$v\n'next\n"), "a\nc\n");

    auto* folders = new HTmpList();
    for (int i = 1; i <= 2; i++) {
        auto* folder = new HTmpObject(i);
        folder->SetProperty("Name", HValue(i == 1 ? "Inbox" : "Sent"));
        folders->AddObject(folder);
    }
    system_.SetObject("Folders", folders);
    EXPECT_EQ(Run("'for each $f in $Folders\n$f.id=$f.Name\n'next\n"), "1=Inbox\n2=Sent\n");

    Arg("pick", "1");
    Arg("pick", "5");
    Arg("Pick", "9");
    EXPECT_EQ(Run("'for each $p in $pick\n[$p]\n'next\n"), "[1]\n[5]\n[9]\n");
}

TEST_F(HScriptFlowTest, IfChains)
{
    const char* page = "'if $x = 1\none\n'elif $x = 2\ntwo\n'else\nother\n'endif\n";
    EXPECT_EQ(Run(page), "other\n");
    Arg("x", "2");
    EXPECT_EQ(Run(page), "two\n");
    EXPECT_EQ(Error("'if $x = 1\n'else\n'elif $x = 2\n'endif\n"), 301);  // no elif after else
    EXPECT_EQ(Error("'if $x =\n'endif\n"), 301);
}

TEST_F(HScriptFlowTest, SelectRunsTheFirstMatchingCase)
{
    const char* page =
        "'select $v\n"
        "ignored\n"
        "'case 1\none\n"
        "'case 2\ntwo-a\n"
        "'case 2\ntwo-b\n"
        "'default\nother\n"
        "'endselect\n"
        "end\n";
    Arg("v", "2");
    EXPECT_EQ(Run(page), "two-a\nend\n");
    host_.GetRequestArguments().Find("v", nullptr)->value.SetInt(5);
    EXPECT_EQ(Run(page), "other\nend\n");
    EXPECT_EQ(Run("'select $v\n'default\nalways\n'endselect\n"), "always\n");
    EXPECT_EQ(Error("'select $v\n'default\nx\n'case 1\n'endselect\n"), 301);
    // Selects nest.
    EXPECT_EQ(Run("'select 1\n'case 1\n'select 2\n'case 2\ninner\n'endselect\nouter\n'case 3\nno\n'endselect\n"),
              "inner\nouter\n");
    // A template that ends inside a case stops reading without looping.
    EXPECT_EQ(Run("'select 1\n'case 1\nopen\n"), "open\n");
}

TEST_F(HScriptFlowTest, SubsAndCalls)
{
    const char* page =
        "'sub show $a $b\n"
        "[$a|$b]\n"
        "'endsub\n"
        "'call show 1\n"
        "'call show 1 2 3\n"
        "'call SHOW $x\n";
    Arg("x", "7");
    EXPECT_EQ(Run(page), "[1|]\n[1|2]\n[7|]\n");
    // The first definition of a name is the one calls reach.
    EXPECT_EQ(Run("'sub show $a\nsecond\n'endsub\n'call show 1\n"), "[1|]\n");
    // call $name: the variable names the sub; a name that is none does nothing.
    Arg("which", "show");
    Arg("nothing", "nosuch");
    EXPECT_EQ(Run("'call $which 5\n'call $nothing\n"), "[5|]\n");
    EXPECT_EQ(Error("'call missingSub\n"), 303);
    // An expression statement also calls a sub.
    EXPECT_EQ(Run("'$show 8 9\n"), "[8|9]\n");
    // An empty quoted token among the parameters is no parameter name.
    EXPECT_EQ(Run("'sub gap \"\" $b\n<$b>\n'endsub\n'call gap 1 2\n"), "<2>\n");
}

TEST_F(HScriptFlowTest, BlocksNestAtMostAsDeepAsCalls)
{
    auto nested = [](int depth, const char* open, const char* close) {
        std::string page;
        for (int i = 0; i < depth; i++)
            page += open;
        page += "in\n";
        for (int i = 0; i < depth; i++)
            page += close;
        return page;
    };
    EXPECT_EQ(Run(nested(150, "'if 1\n", "'endif\n")), "in\n");
    EXPECT_EQ(Error(nested(400000, "'if 1\n", "'endif\n")), 101);
    EXPECT_EQ(Error(nested(250, "'for $i = 1 to 1\n", "'next\n")), 101);
    // Reading starts afresh after a refused page.
    EXPECT_EQ(Run(nested(3, "'if 1\n", "'endif\n")), "in\n");
}

TEST_F(HScriptFlowTest, ResultCodesOfSubs)
{
    const char* page =
        "'sub stop\n"
        "in\n"
        "'abort\n"
        "'endsub\n"
        "'sub leave\n"
        "'exit\n"
        "'endsub\n"
        "'call leave\n"
        "a\n"
        "'$stop\n"
        "b\n"
        "'call stop\n"
        "c\n";
    EXPECT_EQ(Run(page), "a\nin\nb\nin\n");
}

TEST_F(HScriptFlowTest, ObjectArgumentsBindObjectParameters)
{
    auto* item = new HTmpObject(3);
    item->SetProperty("Name", HValue("Box"));
    system_.SetObject("Item", item);
    EXPECT_EQ(Run("'sub name $o\n$o.Name\n'endsub\n'call name $Item\n"), "Box\n");
    // The parameter frame is gone after the call, also after an exception.
    EXPECT_EQ(Error("'sub bad\n'call missingSub\n'endsub\n'call bad\n"), 303);
    EXPECT_EQ(GetScriptScope()->GetDepth(), 0);
}

}  // namespace
