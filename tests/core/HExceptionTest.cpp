/*
 * Checks what the HException family reports: formatted messages, class names, codes and the
 * mapping from system errors to file causes. The last platform error and errno are inputs to these
 * messages, so a test sets them first and formats afterwards. MessageOf turns an exception into a
 * string, and SystemText supplies the platform's own wording for the expected side. The fixture
 * zeroes the platform error around each test, because a leftover value would add an error tail to
 * messages that expect none.
 */
#include "core/HException.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "platform/PlatformError.h"

namespace {

// The local buffer holds 1024 bytes, so size must not exceed that. It must also be at least 1:
// with 0 GetMessage writes nothing and the return would read an uninitialised buffer.
std::string MessageOf(const HException& e, int size = 1024) {
    char buffer[1024];
    e.GetMessage(buffer, size);
    return buffer;
}

std::string SystemText(int error) {
    char text[1024];
    PlatformErrorText(error, text, sizeof text);
    return text;
}

class HExceptionTest : public ::testing::Test {
protected:
    // errno is not reset here, so a test whose expected text contains it has to set it itself.
    void SetUp() override { PlatformSetLastError(0); }
    void TearDown() override { PlatformSetLastError(0); }
};

TEST_F(HExceptionTest, MessagesWithoutSystemError) {
    const char* path = "/src/lr/mail/mailstore";
    const struct {
        std::string message;
        const char* expected;
    } cases[] = {
        {MessageOf(HInvalidArgumentException()), "InvalidArgumentException occurred (:0)"},
        {MessageOf(HException(path, 7)), "Exception occurred (mailstore:7)"},
        {MessageOf(HException(nullptr, 7)), "Exception occurred"},
        {MessageOf(HException("C:\\work\\lr\\tools.cpp", 3)), "Exception occurred (tools.cpp:3)"},
        {MessageOf(HToolsException(5, path, 120)), "ToolsException occurred (mailstore:120), Code(5)"},
        {MessageOf(HServerException(ServerError::FileBusy, path, 120)), "ToolsException occurred (mailstore:120), Code(102)"},
        {MessageOf(HLRException(7, nullptr, 0)), "LRException occurred, Code(7)"},
        {MessageOf(HBatchException(1)), "BatchException occurred (:0), Code(1)"},
        {MessageOf(HMailException(-3, path, 9)), "MailException occurred (mailstore:9), Code(-3)"},
        {MessageOf(HFileException(kFileErrorFileNotFound)), "FileException occurred (:0), Cause(2:fileNotFound)"},
        {MessageOf(HBadAllocException()), "BadAllocException occurred (:0)"},
        {MessageOf(HMemoryException()), "MemoryException occurred (:0)"},
        {MessageOf(HNotFoundException()), "NotFoundException occurred (:0)"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.message, c.expected);
}

TEST_F(HExceptionTest, MessagesCarryTheSystemErrorAtFormattingTime) {
    // Constructed before the error is set, so the expected tail can appear only if GetMessage
    // reads the error state when it formats.
    HFileException sharing(11);
    PlatformSetLastError(kPlatformErrorSharingViolation);
    errno = EAGAIN;
    char expected[1024];
    // errno and the platform error hold different values here, which shows their order in the
    // tail: errno number, errno name, then platform error number.
    std::snprintf(expected, sizeof expected,
                  "FileException occurred (:0), Cause(11:sharingViolation) Error(%d:EAGAIN:%d) %s", EAGAIN,
                  kPlatformErrorSharingViolation, SystemText(kPlatformErrorSharingViolation).c_str());
    EXPECT_EQ(MessageOf(sharing), expected);
    // The comparison above uses the platform text on both sides, so the wording itself is pinned
    // separately.
    EXPECT_NE(SystemText(kPlatformErrorSharingViolation).find("being used by another process"), std::string::npos);

    PlatformSetLastError(ENOENT);
    errno = ENOENT;
    // The tail follows a comma in HException but only a space after the Cause part of
    // HFileException.
    EXPECT_EQ(MessageOf(HException(nullptr, 0)),
              "Exception occurred, Error(2:ENOENT:2) " + SystemText(ENOENT));
    EXPECT_EQ(MessageOf(HFileException(kFileErrorFileNotFound)),
              "FileException occurred (:0), Cause(2:fileNotFound) Error(2:ENOENT:2) " + SystemText(ENOENT));
    EXPECT_EQ(MessageOf(HException("a/b.cpp", 4)), "Exception occurred (b.cpp:4), Error(2:ENOENT:2) " + SystemText(ENOENT));
    // The code classes never add the system error.
    EXPECT_EQ(MessageOf(HToolsException(5, nullptr, 0)), "ToolsException occurred, Code(5)");
}

TEST_F(HExceptionTest, MessageIsCutToTheBuffer) {
    // A size of 16 leaves room for 15 characters and the terminator, and InvalidArgument has
    // exactly 15.
    EXPECT_EQ(MessageOf(HInvalidArgumentException(), 16), "InvalidArgument");
    // Filled with x so that bytes GetMessage leaves alone can be recognised. Size 1 stores just
    // the terminator at index 0, and index 1 must still be x after both calls.
    char buffer[4] = {'x', 'x', 'x', 'x'};
    HInvalidArgumentException().GetMessage(buffer, 1);
    EXPECT_EQ(buffer[0], '\0');
    HInvalidArgumentException().GetMessage(buffer, 0);  // nothing written
    EXPECT_EQ(buffer[1], 'x');
}

TEST_F(HExceptionTest, FamilyIsCaughtThroughTheBaseWithItsName) {
    try {
        throw HBatchException(3);
    } catch (const HException& e) {
        EXPECT_STREQ(e.GetName(), "BatchException");
        // The cast succeeds because HBatchException derives from HToolsException, which is where
        // GetCode is reached after a catch by the base type.
        const auto* tools = dynamic_cast<const HToolsException*>(&e);
        ASSERT_NE(tools, nullptr);
        EXPECT_EQ(tools->GetCode(), ToolsError::BadStoredData);
    }
    // The copy slices the server exception down to its base, and the code and line survive because
    // the base part holds them.
    HToolsException copy = HServerException(12, "x/y", 5);
    EXPECT_EQ(copy.GetCode(), 12);
    EXPECT_EQ(copy.GetLine(), 5);
    EXPECT_STREQ(HServerException::GetClassName(), "ToolsException");
    EXPECT_STREQ(HLRException::GetClassName(), "LRException");
    EXPECT_STREQ(HFileException(kFileErrorDiskFull).GetName(), "FileException");
    EXPECT_EQ(HFileException(kFileErrorDiskFull).GetCause(), 13);
}

TEST_F(HExceptionTest, FileErrorCauseFollowsTheLastSystemError) {
    // Several system errors share one cause: ENOENT and EBADF both give 2, and EPIPE falls in with
    // EINVAL under the generic 1.
    const struct {
        int error, cause;
    } cases[] = {
        {0, 0},           {EINVAL, 1},       {ENOENT, 2},    {EBADF, 2},      {ENOTDIR, 3},
        {ENAMETOOLONG, 3}, {EXDEV, 3},       {kPlatformErrorBadPathName, 3}, {EMFILE, 4},
        {ENFILE, 4},      {EACCES, 5},       {EPERM, 5},     {EEXIST, 5},     {EBUSY, 5},
        {EROFS, 5},       {ENOEXEC, 6},      {ENOTEMPTY, 7}, {ESPIPE, 9},     {EIO, 10},
        {kPlatformErrorSharingViolation, 11}, {kPlatformErrorLockViolation, 12},
        {ENOSPC, 13},     {EDQUOT, 13},      {EPIPE, 1},
    };
    for (const auto& c : cases) {
        // GetFileErrorCause takes no argument and reads the last platform error, so this must come
        // first in each round.
        PlatformSetLastError(c.error);
        EXPECT_EQ(GetFileErrorCause(), c.cause) << c.error;
    }
}

TEST_F(HExceptionTest, CauseAndErrnoNames) {
    EXPECT_STREQ(GetFileErrorCauseName(0), "none");
    EXPECT_STREQ(GetFileErrorCauseName(1), "genericException");
    EXPECT_STREQ(GetFileErrorCauseName(12), "lockViolation");
    EXPECT_STREQ(GetFileErrorCauseName(14), "endOfFile");
    // Causes run from 0 to 14. Outside that range the result is null, not a placeholder text, so a
    // caller has to test it before printing.
    EXPECT_EQ(GetFileErrorCauseName(-1), nullptr);
    EXPECT_EQ(GetFileErrorCauseName(15), nullptr);

    EXPECT_STREQ(GetErrnoName(0), "");
    EXPECT_STREQ(GetErrnoName(E2BIG), "E2BIG");
    EXPECT_STREQ(GetErrnoName(EDEADLK), "EDEADLK");
    EXPECT_STREQ(GetErrnoName(EXDEV), "EXDEV");
    EXPECT_STREQ(GetErrnoName(ENOTEMPTY), "ENOTEMPTY");
    // ECONNRESET is a real errno value but has no entry among the names, so it gets the same
    // UNKNOWN as a negative number.
    EXPECT_STREQ(GetErrnoName(ECONNRESET), "UNKNOWN");
    EXPECT_STREQ(GetErrnoName(-5), "UNKNOWN");
    EXPECT_STREQ(GetEmptyErrorText(), "");
}

TEST_F(HExceptionTest, FormatLastErrorCutsTheSystemText) {
    PlatformSetLastError(ENOENT);
    char buffer[8];
    FormatLastError(buffer, sizeof buffer);
    // Eight bytes hold seven characters and the terminator.
    EXPECT_EQ(std::string(buffer), SystemText(ENOENT).substr(0, 7));
    PlatformSetLastError(kPlatformErrorLockViolation);
    char full[256];
    FormatLastError(full, sizeof full);
    EXPECT_NE(std::strstr(full, "locked a portion of the file"), nullptr);
}

}  // namespace
