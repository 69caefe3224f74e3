// Compiled templates: the record bytes, the compiled file's path and
// validity, refusal of damaged files, and runs from compiled files matching
// runs from source.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

#include "core/FileSystem.h"
#include "core/HException.h"
#include "core/HFile.h"
#include "platform/PlatformFault.h"
#include "script/HCompiledTemplate.h"
#include "tests/script/ScriptTestSupport.h"

namespace {

using lrtest::ScriptTest;

// Little-endian byte builders for hand-made records.
struct Bytes {
    std::string data;
    Bytes& I32(int32_t v)
    {
        for (int i = 0; i < 4; i++)
            data += static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF);
        return *this;
    }
    Bytes& U16(uint16_t v)
    {
        data += static_cast<char>(v & 0xFF);
        data += static_cast<char>(v >> 8);
        return *this;
    }
    Bytes& U8(uint8_t v) { return data += static_cast<char>(v), *this; }
    // A string record: head, text, NUL, padding.
    Bytes& Str(const std::string& text)
    {
        int32_t size = 12 + static_cast<int32_t>(text.size()) + 1;
        int padding = (4 - size % 4) % 4;
        I32(size).U16(6).U16(static_cast<uint16_t>(padding)).I32(static_cast<int32_t>(text.size()) + 1);
        data += text;
        data.append(1 + padding, '\0');
        return *this;
    }
    Bytes& Raw(const std::string& bytes) { return data += bytes, *this; }
};

std::string TextRecord(const std::string& text)
{
    Bytes str;
    str.Str(text);
    Bytes record;
    record.I32(8 + static_cast<int32_t>(str.data.size())).U16(0).U16(0).Raw(str.data);
    return record.data;
}

// A page root: plain block with an empty token list, then the body.
std::string PageRoot(const std::string& body, int count)
{
    Bytes root;
    root.I32(24 + static_cast<int32_t>(body.size())).U16(3).U16(0).U16(static_cast<uint16_t>(count)).U8(0).U8(0);
    root.I32(12).U16(7).U16(0).U16(0).U16(0);
    return root.data + body;
}

class CompiledTest : public ScriptTest {
protected:
    void SetUp() override
    {
        ScriptTest::SetUp();
        binary_ = dir_.Path() + "/binary/";
        host_.SetCompiledTemplateDirectory(binary_.c_str());
        host_.SetDefaultPageName("Home");
    }

    // Runs a page from source and writes its compiled files.
    std::string RunSource(const std::string& name, const std::string& text)
    {
        Template(name + ".html", text);
        HScript script;
        script.LoadText(text.c_str());
        script.Run();
        std::string out = Output();
        script.WriteCompiledFiles(name.c_str());
        return out;
    }

    // Forgets everything the source run left (subs, variables) and runs the
    // page from its compiled file.
    std::string RunCompiled(const std::string& name, bool* ran = nullptr)
    {
        GetScriptSubMap().RemoveAll();
        GetReferenceMap().RemoveAll();
        host_.GetRequestArguments().RemoveAll();
        for (auto& [key, value] : args_)
            Arg(key.c_str(), value.c_str());
        HScript script;
        bool ok = script.RunCompiledPage(name.c_str());
        if (ran != nullptr)
            *ran = ok;
        return Output();
    }

    std::string Compiled(const std::string& name) { return lrtest::ReadFile(binary_ + name + ".cbs"); }

    void SetTime(const std::string& file, int32_t time)
    {
        HFile f;
        ASSERT_TRUE(f.Open(dir_.File(file).c_str(), kFileReadWrite));
        ASSERT_TRUE(f.SetFileTime(time));
        f.Close();
    }

    void Header(Bytes& bytes, int32_t length, int32_t time) { bytes.I32(cbs::kMagic).I32(length).I32(time); }

    int32_t SourceTime(const std::string& file)
    {
        HFileStatus status;
        EXPECT_EQ(GetFileStatus(dir_.File(file).c_str(), status), 0);
        return status.modifyTime;
    }

