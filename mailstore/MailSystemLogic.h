#pragma once
// The shared operations of the mail system: receive-client errors turned
// into HMailException codes, the last server reply and TLS error kept for
// the error page ("ReplyString", "SSLDetail" of the system object), the
// receive and send logs of an application ("<log dir>/mail/receive<N>.log",
// "<log dir>/mail/send<N>.log"), closing the mail database files, and the
// mail applications of a workspace (names, icons, links, removal).

#include <cstdint>

#include "core/HString.h"

class HLRInner;
class HObject;

// Client error 3, 16, 17, 18 -> 1102; 64 -> 1105; 66, 67, 80 -> 11102;
// anything else -> defaultCode. Never returns.
[[noreturn]] void RaiseMailError(int clientError, int defaultCode);
void SetReplyString(const char* text);
void SetSSLDetail(int code, const char* text, const char* protocol, const char* cipher);

// Logging is on for the application: with the cloud switch the server's
// "MailConversationLog", otherwise the "Log" flag of its "mail" root.
bool IsMailLogOn(uint32_t aid);
// False when logging is off; with rotate, RotateMailLog first.
bool GetReceiveLogPath(HString& path, uint32_t aid, bool rotate);
bool GetSendLogPath(HString& path, uint32_t aid, bool rotate);
// Only on the cloud service: above 20 MiB a dated copy, 10 kept.
void RotateMailLog(const char* path);
void SetMailLog(uint32_t aid, bool on);
// Off the cloud service with logging on: the receive log (or, without one,
// the send log) holds at least 1 MiB.
bool IsLogWarning(uint32_t aid);

void CloseMailDatabase();
void CloseMailIndexDatabase(uint32_t aid);
void CloseMailWorkDatabase(uint32_t aid);
void CloseMailCustomerIndexDatabase(uint32_t aid);
void CloseMailDataDatabase(uint32_t aid, const char* type, uint32_t dbid);
void CloseMailCustomerMap(uint32_t aid, uint32_t cdbid);
void CloseMailTempCustomerMap(uint32_t aid, uint32_t tdbid);
// A file of the customer database of the application's workspace.
void CloseMailCustomerDatabaseFile(uint32_t aid, const char* name);
// Opens and closes every file of the application once (read-only, the
// customer index read-write); missing maps are not made.
void OpenCloseMailFiles(uint32_t wid, uint32_t aid, HLRInner& group);

// "IsMailServer" of the application in the current workspace's view.
int32_t IsAvailableMailSystem(uint32_t aid);
// The first application of the workspace with a mail server, or null.
HObject* FindFirstServedMailSystem(uint32_t wid);
// "<script>?page=MailSend&WID=<wid>[&BS=<aid>]<extra>"; false (empty link)
// when no application of the current workspace may send.
bool MakeMailToLink(uint32_t aid, const char* extra, HString& link);
void ModifyMailSystem(uint32_t wid, uint32_t aid, const char* name, int32_t icon, const char* iconUrl);
void DeleteMailSystem(uint32_t wid, uint32_t aid);
bool RemoveMailSystem(HObject* workspace, uint32_t aid);
