#pragma once
// Importing raw mail files that an administrator put into the import
// folders: "<user dir>lr/import/mr" as received mails, ".../ms" as sent
// mails, of one mail application, in passes of at most 101 files with a
// commit after each pass.
//
// Both imports list their folder by absolute path in name order and never
// change the working directory. A file whose lines end in a bare LF (as
// files made on Linux do) is rewritten with CR LF line ends before it is
// read; a file with CR LF line ends stays byte for byte.
//
// The received import holds the application's progress file "Receive"
// (every sharing denied) for its whole run, as a receiving run does, so the
// two exclude each other, and commits through the receiving journal, whose
// first line then names the import folder.
//
// Either import ends after a pass that reached the end of its folder, or
// that stored nothing (files that cannot be read as mails stay in the
// folder); the sent import does not try such a file twice in one run. The
// sent import journals each pass (ImportSentJournal, HMailReceive.h) before
// its commit and removes a pass's files only after it, so that a run killed
// anywhere leaves each mail stored once after the next run.
//
// | code  | condition                                               |
// |-------|---------------------------------------------------------|
// | 22003 | the import folder cannot be created (HLRException)      |
// | 22504 | the import folder cannot be listed (HLRException)       |
// | 22505 | committed files cannot be moved to the store            |

#include <cstdint>

class HLRSystem;

class HObject;

class HMailImportLogic {
public:
    // True when the run ended without an error detail; false at once when
    // a receiving run or another import holds the progress file.
    static bool BatchImportReceived(HLRSystem& system, int nID, int nACID, int nFID, bool bFinish);
    // True when every file was imported.
    static bool BatchImportSent(HLRSystem& system, int nID, int nACID, int nFID);
    // Stores a mail file, parsed into node, as a sent mail in folder nFID;
    // its MID.
    static uint32_t SetSentMailData(HLRSystem& system, int nID, const char* pszFile, HObject* node, int nFID);
};

// Removes every mail application of the workspace's "Mails" list.
void RemoveWorkSpaceMailSystems(HObject* workspace);

