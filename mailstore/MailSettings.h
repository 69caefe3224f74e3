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

class HGeneralSystem;
class HObject;

// "\"name\" <address>" or the address alone. With provider the address of
// the account's provider sub-object "Rakuten" (HServerException 501 without
// one), unless that is empty.
void FormatFromAddress(HObject* entry, HString& out, bool provider);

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

// The ids copied into the session's list "ForwardUIDs"; null without a
// session.
HObject* GetAutoForwardUIDs(HGeneralSystem& system, const std::vector<uint32_t>& uids);
