/*
 * Writes the one-line command files that an administrator runs later from a shell. Each of the
 * three writers has MakeQuotedProgramPath build the quoted path of the running server, appends its
 * options and hands the line to WriteBatchFile, which adds the line end. The file names are fixed,
 * so a later call of the same writer goes to the same file.
 */
#include "commands/AdminBatchFiles.h"

#include "core/FileSystem.h"
#include "core/HException.h"
#include "core/HStdioFile.h"
#include "system/SystemAccess.h"
#include "system/SystemDirectories.h"

namespace {

void WriteBatchFile(const char* name, const HString& line)
{
    HString path(GetUserDataDirectory());
    path += name;
    HString text(line);
    text += "\r\n";
    HStdioFile file;
    if (!file.Open(path.GetText(), kFileWrite | kFileCreate | kFileBinary))
        throw HLRException(LrError::BatchFileNotWritten, __FILE__, __LINE__);
    // Close is inside the try as well, so an error that only shows on closing is reported with the
    // same code as a failed write.
    try {
        file.WriteText(text.GetText(), text.GetLength());
        file.Close();
    } catch (const HException&) {
        throw HLRException(LrError::BatchFileNotWritten, __FILE__, __LINE__);
    }
}

}  // namespace

void MakeQuotedProgramPath(HString& out)
{
    const HRequest& request = GetRunRequest();
    // The directory and name come from the web front's request, so a run without one is refused.
    if (!request.webFront)
        throw HServerException(ServerError::Failed, __FILE__, __LINE__);
    HString program(request.programDirectory);
    // IsEmpty is tested first, as an empty text has no last character to look at. "/srv/cgi"
    // becomes "/srv/cgi/".
    if (program.IsEmpty() || program.GetAt(program.GetLength() - 1) != '/')
        program += "/";
    program += request.programName;
    HString absolute;
    if (!GetFullPath(program.GetText(), absolute) || !NormalizePath(absolute.GetText(), program))
        throw HLRException(LrError::BatchFileNotWritten, __FILE__, __LINE__);
    out = "\"";
    out += program;
    out += "\"";
}

void WriteSaveBatchFile(uint32_t wid, const HDate& date)
{
    HString program;
    MakeQuotedProgramPath(program);
    HString line;
    // %d prints the number as signed: a wid above 2147483647 would appear negative.
    line.Format("%s -x archive -wid %d -b %d/%d/%d", program.GetText(), static_cast<int32_t>(wid), date.year,
                date.month, date.day);
    WriteBatchFile("lrsave.bat", line);
}

void WriteImportBatchFile(uint32_t aid, uint32_t acid, bool withFolder, uint32_t fid, bool finish)
{
    HString program;
    MakeQuotedProgramPath(program);
    HString folder;
    if (withFolder)
        folder.Format(" -fid %d", static_cast<int32_t>(fid));
    HString line;
    line.Format("%s -x %s -id %d -acid %d%s%s", program.GetText(), "Mail", static_cast<int32_t>(aid),
                static_cast<int32_t>(acid), folder.GetText(), finish ? " -finish" : "");
    WriteBatchFile("lrimport.bat", line);
}

void WriteMoveMailBatchFile(uint32_t wid, uint32_t aid, uint32_t toWid, bool createCustomer)
{
    HString program;
    MakeQuotedProgramPath(program);
    HString line;
    line.Format("%s -x movemail -wid %ld -aid %ld -towid %ld%s", program.GetText(), static_cast<long>(wid),
                static_cast<long>(aid), static_cast<long>(toWid), createCustomer ? " -C" : "");
    WriteBatchFile("lrmovemail.bat", line);
}
