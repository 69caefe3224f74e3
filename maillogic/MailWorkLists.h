#pragma once
// Work-list upkeep of a mail's work record that filing and the index
// rebuild share: the confirmer's to-do list and the warning list
// (MailHandles.h) and the recount of every work list of an application
// (MailTrash.h).

#include "maillogic/MailHandles.h"
#include "maillogic/MailTrash.h"
