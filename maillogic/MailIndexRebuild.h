#pragma once
// Repair of one mail application's indexes: index entries without a mail
// go, the work index is rebuilt from the mail records of every received
// and sent data file, the mail counters are set, and the mails are linked
// to their customers again. Mail records themselves are not changed; data
// records without an index record leave their file's "Mails" map but stay
// in the file. The run commits and closes after every map and data file.

#include <cstdint>

class HLRSystem;

// Ends by building the counted index of every mail list (BuildMailListCounts).
void RebuildMailIndexes(HLRSystem& system, uint32_t aid);

// Builds the counted index (objdb/HBTreeCounts.h) of every mail list of the
// application that is big enough to keep one and has none that fits: the
// lists of "mindex", the work lists, every folder's and every user's lists.
// Commits and closes.
void BuildMailListCounts(HLRSystem& system, uint32_t aid);
