/*
 * Imports an uploaded CSV file in limited steps, handing its rows to ImportRow until the file
 * ends, the error limit is met, or the step's time or row limit is reached. The byte offset in
 * m_file carries the position from one step to the next; offset 0 means a new import and clears
 * the counts. Import() puts a commit and a step mark around Import(directory, name), so that a
 * repeated request goes on after a step already stored. Upload and Cancel hand their changes to
 * the upload file to the system's file actions.
 */
#include "addressbook/HLRImportManager.h"

#include <cstdio>
#include <filesystem>

#include "addressbook/PropertyNames.h"
#include "core/FileSystem.h"
#include "core/HException.h"
#include "core/TextUtils.h"
#include "objdb/HArgs.h"
#include "objdb/HNamedItems.h"
#include "objdb/HProperty.h"
#include "objdb/HSQLiteDatabase.h"
#include "objdb/HPropertyTable.h"
#include "platform/PlatformFault.h"
#include "script/HScriptScope.h"
#include "script/ScriptNames.h"
#include "server/HMultiPart.h"
#include "system/HGeneralSystem.h"
#include "system/HServerFileAction.h"
#include "system/HSystem.h"

HGeneralSystem& HLRImportManager::System() const
{
    if (m_system == nullptr)
        throw HServerException(ServerError::ObjectNotFound, __FILE__, __LINE__);
    return *m_system;
}

// The map entry is removed only while it names this manager's list, since another manager may have
// put its own there.
HLRImportManager::~HLRImportManager()
{
    // The page's error list goes with the manager.
    if (GetReferenceMap().Lookup("Errors") == &m_errors)
        GetReferenceMap().Remove("Errors");
    m_errors.RemoveAll();
}

// Gives scripts the manager's figures and settings; position and size are passed through to
// m_file, which owns them.
struct HLRImportManagerProperties {
    using I = HLRImportManager;
    // Reads a numeric flag as the script's true value or as empty, so that pages can test it
    // directly.
    template <int32_t I::*Flag>
    static const HValue& ReadTrue(I& i, const char*, HValue&)
    {
        return i.*Flag != 0 ? GetScriptTrueValue() : HValue::GetEmptyValue();
    }
    static const HValue& Current(I& i, const char*, HValue& out) { return out.SetInt(i.m_file.GetCurrent()); }
    static int SetCurrent(I& i, const char*, const HValue& value)
    {
        i.m_file.SetCurrent(value.GetInt());
        return 1;
    }
    static const HValue& Size(I& i, const char*, HValue& out) { return out.SetInt(i.m_file.GetSize()); }
    static int SetEncoding(I& i, const char*, const HValue& value)
    {
        // Kept here as well as in m_file, because each run sets the file's encoding again from
        // this copy.
        i.encoding = value.GetText();
        i.m_file.SetEncoding(i.encoding.GetText());
        return 1;
    }

    static constexpr HPropertyTable kTable{{
        PropertyMember<&I::workspaceId>(CustomerProp::WID),
        PropertyMember<&I::errorCount>(CustomerProp::Error),
        PropertyMember<&I::line>(CustomerProp::Line),
        PropertyMemberReadOnly<&I::readCount>(CustomerProp::Read),
        PropertyMember<&I::stored>(CustomerProp::Stored),
        PropertyComputed<I>(CustomerProp::Current, HValue::kInt, &Current, &SetCurrent),
        PropertyComputed<I>(CustomerProp::Size, HValue::kInt, &Size),
        PropertyComputed<I>(CustomerProp::ReadAll, HValue::kInt, &ReadTrue<&I::readAll>, &propertytable::WriteMember<&I::readAll>),
        PropertyMember<&I::fileName>(CustomerProp::FileName),
        PropertyComputed<I>(CustomerProp::ItemName, HValue::kInt, &ReadTrue<&I::itemName>,
                            &propertytable::WriteMember<&I::itemName>),
        PropertyComputed<I>(CustomerProp::Encoding, HValue::kString, &propertytable::ReadMember<&I::encoding>, &SetEncoding),
    }};
};

