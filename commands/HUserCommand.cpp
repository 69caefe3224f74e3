/*
 * Serves script calls by name: CallMethod looks the name up in kMethods and runs the handler it
 * points at. Except for GetUserName, which takes its id from the positional arguments, the
 * handlers ignore those and collect named request values, turning them into ids, flags, texts or
 * lists before handing them on. They answer with the shared empty value, or with the shared result
 * value when there is a name or a new id to return. Nothing is kept between calls but the
 * reference to the application object.
 */
#include "commands/HUserCommand.h"

#include <vector>

#include "app/HLRSystem.h"
#include "app/HLRUser.h"
#include "commands/UserLink.h"
#include "app/UserMaintenance.h"
#include "server/HCGIArgs.h"
#include "server/HMultiPart.h"

namespace {

using Method = HCommandMethod<HUserCommand>;

// A script reaches a handler only through its row here; declaring the method in the class is not
// enough. The strings are the names the scripts call, so changing one breaks the pages that use
// it.
const Method kMethods[] = {
    {"GetUserName", &HUserCommand::GetUserName},
    {"Add", &HUserCommand::Add},
    {"Modify", &HUserCommand::Modify},
    {"ModifyUserDefault", &HUserCommand::ModifyUserDefault},
    {"Delete", &HUserCommand::Delete},
    {"DeleteAll", &HUserCommand::DeleteAll},
    {"SetDefault", &HUserCommand::SetDefault},
    {"SetNotify", &HUserCommand::SetNotify},
    {"SetPushNotify", &HUserCommand::SetPushNotify},
    {"SetMemo", &HUserCommand::SetMemo},
    {"SetView", &HUserCommand::SetView},
    {"SetAppmenuView", &HUserCommand::SetAppmenuView},
    {"AddGroup", &HUserCommand::AddGroup},
    {"ModifyGroup", &HUserCommand::ModifyGroup},
    {"DeleteGroup", &HUserCommand::DeleteGroup},
    {"DeleteAllGroup", &HUserCommand::DeleteAllGroup},
    {"SetConnect", &HUserCommand::SetConnect},
    {"SetAvailableUsers", &HUserCommand::SetAvailableUsers},
};

// Reads from the running request, not from the HArgs of the call. A name the request lacks reads
// as 0 or as the empty text, so the handlers cannot tell a missing field from a zero one.
const HValue& Request(const char* name) { return GetCGIArgs().GetValue(name); }
uint32_t RequestDWord(const char* name) { return Request(name).GetDWord(); }
int32_t RequestInt(const char* name) { return Request(name).GetInt(); }
HString RequestText(const char* name) { return HString(Request(name).GetText()); }

// The uploaded "Image", or null when the form sent no file.
HFileItem* ImageUpload()
{
    // A form can send the part of a file field although no file was chosen, so finding the part is
    // not enough: an empty value counts as no upload too.
    HFileItem* upload = GetMultiPart().Find("Image");
    return upload != nullptr && !upload->value.GetText().IsEmpty() ? upload : nullptr;
}

// Asks whether a value is there, not which number it reads as, so the text of a button or check
// box is enough.
bool DeleteRequested() { return !Request("Delete").IsEmpty(); }

// Fills what Add and the administrator branch of Modify have in common. FirstWID is left to the
// callers, because Modify needs it on its other paths as well.
void ReadNameFields(HUserFields& fields)
{
    fields.lastName = RequestText("LastName");
    fields.firstName = RequestText("FirstName");
    fields.account = RequestText("Account");
    fields.mail = RequestText("Mail");
    fields.tel = RequestText("Tel");
    fields.password = RequestText("Password");
    fields.retype = RequestText("Retype");
    fields.firstGID = RequestDWord("FirstGID");
    // Set whether or not the request carries a "GID", so an empty list is handed on as a list
    // without groups.
    fields.hasGroups = true;
    GetRequestIDList("GID", fields.gids);
}

}  // namespace

const HValue& HUserCommand::CallMethod(const char* name, HArgs& arguments)
{
    return DispatchCommandMethod(*this, kMethods, name, arguments);
}

