#include "batch/HImportBatchCommands.h"

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "addressbook/CustomerDatabase.h"
#include "addressbook/CustomerImport.h"
#include "addressbook/HDraftCSVFile.h"
#include "app/LRDataAccess.h"
#include "batch/BatchErrorText.h"
#include "batch/BatchOptionWalk.h"
#include "batch/PropertyNames.h"
#include "app/HLRSystem.h"
#include "core/DebugLog.h"
#include "core/FileSystem.h"
#include "core/HException.h"
#include "maillogic/HMailLogic.h"
#include "objdb/HSQLiteDatabase.h"
#include "platform/PlatformDir.h"
#include "platform/PlatformFault.h"
#include "server/HCGIArgs.h"
#include "server/HGeneralServer.h"
#include "system/HSystem.h"

namespace {

// The error text of a failed import step, as both imports word it.
template <class F>
bool RunGuarded(HLRSystem& system, HString& error, F work)
{
    try {
        return work();
    } catch (...) {
        DescribeCaughtFailure(error);
    }
    // What the failed step had written but not committed must not become
    // durable with the command's end: its files close rolling back.
    HSQLiteDatabase::DiscardScope discard;
    system.CloseDatabases();
    return false;
}

const char* CustomerErrorMessage(int32_t code, HString& other)
{
    switch (code) {
    case RequestError::BlankText:
        return "No value is in the necessary item.";
    case RequestError::BadDate:
        return "Syntax error is in the date field.";
    case RequestError::BadTime:
        return "Syntax error is in the time field.";
    case LrError::NotANumber:
        return "Wrong value is in the number item.";
    case LrError::CustomerNotFound:
        return "The customer data has been deleted.";
    case LrError::CustomerCodeTaken:
        return "The customer code is conflict with the exist one.";
    case LrError::CustomerMailTaken:
        return "The e-mail address is conflict with the exist one.";
    case LrError::CustomerCodeOtherKind:
        return "Wrong value is in the customer code.";
    case LrError::CustomerGroupNameUnknown:
        return "The customer group is not found.";
    case LrError::SectionWithoutCompany:
        return "The company is not found.";
    case LrError::CsvQuoteNotClosed:
        return "A double quote that opens here is never closed; nothing of the file is imported.";
    default:
        other.Format("Error(%d) is occured.", code);
        return other.GetText();
    }
}

void CommitAndCloseSystem(HBatchCommandBase& command, HGeneralServer* server)
{
    (void)command;
    if (server != nullptr)
        if (HSystem* system = server->GetSystemObject()) {
            system->Commit();
            system->Close();
        }
}

}  // namespace

// ---- Mail ----------------------------------------------------------------------------

HMailImportBatchCommand::HMailImportBatchCommand(HLRSystem& system, const char* name)
    : HBatchCommandBase(system, name, 10)
{
    m_leaveMaintenanceOnFailure = 1;
}

int32_t HMailImportBatchCommand::ParseArgs(HCGIArgs& args)
{
    const int32_t base = HBatchCommandBase::ParseArgs(args);
    if (base != 1)
        return base;
    ReadOptions(args, {{.name = "-id", .number = &m_id},
                       {.name = "-acid", .number = &m_acid},
                       {.name = "-fid", .number = &m_fid},
                       {.name = "-finish", .flag = &m_finish}});
    return 1;
}

bool HMailImportBatchCommand::OpenLog() { return HBatchCommandBase::OpenLog(); }

bool HMailImportBatchCommand::Execute(HGeneralServer&, HCGIArgs&)
{
    if (!CanExecute())
        return false;
    return ImportMails(m_id, m_acid, m_fid, m_finish != 0);
}

bool HMailImportBatchCommand::ImportMails(int32_t nID, int32_t nACID, int32_t nFID, bool bFinish)
{
    if (IsDebugLogEnabled()) {
        HString line;
        WriteDebugLog(HString("##### Enter HLRSystem::ImportMails #####\n"));
        line.Format("Input Argument : nID = %d/nACID = %d\n", nID, nACID);
        WriteDebugLog(line);
        line.Format("Input Argument : nFID = %d/bFinish = %d\n", nFID, bFinish ? 1 : 0);
        WriteDebugLog(line);
    }
    HString error;
    const bool done = RunGuarded(m_system, error, [&] {
        LogInfo("Importing received mails...");
        const bool received = HMailLogic::BatchImportReceived(m_system, nID, nACID, nFID, bFinish);
        LogInfo("Importing sent mails...");
        const bool sent = HMailLogic::BatchImportSent(m_system, nID, nACID, nFID < 0 ? 0 : nFID);
        if (received && sent) {
            LogInfo("E-mails are imported successfully.");
            return true;
        }
        error.Format("Error (%d)", LrError::RoutineStepFailed);
        return false;
    });
    if (!done) {
        LogError(false, "%s", error.GetText());
        return false;
    }
    if (IsDebugLogEnabled()) {
        WriteDebugLog(HString("Return Value : (BOOL) = TRUE\n"));
        WriteDebugLog(HString("##### Leave HLRSystem::ImportMails #####\n"));
    }
    return true;
}

