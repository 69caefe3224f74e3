#pragma once
// Automatic replies and forwards of freshly received mail, by the
// application's "AutoReply" and "AutoForward" settings and rules. They run
// after a receiving batch was committed and its files moved, only on the
// cloud service.
//
// Loops between automatic responders are cut in several ways:
// - no reply to a sender starting "MAILER-DAEMON@", "postmaster@" or
//   "bounce@" (any letter case);
// - no reply to an answer of an automatic mail of ours: its In-Reply-To is
//   in the sender customer's "AutoSentMessageIDs";
// - no reply to a mail that says it was sent automatically or in bulk:
//   "Auto-Submitted" other than "no", "Precedence" bulk, junk or list, a
//   "List-Id" or "List-Unsubscribe" header, or an empty Return-Path (all read
//   from the raw source);
// - neither reply nor forward to a mail whose sender is one of the
//   application's own addresses (accounts and sender list): a forward coming
//   back;
// - mails that the sort filters set aside (in the trash) are left alone;
// - replies carry "Auto-Submitted: auto-replied", forwards
//   "Auto-Submitted: auto-generated", so other responders stay quiet.
//
// A failure of one mail's step is caught, the step's uncommitted changes are
// dropped and one error-log line is written; the other steps and mails go
// on. A step that succeeded is committed at once.
//
// | code  | condition                                                  |
// |-------|------------------------------------------------------------|
// | 22226 | the mail's account is gone (HLRException)                  |
// | 501   | the mail vanished while its reply was sent (HServerException) |

#include <cstdint>

class HLRSystem;

#include "app/HLRViewIndex.h"

class HObject;

void RunAutoReplyAndForward(HLRSystem& system, uint32_t aid, HLRViewIndex& index);
// The receiving run's step after a batch's files were moved: the above when
// the server runs as the cloud service.
void RunAutoStepsAfterReceive(HLRSystem& system, uint32_t aid, HLRViewIndex& index);
void SendAutoReply(HLRSystem& system, uint32_t aid, HObject* record, uint32_t dbid);
void ForwardReceivedMail(HLRSystem& system, uint32_t aid, HObject* record, uint32_t dbid);
void LogAutoSendError(HLRSystem& system, uint32_t aid, uint32_t mid, const char* step, int32_t code, const char* text);

// The checks, apart for their callers and tests.
bool IsDeliveryFailureSender(const char* fromMail);
// The raw-source signs of an automatic or bulk mail listed above.
bool IsAutomaticOrBulkMail(HObject* record);
bool IsOwnSenderAddress(HLRSystem& system, uint32_t aid, const char* fromMail);
