#pragma once
// Error mails: messages a receiving run could not take (larger than the
// server's receive limit, or their retrieval failed). The run reads their
// header and keeps one record per message in the "ErrorMails" list of
// "mindex", so that pages can list them; a record lives while every run
// meets its message again and goes with the first run that does not, or
// when a user deletes the message from its server.
//
// Record (class "Object" in "ErrorMails"):
//
// | property    | type       | value                                         |
// |-------------|------------|-----------------------------------------------|
// | "Size"      | integer    | the message size from the server's size list  |
// | "UID"       | text       | the message's unique id                       |
// | "TimeStamp" | time stamp | its "Date", else the run's time               |
// | "From"      | text       | its first "From" read as an address header    |
// | "Subject"   | text       | its first "Subject"                           |
// | "ACID"      | integer    | the account                                   |
// | "Reason"    | integer    | why it was not taken: 1 larger than the       |
// |             |            | server's receive limit, 2 its retrieval failed |
//
// Key of a record: "%lu-%s" from "ACID" and "UID". "ErrorUID" on the
// "mindex" root names the logged-in user of the run that last wrote error
// mails of an account (empty for batch runs).

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class HLRSystem;

#include "core/HItems.h"
#include "core/HString.h"

class CRecvMail;

// Why a message became an error mail ("Reason").
constexpr int32_t kErrorMailTooLarge = 1;
constexpr int32_t kErrorMailFailed = 2;

struct HLRErrorMailData {
    uint32_t number = 0;  // the message's index in the connection
    int32_t reason = 0;   // kErrorMailTooLarge or kErrorMailFailed
    int32_t timeStamp = 0;
    HString from;
    HString subject;
};

struct HLRErrorMailInfo {
    uint32_t recordId = 0;
    uint32_t acid = 0;
    HString uid;
    // 0 not found on a server, 1 deleted, -1 the deletion failed.
    int32_t result = 0;
};

// Appends an item for message i, then fills it from the message's header;
// false when the header cannot be fetched (the item stays, with the run's
// time and no texts).
bool ReadErrorMailHeader(HLRSystem& system, CRecvMail& client, int i, HItems<HLRErrorMailData>& items, int32_t reason);

// What one receiving run knows of the stored records: the keys stored
// before the run (each with the first record that has it) and the keys the
// run produced.
struct HLRErrorMailKeys {
    std::map<std::string, uint32_t> old;
    std::vector<std::string> produced;
};

// The keys of the stored records; a later record with a known key is
// neither remembered nor ever pruned by the run.
void LoadErrorMailKeys(HLRSystem& system, uint32_t aid, HLRErrorMailKeys& keys);
// The items of one account whose server gave a UID list: a record for
// every key not stored before the run. Sets "ErrorUID".
void RecordErrorMails(HLRSystem& system, uint32_t aid, uint32_t acid, const char* const* uids, const int32_t* sizes,
                      HItems<HLRErrorMailData>& items, HLRErrorMailKeys& keys);
// Removes the records whose keys the run did not produce.
void PruneErrorMails(HLRSystem& system, uint32_t aid, const HLRErrorMailKeys& keys);

// Deletes the messages of the named error-mail records from their servers
// and drops the records of those deleted or no longer found; a record whose
// deletion failed stays. HLRException 22509 while a receiving run (or
// another deletion) holds the application's receive lock, or when a server
// gives no UID list.
void DeleteErrorMailsFromServer(HLRSystem& system, int AID, const std::vector<uint32_t>& ids);
