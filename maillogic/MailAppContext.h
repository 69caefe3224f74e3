#pragma once
// One mail application as a run over its mails sees it (the filing of the
// received mails of a run, a move to the trash, a restore, a deletion):
// opened once where the run enters and handed down every step, so no step
// makes its own rule matcher or works out again what stays the same for the
// whole run.
//
// A run commits and closes its database files between steps (a restore
// commits each mail, a trash run closes the files it read before it
// writes), and every record (HObject*) into those files dies with the
// close. So the context holds only what outlives a commit: the system
// object of the run (handed in by whoever opens the context: a command, a
// batch step, the receive or routine job), the id, the application's
// handle (which looks a file's root up again after a commit or close), the
// rule matcher, the workspace id and the application's file folder, each
// made once. Records are never held here: each step fetches them again
// through the handle.

#include <cstdint>
#include <vector>

#include "core/HString.h"
#include "mailstore/MailApplication.h"
#include "search/MailRuleMatcher.h"

class HLRSystem;

// A mail a change deletes for good: what finishing the change needs once
// its index record is gone.
struct HMailDeletion {
    uint32_t mid = 0;
    uint32_t dbid = 0;
    bool received = false;
    // From the trash, else straight from its list.
    bool fromTrash = true;
};

struct HMailAppContext {
    HMailAppContext(HLRSystem& runSystem, uint32_t id) : system(runSystem), aid(id), mail(id, runSystem), rules(id) {}

    // The workspace of the application, read once; the first call throws
    // LrError::MailAppNotFound for an application that does not exist.
    uint32_t Workspace();
    // The application's file folder (change journals live there), made once.
    const HString& FileDir();

    HLRSystem& system;
    const uint32_t aid;
    HMailApplication mail;
    HMailRuleMatcher rules;
    // While a change journal is open (maillogic/MailTrash.h): the mails the
    // change deletes, noted as they go so that the journal names them.
    std::vector<HMailDeletion>* deletions = nullptr;

private:
    uint32_t m_wid = 0;
    HString m_fileDir;
};
