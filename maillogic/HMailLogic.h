#pragma once
// HMailLogic: the static operations of mail processing. Each side keeps its
// operations in a base of its own (receiving: HMailReceive.h; split
// mails: MailPartials.h; imports: MailImport.h).

#include "maillogic/HMailReceive.h"
#include "maillogic/MailImport.h"
#include "maillogic/MailPartials.h"

class HMailLogic : public HMailReceiveLogic, public HMailPartialLogic, public HMailImportLogic {};
