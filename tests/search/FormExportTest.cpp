// Each user's export settings of a form and the export they choose, read
// back with Python's csv module.
#include "search/FormExport.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "forms/FormDefinition.h"
#include "markup/OutputSink.h"
#include "objdb/HProperty.h"
#include "search/FormSearches.h"
#include "search/SearchFactory.h"
#include "tests/TestSupport.h"
#include "tests/forms/FormTestSupport.h"

namespace formtest {
namespace {

class FormExportTest : public FormTest {
protected:
    void SetUp() override
    {
        SetLRSearchFactory(MakeLRSearch);
        FormTest::SetUp();
    }
    void TearDown() override
    {
        FormTest::TearDown();
        SetLRSearchFactory(nullptr);
    }
    // What the export writes, as Python's csv module reads it: one line per
    // row, cells joined by "|".
    std::string ExportRows(const HValue& stamp)
    {
        struct RawLineFeeds : HSystemOutputHooks {
            bool WriteRawLineFeed() override
            {
                WriteOutput("\n");
                return true;
            }
        } raw;
        SetOutputSystem(&raw);
        SetOutputBuffering(1, 0);
        ClearOutputBuffer();
        ExportFormDocuments(n_, stamp);
        HString bytes;
        GetOutputBufferText(bytes);
        ClearOutputBuffer();
        SetOutputBuffering(0, 0);
        SetOutputSystem(nullptr);
        const std::string path = dir_ + "/export.csv";
        lrtest::WriteFile(path, std::string(bytes.GetText(), size_t(bytes.GetLength())));
        const std::string command = "python3 -c \"import csv,sys\n"
                                    "for row in csv.reader(open(sys.argv[1], newline='', encoding='utf-8')):\n"
                                    "    print('|'.join(row))\" '" +
                                    path + "'";
        std::string out;
        if (FILE* pipe = popen(command.c_str(), "r")) {
            char buffer[512];
            while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
                out += buffer;
            pclose(pipe);
        }
        return out;
    }
};

TEST_F(FormExportTest, SettingsChooseTheColumnsAndTheDocuments)
{
    const uint32_t note = AddTextItem(n_, "Note", false, "", "", 10, 1);
    Document(2024, 5, 7, -1, 0, "Call");
    Document(2024, 6, 1, -1, 0, "Visit");
    Reopen();
    HProperties none;
    SetFormExportSettings(n_, 6, HDate(2024, 5, 1), HDate(2024, 5, 31), false, 0, 0, 0, false,
                          {HValue("DateTime"), HValue("Subject"), HValue().SetInt(static_cast<int32_t>(note))}, none);
    Reopen();
    HObject* settings = GetFormExportSettings(n_, false);
    ASSERT_NE(nullptr, settings);
    std::vector<HObject*> columns = GetCollectionMembers(settings->GetObject("Items"));
    ASSERT_EQ(3u, columns.size());
    EXPECT_STREQ("Text", columns[2]->GetProperty("Type").GetText().GetText());
    // Only the document of May, in the chosen columns.
    EXPECT_EQ("2024/5/7|Call|\n", ExportRows(HValue()));

    // An empty column list is refused and the stored layout stays.
    Reopen();
    EXPECT_THROW(SetFormExportSettings(n_, 5, HDate(), HDate(), false, 0, 0, 0, false, {}, none), HLRException);
    Reopen();
    EXPECT_EQ(3, ToCollection(GetFormExportSettings(n_, false)->GetObject("Items"))->GetCount());
    // A stored search that is not there.
    HValue unknown;
    unknown.SetTimeStamp(12345);
    EXPECT_THROW(ExportFormDocuments(n_, unknown), HLRException);
}

}  // namespace
}  // namespace formtest
