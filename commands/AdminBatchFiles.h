#pragma once
// The one-line batch files the administration pages write for the
// administrator to run ("sh <file>") in the user data directory:
//
// | file             | line                                                       |
// |------------------|------------------------------------------------------------|
// | "lrsave.bat"     | P -x archive -wid W -b Y/M/D                               |
// | "lrimport.bat"   | P -x Mail -id AID -acid ACID[ -fid FID][ -finish]           |
// | "lrmovemail.bat" | P -x movemail -wid W -aid AID -towid TO[ -C]               |
//
// P is the program's absolute path ("." and ".." resolved, "/" separators)
// in double quotes; numbers have no padding; each line ends in CR LF (the
// batch argument reader drops the CR a shell leaves on the last argument).
// HLRException 22015 when a file cannot be written.

#include <cstdint>

#include "core/HDateTime.h"
#include "core/HString.h"

// "\"<program directory><program name>\"" of the running server.
void MakeQuotedProgramPath(HString& out);

void WriteSaveBatchFile(uint32_t wid, const HDate& date);
void WriteImportBatchFile(uint32_t aid, uint32_t acid, bool withFolder, uint32_t fid, bool finish);
void WriteMoveMailBatchFile(uint32_t wid, uint32_t aid, uint32_t toWid, bool createCustomer);