const HValue& HLRImportManager::GetProperty(const char* name)
{
    return HLRImportManagerProperties::kTable.Get(*this, name, m_answer);
}

int HLRImportManager::SetProperty(const char* name, const HValue& value)
{
    return HLRImportManagerProperties::kTable.Set(*this, name, value);
}

// Works out the upload's place anew at each request for "CSVFile", so a script can read the file
// without a run having set it up.
HObject* HLRImportManager::GetObject(const char* name)
{
    if (SameName(name, "CSVFile")) {
        HString directory, file;
        GetFileLocation(directory, file);
        HString path;
        if (AppendFilePathName(path, directory.GetText()))
            m_file.SetDirectory(path.GetText());
        m_file.SetFileName(file.GetText());
        return &m_file;
    }
    if (SameName(name, "Errors"))
        return &m_errors;
    return nullptr;
}

// "Import" answers 0 when the file was read to its end without errors, the number of errors when
// there are any, and -1 when an error-free step stopped at a limit with rows left.
const HValue& HLRImportManager::CallMethod(const char* name, HArgs& arguments)
{
    if (SameName(name, "Upload")) {
        const HString field(arguments.GetCount() > 0 ? arguments.GetAt(0).GetText() : HString());
        Upload(field.GetText());
        return HValue::GetEmptyValue();
    }
    if (SameName(name, "Import"))
        return m_answer.SetInt(Import());
    if (SameName(name, "Cancel"))
        Cancel();
    return HValue::GetEmptyValue();
}

// A run with errors leaves its good rows out of stored; this adds them afterwards. After a run
// without errors it would count them twice, since finish has added them already.
void HLRImportManager::StoreRefusedRun()
{
    stored += lastRunRead;
    m_errors.stored = stored;
}

namespace {

// A failure to read or store the data is no fault of the row: the run ends
// with it rather than going on, and what the run wrote is not committed, so
// that no row is left half stored and counted as a failed row.
bool IsStorageFailure(int32_t code)
{
    // A code missing from this list is counted as the row's own error and the run goes on, so a
    // new storage failure has to be added here.
    switch (code) {
    case ToolsError::OutOfMemory:
    case ToolsError::BadStoredData:
    case ToolsError::BadFilePosition:
    case ServerError::FileBusy:
    case ServerError::DiskFull:
    case ServerError::FileWriteFailed:
    case ServerError::DatabaseOpenFailed:
    case ServerError::DatabaseCreateFailed:
    case ServerError::CommitFailed:
    case ServerError::DatabaseNeedsRestore:
    case ServerError::DatabaseDamaged:
    case ServerError::NoDiskSpace:
        return true;
    default:
        return false;
    }
}

}  // namespace

// Turns a row's HToolsException into the code that the run records, where 0 means the row was
// stored. Storage failures are thrown on and end the run.
int32_t HLRImportManager::GuardedImportRow(HDraftCSVRow& row)
{
    try {
        return ImportRow(row);
    } catch (const HToolsException& e) {
        if (IsStorageFailure(e.GetCode()))
            throw;
        return e.GetCode();
    }
}