    std::string binary_;
    std::vector<std::pair<std::string, std::string>> args_;
};

TEST_F(CompiledTest, PathsFollowThePageNameRules)
{
    HString path;
    for (const char* name : {"Mail", "Mail.html", "Mail.htm", "Mail.html?x"}) {
        ASSERT_TRUE(host_.GetCompiledTemplatePath(name, path, false)) << name;
        EXPECT_EQ(std::string(path.GetText()), binary_ + "Mail.cbs") << name;
    }
    ASSERT_TRUE(host_.GetCompiledTemplatePath("", path, false));
    EXPECT_EQ(std::string(path.GetText()), binary_ + "Home.cbs");
    // Only the last level is created, and one sub-directory.
    EXPECT_FALSE(IsDirectory(binary_.c_str()));
    ASSERT_TRUE(host_.GetCompiledTemplatePath("sub/Page", path, true));
    EXPECT_TRUE(IsDirectory((binary_ + "sub").c_str()));
    EXPECT_EQ(std::string(path.GetText()), binary_ + "sub/Page.cbs");
    for (const char* bad : {"a/b/c", "../x", "sub/../../x", "/etc/x", "a\\b", "./x"})
        EXPECT_FALSE(host_.GetCompiledTemplatePath(bad, path, true)) << bad;
    HScriptHost missing;
    missing.SetCompiledTemplateDirectory((dir_.Path() + "/no/such/binary/").c_str());
    EXPECT_FALSE(missing.GetCompiledTemplatePath("Mail", path, true));
    // Without a directory there are no compiled templates.
    EXPECT_FALSE(HScriptHost().GetCompiledTemplatePath("Mail", path, false));
}

TEST_F(CompiledTest, WritesTheRecordBytes)
{
    RunSource("Empty", "");
    int32_t time = SourceTime("Empty.html");
    Bytes empty;
    Header(empty, 36, time);
    EXPECT_EQ(Compiled("Empty"), empty.Raw(PageRoot("", 0)).data);

    // Three characters: string record of 16, no padding; four: 17 and 3.
    RunSource("Text", "ab\nabc\n");
    std::string body = TextRecord("ab\n") + TextRecord("abc\n");
    EXPECT_EQ(TextRecord("ab\n").size(), 24u);
    EXPECT_EQ(TextRecord("abc\n").substr(0, 4), std::string("\x1C\0\0\0", 4));
    Bytes text;
    Header(text, 12 + 24 + static_cast<int32_t>(body.size()), SourceTime("Text.html"));
    EXPECT_EQ(Compiled("Text"), text.Raw(PageRoot(body, 2)).data);

    // A sum statement carries its terms as a condition group; an embedded
    // value is a string under its own record type.
    RunSource("Sum", "'$x = $a + 1\n$x\n");
    Bytes tokens;
    Bytes strs;
    strs.Str("$x").Str("=").Str("$a").Str("+").Str("1");
    tokens.I32(12 + static_cast<int32_t>(strs.data.size())).U16(7).U16(0).U16(1).U16(5).Raw(strs.data);
    Bytes item1, item2, group, statement, embed, s1, s2, s3;
    s1.Str("$a");
    item1.I32(12 + static_cast<int32_t>(s1.data.size())).U16(8).U16(0).U16(0).U8(1).U8(0).Raw(s1.data);
    s2.Str("1");
    item2.I32(12 + static_cast<int32_t>(s2.data.size())).U16(8).U16(0).U16(0).U8(1).U8(0).Raw(s2.data);
    group.I32(16 + static_cast<int32_t>(item1.data.size() + item2.data.size())).U16(9).U16(0);
    group.U16(9).U16(2).U16(1).U16(0).Raw(item1.data).Raw(item2.data);
    statement.I32(12 + static_cast<int32_t>(tokens.data.size() + group.data.size())).U16(1).U16(0).U16(1).U16(1);
    statement.Raw(tokens.data).Raw(group.data);
    s3.Str("x");
    embed.I32(8 + static_cast<int32_t>(s3.data.size())).U16(2).U16(0).Raw(s3.data);
    std::string sumBody = statement.data + embed.data + TextRecord("\n");
    Bytes sum;
    Header(sum, 12 + 24 + static_cast<int32_t>(sumBody.size()), SourceTime("Sum.html"));
    EXPECT_EQ(Compiled("Sum"), sum.Raw(PageRoot(sumBody, 3)).data);
}

