#pragma once
// The settings of the mail that tells users about a form document: the
// child "Notify" ("Object") of the root of the application's "form" file.
//
// | property                          | value                                           |
// |-----------------------------------|-------------------------------------------------|
// | "Name"                            | subject of the mails (not blank)                |
// | "URL", "Creator", "Subject",      | true: that part is left out of the body;        |
// | "DateTime", "Company", "Person",  | empty: it is shown                              |
// | "File"                            |                                                 |
// | "IIDs" ("Items" value list)       | item ids whose values are left out              |
// | "MSID"                            | mail server of the system (empty / 0: none)     |
// | "Address", "FromName"             | sender                                          |
// | "Account", "Password"             | SMTP log-in; the password protected at rest     |
// | "Reply"                           | reply-to address, empty for none                |
//
// The password is kept with the cipher of the mail account passwords; a
// plain value written by an earlier version is still read. A submitted
// password that is the page's mask keeps the stored one.
//
// Failures: HServerException 10204 a blank name or sender address, or a
// line break in a sender, log-in or reply value (before anything is
// written); 22401 "form" does not open.

#include <cstdint>
#include <vector>

#include "core/HString.h"

class HObject;

void SetFormNotify(uint32_t n, const char* name, bool url, bool creator, bool subject, bool dateTime, bool company,
                   bool person, bool file, const std::vector<uint32_t>& shownItemIds);
void SetFormNotifyMail(uint32_t n, uint32_t msid, const char* address, const char* fromName, const char* account,
                       const char* password, const char* reply);
void ClearFormNotifyMail(uint32_t n);
// The plain password of the settings (empty when it cannot be turned back).
void GetFormNotifyPassword(HObject* notify, HString& out);

// The first mail application of the workspace whose settings name an
// existing mail server through one of its accounts; 0 when none.
uint32_t FindMailApplicationWithServer(uint32_t wid);
// Whether a notification can be sent: the settings name an existing mail
// server, or a mail application of the workspace has one.
bool IsFormNotifyAvailable(uint32_t n);
