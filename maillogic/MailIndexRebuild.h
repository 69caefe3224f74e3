#pragma once
// Repair of one mail application's indexes: index entries without a mail
// go, the work index is rebuilt from the mail records of every received
// and sent data file, the mail counters are set, and the mails are linked
// to their customers again. Mail records themselves are not changed; data
// records without an index record leave their file's "Mails" map but stay
// in the file. The run commits and closes after every map and data file.

#include <cstdint>

void RebuildMailIndexes(uint32_t aid);