TEST_F(CompiledTest, IncludeRootsAndSubsComeInTheirPlaces)
{
    Template("Empty.html", "");
    HScript script;
    script.LoadText("<!--#include file=\"Empty\"-->\n");
    script.Run();
    script.WriteCompiledFiles("Page");
    Bytes empty;
    Header(empty, 24, SourceTime("Empty.html"));
    empty.I32(12).U16(3).U16(0).U16(0).U8(0).U8(0);
    EXPECT_EQ(Compiled("Empty"), empty.data);
    EXPECT_TRUE(GetIncludeQueue().empty());

    // Every sub, nested ones after their container, before the root.
    RunSource("Subs", "'sub a\n'if 1\n'sub b\n'endsub\n'endif\n'sub c\n'endsub\n'endsub\n'sub d\n'endsub\nx\n");
    std::string bytes = Compiled("Subs");
    std::vector<std::string> order;
    const char* p = bytes.data() + 12;
    const char* end = bytes.data() + bytes.size();
    for (; p < end; p = cbs::NextRecord(p)) {
        if (cbs::RecordType(p) != cbs::kRecordSub)
            break;
        order.push_back(HBSFlow(p).GetToken(1));
    }
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c", "d"}));
    ASSERT_LT(p, end);
    EXPECT_EQ(cbs::RecordType(p), cbs::kRecordBlock);
    EXPECT_EQ(cbs::NextRecord(p), end);
}

TEST_F(CompiledTest, CompiledRunsMatchSourceRuns)
{
    struct Case {
        const char* name;
        const char* text;
    } cases[] = {
        {"Embed", "a $v b $_raw.\n<$v>\n"},
        {"IfChain", "'if $n = 1\none\n'elif $n = 2\ntwo\n'else\nother\n'endif\n'if !$n\nnever\n'endif\n"},
        {"Select",
         "'select $n\n'case 1\none\n'case 2\ntwo\n'default\ndef\n'endselect\n"
         "'select $n\n'case 9\nnine\n'endselect\n"},
        {"Loops", "'for $i = 1 to 3\n'if $i = 2\n'continue\n'endif\n[$i]\n'next\n'for each $w in $vec\n($w)\n'next\n"},
        {"Exit", "'for $i = 1 to 5\n'if $i = 3\n'exit\n'endif\n$i\n'next\nend\n"},
        {"Subs",
         "'sub s $a $b\n[$a|$b]\n'endsub\n'call s 1 2\n'call s 3\n'$name = s\n'call $name 4 5\n'call $nosuch\n"},
        {"Sums",
         "'$x = 10 - $n + 1\n$x\n'inc $x\n$x\n'init $z = 7\n$z\n'sub v\n'var $y = $x + 1\n<$y>\n'endsub\n'call v\n"},
        {"Conditions",
         "'if ($n > 1) and ($n < 5)\nin\n'endif\n'if ($n = 9) or ($n = 2)\nor\n'endif\n'if !($n = 3)\nnot\n'endif\n"},
        {"Object", "'$vec.Add r\n'for each $w in $vec\n$w\n'next\n"},
        // A sub that the source ends inside runs to the end of the source.
        {"OpenSub", "'call s 1\n'sub s $a\n[$a]\n"},
        {"EmptyParameter", "'sub e \"\" $b\n<$b>\n'endsub\n'call e 1 2\n"},
    };
    args_ = {{"v", "<x&y>"}, {"raw", "<b>"}, {"n", "2"}};
    auto* vec = new lrtest::ScriptVector;
    vec->values = {HValue("p"), HValue("q")};
    system_.SetObject("vec", vec);
    for (const Case& c : cases) {
        host_.GetRequestArguments().RemoveAll();
        for (auto& [key, value] : args_)
            Arg(key.c_str(), value.c_str());
        vec->values = {HValue("p"), HValue("q")};
        std::string source = RunSource(c.name, c.text);
        vec->values = {HValue("p"), HValue("q")};
        bool ran = false;
        std::string compiled = RunCompiled(c.name, &ran);
        EXPECT_TRUE(ran) << c.name;
        EXPECT_EQ(compiled, source) << c.name;
        EXPECT_FALSE(source.empty()) << c.name;
    }
}

