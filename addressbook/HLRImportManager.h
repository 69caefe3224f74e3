#pragma once
// HLRImportManager: the base of every CSV import. It walks the rows of an
// uploaded CSV file, hands each to the subclass (ImportRow), lists the rows
// that failed with their line and code, and in bounded mode stops after 60
// seconds or 1000 rows so that a page can go on in its next request with
// "Current" and "Line" of the previous run.
//
// The uploaded file of an import lives at <file directory>/<directory>/
// <file name>, where GetFileLocation of the subclass gives directory and
// file name. It is written at the commit of "Upload" and removed when a run
// imports the whole file without error or the page calls "Cancel".
//
// A run answers 0 when the whole file was imported without error, the
// number of failed rows, or -1 when it stopped early without error. A run
// skips a header row only when it starts at the beginning of the file;
// every other row is either imported or listed in "Errors". A run that
// stops at a limit leaves "Current" after the last row read and "Line" at
// that row. A run ends at 100 failed rows. The counts ("Error", "Read") and
// the error list start afresh with a run from the beginning of the file;
// a continued run adds to them, so that a caller that goes on with the same
// manager (the batch import, which commits after every bounded run) ends
// with the figures of the whole file.
//
// Script face: properties "WID", "Error", "Line", "Read", "Stored", "Current",
// "Size", "ReadAll", "FileName", "ItemName", "Encoding"; objects "CSVFile",
// "Errors"; methods "Upload"(field), "Import"(), "Cancel"().
//
// A run from the beginning of the file first reads it whole for a quote
// that is never closed: such a file is refused (HLRException 22908) with
// one entry in "Errors", the line where the quote opens, before any row is
// handed over. "Errors" also tells a page the rows stored ("Stored"), the
// last line read ("Line") and whether rows were left unread ("Unread").
//
// Failures: HServerException 10302 "Upload" of a field without a file;
// HLRException 22901 the CSV file does not open, 22908 a quote is never
// closed.

#include <cstdint>
#include <memory>
#include <string>

#include "addressbook/HDraftCSVFile.h"
#include "core/HString.h"
#include "core/HValue.h"
#include "objdb/HObject.h"

class HGeneralSystem;

class HLRImportManager : public HObject {
public:
    // A run that keeps the rows it stored although it refused others (the
    // address book's import): they are committed for good before the error
    // (code) is thrown, so that the error page, which lists the refused rows
    // beside the count stored, tells what really is stored (a failed
    // request keeps none of its unfinished writes). The other imports store
    // nothing when they refuse a row.
    [[noreturn]] static void RefuseRowsAfterStoring(int32_t code);
    static constexpr int32_t kRunSeconds = 60;
    static constexpr int32_t kRunRows = 1000;
    static constexpr int32_t kMaxErrors = 100;

    HLRImportManager() = default;
    // A manager that keeps step marks (StepMarkHolder) serves one system
    // object's requests: the marks are the logged-in user's.
    explicit HLRImportManager(HGeneralSystem& system) : m_system(&system) {}
    ~HLRImportManager() override;
    HLRImportManager(const HLRImportManager&) = delete;
    HLRImportManager& operator=(const HLRImportManager&) = delete;

    const HValue& GetProperty(const char* name) override;
    int SetProperty(const char* name, const HValue& value) override;
    HObject* GetObject(const char* name) override;
    const HValue& CallMethod(const char* name, HArgs& arguments) override;

    // One run over the file directory/fileName.
    virtual int32_t Import(const char* directory, const char* fileName);
    // The "Import" step of a page: a run over the uploaded file, which is
    // queued for removal when the run answers 0. The rows the step stores
    // and a mark of where it ended become durable in one commit
    // (CommitStepTogether, StepMarkHolder): a step posted again from where
    // a stored step began (its answer was lost, or the request failed after
    // its commit) goes on after that step instead of storing its rows twice.
    virtual int32_t Import();
    // 0 or the row's error code.
    virtual int32_t ImportRow(HDraftCSVRow& row) = 0;
    virtual void GetFileLocation(HString& directory, HString& fileName) = 0;
    // Whether a bounded run may hand over one more row; a run that may not
    // stops there as at its row limit.
    virtual bool HasRoomForAnotherRow() { return true; }

    // The system object whose requests the manager serves from now on (a
    // manager that lives for the whole process is handed to each new one).
    void ServeFor(HGeneralSystem& system) { m_system = &system; }

    // "Upload"(field) and "Cancel"().
    void Upload(const char* field);
    void Cancel();

    HDraftCSVFile& GetCSVFile() { return m_file; }
    // What tells one file from a later one of the same name: its size and
    // change time; empty when it cannot be read.
    static std::string FileStamp(const char* path);
    HCSVErrorList& GetErrors() { return m_errors; }

    HString fileName;
    HString encoding;
    int32_t workspaceId = 0;
    int32_t errorCount = 0;
    int32_t line = 0;
    int32_t readCount = 0;
    int32_t readAll = 1;
    int32_t itemName = 0;
    // The last run stopped at its time or row limit with rows left.
    bool stoppedAtLimit = false;
    // "Stored": the rows of this import that are stored, over the runs of
    // the requests that went before (the page carries it like "Line"); a
    // run adds its rows when it ends without a refused row, since a page
    // that meets refused rows fails its request and stores nothing of it,
    // unless the manager stores them anyway (StoreRefusedRun).
    int32_t stored = 0;
    // The rows the last run imported.
    int32_t lastRunRead = 0;

protected:
    // The system object served; HServerException 501 when the manager was
    // made without one.
    HGeneralSystem& System() const;
    // For a manager that stores the imported rows of a run that met
    // refused ones: they count as stored.
    void StoreRefusedRun();
    // ImportRow under the guard: a failure of the tools family gives its
    // code, a thrown integer itself; a failure to read or store the data
    // (a file that does not open, cannot be made or committed, a full disk)
    // and anything else leave the run.
    int32_t GuardedImportRow(HDraftCSVRow& row);
    // For a page step: what makes every file the step writes commit as one
    // (held for the run; null: the files commit as they are), and the
    // object, in a file of that commit, that keeps the step marks (null:
    // no mark).
    virtual std::shared_ptr<void> CommitStepTogether() { return nullptr; }
    virtual HObject* StepMarkHolder(bool /*write*/) { return nullptr; }
    // Before a page step: finishes what an earlier step left to be done
    // after its commit.
    virtual void CompleteEarlierSteps() {}

private:
    // The mark of the user's step over the file: "<stamp> <from> <to>
    // <line> <stored>", from the offset the page posted to the offset after
    // the step's last row. ResumeStep goes on after a stored step that
    // began where this one does.
    void ResumeStep(const HString& path, const HString& file);
    void MarkStep();
    bool m_marking = false;
    int32_t m_markFrom = 0;
    std::string m_markStamp;
    HString m_markName;
    friend struct HLRImportManagerProperties;
    // <file directory>/<directory>/<file name>; false when it cannot be
    // built.
    bool UploadPath(HString& path);

    HGeneralSystem* m_system = nullptr;
    HDraftCSVFile m_file;
    HCSVErrorList m_errors;
    HValue m_answer;
};
