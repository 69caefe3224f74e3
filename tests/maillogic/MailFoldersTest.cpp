// The folder tree of a mail application: its operations, the rows of its
// walks and the thread rows of a mail, loops included.

#include <string>
#include <vector>

#include "core/ErrorCodes.h"
#include "mailstore/MailApplication.h"
#include "tests/maillogic/MailFoldersTestSupport.h"

namespace {

using mailstoretest::Code;
using mailstoretest::MailFoldersTest;

// Drives the folder tree of a stored mail application through its whole life: folders are added,
// moved, renamed and deleted, then listed as rows, and at the end the reply thread of a mail is
// listed the same way. Each test first builds its own small tree, and the expected strings depend
// on that order of creation. Describe flattens a walk into one string, so a single comparison
// covers order, depth and counts. Filed mails, reply threads and circles come from the fixture.
TEST_F(MailFoldersTest, FolderOperationsAndTheirErrors)
{
    const uint32_t a = HMailApplication(aid_).AddMailFolder("A", 0);
    const uint32_t b = HMailApplication(aid_).AddMailFolder("B", a);
    const uint32_t c = HMailApplication(aid_).AddMailFolder("C", b);
    EXPECT_EQ(ServerError::ObjectNotFound, Code([&] { HMailApplication(aid_).AddMailFolder("X", 4242); }));
    // Text of only a space and a line break counts as blank, just like the empty text given to
    // ModifyFolder below.
    EXPECT_EQ(RequestError::BlankText, Code([&] { HMailApplication(aid_).AddMailFolder(" \n", 0); }));
    EXPECT_EQ(ServerError::ObjectNotFound, Code([&] { HMailApplication(aid_).ModifyFolder(4242, "X", 0); }));
    EXPECT_EQ(RequestError::BlankText, Code([&] { HMailApplication(aid_).ModifyFolder(a, "", 0); }));
    // A folder cannot go below itself.
    EXPECT_EQ(LrError::CommentNotFound, Code([&] { HMailApplication(aid_).ModifyFolder(a, "A", c); }));
    // The shortest loop, a folder as its own parent, is refused with the same code as the longer
    // one through b and c.
    EXPECT_EQ(LrError::CommentNotFound, Code([&] { HMailApplication(aid_).ModifyFolder(a, "A", a); }));

    // One call sets both name and parent, so a rename has to pass the parent the folder is to have
    // afterwards.
    HMailApplication(aid_).ModifyFolder(c, "C2", 0); // to the top level
    HString path;
    HMailApplication(aid_).GetFolderPathText(c, path);
    EXPECT_STREQ("C2", path.GetText());
    HMailApplication(aid_).ModifyFolder(c, "C3", b);
    // Emptied before each reuse, so that text left from the previous call cannot satisfy the next
    // check.
    path = "";
    HMailApplication(aid_).GetFolderPathText(c, path);
    EXPECT_STREQ("A/B/C3", path.GetText());
    // Id 0 can be named although no folder was added for it, while the unknown id 4242 is refused
    // above.
    HMailApplication(aid_).ModifyFolder(0, "既定", 0);
    path = "";
    HMailApplication(aid_).GetFolderPathText(0, path);
    EXPECT_STREQ("既定", path.GetText());

    // Mail in the lowest folder keeps the whole branch.
    FileMail(c, 1422921900, true);
    // The mail lies in c, two levels below a (A/B/C3), so the answer covers the whole branch and
    // not just the folder itself.
    EXPECT_TRUE(HMailApplication(aid_).IsMailInFolder(a));
    EXPECT_FALSE(HMailApplication(aid_).IsMailInFolder(4242));
    EXPECT_EQ(LrError::FolderNotEmpty, Code([&] { HMailApplication(aid_).DeleteFolder(a); }));
    CommitAndReopen();
    const uint32_t empty = HMailApplication(aid_).AddMailFolder("E", 0);
    HMailApplication(aid_).AddMailFolder("E1", empty);
    // Subfolders alone do not block a deletion, only mail in the branch does. Deleting an unknown
    // id, as in the next call, raises no error.
    HMailApplication(aid_).DeleteFolder(empty);
    HMailApplication(aid_).DeleteFolder(4242);
    EXPECT_EQ(nullptr, HMailApplication(aid_).FindMailFolder(empty, false));
    EXPECT_NE(nullptr, HMailApplication(aid_).FindMailFolder(c, false));
}


// A walk's rows as "name:depth:children[:closed:count]" for the view.
std::string Describe(const std::vector<MailFolderRow>& rows, bool view)
{
    std::string out;
    for (const MailFolderRow& row : rows) {
        out += std::string(row.name.GetText()) + ":" + std::to_string(row.depth) + ":" +
               std::to_string(row.childCount);
        if (view)
            out += std::string(row.closed ? ":closed:" : ":open:") + std::to_string(row.inboxCount);
        // Each row ends in a blank, the last one too, which is why the expected strings end in
        // one.
        out += " ";
    }
    return out;
}

TEST_F(MailFoldersTest, WalksGiveTheRowsOfTheTreeInOrder)
{
    // A2 is created before A1x, yet A1x is expected first: the walk goes down a branch before it
    // moves on to the next sibling.
    const uint32_t a = HMailApplication(aid_).AddMailFolder("A<", 0);
    const uint32_t a1 = HMailApplication(aid_).AddMailFolder("A1", a);
    HMailApplication(aid_).AddMailFolder("A2", a);
    HMailApplication(aid_).AddMailFolder("A1x", a1);
    const uint32_t b = HMailApplication(aid_).AddMailFolder("B", 0);
    FileMail(a1, 1422921900, false);
    FileMail(a, 1422921960, false);
    FileMail(b, 1422922000, true);  // finished: not counted
    system_->uid = AddUser("me");

    EXPECT_EQ("A<:0:2:open:1 A1:1:1:open:1 A1x:2:0:open:0 A2:1:0:open:0 B:0:0:open:0 ",
              Describe(HMailApplication(aid_).ListFolderViewRows(), true));
    // A closed folder hides its branch and counts it.
    HMailApplication(aid_).CloseFolder(a);
    // The closed row adds up its branch, one mail in A< and one in A1. It still reports 2 children
    // although their rows are hidden.
    EXPECT_EQ("A<:0:2:closed:2 B:0:0:open:0 ", Describe(HMailApplication(aid_).ListFolderViewRows(), true));
    // Closing a folder affects the view rows only; the setting rows keep showing the full tree.
    EXPECT_EQ("A<:0:2 A1:1:1 A1x:2:0 A2:1:0 B:0:0 ", Describe(HMailApplication(aid_).ListFolderSettingRows(), false));
    // The folder passed in is left out with its branch, so A1 and A1x go, while A< still reports 2
    // children.
    EXPECT_EQ("A<:0:2 A2:1:0 B:0:0 ", Describe(HMailApplication(aid_).ListFolderOptionRows(a1), false));
    EXPECT_EQ("B:0:0 ", Describe(HMailApplication(aid_).ListFolderOptionRows(a), false));

    const std::vector<HString> names = HMailApplication(aid_).GetFolderPathNames(a1);
    ASSERT_EQ(2u, names.size());
    EXPECT_STREQ("A<", names[0].GetText());
    EXPECT_STREQ("A1", names[1].GetText());
    EXPECT_TRUE(HMailApplication(aid_).GetFolderPathNames(0).empty());
    EXPECT_TRUE(HMailApplication(aid_).GetFolderPathNames(4242).empty());
}

// Rows follow the reply links before the time: the answer to the trashed mail comes directly after
// Q, ahead of R<2>. The trashed mail itself gets no row.
TEST_F(MailFoldersTest, ThreadRowsLeaveOutTrashedMailsAndNameTheOldestOfACircle)
{
    const Thread t = MakeThread();
    HObject* top = t.top;
    HObject* other = t.other;

    // Asked from the last answer, the thread starts at its top mail; the
    // answer of the trashed mail stands two levels below it.
    const MailThread thread = HMailApplication(aid_).GetMailThread(other->GetOID());
    EXPECT_FALSE(thread.circle);
    std::string rows;
    for (const MailThreadRow& row : thread.rows)
        rows += std::string(row.subject.GetText()) + "|" + row.type.GetText() + "|" + std::to_string(row.depth) +
                "|" + std::to_string(row.timeStamp) + (row.hasFile ? "|file " : " ");
    EXPECT_EQ("Q|Received|0|1422921900 Re: Re: Q|Draft|3|1422930600|file R<2>|Sent|1|1422932400 ", rows);
    EXPECT_EQ(top->GetOID(), thread.rows[0].mid);
    EXPECT_EQ(1, thread.rows[0].dbid);

    const Circle c = MakeCircle();
    HObject* y = c.y;
    HObject* z = c.z;
    const MailThread circle = HMailApplication(aid_).GetMailThread(z->GetOID());
    EXPECT_TRUE(circle.circle);
    // Y has the smallest stamp of the three, 1422930000, so it is named although the question was
    // asked from Z.
    EXPECT_EQ(y->GetOID(), circle.circleOldest);
    EXPECT_TRUE(circle.rows.empty());
    EXPECT_TRUE(HMailApplication(aid_).GetMailThread(4242).rows.empty());
}

}  // namespace
