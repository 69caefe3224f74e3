#pragma once
// Split mails: a message its sender cut into "message/partial" fragments
// (RFC 2046, 5.2.2). Filing never files a fragment as a mail; it registers
// it under its set here. After every receiving or import pass the complete
// sets are joined into one raw mail each, which is then read and filed like
// a received mail. Incomplete sets wait until their missing fragments
// arrive or a user deletes them; there is no time limit.
//
// "PartialMails" (class "List", a child of the "mindex" root) holds the sets:
//
// | set property | what                                                      |
// |--------------|-----------------------------------------------------------|
// | "PartialID"  | the fragments' id parameter, every double quote removed   |
// | "ACID"       | the account that received the fragments                   |
// | "Total"      | the total parameter, once any fragment carried one        |
// | "Parts"      | list of fragment records: "Number", "From", "TimeStamp",  |
// |              | "Subject"                                                 |
//
// A fragment's raw file lies in the mail source folder of its record's
// object id, named by that id in decimal; the joined file of a set first
// lies under the set's id the same way and then moves to the id of the
// mail it became.

#include <cstdint>
#include <vector>

class HLRSystem;

#include "core/HString.h"
#include "core/HValue.h"
#include "maillogic/HMailReceive.h"

class HFileMail;
class HObject;
class HLRViewIndex;

// Made when missing with write; without, null until it exists.
HObject* GetPartialMailsList(HLRSystem& system, uint32_t aid, bool write);

// The new fragment record's object id.
uint32_t RegisterPartialFragment(HLRSystem& system, uint32_t aid, HFileMail& mail, const HValue& timeStamp,
                                 const HString& from, uint32_t acid);
// The same for a staging node marked "Partial" (its "File", "TimeStamp",
// "From" and "ACID").
uint32_t RegisterPartialFragmentOfMail(HLRSystem& system, uint32_t aid, HObject* node);

// The ids of every set whose "Total" is known and whose numbers 1 to
// "Total" are all present; true when there is at least one.
bool CollectCompletePartialSets(HLRSystem& system, uint32_t aid, std::vector<uint32_t>& sets, bool write);

// Drops the sets with their fragment files (removed at the next commit).
void DeletePartialSets(HLRSystem& system, uint32_t aid, const std::vector<uint32_t>& ids);

class HMailPartialLogic {
public:
    // Joins the sets and files the joined mails; true when every set was
    // joined and every joined file moved into the mail store. A set that
    // cannot be joined stays and is tried again after the next pass.
    static bool RestorePartialMail(HLRSystem& system, uint32_t aid, const std::vector<uint32_t>& ids,
                                   HLRNotifyItems& notifyItems, HLRSetAsideList& setAside, bool finished,
                                   int importFid);
    // Joins one set into its joined file and reads that into a new node of
    // index; the set goes at the next commit together with its fragment
    // files.
    static bool RestorePartialMail(HLRSystem& system, uint32_t aid, HObject* set, HLRViewIndex& index);
};

// What a pass does after its staged files were moved: the complete sets
// joined and filed, committed, and the mails the sort filters set aside
// moved to the trash.
void FileCompletePartialSets(HLRSystem& system, uint32_t aid, const std::vector<uint32_t>& sets,
                             HLRNotifyItems& notifyItems, HLRSetAsideList& setAside);
