#pragma once
// A new mail application in a workspace: its entry in the workspace's
// "Mails" list (the entry's OID is the AID), its data and file folders
// ("<user data directory>lr/data/mail<N>", ".../lr/file/mail<N>"), its four
// database files "mail", "mindex", "mworkindex", "mctindex", and the
// defaults of its "mail" root.

#include <cstdint>

class HObject;

// Blank name: HServerException 10204; a folder that cannot be made:
// HLRException 22003; a database file that cannot be made: HServerException
// 402 with the system's "ODBName". The new entry.
HObject* AddMailSystemEntry(HObject* workspace, const char* name, int32_t icon);
// AddMailSystemEntry, the custom icon (icon 0 needs a URL: 10204) and the
// defaults; the AID.
uint32_t CreateMailSystem(HObject* workspace, const char* name, int32_t icon, const char* iconUrl);
