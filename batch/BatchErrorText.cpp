/*
 * Turns the exception being handled into one "Error ..." line by throwing it again and sorting it
 * by type. Specific types are caught before HException, and codes known only at run time go
 * through FormatErrorCodeText, which adds a note when there is one.
 */
#include "batch/BatchErrorText.h"

#include "core/ErrorCodes.h"
#include "core/HException.h"

void FormatErrorCodeText(HString& error, int32_t code)
{
    const char* note = GetBatchErrorNote(code);
    if (*note != '\0')
        error.Format("Error (%d) %s", static_cast<int>(code), note);
    else
        error.Format("Error (%d)", static_cast<int>(code));
}

void DescribeCaughtFailure(HString& error)
{
    try {
        // A bare throw needs an exception that is being handled; without one it terminates the
        // program.
        throw;
    } catch (const HMemoryException&) {
        error = "Error (memory)";
    } catch (const HBadAllocException&) {
        error = "Error (bad alloc)";
    } catch (const HInvalidArgumentException&) {
        error = "Error (invalid argument)";
    } catch (const HFileException& e) {
        if (IsFileLockCause(e.GetCause()))
            FormatErrorCodeText(error, GetFileErrorCode(e.GetCause()));
        else
            error = "Error (file)";
    } catch (const HToolsException& e) {
        FormatErrorCodeText(error, e.GetCode());
    } catch (const HException&) {
        error.Format("Error (%d)", 101);
    } catch (const HThrownText& thrown) {
        error.Format("Error (%s)", thrown.GetText());
    } catch (...) {
        error = "Error";
    }
}