TEST_F(CompiledTest, CallOfAMissingSubByLiteralNameFails)
{
    RunSource("Bad", "x\n");
    // Write a page whose call would fail at run time only.
    Template("Call.html", "'call nosuch\n");
    HScript script;
    script.LoadText("'call nosuch\n");
    script.WriteCompiledFiles("Call");
    try {
        RunCompiled("Call");
        FAIL() << "no error";
    } catch (const HToolsException& e) {
        EXPECT_EQ(e.GetCode(), ServerError::UnknownSub);
    }
}

TEST_F(CompiledTest, BodyTagsOnlyInTextLines)
{
    host_.diskFree = 1000;
    host_.headersWritten = true;
    Template("DiskWarning.html", "[disk]\n");
    args_ = {{"tag", "<body>"}};
    Arg("tag", "<body>");
    RunSource("Body", "head\n$_tag\n<body>\nmid\n</body>\n");
    host_.footerCalls = 0;
    EXPECT_EQ(RunCompiled("Body"), "head\n<body>\n<body>\n[disk]\nmid\n[footer]</body>\n");
    EXPECT_EQ(host_.footerCalls, 1);
    // Exit before the body: the walk ends, the footer still follows.
    RunSource("Early", "a\n'exit\n<body>\n");
    EXPECT_EQ(RunCompiled("Early"), "a\n[footer]");
}

TEST_F(CompiledTest, IncludesRunFromTheirCompiledFiles)
{
    Template("Fragment.html", "'sub inner $x\n<$x>\n'endsub\npart $n\n");
    args_ = {{"n", "1"}};
    Arg("n", "1");
    std::string source = RunSource("Outer", "<!--#include file=\"Fragment\"-->\n'call inner 5\n");
    EXPECT_EQ(source, "part 1\n<5>\n");
    ASSERT_FALSE(Compiled("Fragment").empty());
    // The include's source is gone from view: only its compiled file serves,
    // and a compiled include is not queued again.
    std::string part = Compiled("Fragment");
    EXPECT_EQ(RunCompiled("Outer"), source);
    EXPECT_TRUE(GetIncludeQueue().empty());
    // An include whose compiled file is stale falls back to its source and
    // is queued for writing.
    SetTime("Fragment.html", 1000000);
    GetScriptSubMap().RemoveAll();
    HScript script;
    ASSERT_TRUE(script.RunCompiledPage("Outer"));
    EXPECT_EQ(Output(), source);
    ASSERT_EQ(GetIncludeQueue().size(), 1u);
    script.WriteCompiledFiles("Outer");
    EXPECT_TRUE(GetIncludeQueue().empty());
    EXPECT_NE(Compiled("Fragment"), part);
}