int32_t HLRImportManager::Import(const char* directory, const char* name)
{
    // A name already set stays; the upload's name is only the fallback.
    if (fileName.IsEmpty())
        fileName = name != nullptr ? name : "";
    if (HProperties* request = GetRequestArguments()) {
        HProperty* argument = request->Find("FileName", nullptr);
        if (argument == nullptr)
            argument = request->AddNew("FileName");
        argument->value = HValue(fileName);
    }
    // A page lists the errors even when the run ends in an exception.
    GetReferenceMap().Set("Errors", &m_errors);
    const int32_t deadline = GetCurrentTimeStamp() + kRunSeconds;
    // Tests reach the row limit with a few rows.
    const int32_t runRows = platform::FaultSetting("import.run-rows", kRunRows);
    stoppedAtLimit = false;
    // A continued step keeps the counts and the error list, so errors of earlier steps still count
    // towards kMaxErrors.
    if (m_file.GetCurrent() == 0) {
        errorCount = 0;
        readCount = 0;
        m_errors.RemoveAll();
    }
    // Directory, name and encoding must be set before FindUnclosedQuote, which opens the file by
    // them.
    m_file.SetDirectory(directory);
    m_file.SetFileName(name);
    m_file.SetEncoding(encoding.GetText());
    lastRunRead = 0;
    if (m_file.GetCurrent() == 0) {
        stored = 0;
        m_errors.stored = 0;
        m_errors.unread = false;
        // A quote that is never closed would run every later row into one
        // cell: such a file is refused whole, before any row is imported.
        if (const int32_t quoteLine = m_file.FindUnclosedQuote()) {
            errorCount = 1;
            m_errors.Append(quoteLine, LrError::CsvQuoteNotClosed);
            m_errors.line = quoteLine;
            throw HLRException(LrError::CsvQuoteNotClosed, __FILE__, __LINE__);
        }
    }
    // Only a run from the beginning meets the header row; a continued run
    // starts at a data row.
    bool skipHeader = itemName != 0 && m_file.GetCurrent() == 0;
    // Rows handed to ImportRow in this step, failed ones included and the header not, for the row
    // limit.
    int32_t handed = 0;
    // The figures a page shows of the run, also when it ends in a refusal.
    auto finish = [this](bool unread) {
        m_file.Close();
        // Rows of a run with errors are not counted as stored here; StoreRefusedRun adds them
        // where they are kept.
        if (errorCount == 0)
            stored += lastRunRead;
        m_errors.stored = stored;
        m_errors.line = line;
        m_errors.unread = unread;
        // The mark comes last because it records line and stored, which must have their final
        // values.
        if (m_marking)
            MarkStep();
    };
    HIterator* rows = m_file.GetIterator();
    while (rows->HasNext()) {
        HDraftCSVRow& row = *static_cast<HDraftCSVRow*>(rows->GetNext());
        line++;
        if (skipHeader) {
            skipHeader = false;
            continue;
        }
        const int32_t code = GuardedImportRow(row);
        handed++;
        if (code != 0) {
            errorCount++;
            m_errors.Append(line, code);
            // Stops a file that keeps failing. Whether rows are left is judged by the offset,
            // which already lies after the failed row.
            if (errorCount >= kMaxErrors) {
                finish(m_file.GetCurrent() < m_file.GetSize());
                return errorCount;
            }
        } else {
            readCount++;
            lastRunRead++;
        }
        // Tested after the row, so each step moves on by at least one row. With a limit of 3 and 5
        // good data rows, the first step returns -1 after the third row and the next one reads the
        // other two. A set readAll switches these limits off.
        if (readAll == 0 && (GetCurrentTimeStamp() > deadline || handed >= runRows || !HasRoomForAnotherRow())) {
            // A limit met at the last row leaves nothing to go on with.
            stoppedAtLimit = m_file.GetCurrent() < m_file.GetSize();
            if (!stoppedAtLimit)
                break;
            finish(true);
            return errorCount != 0 ? errorCount : -1;
        }
    }
    finish(false);
    return errorCount;
}

// Appends to path, so callers pass an empty one. On false, path may hold only a part and must not
// be used.
bool HLRImportManager::UploadPath(HString& path)
{
    HString directory, file;
    GetFileLocation(directory, file);
    return AppendFilePathName(path, directory.GetText()) && AppendFilePathName(path, file.GetText());
}

// Size and change time tell a newly uploaded file from an earlier one of the same name. The stamp
// holds no space, so it reads back as one word of the mark; it is empty when the file can't be
// examined.
std::string HLRImportManager::FileStamp(const char* path)
{
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    if (error)
        return std::string();
    const auto changed = std::filesystem::last_write_time(path, error);
    if (error)
        return std::string();
    return std::to_string(size) + ":" + std::to_string(changed.time_since_epoch().count());
}

