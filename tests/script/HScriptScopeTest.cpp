// Variables, scopes and the value statements: assignments, set, var,
// var set, init, toggle, inc and sortarguments.

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <string>

#include "core/HException.h"
#include "objdb/HTmpObject.h"
#include "tests/script/ScriptTestSupport.h"

namespace {

using lrtest::ScriptObject;
using lrtest::ScriptTest;

int RunError(const std::function<std::string()>& run)
{
    try {
        run();
    } catch (const HToolsException& e) {
        return e.GetCode();
    }
    return 0;
}

class ScriptScopeTest : public ScriptTest {
protected:
    int Error(const std::string& text)
    {
        return RunError([&] { return Run(text); });
    }
};

TEST(HScriptScopeTest, OnlyTheTopSubFrameIsSeen)
{
    HScriptScope scope;
    HScriptFlow sub(nullptr, kBlockSub);
    HScriptFlow include(nullptr, kBlockInclude);
    EXPECT_FALSE(scope.SetLocal("x", HValue("1"), true));  // no frame
    scope.Push(kFrameSub, &sub);
    EXPECT_TRUE(scope.SetLocal("X", HValue("1"), true));
    EXPECT_FALSE(scope.SetLocal("y", HValue("2"), false));  // without create only existing ones
    ASSERT_NE(scope.GetLocal("x"), nullptr);
    scope.Push(kFrameInclude, &include);
    EXPECT_EQ(scope.GetLocal("x"), nullptr);  // an include frame hides the locals
    EXPECT_FALSE(scope.Pop(kFrameSub, &sub)); // not the top frame: nothing changes
    EXPECT_EQ(scope.GetDepth(), 2);
    EXPECT_TRUE(scope.Pop(kFrameInclude, &include));
    scope.Push(kFrameSub, &include);
    EXPECT_EQ(scope.GetLocal("x"), nullptr);  // a sub does not see its caller's locals
    EXPECT_TRUE(scope.Pop(kFrameSub, &include));
    EXPECT_STREQ(scope.GetLocal("x")->GetCString(), "1");
    EXPECT_TRUE(scope.Pop(kFrameSub, &sub));
    // A reused frame starts empty.
    scope.Push(kFrameSub, &sub);
    EXPECT_EQ(scope.GetLocal("x"), nullptr);
    scope.Pop(kFrameSub, &sub);
}

TEST_F(ScriptScopeTest, AssignmentsStoreRequestArguments)
{
    EXPECT_EQ(Run("'$a = 5\n'$b = $a\n'$c = \"x y\"\n$a $b $c\n"), "5 5 x y\n");
    EXPECT_EQ(ArgText("a"), "5");
    // An empty value removes the argument; the system property shows again.
    system_.SetProperty("title", HValue("Sys"));
    Arg("title", "Mine");
    EXPECT_EQ(Run("'$title = $nothing\n$title\n"), "Sys\n");
    EXPECT_FALSE(HasArg("title"));
}

TEST_F(ScriptScopeTest, IntegerSums)
{
    Arg("a", "10");
    Arg("b", "4");
    EXPECT_EQ(Run("'$n = $a - $b + 1\n$n\n"), "7\n");
    Arg("t", "x");
    EXPECT_EQ(Run("'$n = $a - $t + 1\n$n\n"), "11\n");
    // A sum with a syntax error removes the target.
    EXPECT_EQ(Run("'$n = $a + + 1\n[$n]\n"), "[]\n");
    EXPECT_FALSE(HasArg("n"));
}

TEST_F(ScriptScopeTest, MemberTargets)
{
    auto* item = new ScriptObject();
    system_.SetObject("Item", item);
    Run("'$Item.Name = abc\n");
    EXPECT_STREQ(item->GetProperty("Name").GetCString(), "abc");
    Run("'$Item.Name = $Item\n");  // an object reference removes the property
    EXPECT_EQ(item->GetProperty("Name").GetType(), HValue::kEmpty);
}

TEST_F(ScriptScopeTest, SetBindsAndUnbindsObjectVariables)
{
    auto* mail = new ScriptObject();
    mail->SetProperty("Subject", HValue("Hi"));
    system_.SetObject("Mail", mail);
    EXPECT_EQ(Run("'set $o = $Mail\n$o.Subject\n"), "Hi\n");
    EXPECT_EQ(FindObjectVariable("o"), mail);
    EXPECT_EQ(Run("'$o = 1\n$o\n"), "1\n");
    EXPECT_EQ(FindObjectVariable("o"), nullptr);
    // The source may be a method that answers an object.
    Run("'set $p = $Mail.Self\n");
    EXPECT_EQ(FindObjectVariable("p"), mail);
    Run("'set $p = null\n");
    EXPECT_EQ(FindObjectVariable("p"), nullptr);
}

// An object variable whose object was deleted, while a later object took
// the same address: the variable is refused (501), not taken for the new
// object. Both stores: the global object variables and a sub's locals.
TEST_F(ScriptScopeTest, AVariableOutlivedByItsObjectIsRefusedEvenAtAReusedAddress)
{
    alignas(ScriptObject) unsigned char storage[sizeof(ScriptObject)];
    auto find = [](const char* name) {
        return RunError([&] {
            FindObjectVariable(name);
            return std::string();
        });
    };
    auto* first = new (storage) ScriptObject();
    SetVariableObject("o", first);
    EXPECT_EQ(FindObjectVariable("o"), first);
    first->~ScriptObject();
    auto* second = new (storage) ScriptObject();
    ASSERT_EQ(static_cast<HObject*>(second), static_cast<HObject*>(first));
    EXPECT_EQ(find("o"), ServerError::ObjectNotFound);
    RemoveVariable("o");

    HScriptFlow sub(nullptr, kBlockSub);
    GetScriptScope()->Push(kFrameSub, &sub);
    HValue reference;
    reference.SetObject(second);
    EXPECT_TRUE(DeclareLocal("m", reference));
    EXPECT_EQ(FindObjectVariable("m"), second);
    second->~ScriptObject();
    auto* third = new (storage) ScriptObject();
    EXPECT_EQ(find("m"), ServerError::ObjectNotFound);
    GetScriptScope()->Pop(kFrameSub, &sub);
    third->~ScriptObject();
}

TEST_F(ScriptScopeTest, VarDeclaresLocalsOfSubs)
{
    // At page level a var with a value has no frame; without one it is nothing.
    EXPECT_EQ(Error("'var $x = 5\n"), 301);
    EXPECT_EQ(Error("'var $x\n"), 0);
    EXPECT_EQ(Error("'sub dotted\n'var $a.b = 1\n'endsub\n'call dotted\n"), 301);
    const char* page =
        "'sub s\n"
        "'var $x = 5\n"
        "in:$x\n"
        "'$x = 6\n"
        "in:$x\n"
        "'endsub\n"
        "'$x = 1\n"
        "'call s\n"
        "out:$x\n";
    EXPECT_EQ(Run(page), "in:5\nin:6\nout:1\n");
}

TEST_F(ScriptScopeTest, IncludeFrameHidesTheCallersLocals)
{
    Template("inc.html", "'$x = 5\n");
    Run("'sub s\n'var $x = 1\n<!--#include file=\"inc\"-->\nsub:$x\n'endsub\n'call s\n");
    EXPECT_EQ(Output(), "");
    EXPECT_EQ(Run("'sub s\n'var $x = 1\n<!--#include file=\"inc\"-->\nsub:$x\n'endsub\n'call s\n"), "sub:1\n");
    EXPECT_EQ(ArgText("x"), "5");
}

TEST_F(ScriptScopeTest, VarSetDeclaresLocalObjects)
{
    auto* mail = new ScriptObject();
    mail->SetProperty("Subject", HValue("Hi"));
    system_.SetObject("Mail", mail);
    EXPECT_EQ(Run("'sub s\n'var set $m = $Mail\n$m.Subject\n'endsub\n'call s\n[$m.Subject]\n"), "Hi\n[]\n");
    EXPECT_EQ(Error("'var set $m = $Mail\n"), 301);
}

TEST_F(ScriptScopeTest, InitTogglesAndIncrements)
{
    Arg("given", "abc");
    EXPECT_EQ(Run("'init $given = x\n'init $fresh = 42\n$given $fresh\n"), "abc 42\n");
    EXPECT_EQ(Run("'toggle $mode a b c\n$mode\n'toggle $mode a b c\n$mode\n'toggle $mode a b c\n$mode\n"
                  "'toggle $mode a b c\n$mode\n"),
              "a\nb\nc\na\n");
    Arg("other", "zzz");
    EXPECT_EQ(Run("'toggle $other a b\n$other\n"), "a\n");
    Arg("seven", "x");
    host_.GetRequestArguments().Find("seven", nullptr)->value.SetText("7");
    EXPECT_EQ(Run("'inc $missing\n'inc $seven\n'inc $seven 10\n[$missing]$seven\n"), "[]18\n");
    EXPECT_EQ(host_.GetRequestArguments().Find("seven", nullptr)->value.GetType(), HValue::kInt);
    EXPECT_FALSE(HasArg("missing"));
}

TEST_F(ScriptScopeTest, SortArguments)
{
    Arg("b", "1");
    Arg("a", "2");
    Run("'sortarguments\n");
    EXPECT_STREQ(host_.GetRequestArguments().GetHead()->GetName().GetText(), "a");
    EXPECT_EQ(Run("'$c = 3\n$a,$b,$c\n"), "2,1,3\n");
}

}  // namespace
