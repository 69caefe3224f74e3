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
class HLRSystem;
class HSystem;
class HObject;

// Client error 3, 16, 17, 18 -> 1102; 64 -> 1105; 66, 67, 80 -> 11102;
// anything else -> defaultCode. Never returns.
[[noreturn]] void RaiseMailError(int clientError, int defaultCode);
void SetReplyString(HSystem& system, const char* text);
void SetSSLDetail(HSystem& system, int code, const char* text, const char* protocol, const char* cipher);

// False when logging is off; with rotate, RotateMailLog first.
bool GetReceiveLogPath(HLRSystem& system, HString& path, uint32_t aid, bool rotate);
bool GetSendLogPath(HLRSystem& system, HString& path, uint32_t aid, bool rotate);
// Only on the cloud service (cloud): above 20 MiB a dated copy, 10 kept.
void RotateMailLog(bool cloud, const char* path);

void CloseMailDatabase(HLRSystem& system);
// Opens and closes every file of the application once (read-only, the
// customer index read-write); missing maps are not made.
void OpenCloseMailFiles(HLRSystem& system, uint32_t wid, uint32_t aid, HLRInner& group);

// The first application of the workspace with a mail server, or null.
HObject* FindFirstServedMailSystem(uint32_t wid);
void ModifyMailSystem(uint32_t wid, uint32_t aid, const char* name, int32_t icon, const char* iconUrl);
void DeleteMailSystem(uint32_t wid, uint32_t aid);
bool RemoveMailSystem(HObject* workspace, uint32_t aid);