void HLRImportManager::ResumeStep(const HString& path, const HString& file)
{
    m_marking = false;
    HObject* holder = StepMarkHolder(false);
    m_markStamp = FileStamp(path.GetText());
    if (holder == nullptr || m_markStamp.empty())
        return;
    // One mark for each user and file name, so that users importing files of the same name don't
    // take each other's marks.
    m_markName.Format("Step%d%s", int32_t(System().GetCurrentUID()), file.GetText());
    // Stays at the offset the request asked for, even when the run is moved forward below, so the
    // new mark covers the skipped step as well.
    m_markFrom = m_file.GetCurrent();
    // Set before the old mark is examined: a step without a matching mark must still leave one.
    m_marking = true;
    const HString mark = holder->GetProperty(m_markName.GetText()).GetText();
    char stamp[64] = {};
    int from = 0, to = 0, markLine = 0, markStored = 0;
    // All five parts must be there and stamp and start must agree; otherwise the run begins where
    // the request says. The width 63 leaves room for the closing zero in stamp.
    if (std::sscanf(mark.GetText(), "%63s %d %d %d %d", stamp, &from, &to, &markLine, &markStored) != 5 ||
        m_markStamp != stamp || from != m_markFrom || to <= from)
        return;
    // That step is stored: this one goes on after it, as its page would
    // have.
    m_file.SetCurrent(to);
    line = markLine;
    stored = markStored;
}

void HLRImportManager::MarkStep()
{
    HObject* holder = StepMarkHolder(true);
    if (holder == nullptr)
        return;
    // An offset still at 0 is replaced by the file's size.
    const int32_t to = m_file.GetCurrent() > 0 ? m_file.GetCurrent() : m_file.GetSize();
    HString mark;
    mark.Format("%s %d %d %d %d", m_markStamp.c_str(), int(m_markFrom), int(to), int(line), int(stored));
    holder->SetPropertyString(m_markName.GetText(), mark);
}

// The order matters: what earlier steps left is completed before this step's commit begins, and
// ResumeStep has to set the offset before the run reads it.
int32_t HLRImportManager::Import()
{
    HString directory, file;
    GetFileLocation(directory, file);
    HString folder;
    AppendFilePathName(folder, directory.GetText());
    HString path;
    const bool located = UploadPath(path);
    CompleteEarlierSteps();
    // The step's files join one commit while it runs; the mark it leaves
    // is written into that commit too.
    const std::shared_ptr<void> together = CommitStepTogether();
    if (located)
        ResumeStep(path, file);
    int32_t result = 0;
    try {
        result = Import(folder.GetText(), file.GetText());
    } catch (...) {
        // Cleared on failure too, so that a later direct call of Import(directory, name) doesn't
        // write a mark for this step.
        m_marking = false;
        throw;
    }
    m_marking = false;
    // The upload goes only after a complete run without errors; after -1 or errors it stays, so
    // that the import can go on or be repeated.
    if (result == 0 && located)
        System().GetFileActions().AddRemove(path);
    return result;
}

// Throws UploadFailed when no path can be made or the form field brought no file. A null field is
// looked up as an empty name.
void HLRImportManager::Upload(const char* field)
{
    HString path;
    if (!UploadPath(path))
        throw HServerException(RequestError::UploadFailed, __FILE__, __LINE__);
    HFileItem* upload = GetMultiPart().Find(field != nullptr ? field : "");
    if (upload == nullptr || upload->GetTempPath().IsEmpty())
        throw HServerException(RequestError::UploadFailed, __FILE__, __LINE__);
    HServerFileActions& actions = System().GetFileActions();
    // The removal of an earlier upload is queued before the write, as both name the same path.
    if (IsFile(path.GetText()))
        actions.AddRemove(path);
    // The folder of the imports may not exist yet on a new installation.
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(path.GetText()).parent_path(), ignored);
    actions.AddWrite(upload, path);
}

// Does nothing when there is no uploaded file; the offset and the counts are left as they are.
void HLRImportManager::Cancel()
{
    HString path;
    if (UploadPath(path) && IsFile(path.GetText()))
        System().GetFileActions().AddRemove(path);
}

// Commits what has been stored so far and then always throws, so nothing after a call of it runs.
void HLRImportManager::RefuseRowsAfterStoring(int32_t code)
{
    {
        // The inner block ends this scope before the exception is thrown.
        HSQLiteDatabase::CommitNowScope now;
        GetSystem().Commit();
    }
    throw HLRException(code, __FILE__, __LINE__);
}
