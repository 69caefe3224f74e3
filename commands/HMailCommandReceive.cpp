// The Mail command's handlers of what receiving leaves behind: messages too
// large to receive (error mails) and split mails still missing fragments.

#include "commands/HMailCommand.h"
#include "commands/MailCommandRequest.h"
#include "maillogic/MailErrorMails.h"
#include "maillogic/MailPartials.h"

using namespace mailcommand;

const HValue& HMailCommand::DeleteFromServer(HArgs&)
{
    DeleteErrorMailsFromServer(static_cast<int>(RequestID("BS")), RequestIDs("MID"));
    return GetCommandEmptyValue();
}

const HValue& HMailCommand::DeletePartial(HArgs&)
{
    DeletePartialSets(RequestID("BS"), RequestIDs("MID"));
    return GetCommandEmptyValue();
}