// ---- Customer ------------------------------------------------------------------------

HCustomerImportBatchCommand::HCustomerImportBatchCommand(HLRSystem& system, const char* name)
    : HBatchCommandBase(system, name, 10)
{
    m_leaveMaintenanceOnFailure = 1;
}

int32_t HCustomerImportBatchCommand::ParseArgs(HCGIArgs& args)
{
    const int32_t base = HBatchCommandBase::ParseArgs(args);
    if (base != 1)
        return base;
    ReadOptions(args, {{.name = "-wid", .id = &m_wid}});
    return 1;
}

bool HCustomerImportBatchCommand::OpenLog() { return HBatchCommandBase::OpenLog(); }

bool HCustomerImportBatchCommand::Execute(HGeneralServer&, HCGIArgs&)
{
    if (!CanExecute())
        return false;
    return ImportCustomers(m_wid);
}

namespace {

// The file to import is named by a stored setting: only a plain name of a
// regular file inside the import folder counts, never a path out of it or a
// symbolic link, since a complete import deletes the file.
bool IsPlainImportFile(const HString& directory, const HString& name)
{
    const char* text = name.GetText();
    if (name.IsEmpty() || std::strcmp(text, ".") == 0 || std::strcmp(text, "..") == 0 ||
        std::strpbrk(text, "/\\") != nullptr)
        return false;
    const int folder = platform::OpenDirectory(directory.GetText());
    if (folder < 0)
        return false;
    std::vector<platform::DirEntry> entries;
    const int read = platform::ReadDirectory(folder, entries);
    platform::CloseDirectory(folder);
    if (read != 0)
        return false;
    for (const platform::DirEntry& entry : entries)
        if (entry.name == text)
            return entry.kind == platform::kEntryFile;
    return false;
}

// Where an import of the batch file stands, kept on the import settings
// and committed with each run's rows, so that a run killed at any point
// goes on after the rows it stored and stores each row once: the file it
// belongs to (size and change time), the offset after the last stored row,
// that row's line and the rows read so far.
std::string ImportFileStamp(const HString& path) { return HLRImportManager::FileStamp(path.GetText()); }

HObject* ImportSettings(uint32_t wid, bool write) { return OpenCustomerFile(wid, write)->GetObject("ImportPerson"); }

void ResumeImport(uint32_t wid, const std::string& stamp, HPersonImport& manager)
{
    HObject* settings = ImportSettings(wid, false);
    if (settings == nullptr || stamp.empty() ||
        stamp != settings->GetProperty(BatchProp::ImportFileStamp).GetText().GetText())
        return;
    manager.GetCSVFile().SetCurrent(settings->GetProperty(BatchProp::ImportCurrent).GetInt());
    manager.line = settings->GetProperty(BatchProp::ImportLine).GetInt();
    manager.readCount = settings->GetProperty(BatchProp::ImportRead).GetInt();
}

// current < 0: the progress goes (a run from the beginning comes next).
void MarkImportProgress(uint32_t wid, const std::string& stamp, int32_t current, const HPersonImport& manager)
{
    HObject* settings = ImportSettings(wid, true);
    if (settings == nullptr)
        return;
    if (current < 0) {
        for (const char* name : {"ImportFileStamp", "ImportCurrent", "ImportLine", "ImportRead"})
            settings->RemoveProperty(name);
        return;
    }
    settings->SetPropertyCString(BatchProp::ImportFileStamp, stamp.c_str());
    settings->SetPropertyInt(BatchProp::ImportCurrent, current);
    settings->SetPropertyInt(BatchProp::ImportLine, manager.line);
    settings->SetPropertyInt(BatchProp::ImportRead, manager.readCount);
}

}  // namespace

