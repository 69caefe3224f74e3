// The folder tree of a mail application: its operations, the rows of its
// walks and the thread rows of a mail, loops included.

#include <string>
#include <vector>

#include "core/ErrorCodes.h"
#include "tests/maillogic/MailFoldersTestSupport.h"

namespace {

using mailstoretest::Code;
using mailstoretest::MailFoldersTest;

TEST_F(MailFoldersTest, FolderOperationsAndTheirErrors)
{
    const uint32_t a = AddMailFolder(aid_, "A", 0);
    const uint32_t b = AddMailFolder(aid_, "B", a);
    const uint32_t c = AddMailFolder(aid_, "C", b);
    EXPECT_EQ(ServerError::ObjectNotFound, Code([&] { AddMailFolder(aid_, "X", 4242); }));
    EXPECT_EQ(RequestError::BlankText, Code([&] { AddMailFolder(aid_, " \n", 0); }));
    EXPECT_EQ(ServerError::ObjectNotFound, Code([&] { ModifyFolder(aid_, 4242, "X", 0); }));
    EXPECT_EQ(RequestError::BlankText, Code([&] { ModifyFolder(aid_, a, "", 0); }));
    // A folder cannot go below itself.
    EXPECT_EQ(LrError::CommentNotFound, Code([&] { ModifyFolder(aid_, a, "A", c); }));
    EXPECT_EQ(LrError::CommentNotFound, Code([&] { ModifyFolder(aid_, a, "A", a); }));

    ModifyFolder(aid_, c, "C2", 0);  // to the top level
    HString path;
    GetFolderPathText(aid_, c, path);
    EXPECT_STREQ("C2", path.GetText());
    ModifyFolder(aid_, c, "C3", b);
    path = "";
    GetFolderPathText(aid_, c, path);
    EXPECT_STREQ("A/B/C3", path.GetText());
    ModifyFolder(aid_, 0, "既定", 0);
    path = "";
    GetFolderPathText(aid_, 0, path);
    EXPECT_STREQ("既定", path.GetText());

    // Mail in the lowest folder keeps the whole branch.
    FileMail(c, 1422921900, true);
    EXPECT_TRUE(IsMailInFolder(aid_, a));
    EXPECT_FALSE(IsMailInFolder(aid_, 4242));
    EXPECT_EQ(LrError::FolderNotEmpty, Code([&] { DeleteFolder(aid_, a); }));
    CommitAndReopen();
    const uint32_t empty = AddMailFolder(aid_, "E", 0);
    AddMailFolder(aid_, "E1", empty);
    DeleteFolder(aid_, empty);
    DeleteFolder(aid_, 4242);
    EXPECT_EQ(nullptr, FindMailFolder(aid_, empty, false));
    EXPECT_NE(nullptr, FindMailFolder(aid_, c, false));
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
        out += " ";
    }
    return out;
}

TEST_F(MailFoldersTest, WalksGiveTheRowsOfTheTreeInOrder)
{
    const uint32_t a = AddMailFolder(aid_, "A<", 0);
    const uint32_t a1 = AddMailFolder(aid_, "A1", a);
    AddMailFolder(aid_, "A2", a);
    AddMailFolder(aid_, "A1x", a1);
    const uint32_t b = AddMailFolder(aid_, "B", 0);
    FileMail(a1, 1422921900, false);
    FileMail(a, 1422921960, false);
    FileMail(b, 1422922000, true);  // finished: not counted
    system_->uid = AddUser("me");

    EXPECT_EQ("A<:0:2:open:1 A1:1:1:open:1 A1x:2:0:open:0 A2:1:0:open:0 B:0:0:open:0 ",
              Describe(ListFolderViewRows(aid_), true));
    // A closed folder hides its branch and counts it.
    CloseFolder(aid_, a);
    EXPECT_EQ("A<:0:2:closed:2 B:0:0:open:0 ", Describe(ListFolderViewRows(aid_), true));
    EXPECT_EQ("A<:0:2 A1:1:1 A1x:2:0 A2:1:0 B:0:0 ", Describe(ListFolderSettingRows(aid_), false));
    EXPECT_EQ("A<:0:2 A2:1:0 B:0:0 ", Describe(ListFolderOptionRows(aid_, a1), false));
    EXPECT_EQ("B:0:0 ", Describe(ListFolderOptionRows(aid_, a), false));

    const std::vector<HString> names = GetFolderPathNames(aid_, a1);
    ASSERT_EQ(2u, names.size());
    EXPECT_STREQ("A<", names[0].GetText());
    EXPECT_STREQ("A1", names[1].GetText());
    EXPECT_TRUE(GetFolderPathNames(aid_, 0).empty());
    EXPECT_TRUE(GetFolderPathNames(aid_, 4242).empty());
}

TEST_F(MailFoldersTest, ThreadRowsLeaveOutTrashedMailsAndNameTheOldestOfACircle)
{
    const Thread t = MakeThread();
    HObject* top = t.top;
    HObject* other = t.other;

    // Asked from the last answer, the thread starts at its top mail; the
    // answer of the trashed mail stands two levels below it.
    const MailThread thread = GetMailThread(aid_, other->GetOID());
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
    const MailThread circle = GetMailThread(aid_, z->GetOID());
    EXPECT_TRUE(circle.circle);
    EXPECT_EQ(y->GetOID(), circle.circleOldest);
    EXPECT_TRUE(circle.rows.empty());
    EXPECT_TRUE(GetMailThread(aid_, 4242).rows.empty());
}

}  // namespace