const HValue& HUserCommand::GetUserName(HArgs& arguments)
{
    if (arguments.GetCount() < 1)
        return GetCommandEmptyValue();
    // The leading :: is needed: inside the class the plain name finds this handler and hides the
    // free function that fills the text.
    HString name;
    ::GetUserName(arguments.GetAt(0).GetDWord(), name);
    return SetCommandResultText(name.GetText());
}

const HValue& HUserCommand::Add(HArgs&)
{
    HUserFields fields;
    ReadNameFields(fields);
    fields.firstWID = RequestDWord("FirstWID");
    return SetCommandResultInt(static_cast<int32_t>(AddUser(m_system, fields, ImageUpload())));
}

const HValue& HUserCommand::Modify(HArgs&)
{
    const uint32_t uid = RequestDWord("UID");
    const uint32_t firstWID = RequestDWord("FirstWID");
    const bool adminPage = m_system.IsAdminPage();
    // Linked mode is tested first and decides alone. Names, account, password and groups in the
    // request are then not read, on administrator pages either.
    if (IsConnect()) {
        const HString memo = RequestText("Memo");
        // The memo travels as a pointer so that null can say "no memo on this page". Other pages
        // pass a pointer even when the memo is the empty text, which is how a cleared memo differs
        // from none.
        ModifyConnectUser(m_system, uid, firstWID, DeleteRequested(), ImageUpload(), adminPage ? nullptr : &memo);
        return GetCommandEmptyValue();
    }
    if (adminPage) {
        HUserFields fields;
        ReadNameFields(fields);
        fields.firstWID = firstWID;
        ModifyUser(m_system, uid, fields, DeleteRequested(), ImageUpload());
    } else {
        const HString memo = RequestText("Memo");
        // Of the name fields only "Mail", "Tel" and "FirstGID" are read on this path; an account,
        // a password or a group list sent along has no effect.
        ModifyUserContact(m_system, uid, RequestText("Mail"), RequestText("Tel"), RequestDWord("FirstGID"), firstWID,
                          DeleteRequested(), ImageUpload(), &memo);
    }
    return GetCommandEmptyValue();
}

const HValue& HUserCommand::ModifyUserDefault(HArgs&)
{
    SetUserFirstWID(RequestDWord("UID"), RequestDWord("FirstWID"));
    return GetCommandEmptyValue();
}

const HValue& HUserCommand::Delete(HArgs&)
{
    RemoveUser(m_system, RequestDWord("UID"));
    return GetCommandEmptyValue();
}

const HValue& HUserCommand::DeleteAll(HArgs&)
{
    RemoveAllUsers(m_system);
    return GetCommandEmptyValue();
}

// Field names end in the id they belong to. For the mail id 12 the loop reads "FirstFID12",
// "SFID12", "FirstAID12" and "FirstFRID12", while "FirstID" and "FirstCGID" end in the workspace
// id. The three lists get one entry per mail id, in the same order, and each entry carries its id.
const HValue& HUserCommand::SetDefault(HArgs&)
{
    const uint32_t wid = RequestDWord("WID");
    std::vector<uint32_t> mails;
    GetWorkSpaceMailIds(mails);
    std::vector<HAidValue> fids, aids, frids;
    for (uint32_t aid : mails) {
        // A pointer, so that the fallback can switch to the other request value. With "FirstFID12"
        // at 0 or missing and "SFID12" at 5, the entry for 12 holds 5. The second value is not
        // tested again, so it is taken even when it is 0 too.
        const HValue* fid = &Request(IdName("FirstFID", aid).GetText());
        if (fid->GetInt() == 0)
            fid = &Request(IdName("SFID", aid).GetText());
        fids.push_back({aid, *fid});
        aids.push_back({aid, Request(IdName("FirstAID", aid).GetText())});
        frids.push_back({aid, Request(IdName("FirstFRID", aid).GetText())});
    }
    SetUserDefaults(wid, RequestDWord("UID"), RequestDWord(IdName("FirstID", wid).GetText()),
                    RequestInt(IdName("FirstCGID", wid).GetText()), fids, aids, frids);
    return GetCommandEmptyValue();
}

