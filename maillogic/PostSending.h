#pragma once
// Sending a bulk-mail card: one personalised mail per target, split into
// calls of about 60 seconds because every request is one process. Each
// call continues at the card's "Head", commits each target's result before
// it takes the next one (so only the target in flight can go out twice
// after a crash), and answers:
//   0        the run is complete (every target taken up);
//   -1       stopped after a multiple of 1000 targets: call again at once;
//   1 .. 100 percentage of targets sent so far: call again after "wait"
//            seconds (0: at once).
// The server's send mail limit is kept over any 60 seconds through the
// card's "SentTimeStamps"; waits under 5 seconds happen inside the call,
// longer ones go back to the page. The workspace send lock (the "post"
// root's "SendTime") keeps two cards from sending at once; it is stale
// after 300 seconds.
//
// Per-target failures are recorded on the target ("ErrorCode", and for
// SMTP failures "ReplyString") and in the card's "Errors": 22205 customer
// card or record missing, 22513 recipient refused, 22517 body refused,
// 22518 too large, 22705 no address, 22706 customer stopped, 22716 the
// address was already taken up for that customer, 1112 address, connection,
// resolution or TLS failure, 1113 other SMTP failure, 1114 reply 552, 1115
// replies 450, 550, 553.
//
// Call-ending failures (HLRException unless noted): 22712 post switched
// off, 22233 no such card, 22710 the card's run is complete, 22709 another
// card is sending, 22708 this card is being sent by another call, 22234
// no sender entry, 22510 server settings refused, 22511 From refused,
// 22540 Reply-To refused, 22516 subject refused, 22703 no targets;
// HMailException 1121, 1123; HServerException 10204 (test mail without
// address). A failure once the call's start is committed (connecting
// included) releases the workspace lock first. The call's steps are named
// fault points (see PostSending.cpp).

#include <cstdint>

#include "core/HString.h"

class HLRSystem;
class HObject;

int SendPost(HLRSystem& system, uint32_t wid, uint32_t pcid, int32_t& wait);
int GetPostProgress(uint32_t wid, uint32_t pcid);
void SendPostTest(HLRSystem& system, uint32_t wid, uint32_t pcid, const char* companyName, const char* name, const char* address);
void RecordPostTargetError(HObject* card, HObject* target, int32_t code);
int PostProgressPercent(int32_t done, int32_t total);

