// The access log and the error log: text files administrators read outside
// the program.
//
// Access log: one CSV line per recorded user action, appended to
//   <user data>lr/file/logs[/<workspace>]/logYYYYMMDD.csv
// in the encoding the administrator chose (Shift_JIS when none). A line is
//   "yyyy/mm/dd","hh:mm:ss","<REMOTE_ADDR>","<user>","<operation>","<detail>"
// ending in CR LF; in the last three fields every '"' is doubled, and a field
// that a spreadsheet would read as a formula gets a leading "'"; line breaks
// inside fields become spaces, so no text can forge a line.
// Each writer holds the file alone for one append; when the file of the day
// stays locked (100 tries, 10 ms apart) the line goes to a per-user overflow
// file logexYYYYMMDD-<UID>-<k>.csv instead.
//
// Error log: <user data>errorlog.txt, one line "y/m/d h:mm text" CR LF per
// failure; rotated at 10 MiB into errorlog_YYYYMMDDhhmmss.txt, keeping 9
// copies. Writing it never throws.
//
// Which categories are recorded is stored in "lr" / "Log" and offered to
// pages as the system object's child "LogConfig" (HLRLogManager).
#pragma once

#include <cstdint>

#include "core/HString.h"
#include "core/HValue.h"
#include "objdb/HObject.h"

class HFile;

class HLRLogManager : public HObject {
public:
    HLRLogManager() = default;

    // "Login", "Export", "Send", "Customer", "Browse", "Mail", "MailSetting":
    // the shared true value when switched on, else the empty value;
    // "Encoding": its text; anything else: the empty value.
    const HValue& GetProperty(const char* name) override;
    // "Login", "Export", "Send", "Customer", "Browse" take the value's
    // integer, "Encoding" its text; only this run's copy changes.
    int SetProperty(const char* name, const HValue& value) override;
    // Reads the stored settings once per run ("Log" missing: all off).
    virtual void Load();

    bool IsLoaded() const { return m_loaded != 0; }

private:
    int32_t m_loaded = 0;
    int32_t m_login = 0;
    int32_t m_export = 0;
    int32_t m_send = 0;
    int32_t m_customer = 0;
    int32_t m_browse = 0;
    int32_t m_mail = 0;
    int32_t m_mailSetting = 0;
    HString m_encoding;
    HValue m_result;
};

// The run's "LogConfig" object. The application object owns one as a member
// and registers it with SetLogConfig (null unregisters); until it does, a
// stand-in made for the current system object is used, and made afresh for
// the next system object (or after ResetLogConfig), so settings never
// outlive their run.
HLRLogManager& GetLogConfig();
void SetLogConfig(HLRLogManager* manager);
void ResetLogConfig();

// One line when the category (without regard to case) is switched on; never
// on the cloud service.
void WriteAccessLog(int32_t workspace, const char* category, const char* operation, const char* detail);
// One line unconditionally; encoding null or empty means Shift_JIS.
// HLRException 22037 when the file cannot be opened for a reason other than
// a lock; HServerException 102 when the overflow file cannot be opened.
void AppendAccessLog(const char* encoding, int32_t workspace, const char* operation, const char* detail);
// The folder of a workspace's access-log files (made when missing).
void GetAccessLogDir(int32_t workspace, HString& out);

// One line in the error log; false when nothing was written. Never throws.
bool WriteErrorLog(const char* text);
// When file has reached limit bytes: a dated copy next to it, the file
// emptied, at most kept - 1 copies left. False when the file is closed, its
// name has no extension, or the copy failed.
bool RotateLogFile(HFile& file, int32_t limit, int32_t kept);
