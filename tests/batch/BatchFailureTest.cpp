// What the batch commands make of the exception that ended their work: a
// file another process held past the lock window is busy (102), with its
// code, in both descriptions; any other file failure stays a file error.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "batch/BatchErrorText.h"
#include "batch/BatchFailure.h"
#include "core/ErrorCodes.h"
#include "core/HException.h"

namespace {

struct Described {
    HBatchFailure failure;
    std::string text;
};

Described Describe(const std::function<void()>& thrower)
{
    Described out;
    try {
        thrower();
    } catch (...) {
        out.failure = DescribeCurrentException();
        HString text;
        DescribeCaughtFailure(text);
        out.text = text.GetText();
    }
    return out;
}

TEST(BatchFailureTest, AFileHeldPastTheLockWindowIsBusyWithItsCode)
{
    struct Case {
        int cause;
        bool busy;
    };
    for (const Case c : {Case{kFileErrorLockViolation, true}, Case{kFileErrorSharingViolation, true},
                         Case{kFileErrorGeneric, false}, Case{kFileErrorInvalidFile, false}}) {
        SCOPED_TRACE(c.cause);
        const Described d = Describe([&] { throw HFileException(c.cause); });
        if (c.busy) {
            EXPECT_TRUE(d.failure.isCode);
            EXPECT_EQ(d.failure.code, ServerError::FileBusy);
            EXPECT_EQ(d.text, "Error (102)");
        } else {
            EXPECT_FALSE(d.failure.isCode);
            EXPECT_STREQ(d.failure.text.GetText(), "file");
            EXPECT_EQ(d.text, "Error (file)");
        }
    }
    EXPECT_EQ(GetFileErrorCode(kFileErrorLockViolation), ServerError::FileBusy);
    EXPECT_EQ(GetFileErrorCode(kFileErrorBadSeek), ToolsError::BadFilePosition);
    EXPECT_EQ(GetFileErrorCode(kFileErrorDiskFull), ToolsError::BadStoredData);
}

}  // namespace
