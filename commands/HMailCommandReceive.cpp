// The Mail command's handlers of what receiving leaves behind: messages too
// large to receive (error mails) and split mails still missing fragments.

#include "app/HLRSystem.h"
#include "commands/HMailCommandReceive.h"
#include "commands/MailCommandRequest.h"
#include "maillogic/MailErrorMails.h"
#include "maillogic/MailPartials.h"

using namespace mailcommand;

const HValue& HMailReceiveMethods::DeleteFromServer(HArgs&)
{
    DeleteErrorMailsFromServer(m_system, static_cast<int>(RequestID("BS")), RequestIDs("MID"));
    return GetCommandEmptyValue();
}

const HValue& HMailReceiveMethods::DeletePartial(HArgs&)
{
    DeletePartialSets(m_system, RequestID("BS"), RequestIDs("MID"));
    return GetCommandEmptyValue();
}