TEST_F(CompiledTest, SourceTimeDecidesValidity)
{
    RunSource("Page", "v1\n");
    int32_t original = SourceTime("Page.html");
    std::string first = Compiled("Page");
    bool ran = false;
    EXPECT_EQ(RunCompiled("Page", &ran), "v1\n");
    EXPECT_TRUE(ran);
    // An up-to-date file is not rewritten.
    HScript again;
    EXPECT_FALSE(again.WriteCompiledFile("Page", again.GetRoot()));
    // Edited: runs from source, and the end of that request rewrites it.
    Template("Page.html", "v2\n");
    SetTime("Page.html", original + 10);
    RunCompiled("Page", &ran);
    EXPECT_FALSE(ran);
    EXPECT_EQ(RunSource("Page", "v2\n"), "v2\n");
    SetTime("Page.html", original + 10);
    HScript writer;
    writer.LoadText("v2\n");
    EXPECT_TRUE(writer.WriteCompiledFile("Page", writer.GetRoot()));
    EXPECT_EQ(RunCompiled("Page"), "v2\n");
    // Touching the source back to the old time makes the old file valid.
    lrtest::WriteFile(binary_ + "Page.cbs", first);
    SetTime("Page.html", original);
    EXPECT_EQ(RunCompiled("Page"), "v1\n");
    // A missing source refuses the compiled file.
    RemoveFile(dir_.File("Page.html").c_str());
    RunCompiled("Page", &ran);
    EXPECT_FALSE(ran);
}

TEST_F(CompiledTest, RewriteLeavesAnOpenVersionWhole)
{
    // Readers record no share mode, so a writer must never touch the bytes
    // of a file one of them has open: the new version replaces it whole.
    RunSource("Page", "first version\n");
    int32_t original = SourceTime("Page.html");
    const std::string first = Compiled("Page");
    cbs::CompiledFileReader reader((binary_ + "Page.cbs").c_str());
    ASSERT_TRUE(reader.IsOpen());
    Template("Page.html", "v2\n");
    SetTime("Page.html", original + 10);
    HScript writer;
    writer.LoadText("v2\n");
    ASSERT_TRUE(writer.WriteCompiledFile("Page", writer.GetRoot()));
    EXPECT_EQ(RunCompiled("Page"), "v2\n");
    std::string seen(first.size(), '\0');
    EXPECT_EQ(reader.Length(), static_cast<int64_t>(first.size()));
    EXPECT_TRUE(reader.ReadAll(seen.data(), static_cast<int32_t>(seen.size())));
    EXPECT_EQ(seen, first);
    // Nothing is left beside the compiled files.
    StringList files;
    ASSERT_TRUE(ListDirectory(binary_.c_str(), files, kWalkFile));
    for (HPosition pos = files.GetHeadPosition(); pos != nullptr;)
        EXPECT_EQ(std::string(files.GetNext(pos)->GetText()).find(".new"), std::string::npos);
}

TEST_F(CompiledTest, WriterKilledBeforeItsRenameLeavesNothingForLong)
{
    RunSource("Page", "first version\n");
    int32_t original = SourceTime("Page.html");
    const std::string first = Compiled("Page");
    Template("Page.html", "v2\n");
    SetTime("Page.html", original + 10);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        platform::ArmFaults("script.compiled.side");
        HScript writer;
        writer.LoadText("v2\n");
        writer.WriteCompiledFile("Page", writer.GetRoot());
        _exit(0);  // not reached: the point kills
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    // The old version stays whole and the dead writer's side file is there.
    const std::string dead = binary_ + "Page.cbs." + std::to_string(child) + ".new";
    EXPECT_EQ(Compiled("Page"), first);
    ASSERT_TRUE(IsFile(dead.c_str()));
    // A side file of a live writer (this process's parent stands for one)
    // and one of another page are not this write's to remove.
    const std::string live = binary_ + "Page.cbs." + std::to_string(getppid()) + ".new";
    const std::string other = binary_ + "Other.cbs." + std::to_string(child) + ".new";
    lrtest::WriteFile(live, "x");
    lrtest::WriteFile(other, "x");
    // The next compile of the page clears what the dead writer left.
    HScript writer;
    writer.LoadText("v2\n");
    ASSERT_TRUE(writer.WriteCompiledFile("Page", writer.GetRoot()));
    EXPECT_EQ(RunCompiled("Page"), "v2\n");
    EXPECT_FALSE(IsFile(dead.c_str()));
    EXPECT_TRUE(IsFile(live.c_str()));
    EXPECT_TRUE(IsFile(other.c_str()));
}

