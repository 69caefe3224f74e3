/*
 * Checks how an address header is cut into a display name and an address, by the current split and
 * by the legacy one, how comments and quotes are stripped in place, and how a name is made ready
 * to stand between quotes. The table tests run one function over pairs of input and expected
 * output, and the input is the failure message.
 */
#include "mailnet/MailAddress.h"

#include <gtest/gtest.h>

#include "core/HString.h"

namespace {

struct SplitCase {
    const char* text;
    int lower;
    const char* name;
    const char* address;
};

TEST(MailAddressTest, SplitsOneAddress)
{
    // In the first case the quotes protect the comma in the name, while the comment after them is
    // dropped from the name and "(work)" is dropped from the address. Text without brackets is an
    // address with no name, even when a comment follows it.
    const SplitCase cases[] = {
        {"\"Yamada, Taro\" (sales) <taro(work)@example.jp>", 0, "Yamada, Taro", "taro@example.jp"},
        {"taro@example.jp (Taro Yamada)", 0, "", "taro@example.jp"},
        {"  Taro <Taro@Example.JP>  ", 1, "Taro", "taro@example.jp"},
        {"山田 太郎 <yamada@example.jp>", 0, "山田 太郎", "yamada@example.jp"},
        {"<>", 0, "", ""},
        {"Someone <>", 0, "", ""},
        // no closing bracket: the whole text is the address
        {" Taro <taro@example.jp ", 0, "", "Taro <taro@example.jp"},
        // escaped quote and bracket are no structure
        {"\"Ta\\\"ro <x>\" <real@example.jp>", 0, "Ta\\\"ro <x>", "real@example.jp"},
        {"a\\<b <c@example.jp>", 0, "a\\<b", "c@example.jp"},
        // brackets inside a comment do not count
        {"Name (see <old@example.jp>) <new@example.jp>", 0, "Name (see <old@example.jp>)", "new@example.jp"},
        // quotes inside the brackets give the name and are removed from the address
        {"<\"quoted\"@example.jp>", 0, "quoted", "quoted@example.jp"},
        {"", 0, "", ""},
    };
    for (const SplitCase& c : cases) {
        // Old contents show that both outputs are overwritten, also when the result is empty.
        HString name("stale");
        HString address("stale");
        SplitMailAddress(c.text, name, address, c.lower);
        EXPECT_STREQ(name.GetText(), c.name) << c.text;
        EXPECT_STREQ(address.GetText(), c.address) << c.text;
    }
    HString name("stale");
    HString address("stale");
    SplitMailAddress(nullptr, name, address, 1);
    EXPECT_TRUE(name.IsEmpty());
    EXPECT_TRUE(address.IsEmpty());
}

TEST(MailAddressTest, StripsCommentsAndQuotes)
{
    // Comments nest, and the blanks around them go too: "a (x(y)z) b" becomes "ab". A bracket or
    // quote that is never closed, or is escaped, stays as text.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"a(b)c", "ac"},
        {"a (x(y)z) b", "ab"},
        {"\"a b\"@example.jp", "a b@example.jp"},
        {"a(unclosed", "a(unclosed"},
        {"\"unclosed", "\"unclosed"},
        {"a\\(b)c", "a\\(b)c"},
        {"日本(コメント)語", "日本語"},
        {"plain@example.jp", "plain@example.jp"},
    };
    for (const auto& c : cases) {
        HString text(c.in);
        StripAddressComments(text);
        EXPECT_STREQ(text.GetText(), c.out) << c.in;
    }
}

TEST(MailAddressTest, LegacySplit)
{
    const SplitCase cases[] = {
        {"\"Name\" <A@Example.JP>", 1, "Name", "a@example.jp"},
        {"A@Example.JP (Comment)", 0, "Comment", "A@Example.JP"},
        {"<a@example.jp> Trailing Name", 0, "Trailing Name", "a@example.jp"},
        {"(only comment)", 0, "only comment", ""},
        {"a@example.jp", 0, "", "a@example.jp"},
        // comments inside the address stay
        {"Name <a(x)@example.jp>", 0, "Name", "a(x)@example.jp"},
        {"> backwards <", 0, "", "> backwards <"},
    };
    for (const SplitCase& c : cases) {
        HString name;
        HString address;
        SplitMailAddressLegacy(c.text, name, address, c.lower);
        EXPECT_STREQ(name.GetText(), c.name) << c.text;
        EXPECT_STREQ(address.GetText(), c.address) << c.text;
    }
}

TEST(MailAddressTest, MakesQuotableDisplayNames)
{
    // Encoded words are decoded first, then a pair of outer quotes is removed, and last the
    // quotes, parentheses and backslashes left inside get a backslash. So =22Boss=22 ends as Boss,
    // while the quotes around hi do not enclose the whole name and are escaped.
    const struct {
        const char* text;
        const char* display;
        const char* address;
    } cases[] = {
        {"=?UTF-8?B?SGUgc2FpZCAiaGki?= <a@example.jp>", "He said \\\"hi\\\"", "a@example.jp"},
        {"\"Yamada (Sales)\" <y@example.jp>", "Yamada \\(Sales\\)", "y@example.jp"},
        {"=?UTF-8?Q?=22Boss=22?= <b@example.jp>", "Boss", "b@example.jp"},
        {"=?ISO-2022-JP?B?GyRCOzNFRBsoQiAbJEJCQE86GyhC?= <t@example.jp>", "山田 太郎", "t@example.jp"},
        {"back\\slash <c@example.jp>", "back\\\\slash", "c@example.jp"},
        {"bare@example.jp", "", "bare@example.jp"},
    };
    for (const auto& c : cases) {
        HString display("stale");
        HString address;
        MakeQuotableDisplayName(c.text, display, address);
        EXPECT_STREQ(display.GetText(), c.display) << c.text;
        EXPECT_STREQ(address.GetText(), c.address) << c.text;
    }
}

}  // namespace
