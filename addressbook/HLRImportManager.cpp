#include "addressbook/HLRImportManager.h"

#include <filesystem>

#include "core/FileSystem.h"
#include "core/HException.h"
#include "core/TextUtils.h"
#include "objdb/HArgs.h"
#include "objdb/HNamedItems.h"
#include "objdb/HProperty.h"
#include "script/HScriptScope.h"
#include "script/ScriptNames.h"
#include "server/HMultiPart.h"
#include "system/HServerFileAction.h"
#include "system/HSystem.h"

HLRImportManager::~HLRImportManager()
{
    // The page's error list goes with the manager.
    if (GetReferenceMap().Lookup("Errors") == &m_errors)
        GetReferenceMap().Remove("Errors");
    m_errors.RemoveAll();
}

const HValue& HLRImportManager::GetProperty(const char* name)
{
    if (SameName(name, "WID"))
        return m_answer.SetInt(workspaceId);
    if (SameName(name, "Error"))
        return m_answer.SetInt(errorCount);
    if (SameName(name, "Line"))
        return m_answer.SetInt(line);
    if (SameName(name, "Read"))
        return m_answer.SetInt(readCount);
    if (SameName(name, "Current"))
        return m_answer.SetInt(m_file.GetCurrent());
    if (SameName(name, "Size"))
        return m_answer.SetInt(m_file.GetSize());
    if (SameName(name, "ReadAll"))
        return readAll != 0 ? GetScriptTrueValue() : HValue::GetEmptyValue();
    if (SameName(name, "FileName"))
        return m_answer = HValue(fileName);
    if (SameName(name, "ItemName"))
        return itemName != 0 ? GetScriptTrueValue() : HValue::GetEmptyValue();
    if (SameName(name, "Encoding"))
        return m_answer = HValue(encoding);
    return HValue::GetEmptyValue();
}

int HLRImportManager::SetProperty(const char* name, const HValue& value)
{
    if (SameName(name, "WID"))
        workspaceId = value.GetInt();
    else if (SameName(name, "Error"))
        errorCount = value.GetInt();
    else if (SameName(name, "Line"))
        line = value.GetInt();
    else if (SameName(name, "Current"))
        m_file.SetCurrent(value.GetInt());
    else if (SameName(name, "ReadAll"))
        readAll = value.GetInt();
    else if (SameName(name, "FileName"))
        fileName = value.GetText();
    else if (SameName(name, "ItemName"))
        itemName = value.GetInt();
    else if (SameName(name, "Encoding")) {
        encoding = value.GetText();
        m_file.SetEncoding(encoding.GetText());
    } else
        return 0;
    return 1;
}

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

int32_t HLRImportManager::GuardedImportRow(HDraftCSVRow& row)
{
    try {
        return ImportRow(row);
    } catch (const HToolsException& e) {
        return e.GetCode();
    }
}

int32_t HLRImportManager::Import(const char* directory, const char* name)
{
    if (fileName.IsEmpty())
        fileName = name != nullptr ? name : "";
    if (HProperties* request = GetRequestArguments()) {
        HProperty* argument = request->Find("FileName", nullptr);
        if (argument == nullptr)
            argument = request->AddNew("FileName");
        argument->value = HValue(fileName);
    }
    // A page lists the errors even when the run ends in an exception.
    GetReferenceMap().GetCell("Errors") = &m_errors;
    const int32_t deadline = GetCurrentTimeStamp() + kRunSeconds;
    stoppedAtLimit = false;
    if (m_file.GetCurrent() == 0) {
        errorCount = 0;
        readCount = 0;
        m_errors.RemoveAll();
    }
    m_file.SetDirectory(directory);
    m_file.SetFileName(name);
    m_file.SetEncoding(encoding.GetText());
    // Only a run from the beginning meets the header row; a continued run
    // starts at a data row.
    bool skipHeader = itemName != 0 && m_file.GetCurrent() == 0;
    int32_t handed = 0;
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
            if (errorCount >= kMaxErrors) {
                m_file.Close();
                return errorCount;
            }
        } else {
            readCount++;
        }
        if (readAll == 0 && (GetCurrentTimeStamp() > deadline || handed >= kRunRows)) {
            m_file.Close();
            stoppedAtLimit = true;
            return errorCount != 0 ? errorCount : -1;
        }
    }
    m_file.Close();
    return errorCount;
}

bool HLRImportManager::UploadPath(HString& path)
{
    HString directory, file;
    GetFileLocation(directory, file);
    return AppendFilePathName(path, directory.GetText()) && AppendFilePathName(path, file.GetText());
}

int32_t HLRImportManager::Import()
{
    HString directory, file;
    GetFileLocation(directory, file);
    HString folder;
    AppendFilePathName(folder, directory.GetText());
    const int32_t result = Import(folder.GetText(), file.GetText());
    HString path;
    if (result == 0 && UploadPath(path))
        GetSystem().GetFileActions().AddRemove(path);
    return result;
}

void HLRImportManager::Upload(const char* field)
{
    HString path;
    if (!UploadPath(path))
        throw HServerException(RequestError::UploadFailed, __FILE__, __LINE__);
    HFileItem* upload = GetMultiPart().Find(field != nullptr ? field : "");
    if (upload == nullptr || upload->GetTempPath().IsEmpty())
        throw HServerException(RequestError::UploadFailed, __FILE__, __LINE__);
    if (IsFile(path.GetText()))
        GetSystem().GetFileActions().AddRemove(path);
    // The folder of the imports may not exist yet on a new installation.
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(path.GetText()).parent_path(), ignored);
    GetSystem().GetFileActions().AddWrite(upload, path);
}

void HLRImportManager::Cancel()
{
    HString path;
    if (UploadPath(path) && IsFile(path.GetText()))
        GetSystem().GetFileActions().AddRemove(path);
}