TEST_F(CompiledTest, LengthMismatchIsRefusedAndLeftAlone)
{
    RunSource("Page", "text\n");
    std::string bytes = Compiled("Page");
    // A writer killed before it patched the length leaves 0 there.
    std::string killed = bytes;
    killed.replace(4, 4, std::string(4, '\0'));
    lrtest::WriteFile(binary_ + "Page.cbs", killed);
    bool ran = true;
    EXPECT_EQ(RunCompiled("Page", &ran), "");
    EXPECT_FALSE(ran);
    HScript writer;
    writer.LoadText("text\n");
    EXPECT_FALSE(writer.WriteCompiledFile("Page", writer.GetRoot()));
    EXPECT_EQ(Compiled("Page"), killed);
    // Truncated, or with bytes appended, or with a wrong magic: refused too.
    for (std::string damaged : {bytes.substr(0, bytes.size() - 4), bytes + std::string(4, '\0'),
                                std::string("\x17\x17") + bytes.substr(2)}) {
        lrtest::WriteFile(binary_ + "Page.cbs", damaged);
        RunCompiled("Page", &ran);
        EXPECT_FALSE(ran);
    }
}

TEST_F(CompiledTest, DamagedRecordsNeverCrash)
{
    // Every byte of a compiled file with every kind of record, changed in
    // turn: the page is refused or runs; nothing reads outside the buffer.
    const char* text =
        "'sub s $a\n[$a]\n'endsub\nt $v\n'if ($n = 1) and !$m\n'$x = $n + 2\n'elif $n\n'call s $n\n'else\ne\n'endif\n"
        "'select $n\n'case 1\nc\n'default\nd\n'endselect\n'for $i = 1 to 2\n$i\n'next\n<!--#include file=\"Inc\"-->\n";
    Template("Inc.html", "inc\n");
    args_ = {{"n", "1"}};
    Arg("n", "1");
    RunSource("Fuzz", text);
    std::string bytes = Compiled("Fuzz");
    ASSERT_GT(bytes.size(), 100u);
    int refused = 0;
    for (size_t i = 12; i < bytes.size(); i++) {
        for (unsigned char value : {0x00, 0x07, 0xFF}) {
            std::string damaged = bytes;
            if (static_cast<unsigned char>(damaged[i]) == value)
                continue;
            damaged[i] = static_cast<char>(value);
            lrtest::WriteFile(binary_ + "Fuzz.cbs", damaged);
            bool ran = false;
            try {
                RunCompiled("Fuzz", &ran);
            } catch (const HException&) {
                ran = true;  // a changed statement may be an error of the page
            }
            refused += ran ? 0 : 1;
        }
    }
    EXPECT_GT(refused, 0);
    EXPECT_EQ(GetScriptScope()->GetDepth(), 0);
}

TEST_F(CompiledTest, HandMadeFileRuns)
{
    Template("Hand.html", "unused\n");
    Arg("v", "<1>");
    Bytes name;
    name.Str("v");
    Bytes embed;
    embed.I32(8 + static_cast<int32_t>(name.data.size())).U16(2).U16(0).Raw(name.data);
    MakeDirectory(binary_.c_str());
    std::string root = PageRoot(TextRecord("a ") + embed.data + TextRecord(" b\n"), 3);
    Bytes file;
    Header(file, 12 + static_cast<int32_t>(root.size()), SourceTime("Hand.html"));
    lrtest::WriteFile(binary_ + "Hand.cbs", file.Raw(root).data);
    HScript script;
    ASSERT_TRUE(script.RunCompiledPage("Hand.html"));
    EXPECT_EQ(Output(), "a &lt;1&gt; b\n");
    EXPECT_TRUE(script.RanCompiled());
}

