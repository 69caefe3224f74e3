/*
 * Expands the header's table macros into one constant array and answers lookups on it. The
 * sentence, status and exit code functions go through FindErrorInfo and put in a fallback when it
 * gives null, so an unknown code still ends in a usable answer. The two request variants check one
 * exception, 10302 without an upload, before they use the plain lookups. Batch notes and file
 * causes are chosen by comparison and do not read the array. Nothing here changes after start, so
 * the functions can be called in any order.
 */
#include "core/ErrorCodes.h"

#include "core/HException.h"

namespace {

// The area prefix and #name are adjacent literals that join at compile time: the OutOfMemory row
// becomes {2, "ToolsError::OutOfMemory", 500, 2, ...}. The values must stand in the field order of
// HErrorInfo; status and exit are both int, so swapping them would still compile.
#define LR_TOOLS_ROW(name, code, status, exit, text) {code, "ToolsError::" #name, status, exit, text},
#define LR_SERVER_ROW(name, code, status, exit, text) {code, "ServerError::" #name, status, exit, text},
#define LR_MAILNET_ROW(name, code, status, exit, text) {code, "MailNetError::" #name, status, exit, text},
#define LR_REQUEST_ROW(name, code, status, exit, text) {code, "RequestError::" #name, status, exit, text},
#define LR_MARKUP_ROW(name, code, status, exit, text) {code, "MarkupError::" #name, status, exit, text},
#define LR_LR_ROW(name, code, status, exit, text) {code, "LrError::" #name, status, exit, text},

// Each row macro ends in a comma, so the six tables follow one another without separators. All
// values are constants, so the array is ready before any dynamic initializer runs.
const HErrorInfo kErrors[] = {
    LR_ERROR_TABLE_ToolsError(LR_TOOLS_ROW)          //
    LR_ERROR_TABLE_ServerError(LR_SERVER_ROW)        //
    LR_ERROR_TABLE_MailNetError(LR_MAILNET_ROW)      //
    LR_ERROR_TABLE_RequestError(LR_REQUEST_ROW)      //
    LR_ERROR_TABLE_MarkupError(LR_MARKUP_ROW)        //
    LR_ERROR_TABLE_LrError(LR_LR_ROW)                //
};

constexpr int kErrorCount = static_cast<int>(sizeof kErrors / sizeof kErrors[0]);

const char kGeneralSentence[] = "エラーが発生しました。もう一度お試しください。繰り返し発生する場合はシステム管理者に連絡してください。";

}  // namespace

const HErrorInfo* FindErrorInfo(int32_t code)
{
    // A linear search in table order: if two rows held the same number, the later one would never
    // be found.
    for (const HErrorInfo& row : kErrors)
        if (row.code == code)
            return &row;
    return nullptr;
}

const char* GetErrorSentence(int32_t code)
{
    const HErrorInfo* row = FindErrorInfo(code);
    return row != nullptr ? row->sentence : kGeneralSentence;
}

namespace {
const char kMissingFileSentence[] =
    "ファイルが見つかりません。ほかのユーザーが削除したか、保存されていない可能性があります。ページを開き直してください。";
}

const char* GetRequestErrorSentence(int32_t code, bool upload)
{
    // With code 10302, upload true falls through to the row's own sentence and upload false gives
    // the missing file sentence; for other codes the flag has no effect.
    if (code == RequestError::UploadFailed && !upload)
        return kMissingFileSentence;
    return GetErrorSentence(code);
}

int GetRequestErrorHttpStatus(int32_t code, bool upload)
{
    // Must test the same condition as GetRequestErrorSentence, or the page would show one case's
    // text with the other's status.
    if (code == RequestError::UploadFailed && !upload)
        return 404;
    return GetErrorHttpStatus(code);
}

int GetErrorHttpStatus(int32_t code)
{
    const HErrorInfo* row = FindErrorInfo(code);
    return row != nullptr ? row->httpStatus : 500;
}

const char* GetHttpReasonPhrase(int status)
{
    switch (status) {
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 503:
        return "Service Unavailable";
    // Serves 500 and also any status without a case, so a new status in the tables needs its own
    // case here.
    default:
        return "Internal Server Error";
    }
}

int GetErrorExitCode(int32_t code)
{
    const HErrorInfo* row = FindErrorInfo(code);
    return row != nullptr ? row->exitCode : 1;
}

const char* GetBatchErrorNote(int32_t code)
{
    // OutOfMemory also exits with 2 but gets no note, so the note cannot be derived from the exit
    // code.
    return code == ServerError::DiskFull || code == ServerError::NoDiskSpace ? "The disk is full." : "";
}

const HErrorInfo* GetErrorTable(int* count)
{
    // A null count is allowed for callers that need only the rows.
    if (count != nullptr)
        *count = kErrorCount;
    return kErrors;
}

int32_t GetFileErrorCode(int cause)
{
    // The lock test comes first and leads to status 503, which invites a retry; both codes below
    // answer 500.
    if (IsFileLockCause(cause))
        return ServerError::FileBusy;
    return cause == kFileErrorBadSeek ? ToolsError::BadFilePosition : ToolsError::BadStoredData;
}
