#pragma once
// Editing the stored common-authentication settings (the system object's
// child "CommonAuth"; the cloud service configures them in its settings file
// instead). Reading them is server/HCommonAuth's.
//
// Failures (HServerException): 10201 password or repetition missing or too
// long, or a reserved cookie name; 10203 password and repetition differ;
// 10204 an empty new password, mode 1 switched on without an open
// authentication password, mode 1 without "Expire".

class HObject;
class HString;

// The request's "Enable", "Mode", "Password", "Retype", "CookieName",
// "Expire" and "Domain" into settings. Each property is stored as its step
// passes, so a later failure leaves the earlier ones changed.
void StoreCommonAuthSettings(HObject* settings);

// Whether the cookie name is one of this system's own cookies or of its
// partner applications, which a shared cookie must not overwrite.
bool IsReservedCommonAuthCookie(const char* name);

// The "Domain" as stored: a bare domain gets "domain=" in front; a text
// that already carries attributes stays as it is (trimmed).
void NormalizeCommonAuthDomain(const char* text, HString& out);
