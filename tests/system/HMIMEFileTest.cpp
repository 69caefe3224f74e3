// The "MIME" script object: the media type of an assigned file name.
#include <gtest/gtest.h>

#include "core/HValue.h"
#include "system/HMIMEFile.h"

namespace {

// Checks how the MIME object derives its type properties from the file name last assigned to it.
// The helper turns an empty value into a visible mark, so a property without a value stands out in
// the comparisons.
std::string Read(HMIMEFile& mime, const char* name)
{
    const HValue& value = mime.GetProperty(name);
    return value.IsEmpty() ? "<empty>" : value.GetText().GetText();
}

TEST(HMIMEFileTest, PropertiesFollowTheFileName)
{
    HMIMEFile mime;
    for (const char* name : {"Type", "MainType", "SubType", "Ext"})
        EXPECT_EQ(Read(mime, name), "<empty>") << name;

    // Property names match without regard to case, both here and in the reads below.
    mime.SetProperty("filename", HValue().SetText("report.pdf"));
    EXPECT_EQ(Read(mime, "Type"), "application/pdf");
    EXPECT_EQ(Read(mime, "maintype"), "application");
    EXPECT_EQ(Read(mime, "SubType"), "pdf");
    EXPECT_EQ(Read(mime, "EXT"), "pdf");
    EXPECT_EQ(Read(mime, "Other"), "<empty>");

    mime.SetProperty("FileName", HValue().SetText("noextension"));
    EXPECT_EQ(Read(mime, "Type"), "application/octet-stream");
    // Without an extension the type falls back to a general one, and Ext is a string of no
    // characters, not a value without a type.
    EXPECT_TRUE(mime.GetProperty("Ext").GetText().IsEmpty());
    EXPECT_EQ(mime.GetProperty("Ext").GetType(), HValue::kString);

    // Another property name changes nothing; an empty name clears the type.
    mime.SetProperty("Type", HValue().SetText("a.png"));
    EXPECT_EQ(Read(mime, "Type"), "application/octet-stream");
    mime.SetProperty("FileName", HValue().SetText(""));
    EXPECT_EQ(Read(mime, "Type"), "<empty>");
    EXPECT_EQ(Read(mime, "Ext"), "<empty>");
}

}  // namespace