TEST_F(CompiledTest, FailedWritesLeaveNoFile)
{
    // A lone "+" in a statement that is no sum cannot be compiled.
    Template("Plus.html", "'call s + x\n");
    HScript script;
    script.LoadText("'call s + x\n");
    EXPECT_FALSE(script.WriteCompiledFile("Plus", script.GetRoot()));
    EXPECT_FALSE(IsFile((binary_ + "Plus.cbs").c_str()));
    // Two "/" in the name: no compiled file; a file held by another writer
    // is left alone.
    EXPECT_FALSE(script.WriteCompiledFile("a/b/c", script.GetRoot()));
    Template("Busy.html", "x\n");
    HString path;
    ASSERT_TRUE(host_.GetCompiledTemplatePath("Busy", path, true));
    HFile busy;
    ASSERT_TRUE(busy.Open(path.GetText(), kFileReadWrite | kFileCreate | kFileShareDenyAll));
    HScript writer;
    writer.LoadText("x\n");
    EXPECT_FALSE(writer.WriteCompiledFile("Busy", writer.GetRoot()));
    busy.Close();
}

TEST_F(CompiledTest, EndOfRequestWriterUsesWhatWasLoaded)
{
    Template("red.html", "RED\n");
    Template("blue.html", "BLUE\n");
    Template("Page.html", "<!--#include file=\"$colour\"-->\n'$colour = blue\n");
    Arg("colour", "red");
    HScript script;
    script.LoadText("<!--#include file=\"$colour\"-->\n'$colour = blue\n");
    script.Run();
    EXPECT_EQ(Output(), "RED\n");
    EXPECT_EQ(script.WriteCompiledFiles("Page"), 1);
    // The include is stored under the name it loaded, not the one its
    // variable names now.
    EXPECT_FALSE(Compiled("red").empty());
    EXPECT_TRUE(Compiled("blue").empty());

    // A runner that read a second page (an error page) after the requested
    // one does not store it under the requested name.
    Template("Other.html", "requested\n");
    HScript failed;
    failed.LoadText("requested\n");
    failed.LoadText("error page\n");
    failed.WriteCompiledFiles("Other");
    EXPECT_TRUE(Compiled("Other").empty());
}

TEST_F(CompiledTest, SubsOutliveThePageBuffer)
{
    RunSource("Lib", "'sub greet $who\nhi $who\n'endsub\n");
    EXPECT_EQ(RunCompiled("Lib"), "");
    ASSERT_NE(GetScriptSubMap().Find("greet"), nullptr);
    EXPECT_TRUE(GetScriptSubMap().Find("greet")->IsCompiled());
    // The page's run is over; a later template still calls the sub.
    EXPECT_EQ(Run("'call greet you\n'call greet\n"), "hi you\nhi \n");
}

TEST_F(CompiledTest, SumsRunFromTheirStoredTerms)
{
    EXPECT_EQ(RunSource("Sum", "'$x = 1 + 2\n$x\n'sub s\n'var $y = $x - 1\n<$y>\n'endsub\n'call s\n"), "3\n<2>\n");
    // The run takes the terms from the stored condition group, not from the
    // statement's tokens: change the stored "2" (a term, after the tokens).
    std::string bytes = Compiled("Sum");
    size_t token = bytes.find(std::string("2\0", 2));
    size_t term = bytes.find(std::string("2\0", 2), token + 1);
    ASSERT_NE(term, std::string::npos);
    bytes[term] = '5';
    lrtest::WriteFile(binary_ + "Sum.cbs", bytes);
    EXPECT_EQ(RunCompiled("Sum"), "6\n<5>\n");
}

}  // namespace
