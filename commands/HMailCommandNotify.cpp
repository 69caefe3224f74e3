// The Mail command's notification settings and the move of a received mail
// into another application.
#include <vector>

#include "app/HLRSystem.h"
#include "commands/HMailCommandNotify.h"
#include "commands/MailCommandRequest.h"
#include "core/HException.h"
#include "maillogic/HMailNotify.h"
#include "maillogic/MailComments.h"
#include "mailstore/MailAccess.h"
#include "mailstore/MailApplication.h"
#include "system/HGeneralSystem.h"

using namespace mailcommand;

namespace {

// The pages send 1 for every part the notice shows.
bool Shown(const char* name) { return RequestInt(name) != 0; }

// One of the three notices a user asks for, from the settings page.
const HValue& StoreNotice(void (*store)(uint32_t, const char*, const HLRNoticeParts&))
{
    HLRNoticeParts parts;
    parts.dateTime = Shown("DateTime");
    parts.from = Shown("From");
    parts.subject = Shown("Subject");
    parts.url = Shown("URL");
    parts.data = Shown("Data");
    parts.to = Shown("To");
    const HString name = RequestText("Name");
    store(RequestID("ID"), name.GetText(), parts);
    return GetCommandEmptyValue();
}

// "<aid>" or "<aid>-<fid>"; false when either part is not a plain number.
bool ParseTarget(const HString& text, uint32_t& aid, uint32_t& fid)
{
    aid = 0;
    fid = 0;
    auto number = [](const char* begin, const char* end, uint32_t& out) {
        if (begin == end || end - begin > 9)
            return false;
        uint32_t value = 0;
        for (const char* p = begin; p != end; ++p) {
            if (*p < '0' || *p > '9')
                return false;
            value = value * 10 + static_cast<uint32_t>(*p - '0');
        }
        out = value;
        return true;
    };
    const char* begin = text.GetText();
    const char* end = begin + text.GetLength();
    const char* dash = begin;
    while (dash != end && *dash != '-')
        ++dash;
    if (!number(begin, dash, aid))
        return false;
    return dash == end || number(dash + 1, end, fid);
}

}  // namespace

const HValue& HMailNotifyMethods::SetNotify(HArgs&)
{
    HLRNotifyParts parts;
    parts.url = Shown("URL");
    parts.status = Shown("Status");
    parts.quick = Shown("Quick");
    parts.user = Shown("User");
    parts.subject = Shown("Subject");
    parts.dateTime = Shown("DateTime");
    parts.from = Shown("From");
    parts.to = Shown("To");
    parts.folder = Shown("Folder");
    parts.data = Shown("Data");
    parts.file = Shown("File");
    std::vector<uint32_t> shownItems;
    for (uint32_t id : RequestIDs("IID"))
        if (id != 0)
            shownItems.push_back(id);
    const HString name = RequestText("Name");
    SetNotifySettings(RequestID("ID"), name.GetText(), parts, shownItems);
    return GetCommandEmptyValue();
}

const HValue& HMailNotifyMethods::SetAssignedNotify(HArgs&) { return StoreNotice(SetAssignedNotifySettings); }

const HValue& HMailNotifyMethods::SetToDoNotify(HArgs&) { return StoreNotice(SetToDoNotifySettings); }

const HValue& HMailNotifyMethods::SetReceivedNotify(HArgs&) { return StoreNotice(SetReceivedNotifySettings); }

const HValue& HMailNotifyMethods::MoveSystem(HArgs&)
{
    const uint32_t aid = RequestID("BS");
    HMailApplication mailApp(aid);
    uint32_t targetAid = 0;
    uint32_t targetFid = 0;
    // The mail leaves one application for another: the user must be able
    // to change mail in both, and so see the target in a workspace he may
    // enter. A target that is no application is refused the same way.
    HGeneralSystem& system = m_system;
    const uint32_t uid = system.IsLoggedIn() ? system.GetCurrentUID() : 0;
    if (!ParseTarget(RequestText("TID"), targetAid, targetFid) || targetAid == 0 || !mailApp.IsMailAccessModify(uid) ||
        !HMailApplication(targetAid).IsMailAccessModify(uid))
        throw HLRException(LrError::MailModifyNotAllowed, __FILE__, __LINE__);

    HString detail;
    detail.Format("%s=%s,%s(%s)=%s,%s=%s", "メールアプリケーション", GetApplicationName(aid).GetText(),
                  "メールアプリケーション", "移動先", GetApplicationName(targetAid).GetText(), "フォルダ",
                  GetFolderName(targetAid, targetFid).GetText());
    WriteMailLog("の移動", detail.GetText());
    const HString comment = RequestText("Comment");
    MoveMailToOtherSystem(m_system, aid, RequestID("MID"), RequestID("DBID"), targetAid, 0, comment.GetText(),
                          static_cast<int32_t>(targetFid));
    return GetCommandEmptyValue();
}
