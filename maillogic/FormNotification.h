#pragma once
// The mail that tells users about a form document: a plain-text summary
// (which parts it shows is set per form application, addressbook/
// FormNotify.h) sent with the notification headers the notifier client
// reads, an access-log record of the sending, and a comment on the
// document that records it.
//
// The mail goes out through the form's own mail server when its settings
// name an existing one, else through the sending settings of the first mail
// application of the workspace that has a server; without either nothing
// is sent and only the comment is written. A document's text reaches only
// the chosen users who may use the form application.
//
// Failures: HLRException 22027 notifications are switched off; 22210 the
// document is missing; the sending's own errors pass through.

#include <cstdint>
#include <vector>

#include "core/HString.h"

class HLRSystem;
class HObject;

struct HLRFormNotifyLabels {
    HString creator, subject, dateTime, customer, file;
};

struct HLRFormNotifyRequest {
    uint32_t n = 0;    // form application
    uint32_t rid = 0;  // document
    uint32_t m = 0;    // its data file (0: as its index entry says)
    std::vector<uint32_t> uids;
    bool withRecipients = false;  // the comment lists who was told
    HString message, defaultSubject, urlSuffix;
    HLRFormNotifyLabels labels;
};

// Every line ends with "\n".
void BuildFormNotifyBody(HObject* formRoot, HObject* document, const char* message, const char* url,
                         const HLRFormNotifyLabels& labels, HString& body);
void SendFormNotification(HLRSystem& lr, const HLRFormNotifyRequest& request);
