#pragma once
// HPostCommand: the script object "Post", the pages of bulk mail to
// customers: the rights of a workspace's bulk mail, the personal drafts, the
// targets, the cards made from drafts, sending in steps, test mails,
// progress, exports, comments, the information text and deletion. Each
// handler reads its inputs and calls one operation of the bulk-mail logic
// (maillogic/Post*.h).
//
// Conventions:
// - Positional arguments from HArgs; a handler that needs n of them answers
//   the shared empty value with fewer, without touching a file.
// - Ids read as unsigned 32-bit numbers, flags and numbers as signed ones.
// - An optional "write" argument opens the post files for writing; without
//   it the rights and translations write exactly on a POST request.
// - Access: the guard table (commands/PostGuards.h) checks the bulk mail of
//   the named workspace and the rights of creating, sending, deleting and
//   comments. Batch runs are not checked.
//
// Deletions write access-log records of category "Mail":
//
// | handler   | operation              | detail                         |
// |-----------|------------------------|--------------------------------|
// | Delete    | "一斉配信の削除"        | "配信情報=<PCID>"               |
// | DeleteAll | "一斉配信の一括削除"    | "期間=<from>～<to>", or empty   |

#include "commands/HCommandBase.h"

class HLRSystem;

class HPostCommand : public HCommandBase {
public:
    // system: the application object the command serves (not owned): the
    // user of the request and the run the sending goes through.
    explicit HPostCommand(HLRSystem& system) : m_system(system) {}
    ~HPostCommand() override;
    HPostCommand(const HPostCommand&) = delete;
    HPostCommand& operator=(const HPostCommand&) = delete;

    const HValue& CallMethod(const char* name, HArgs& arguments) override;
    static const char* const* GetMethodNames(size_t& count);

    // ---- rights ---------------------------------------------------------------------
    const HValue& SetAccess(HArgs& arguments);
    const HValue& AccessModify(HArgs& arguments);   // 22111
    const HValue& AccessDelete(HArgs& arguments);   // 22112
    const HValue& AccessSend(HArgs& arguments);     // 22113
    const HValue& AccessComment(HArgs& arguments);  // (wid, pcid, cmid [, write]); 22136
    const HValue& IsAccessModify(HArgs& arguments);  // ([wid, pcid [, write]])
    const HValue& IsAccessDelete(HArgs& arguments);  // (wid, pcid [, write])
    const HValue& GetPostCard(HArgs& arguments);     // (wid, pcid [, write])

    // ---- drafts ---------------------------------------------------------------------
    const HValue& GetDraft(HArgs& arguments);  // (wid, pdid)
    const HValue& InitDraft(HArgs& arguments);  // (wid [, pcid [, mode [, aid]]])
    const HValue& SetDraft(HArgs& arguments);
    const HValue& CancelDraft(HArgs& arguments);
    const HValue& AddDraftFile(HArgs& arguments);
    const HValue& DeleteDraftFile(HArgs& arguments);
    const HValue& SetTemplateFiles(HArgs& arguments);

    // ---- targets --------------------------------------------------------------------
    const HValue& SetTargetCondition(HArgs& arguments);
    const HValue& ClearTarget(HArgs& arguments);
    const HValue& SetQueryCondition(HArgs& arguments);
    const HValue& SearchTarget(HArgs& arguments);     // ([header flag [, charset]])
    const HValue& GetTargetRowSet(HArgs& arguments);  // (wid, pdid, rows [, head])
    const HValue& RemoveTarget(HArgs& arguments);
    const HValue& ExportTarget(HArgs& arguments);     // (wid, pdid)
    const HValue& SearchTargets(HArgs& arguments);

    // ---- cards and sending ----------------------------------------------------------
    const HValue& GetProgress(HArgs& arguments);           // (wid, pcid)
    const HValue& ExportResultInErrors(HArgs& arguments);  // (wid, pcid)
    const HValue& GetToString(HArgs& arguments);           // (wid, aid, cid, dbid)
    const HValue& GetDraftTranslation(HArgs& arguments);   // (wid, pdid, text, target [, subject [, html]])
    const HValue& GetTranslation(HArgs& arguments);  // (wid, text, pcid, target [, subject [, html [, write]]])
    const HValue& Create(HArgs& arguments);
    const HValue& Send(HArgs& arguments);  // (wid, pcid); sets request "Wait"
    const HValue& Delete(HArgs& arguments);
    const HValue& ReleaseCard(HArgs& arguments);
    const HValue& SendTest(HArgs& arguments);
    const HValue& AddComment(HArgs& arguments);
    const HValue& DeleteComment(HArgs& arguments);
    const HValue& GetPersonalInfo(HArgs& arguments);
    const HValue& SetInformation(HArgs& arguments);
    // One step of about ten seconds; true while cards remain.
    const HValue& DeleteAll(HArgs& arguments);
    const HValue& GetTempCustomer(HArgs& arguments);  // (wid, address)

private:
    HLRSystem& m_system;
};
