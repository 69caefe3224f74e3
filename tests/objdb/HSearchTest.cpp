/*
 * Checks a text search from its raw text to the match. Prepare cuts the text into terms, the
 * search items say where to look, by name or by field number, and MatchObject tries the terms at
 * those places. The first tests read the term list and the items directly. The fixture tests share
 * one search, a plain object and a record, and go through a helper that sets the text and prepares
 * it before matching.
 */
#include "objdb/HSearch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/HValue.h"
#include "objdb/HTmpObject.h"

namespace {

// Walks the list by position: GetNext hands back the current term and moves the position on, until
// it becomes null.
std::vector<std::string> Terms(const HSearch& search)
{
    std::vector<std::string> out;
    HPosition pos = search.GetSearchTerms().GetHeadPosition();
    while (pos != nullptr)
        out.emplace_back(search.GetSearchTerms().GetNext(pos)->GetText());
    return out;
}

HValue Int(int32_t n)
{
    HValue v;
    v.SetInt(n);
    return v;
}

struct SplitCase {
    const char* text;
    const char* expectedText;
    std::vector<std::string> expectedTerms;
};

TEST(HSearchTest, PrepareSplitsTermsAndTrimsASingleOne)
{
    // With two or more terms the text stays as written and the list holds them. With a single term
    // the list stays empty and the text itself becomes that term, without outer blanks or quotes:
    // "abc " gives "abc" and no terms.
    const SplitCase cases[] = {
        {"\"a b\" c", "\"a b\" c", {"a b", "c"}},
        {"abc ", "abc", {}},
        {" abc", "abc", {}},
        {"abc", "abc", {}},
        {"a", "a", {}},
        {"\"a b\"", "a b", {}},
        {"\"\"", "\"\"", {}},                      // no term: the quotes are searched literally
        {"word \"open", "word", {}},               // an unclosed phrase is dropped
        {"\"ab\"c d", "\"ab\"c d", {}},            // quote before a letter does not close
        {"a\"b c", "a\"b c", {"a\"b", "c"}},       // quote inside a word is ordinary
        {"a\xE3\x80\x80" "b", "a\xE3\x80\x80" "b", {"a", "b"}},
        {"a\tb  c", "a\tb  c", {"a", "b", "c"}},
        {"   ", "   ", {}},
        {"\xE6\x97\xA5\xE6\x9C\xAC \xE8\xAA\x9E", "\xE6\x97\xA5\xE6\x9C\xAC \xE8\xAA\x9E",
         {"\xE6\x97\xA5\xE6\x9C\xAC", "\xE8\xAA\x9E"}},
    };
    for (const SplitCase& c : cases) {
        HSearch search;
        search.SetSearchText(c.text);
        search.Prepare();
        EXPECT_STREQ(c.expectedText, search.GetSearchText().GetText()) << c.text;
        EXPECT_EQ(c.expectedTerms, Terms(search)) << c.text;
    }
}

TEST(HSearchTest, PrepareStartsAfreshEachTime)
{
    HSearch search;
    search.SetSearchText("x y");
    search.Prepare();
    EXPECT_EQ(2u, search.GetSearchTerms().GetCount());
    // The second text has one term, so the count must fall from 2 to 0. Terms left over from "x y"
    // would make a search for "z" ask for them too.
    search.SetSearchText("z");
    search.Prepare();
    EXPECT_EQ(0u, search.GetSearchTerms().GetCount());
    EXPECT_STREQ("z", search.GetSearchText().GetText());
}

TEST(HSearchTest, SearchItemsSortIntegersIntoFieldNumbers)
{
    HSearch search;
    HSearchItems& items = search.GetSearchItems();
    EXPECT_EQ(1, items.Add(Int(5)));
    // The type decides, not the look of the value: the text "5" is a name while the integer 5 is a
    // field number. The repeated name is kept, which makes the count 2.
    EXPECT_EQ(1, items.Add(HValue("5")));
    EXPECT_EQ(1, items.Add(HValue("5")));
    EXPECT_EQ(2, items.GetCount());  // names only
    EXPECT_EQ(std::vector<int32_t>{5}, items.GetFields());
    EXPECT_EQ(static_cast<HVector*>(&items), items.GetInterface(kInterfaceVector));
    EXPECT_EQ(nullptr, items.GetInterface(kInterfacePersist));
    // The iterator yields nothing even though two names are held at this point.
    EXPECT_EQ(0, items.GetIterator()->HasNext());
    items.RemoveAll();
    EXPECT_EQ(0, items.GetCount());
    EXPECT_TRUE(items.GetFields().empty());
    EXPECT_FALSE(items.HasAny());
}

class HSearchMatchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        object.SetProperty("Name", HValue("Alpha Beta"));
        object.SetProperty("Memo", HValue("gamma"));
        object.SetProperty("Number", Int(12345));
        auto* tags = new HTmpValues();
        tags->Add(HValue("red"));
        tags->Add(HValue("blue"));
        object.SetObject("Tags", tags);

        record.SetField(3, HValue("Hello World"));
        record.SetProperty("Title", HValue("report"));
    }

    // The items stay in the search between calls, so a test adds its places once and then matches
    // several texts against them.
    bool Match(HObject* target, const char* text)
    {
        search.SetSearchText(text);
        search.Prepare();
        return search.MatchObject(target);
    }

    HSearch search;
    HTmpObject object;
    HTmpRecord record;
};

TEST_F(HSearchMatchTest, TermsAreAndedAcrossPlaces)
{
    search.GetSearchItems().Add(HValue("Name"));
    search.GetSearchItems().Add(HValue("Memo"));
    EXPECT_TRUE(Match(&object, "alpha gamma"));    // each term in a different place
    EXPECT_FALSE(Match(&object, "alpha delta"));   // one term nowhere
    EXPECT_TRUE(Match(&object, "\"a beta\""));     // phrase with its space
    EXPECT_FALSE(Match(&object, "\"beta alpha\""));
    EXPECT_FALSE(Match(&object, ""));
    EXPECT_TRUE(Match(&object, "ALPHA"));
    // Full-width letters are not folded to ASCII.
    EXPECT_FALSE(Match(&object, "\xEF\xBC\xA1lpha"));
}

TEST_F(HSearchMatchTest, PropertiesNumbersAndVectors)
{
    search.GetSearchItems().Add(HValue("Number"));
    search.GetSearchItems().Add(HValue("Tags"));
    // A place the object does not have must not spoil the matches found at the others.
    search.GetSearchItems().Add(HValue("Missing"));
    EXPECT_TRUE(Match(&object, "234"));  // decimal text of an integer
    EXPECT_TRUE(Match(&object, "BLU"));  // a value of the vector object
    EXPECT_FALSE(Match(&object, "green"));
    // "red" is among the tags, but an empty name leads to no place.
    EXPECT_FALSE(search.MatchProperty(&object, HString(""), HString("red")));
}

TEST_F(HSearchMatchTest, FieldNumbersNeedARecord)
{
    HSearchItems& items = search.GetSearchItems();
    items.Add(Int(0));
    items.Add(Int(3));
    EXPECT_TRUE(Match(&record, "world"));
    EXPECT_FALSE(Match(&object, "alpha"));  // no record face: fields are ignored
    EXPECT_FALSE(search.MatchField(&record, 0, HString("Hello")));
    EXPECT_FALSE(search.MatchField(&record, 4, HString("Hello")));

    // Both terms are needed: "report" comes from the Title property and "hello" from field 3.
    items.Add(HValue("Title"));  // properties are tried first, fields still count
    EXPECT_TRUE(Match(&record, "report hello"));
}

}  // namespace
