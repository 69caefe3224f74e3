#pragma once
// What store and domain code read of the program that runs them: whether it
// runs as a batch tool, its folder, its address and the settings of
// "lr.ini" they depend on. The web front's server implements it and hands
// itself to the system object at the start of each run; a program without
// one (a test, a tool) gets the defaults below.

#include <cstdint>

#include "core/HString.h"

class HValue;

class HRunSettings {
public:
    virtual ~HRunSettings() = default;
    // The program runs as "lr -x Command".
    virtual bool IsBatchRun() const { return false; }
    // A web front serves the run (downloads write their own headers).
    virtual bool HasWebFront() const { return false; }
    // The program's own folder, with its final separator; empty when unknown.
    virtual HString GetProgramFolder() const { return HString(); }
    // "MaxReceiveSize" (MiB, 0: no limit) and "ExportMaxAttachedFileSize" (MiB).
    virtual int32_t GetMaxReceiveSizeMB() const { return 0; }
    virtual int32_t GetExportMaxAttachedFileSizeMB() const { return 100; }
    // "MailConversationLog": the cloud service logs every mail conversation.
    virtual bool IsMailConversationLogOn() const { return false; }
    // A key of section "Server" the server does not read itself, by its
    // lower-case name; false when it is not set.
    virtual bool LookupServerKey(const char* key, HValue& value) const
    {
        (void)key;
        (void)value;
        return false;
    }
    // The program's address ("https://host/dir/lr.cgi") when the
    // installation names its host; false otherwise.
    virtual bool GetProgramUrl(HString& out) const
    {
        (void)out;
        return false;
    }
};

// The settings of the run: those handed to the process-wide system object
// (HSystem::SetRunSettings), else the defaults.
const HRunSettings& GetRunSettings();