const HValue& HUserCommand::SetNotify(HArgs&)
{
    std::vector<uint32_t> mails;
    GetWorkSpaceMailIds(mails);
    std::vector<uint32_t> assigned, todo;
    std::vector<HReceivedNotify> received;
    for (uint32_t aid : mails) {
        if (RequestInt(IdName("AssignedNotify", aid).GetText()) != 0)
            assigned.push_back(aid);
        if (RequestInt(IdName("ToDoNotify", aid).GetText()) != 0)
            todo.push_back(aid);
        HReceivedNotify notify;
        notify.aid = static_cast<int32_t>(aid);
        notify.received = RequestInt(IdName("ReceivedNotify", aid).GetText());
        notify.notifyFid = RequestInt(IdName("NotifyFID", aid).GetText());
        notify.notifySf = RequestInt(IdName("NotifySF", aid).GetText());
        received.push_back(notify);
    }
    SetUserNotify(RequestDWord("WID"), RequestDWord("UID"), assigned, todo, received);
    return GetCommandEmptyValue();
}

// Works on the single "BS" of the request, so unlike in SetNotify the field names carry no id at
// their end.
const HValue& HUserCommand::SetPushNotify(HArgs&)
{
    SetUserPushNotify(RequestDWord("WID"), RequestDWord("BS"), RequestDWord("UID"), RequestInt("Enable"),
                      RequestInt("AssignedNotify"), RequestInt("ToDoNotify"), RequestInt("ReceivedNotify"),
                      RequestInt("NotifyFID"), RequestInt("NotifySF"));
    return GetCommandEmptyValue();
}

const HValue& HUserCommand::SetMemo(HArgs&)
{
    SetUserMemo(RequestDWord("UID"), RequestText("Memo"));
    return GetCommandEmptyValue();
}

const HValue& HUserCommand::SetView(HArgs&)
{
    // Each setting is read whether the form sent it or not, so a field left out is handed on as 0
    // or empty, not as "unchanged". A page has to send the whole set.
    HUserView view;
    view.color = RequestText("Color");
    view.cols = RequestInt("Cols");
    view.rows = RequestInt("Rows");
    view.inlineView = RequestInt("Inline");
    view.icon = RequestInt("Icon");
    view.line = RequestInt("Line");
    GetRequestIDList("Mail", view.mailIds);
    GetRequestIDList("Form", view.formIds);
    view.customer = RequestInt("Customer");
    view.post = RequestInt("Post");
    view.templates = RequestInt("Template");
    view.report = RequestInt("Report");
    view.user = RequestInt("User");
    view.quick = RequestInt("Quick");
    SetUserView(RequestDWord("WID"), RequestDWord("UID"), view);
    return GetCommandEmptyValue();
}

const HValue& HUserCommand::SetAppmenuView(HArgs&)
{
    SetUserAppmenuView(RequestDWord("WID"), RequestDWord("UID"), RequestInt("Appmenu"));
    return GetCommandEmptyValue();
}

const HValue& HUserCommand::AddGroup(HArgs&)
{
    // As in GetUserName, :: picks the free function over the handler of the same name.
    return SetCommandResultInt(static_cast<int32_t>(::AddGroup(m_system, RequestText("Name"))));
}

const HValue& HUserCommand::ModifyGroup(HArgs&)
{
    SetGroupName(m_system, RequestDWord("GID"), RequestText("Name"));
    return GetCommandEmptyValue();
}

const HValue& HUserCommand::DeleteGroup(HArgs&)
{
    // A group that is not there (another administrator removed it) is
    // told as such, never as removed.
    if (!RemoveGroup(m_system, RequestDWord("GID")))
        throw HServerException(ServerError::ObjectNotFound, __FILE__, __LINE__);
    return GetCommandEmptyValue();
}

const HValue& HUserCommand::DeleteAllGroup(HArgs&)
{
    RemoveAllGroups(m_system);
    return GetCommandEmptyValue();
}

const HValue& HUserCommand::SetConnect(HArgs&)
{
    ::SetConnect(m_system, RequestText("To"), RequestText("Dir"), RequestText("URL"));
    return GetCommandEmptyValue();
}

// The list is handed on even when the request has no "UIDs"; an empty selection arrives as an
// empty list.
const HValue& HUserCommand::SetAvailableUsers(HArgs&)
{
    std::vector<uint32_t> uids;
    GetRequestIDList("UIDs", uids);
    SetConnectUsers(m_system, uids);
    return GetCommandEmptyValue();
}