bool HCustomerImportBatchCommand::ImportCustomers(uint32_t wid)
{
    HPersonImport manager(m_system);
    HString error;
    // The last line whose rows were committed: only those are stored when a
    // later step fails.
    int32_t storedLine = 0;
    const bool done = RunGuarded(m_system, error, [&] {
        HObject* settings = OpenCustomerFile(wid, false)->GetObject("ImportPerson");
        const HString fileName(settings != nullptr ? settings->GetProperty(BatchProp::FileName).GetText() : HString());
        manager.batch = true;
        manager.workspaceId = static_cast<int32_t>(wid);
        manager.errorCount = 0;
        manager.itemName = settings != nullptr ? settings->GetProperty(BatchProp::ItemName).GetInt() : 0;
        HString importDir;
        GetImportDir(importDir);
        HString directory;
        directory.Format("%s/%s", importDir.GetText(), "customer");
        HString path;
        path.Format("%s/%s", directory.GetText(), fileName.GetText());
        if (!IsPlainImportFile(directory, fileName)) {
            error.Format("Error (%d) CSV file is not found. %s", LrError::CsvFileUnusable, path.GetText());
            return false;
        }
        LogInfo("Importing the customer data...");
        // The file is read in bounded runs, each committed and its files
        // closed before the next, so that memory stays bounded whatever the
        // file's size; the runs go on from where the last one stopped, and
        // from where a killed import of the same file stopped.
        manager.readAll = 0;
        const std::string stamp = ImportFileStamp(path);
        ResumeImport(wid, stamp, manager);
        // What an import stopped after its commit left of its relinking.
        CompleteMailRelinking(wid);
        CommitAndCloseSystem(*this, m_server);
        for (;;) {
            // A run's rows lie in several files of the address book: they,
            // the run's progress mark and the list of the relinking of mails
            // and posts they ask for become durable in one commit, so that an
            // import stopped at any point has stored each row the mark
            // covers and no other; the relinking follows.
            HCustomerImportStep together(wid);
            const int32_t run = manager.Import(directory.GetText(), fileName.GetText());
            // A run that ends the file stands at its end; one with failed
            // rows leaves the next import to begin again, as it always did.
            const bool ended = !manager.stoppedAtLimit;
            int32_t current = manager.GetCSVFile().GetCurrent();
            if (ended) {
                std::error_code error;
                const auto size = std::filesystem::file_size(path.GetText(), error);
                current = run > 0 || error ? -1 : static_cast<int32_t>(size);
            }
            MarkImportProgress(wid, stamp, current, manager);
            CommitAndCloseSystem(*this, m_server);
            platform::FaultPoint("customer-import.rows-committed");
            if (HasMailRelinkingToComplete(wid)) {
                CompleteMailRelinking(wid);
                CommitAndCloseSystem(*this, m_server);
            }
            storedLine = manager.line;
            if (platform::FaultPoint("customer-import.run-committed")) {
                error = "The customer import was stopped.";
                return false;
            }
            if (manager.stoppedAtLimit)
                continue;
            if (run > 0) {
                error = "Error is found in CSV file.";
                return false;
            }
            break;
        }
        // Every row of the file is durable now: only then does it go. The
        // mark left behind names a file that is gone, so a later import of
        // a new file by that name starts from its beginning.
        if (!TryRemoveFile(path.GetText()) && IsFile(path.GetText())) {
            error.Format("Error (%d) The CSV file could not be removed. %s", LrError::CsvFileUnusable, path.GetText());
            return false;
        }
        platform::FaultPoint("customer-import.file-removed");
        MarkImportProgress(wid, stamp, -1, manager);
        CommitAndCloseSystem(*this, m_server);
        LogInfo("Customer data is imported successfully.(%d)", manager.readCount);
        return true;
    });
    if (done)
        return true;
    if (storedLine > 0) {
        HString until;
        until.Format("(Customer data has been imported until the line no.%d)", storedLine);
        error += until;
    }
    HItems<HCSVErrorItem>& errors = manager.GetErrors().GetItems();
    for (HPosition pos = errors.GetHeadPosition(); pos != nullptr;) {
        const HCSVErrorItem* item = errors.GetNext(pos);
        HString other;
        LogError(false, "%s(%d) %s", manager.fileName.GetText(), item->line, CustomerErrorMessage(item->code, other));
    }
    LogError(false, "%s", error.GetText());
    return false;
}
