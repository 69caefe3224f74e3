/*
 * Checks the table of error codes and the lookups built on it. One test walks every row for
 * uniqueness and permitted values, one pins chosen names to their numbers, and one asks the lookup
 * functions for the status, exit code and sentence of sample codes. The last also covers a code
 * without a row, where the row lookup gives null but the other functions still answer with general
 * values.
 */
#include "core/ErrorCodes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace {

TEST(ErrorCodesTest, EveryRowIsUsableAndNoNumberOrNameIsTwice)
{
    int count = 0;
    const HErrorInfo* rows = GetErrorTable(&count);
    // Keeps the loop from passing on an empty or badly shortened table.
    ASSERT_GT(count, 200);
    std::set<int32_t> codes;
    std::set<std::string> names;
    for (int i = 0; i < count; ++i) {
        const HErrorInfo& row = rows[i];
        // A number twice would leave the second row unreachable.
        EXPECT_TRUE(codes.insert(row.code).second) << row.code;
        EXPECT_TRUE(names.insert(row.name).second) << row.name;
        EXPECT_TRUE(std::set<int>({400, 403, 404, 500, 503}).count(row.httpStatus)) << row.code;
        // Only a lack of memory or disk space asks for the machine to be looked at.
        const bool machine = row.code == 2 || row.code == 103 || row.code == 1010;
        EXPECT_EQ(row.exitCode, machine ? 2 : 1) << row.code;
        const std::string sentence = row.sentence;
        // The closing "。" takes three bytes in UTF-8. A shorter sentence must stop the test here,
        // because the subtraction in the next check would wrap around.
        ASSERT_GE(sentence.size(), 3u) << row.code;
        EXPECT_EQ(sentence.substr(sentence.size() - 3), "。") << row.code;
        // Compares addresses, so the lookup has to return this very row of the table and not a
        // copy or another row with the same code.
        EXPECT_EQ(FindErrorInfo(row.code), &row);
    }
}

// Renumbering a constant fails here even if the table is changed along with it.
TEST(ErrorCodesTest, NamesStandForTheStoredNumbers)
{
    // The numbers are what pages, logs and stored records carry.
    EXPECT_EQ(22119, LrError::MailAppNotAllowed);
    EXPECT_EQ(102, ServerError::FileBusy);
    EXPECT_EQ(10202, RequestError::WrongPassword);
    EXPECT_EQ(1101, MailNetError::ReceiveServerTestFailed);
    EXPECT_EQ(11002, MarkupError::NotWellFormed);
    EXPECT_EQ(2, ToolsError::OutOfMemory);
    EXPECT_STREQ(FindErrorInfo(22119)->name, "LrError::MailAppNotAllowed");
}

TEST(ErrorCodesTest, StatusSentenceAndExitCodeByCode)
{
    const struct {
        int32_t code;
        int status;
        int exitCode;
        const char* sentence;
    } cases[] = {
        {LrError::MailAppNotAllowed, 403, 1, "このメールアプリケーションを利用する権限がありません。"},
        {ServerError::ObjectNotFound, 404, 1, "対象のデータが見つかりません。"},
        {LrError::NotANumber, 400, 1, "数値の項目に数値でない値が入力されています。"},
        {ServerError::FileBusy, 503, 1, "ファイルが使用中です。"},
        {ServerError::DiskFull, 500, 2, "ディスクの空き容量が不足しています。"},
        {LrError::PostWithoutSender, 400, 1, "差出人が設定されていません。"},
        // A code the table does not know: a fault, and a general sentence.
        {99999, 500, 1, "エラーが発生しました。"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GetErrorHttpStatus(c.code), c.status) << c.code;
        EXPECT_EQ(GetErrorExitCode(c.code), c.exitCode) << c.code;
        // The expected sentence only has to occur within the answer, so a row may say more than is
        // listed here.
        EXPECT_NE(std::strstr(GetErrorSentence(c.code), c.sentence), nullptr) << c.code << " " << GetErrorSentence(c.code);
    }
    EXPECT_EQ(FindErrorInfo(99999), nullptr);
    EXPECT_STREQ(GetHttpReasonPhrase(403), "Forbidden");
    EXPECT_STREQ(GetHttpReasonPhrase(404), "Not Found");
    EXPECT_STREQ(GetHttpReasonPhrase(400), "Bad Request");
    EXPECT_STREQ(GetHttpReasonPhrase(503), "Service Unavailable");
    EXPECT_STREQ(GetHttpReasonPhrase(500), "Internal Server Error");
}

}  // namespace
