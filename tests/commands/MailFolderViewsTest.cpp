// The HTML fragments of the folder pages, compared byte for byte.

#include <string>

#include "commands/MailFolderViews.h"
#include "mailstore/MailApplication.h"
#include "tests/maillogic/MailFoldersTestSupport.h"

namespace {

using mailstoretest::MailFoldersTest;

// Folder A&B holds one finished mail and its subfolder Sub two open ones, while folder 0 holds one
// open mail. The tree is rendered twice with A&B selected, once open and once closed, so the cases
// differ in the state of that folder alone. The ampersand in its name must come out as &amp;.
TEST_F(MailFoldersTest, FolderTreeRows)
{
    // With an empty name, folder 0 is expected to appear in the tree under the label [未分類].
    HMailApplication(aid_).FindMailFolder(0, true)->SetPropertyCString("Name", "");
    const uint32_t a = HMailApplication(aid_).AddMailFolder("A&B", 0);
    const uint32_t b = HMailApplication(aid_).AddMailFolder("Sub", a);
    FileMail(b, 1422921900, false);
    FileMail(b, 1422921960, false);
    FileMail(a, 1422922000, true);  // finished: not counted
    FileMail(0, 1422922100, false);
    const std::string A = std::to_string(a), B = std::to_string(b);
    system_->uid = AddUser("me");  // collapsed folders are the user's own

    // The row of folder 0 starts both expected outputs, since opening or closing A&B does not
    // touch it. Its count is the one mail filed there above.
    const std::string top =
        "<tr><td nowrap><div class=\"category-item\"><img src=\"@/node13.png\" alt=\"\">"
        "<a href=\"%?page=index&amp;wid=#W&amp;bs=#A&amp;fid=0&amp;x=1\"><img src=\"@/folder20.png\" alt=\"\" border=\"0\" "
        "class=\"icontext-icon\">[未分類]</a><span id=\"folder-0\" class=\"label subtext\">1</span></div></td></tr>\n";
    struct Case {
        bool closed;
        // Open, A&B has no count span because its only mail is finished, and Sub shows 2 in its
        // own row. Closed, the Sub row is gone and A&B shows 0 + 2 = 2. The name link then carries
        // OpenFID as well, so a click on the name opens the folder just as the plus image does.
        std::string rows;
    } cases[] = {
        {false, top +
                    "<tr><td nowrap><div class=\"category-item selected\">"
                    "<a href=\"%?page=index&amp;wid=#W&amp;bs=#A&amp;fid=" + A + "&amp;CloseFID=" + A + "&amp;x=1\">"
                    "<img src=\"@/minus13.png\" alt=\"閉じる\" border=\"0\"></a>"
                    "<a href=\"%?page=index&amp;wid=#W&amp;bs=#A&amp;fid=" + A + "&amp;x=1\"><img src=\"@/folder20.png\" alt=\"\" "
                    "border=\"0\" class=\"icontext-icon\">A&amp;B</a></div></td></tr>\n"
                    "<tr><td nowrap><div class=\"category-item\"><img src=\"@/spacer.gif\" alt=\"\" width=\"20\" height=\"20\">"
                    "<img src=\"@/node13.png\" alt=\"\"><a href=\"%?page=index&amp;wid=#W&amp;bs=#A&amp;fid=" + B + "&amp;x=1\">"
                    "<img src=\"@/folder20.png\" alt=\"\" border=\"0\" class=\"icontext-icon\">Sub</a>"
                    "<span id=\"folder-" + B + "\" class=\"label subtext\">2</span></div></td></tr>\n"},
        // Collapsed: the plus image, and the count of the subfolders too.
        {true, top +
                   "<tr><td nowrap><div class=\"category-item selected\">"
                   "<a href=\"%?page=index&amp;wid=#W&amp;bs=#A&amp;fid=" + A + "&amp;OpenFID=" + A + "&amp;x=1\">"
                   "<img src=\"@/plus13.png\" alt=\"開く\" border=\"0\"></a>"
                   "<a href=\"%?page=index&amp;wid=#W&amp;bs=#A&amp;fid=" + A + "&amp;x=1&amp;OpenFID=" + A + "\">"
                   "<img src=\"@/folder20.png\" alt=\"\" border=\"0\" class=\"icontext-icon\">A&amp;B</a>"
                   "<span id=\"folder-" + A + "\" class=\"label subtext\">2</span></div></td></tr>\n"},
    };
    for (const Case& c : cases) {
        // Each case sets the state it needs, so neither relies on what the one before it left
        // behind.
        if (c.closed)
            HMailApplication(aid_).CloseFolder(a);
        else
            HMailApplication(aid_).OpenFolder(a);
        HString out;
        // The extra query text goes in as a plain "&x=1" and is expected back as "&amp;x=1" at the
        // end of the links or just before OpenFID.
        GetFolderView(*system_, "index", wid_, aid_, static_cast<int32_t>(a), "&x=1", out);
        EXPECT_EQ(Expand(c.rows), out.GetText());
    }
    // Closing twice must count as closing once: a single OpenFolder afterwards has to leave the
    // folder open.
    HMailApplication(aid_).CloseFolder(a);
    HMailApplication(aid_).CloseFolder(a);
    HMailApplication(aid_).OpenFolder(a);
    EXPECT_FALSE(HMailApplication(aid_).IsFolderClosed(a));
    // 4242 is the id of no folder here, and its count must be 0 rather than a failure.
    EXPECT_EQ(0, HMailApplication(aid_).CountFolderInbox(4242, true));
}

// The folders are A with the children A1 and <A2>, then B beside A. Settings, options and paths
// are all checked against this one tree, and the lists must run depth first: A, A1, <A2>, B.
TEST_F(MailFoldersTest, SettingRowsOptionsAndPaths)
{
    HMailApplication(aid_).FindMailFolder(0, true)->SetPropertyCString("Name", "");
    const uint32_t a = HMailApplication(aid_).AddMailFolder("A", 0);
    const uint32_t a1 = HMailApplication(aid_).AddMailFolder("A1", a);
    const uint32_t a2 = HMailApplication(aid_).AddMailFolder("<A2>", a);
    const uint32_t b = HMailApplication(aid_).AddMailFolder("B", 0);
    const std::string A = std::to_string(a), A1 = std::to_string(a1), A2 = std::to_string(a2),
                      B = std::to_string(b);

    // Builds the change and delete links that every settings row carries, whatever its depth.
    auto links = [](const std::string& fid) {
        return "<a href=\"%?page=ManageMailFolderModify&amp;wid=#W&amp;id=#A&amp;fid=" + fid +
               "\"><img src=\"@/write20.png\" alt=\"\" border=\"0\">変更する</a>\n"
               "<a href=\"%?page=ManageMailFolderDelete&amp;wid=#W&amp;id=#A&amp;fid=" + fid +
               "\"><img src=\"@/delete20.png\" alt=\"\" border=\"0\">削除する</a>\n";
    };
    // Stands in place of the order link where there is nothing to sort. Only A, with two children,
    // gets the real link; A1, <A2> and B have no children. Having a sibling, as A1 does, is not
    // enough.
    const std::string grey = "<img src=\"@/order20.png\" alt=\"\" border=\"0\"><font color=\"#666666\">順番変更</font>\n";
    // The spacer grows by 20 pixels a level, so A and B get 20 and the children 40. The name is
    // inserted as it is, so callers pass it already escaped.
    auto head = [](int width, const std::string& name) {
        return "<tr><td nowrap><img src=\"@/spacer.gif\" alt=\"\" width=\"" + std::to_string(width) +
               "\" height=\"20\"><img src=\"@/folder20.png\" alt=\"\" class=\"icontext-icon\">" + name + "</td><td nowrap>";
    };
    HString out;
    // Folder 0 gets no settings row, so the expected text starts with A.
    GetFolderSetting(*system_, wid_, aid_, out);
    EXPECT_EQ(Expand(head(20, "A") + links(A) + "<a href=\"%?page=ManageMailFolderOrder&amp;wid=#W&amp;id=#A&amp;fid=" +
                     A + "\"><img src=\"@/order20.png\" alt=\"\" border=\"0\">順番変更</a>\n</td></tr>\n" +
                     head(40, "A1") + links(A1) + grey + "</td></tr>\n" + head(40, "&lt;A2&gt;") + links(A2) + grey +
                     "</td></tr>\n" + head(20, "B") + links(B) + grey + "</td></tr>\n"),
              out.GetText());

    struct Case {
        // The id of the option to mark as selected; -1 matches no folder, so nothing is marked.
        int32_t selected;
        bool withDefault;
        // Added to the depth of each folder, one &nbsp; a step: B at the top level with indent 1
        // becomes "&nbsp;B".
        int32_t indent;
        // Leaves out this folder and everything below it: excluding A also drops A1 and <A2>,
        // excluding A1 drops only A1. With 0 nothing is left out, not even folder 0.
        uint32_t excluded;
        std::string expected;
    } cases[] = {
        // The default folder without a name is an empty option here.
        {0, true, 0, 0,
         "<option value=\"0\" selected>\n<option value=\"" + A + "\">A\n<option value=\"" + A1 + "\">&nbsp;A1\n"
         "<option value=\"" + A2 + "\">&nbsp;&lt;A2&gt;\n<option value=\"" + B + "\">B\n"},
        {static_cast<int32_t>(b), false, 1, a, "<option value=\"" + B + "\" selected>&nbsp;B\n"},
        {-1, false, 0, a1,
         "<option value=\"" + A + "\">A\n<option value=\"" + A2 + "\">&nbsp;&lt;A2&gt;\n<option value=\"" + B +
             "\">B\n"},
    };
    for (const Case& c : cases) {
        HString options;
        GetFolderOptions(aid_, c.selected, c.withDefault, c.indent, c.excluded, options);
        EXPECT_EQ(c.expected, options.GetText());
    }

    HString path;
    // The path runs from the outermost folder down to the one asked for, with the names escaped.
    GetFolderPath(*system_, aid_, a2, path);
    EXPECT_EQ(Expand("<img src=\"@/folder20.png\" alt=\"\" class=\"icontext-icon\">A &gt; "
                     "<img src=\"@/folder20.png\" alt=\"\" class=\"icontext-icon\">&lt;A2&gt;"),
              path.GetText());
    // Folder 0 needs a name again because the next path consists of it alone: an id without a
    // folder falls back to folder 0.
    HMailApplication(aid_).ModifyFolder(0, "未分類", 0);
    path = "";
    GetFolderPath(*system_, aid_, 4242, path);
    EXPECT_EQ(Expand("<img src=\"@/folder20.png\" alt=\"\" class=\"icontext-icon\">未分類"), path.GetText());
}

// The tree is asked for from a mail inside the thread, not from its first mail, and must still
// show the thread from the top.
TEST_F(MailFoldersTest, ThreadRowsSkipTrashedMailsAndStopAtALoop)
{
    const Thread thread = MakeThread();
    HObject* top = thread.top;
    HObject* answer = thread.answer;
    HObject* other = thread.other;
    const std::string T = std::to_string(top->GetOID()), N = std::to_string(answer->GetOID()),
                      O = std::to_string(other->GetOID());

    HString out;
    // The mail asked for is printed bold and without a link, while the others link to their own
    // pages with the extra query text appended. The draft is indented by 60, the mail asked for by
    // 20 and the first mail not at all.
    GetTreeView(*system_, wid_, aid_, other->GetOID(), "&s=1", out);
    EXPECT_EQ(Expand("<tr><td nowrap><tt>2015/2/3</tt></td><td nowrap><tt>9:05</tt></td><td nowrap><tt>"
                     "<a href=\"%?page=MailView&amp;wid=#W&amp;bs=#A&amp;mid=" + T +
                     "&amp;dbid=1&amp;type=Received&amp;s=1\"><img src=\"@/mail20.png\" alt=\"\" border=\"0\">Q</a><br>\n"
                     "</tt></td></tr>"
                     // The answer of the trashed mail one level further in than it would be.
                     "<tr><td nowrap><tt>2015/2/3</tt></td><td nowrap><tt>11:30</tt></td><td nowrap><tt>"
                     "<img src=\"@/spacer.gif\" alt=\"\" width=\"60\" height=\"20\"><img src=\"@/clip.png\" alt=\"\">"
                     "<a href=\"%?page=MailView&amp;wid=#W&amp;bs=#A&amp;mid=" + N +
                     "&amp;dbid=1&amp;type=Draft&amp;s=1\"><img src=\"@/mail_write20.png\" alt=\"\" border=\"0\">Re: Re: Q</a>"
                     "<br>\n</tt></td></tr>"
                     "<tr><td nowrap><tt>2015/2/3</tt></td><td nowrap><tt>12:00</tt></td><td nowrap><tt>"
                     "<img src=\"@/spacer.gif\" alt=\"\" width=\"20\" height=\"20\"><img src=\"@/mail_sent20.png\" alt=\"\">"
                     "<b>R&lt;2&gt;</b><br>\n</tt></td></tr>"),
              out.GetText());

    // "Ref" links in a circle: only the warning, naming the oldest mail of
    // the circle.
    const Circle circle = MakeCircle();
    HObject* y = circle.y;
    HObject* z = circle.z;
    out = "";
    // Following "Ref" from z never reaches a first mail, so the call has to notice the circle to
    // return at all. The button must carry the id of y although the search began at z.
    GetTreeView(*system_, wid_, aid_, z->GetOID(), "", out);
    EXPECT_EQ("<tr><td nowrap><tt>\n<font color='#ff0000'>\nスレッドが不正です。\n</font>\n<br>\n"
              "<input type=\"submit\" name=\"DeleteRef\" value=\"修正する\" onClick=\"onDeleteRef(" +
                  std::to_string(y->GetOID()) + ")\"></tt></td></tr>\n",
              out.GetText());
    out = "";
    GetTreeView(*system_, wid_, aid_, 4242, "", out);
    // The std::string makes this a comparison of contents; two plain C strings would be compared
    // by address.
    EXPECT_EQ("", std::string(out.GetText()));
}

}  // namespace
