/*
 * Rethrows the exception being handled and sorts it into a text, a code or the unknown mark;
 * ReadBatchFailure then turns that record into what a log prints. The first catch that fits wins,
 * so specific types must stay ahead of HException.
 */
#include "batch/BatchFailure.h"

#include <new>

#include "core/ErrorCodes.h"
#include "core/HException.h"

HBatchFailure DescribeCurrentException()
{
    HBatchFailure failure;
    try {
        throw;
    } catch (const HMemoryException&) {
        failure.text = "memory";
    } catch (const HBadAllocException&) {
        failure.text = "bad alloc";
    } catch (const HInvalidArgumentException&) {
        failure.text = "invalid argument";
    } catch (const HFileException& e) {
        // A file held past the lock window is reported busy, with its code.
        if (IsFileLockCause(e.GetCause())) {
            failure.code = GetFileErrorCode(e.GetCause());
            failure.isCode = true;
        } else {
            failure.text = "file";
        }
    } catch (const HToolsException& e) {
        failure.code = e.GetCode();
        failure.isCode = true;
    } catch (const HException&) {
        failure.code = ServerError::Failed;
        failure.isCode = true;
    } catch (const std::bad_alloc&) {
        failure.text = "bad_alloc";
        failure.standardAlloc = true;
    } catch (const HThrownText& thrown) {
        failure.text = thrown.GetText();
    } catch (...) {
        failure.unknown = true;
    }
    return failure;
}

// Assigns just one of text and code and leaves the other as passed in, so the caller must
// initialise both. The unknown mark is tested first because such a record carries neither.
void ReadBatchFailure(const HBatchFailure& failure, HString& text, int32_t& code)
{
    if (failure.unknown)
        text = "other";
    else if (failure.isCode)
        code = failure.code;
    else
        text = failure.text;
}
