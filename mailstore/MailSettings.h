#pragma once
// The settings of one mail application that its administrators edit:
// sender entries, statuses and the colours of the fixed statuses, custom
// items, signatures, default templates, the common composing settings,
// alerts, dividers of the mail list, automatic receiving, and the switches
// of automatic replies, forwards and assignment. Every value is a property
// of a stored object of the application's "mail" file; a flag is stored as
// 1 or removed.

#include <cstdint>
#include <vector>

#include "core/HDateTime.h"
#include "core/HString.h"

class HObject;

// "\"name\" <address>" or the address alone. With provider the address of
// the account's provider sub-object "Rakuten" (HServerException 501 without
// one), unless that is empty.
void FormatFromAddress(HObject* entry, HString& out, bool provider);
// HServerException 501 when missing, 10201 for a default entry.
void DeleteFrom(uint32_t aid, uint32_t frid);

// Status ids; blank name 10204; ModifyStatus HLRException 22212.
uint32_t AddStatus(uint32_t aid, const char* name, int32_t color);
void ModifyStatus(uint32_t aid, uint32_t id, const char* name, int32_t color);
void DeleteStatus(uint32_t aid, uint32_t id);
// Only the codes 0, -1, -2, -3 and -5 have a colour.
void SetFixedStatus(uint32_t aid, int32_t status, int32_t color);

// Options: one entry per line. Blank name or options 10204; 22213.
uint32_t AddItem(uint32_t aid, const char* name, const char* options, bool multiple, int32_t line);
void ModifyItem(uint32_t aid, uint32_t id, const char* name, const char* options, bool multiple, int32_t line);
void DeleteItem(uint32_t aid, uint32_t id);

uint32_t AddSignature(uint32_t aid, const char* name, const char* data);
void ModifySignature(uint32_t aid, uint32_t sgid, const char* name, const char* data);
void DeleteSignature(uint32_t aid, uint32_t sgid);
bool SetDefaultSignature(uint32_t aid, uint32_t acid, uint32_t sgid);
void SetDefaultTemplate(uint32_t aid, uint32_t tid, bool reply);

struct HLRCommonMailConfig {
    bool replyTo = false;
    bool addressForm = false;
    HString addressTitle;
    bool noRichText = false;
    HString cc;
    HString bcc;
    HString quot;
    int32_t signatureAboveQuotedMessage = 0;
    int32_t lf = 0;
    HString reply;
    HString charSet;
    bool disableXMailer = false;
    bool fileDisable = false;
    bool fileDelete = false;
    int32_t garbages = 0;
};
void SetCommonConfig(uint32_t aid, const HLRCommonMailConfig& config);
void SetAlert(uint32_t aid, bool dlWarning, bool statusWarning, bool deleteWarning);

struct HLRDividerSetting {
    HString name;
    HString position;  // "Date", "Time", "DateTime" or a relative unit word
    HDate fixedDate;
    HTime fixedTime;
    int32_t value = 0;
    HString unit;
    HString message;
    HString color;
    int32_t enabled = 0;
};
// dvid 0 makes a new divider; its id. 10204, 10401, 10404, 22006, 22241.
uint32_t SetDivider(uint32_t aid, uint32_t dvid, const HLRDividerSetting& divider);
void DeleteDivider(uint32_t aid, uint32_t id);

// HLRException 22211 without the application record.
void SetAutoReceive(uint32_t aid, int32_t receive);
void SetAutoAssign(uint32_t aid, bool prev);
void ChangeAutoReplyStatus(uint32_t aid, int32_t enable);
void SetAutoReply(uint32_t aid, int32_t save);
void ChangeAutoForwardStatus(uint32_t aid, int32_t enable);
void SetAutoForward(uint32_t aid, int32_t save);
// The ids copied into the session's list "ForwardUIDs"; null without a
// session.
HObject* GetAutoForwardUIDs(const std::vector<uint32_t>& uids);
