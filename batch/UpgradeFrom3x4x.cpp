/*
 * Carries stored settings over the 3.x and 4.x steps by editing properties in place. The 3.x stage
 * only removes properties; the 4.x stage walks the mail and form applications of each workspace
 * and rewrites colours, icons and image names. Every rewrite looks at the old value first and
 * leaves one it does not recognise as old alone, except colours, where an unknown text falls back
 * to index 1. Values already converted therefore pass through unchanged. Workspace ids are
 * collected up front, and each workspace is then looked up again by its id.
 */
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include <string>
#include <vector>

#include "forms/FormDatabase.h"
#include "app/HLRSystem.h"
#include "app/HLRUser.h"
#include "app/LRDataAccess.h"
#include "batch/PropertyNames.h"
#include "batch/UpgradeFrom3x4x.h"
#include "batch/UpgradeStages.h"
#include "core/TextUtils.h"
#include "mailstore/MailApplication.h"
#include "mailstore/MailDatabases.h"
#include "objdb/HCollection.h"
#include "objdb/HIterator.h"
#include "system/HGeneralSystem.h"
#include "system/SystemAccess.h"

namespace {

// The members of a collection, gathered first: the conversion opens other
// files while it walks them.
std::vector<HObject*> Members(HObject* list)
{
    std::vector<HObject*> out;
    // A null list, or an object that is no collection, gives an empty vector, so callers can loop
    // over the result without a check. Null members are left out for the same reason.
    HCollection* collection = ToCollection(list);
    HIterator* iterator = collection != nullptr ? collection->GetIterator() : nullptr;
    while (iterator != nullptr && iterator->HasNext())
        if (HObject* member = iterator->GetNext())
            out.push_back(member);
    return out;
}

std::vector<uint32_t> WorkSpaceIds()
{
    std::vector<uint32_t> ids;
    for (HObject* space : Members(GetWorkSpaceList()))
        ids.push_back(space->GetOID());
    return ids;
}

// Drops every user's colour setting of each workspace ("Color<WID>").
void RemoveUserColors(HObject* users, const std::vector<uint32_t>& wids)
{
    for (HObject* user : Members(users))
        for (uint32_t wid : wids) {
            // Workspace 12 gives the property name "Color12".
            HString name;
            name.Format("%s%d", "Color", static_cast<int32_t>(wid));
            user->RemoveProperty(name.GetText());
        }
}

void ConvertColorProperty(HObject* object, const char* name)
{
    // An index still empty after the call means the text was already a number, and the property
    // stays as it is. "#0000FF" is stored as 3, while a stored "3" is not touched; a property with
    // no text becomes 1.
    HValue index;
    ConvertColorCode(HString(object->GetProperty(name).GetText()), index);
    if (!index.IsEmpty())
        object->SetProperty(name, index);
}

// "icon_mail<digit>..." becomes that digit (1 for none), a user's own
// icon file becomes the built-in icon 1.
void ConvertMailIcon(HObject* application)
{
    const HString icon(application->GetProperty(BatchProp::Icon).GetText());
    const char* text = icon.GetText();
    // 9 is the length of "icon_mail"; the test ignores case.
    if (std::strlen(text) >= 9 && strncasecmp(text, "icon_mail", 9) == 0) {
        // The one character after the prefix, a multi-byte one as a whole.
        const char* next = text + 9;
        size_t length = *next == '\0' ? 0 : 1;
        while (next[length] != '\0' && (static_cast<unsigned char>(next[length]) & 0xC0) == 0x80)
            ++length;
        // Only one character is parsed: "icon_mail3.gif" gives 3 and "icon_mail12.gif" gives 1. In
        // "icon_mail.gif" the character is ".", which atoi reads as 0, so the icon becomes 1.
        const int32_t number = std::atoi(std::string(next, length).c_str());
        application->SetPropertyInt(BatchProp::Icon, number != 0 ? number : 1);
        return;
    }
    // Reached only when the icon name lacks the prefix. An application whose icon type is not
    // "File" keeps its icon, which includes one that already holds a plain number.
    if (CompareNoCase(application->GetProperty(BatchProp::IconType).GetText().GetText(), "File") == 0) {
        application->SetPropertyInt(BatchProp::Icon, 1);
        application->RemoveProperty(BatchProp::IconType);
        application->RemoveProperty(BatchProp::IconFile);
    }
}

void ConvertMailApplication(HObject* application)
{
    // The icon belongs to the application object itself, while the colours lie in the mail top
    // object and in each entry of the status list, both reached through the application's id.
    ConvertMailIcon(application);
    const uint32_t aid = application->GetOID();
    HMailApplication mailApp(aid);
    HObject* top = mailApp.GetMailTop(true);
    for (const char* name :
         {"ColorStatusFinished", "ColorStatusSent", "ColorStatusToDo", "ColorStatusWaiting", "ColorStatusWorking"})
        ConvertColorProperty(top, name);
    for (HObject* status : Members(mailApp.GetMailStatusList(true)))
        ConvertColorProperty(status, "Color");
}

// The new value of a name by a table of old and new names; false when the
// name is none of the old ones.
bool Rename(const HString& value, const char* const (*table)[2], size_t count, const char*& out)
{
    for (size_t i = 0; i < count; ++i)
        if (CompareNoCase(value.GetText(), table[i][0]) == 0) {
            // Written only on a match, so the caller's pointer keeps its former value when false
            // is returned. It points into the table's string literals and needs no freeing.
            out = table[i][1];
            return true;
        }
    return false;
}

void RenameProperty(HObject* object, const char* name, const char* const (*table)[2], size_t count)
{
    const char* renamed = nullptr;
    // The new names do not appear in the old column of the tables used here, so a renamed property
    // finds no match when it is looked up again.
    if (Rename(HString(object->GetProperty(name).GetText()), table, count, renamed))
        object->SetPropertyCString(name, renamed);
}

void ConvertFormApplication(HObject* application)
{
    static const char* const kIcons[][2] = {{"icon_tel.gif", "icon_tel32.png"},
                                            {"icon_contact.gif", "icon_contact32.png"}};
    static const char* const kItems[][2] = {{"telitem32.gif", "telitem32.png"},
                                            {"contactitem32.gif", "contactitem32.png"}};
    static const char* const kImages[][2] = {{"tel.gif", "tel20.png"}, {"contact.gif", "contact20.png"}};
    RenameProperty(application, "Icon", kIcons, 2);
    RenameProperty(application, "Item", kItems, 2);
    HObject* form = OpenFormFile(application->GetOID(), true);
    const char* image = nullptr;
    // A form with an image other than the two old ones keeps its image, and its base and extension
    // are not set either.
    if (!Rename(HString(form->GetProperty(BatchProp::Image).GetText()), kImages, 2, image))
        return;
    form->SetPropertyCString(BatchProp::Image, image);
    // The image name is split at its size mark "20": "tel" and ".png".
    const std::string name(image);
    // For "tel20.png" the mark is at 3: the base is the first 3 characters, "tel", and the
    // extension starts at 3 + 2, ".png". Both new image names contain "20.", so the search finds
    // it.
    const size_t mark = name.rfind("20.");
    form->SetPropertyCString(BatchProp::ImageBase, name.substr(0, mark).c_str());
    form->SetPropertyCString(BatchProp::ImageExtension, name.substr(mark + 2).c_str());
}

}  // namespace

void ConvertColorCode(const HString& color, HValue& out)
{
    static const char* const kColors[] = {"#888888", "#0000ff", "#008800", "#ff0000", "#008888", "#880088",
                                          "#888800", "#996633", "#99cc00", "#e0b060", "#e090b8"};
    const char* text = color.GetText();
    // The check for an empty text is needed because a span of 0 digits equals a length of 0, and
    // an empty text would otherwise count as an index instead of giving 1.
    if (*text != '\0' && std::strspn(text, "0123456789") == std::strlen(text)) {
        out = HValue();
        return;
    }
    // Index 1 stands for no match, so the table's entries start at 2: "#888888" gives 2 and the
    // last, "#e090b8", gives 12. Reordering the table would change the stored meaning of the
    // colours.
    int32_t index = 1;
    for (size_t i = 0; i < sizeof kColors / sizeof kColors[0]; ++i)
        if (CompareNoCase(text, kColors[i]) == 0) {
            index = static_cast<int32_t>(i) + 2;
            break;
        }
    out.SetInt(index);
}

void ConvertFrom3x(HLRSystem& system, HStdioFile* report)
{
    PrintProgress(report, "Converting 3.x to 4.0...");
    PrintProgress(report, "Converting user views...");
    const std::vector<uint32_t> wids = WorkSpaceIds();
    HLRUsers& users = system.GetUsers();
    // The user list is loaded before the walk that removes the colour settings from its members.
    users.Load();
    RemoveUserColors(&users, wids);
    // An id whose workspace cannot be obtained is skipped, and the rest still go through.
    for (uint32_t wid : wids)
        if (HObject* space = GetWorkSpace(wid))
            space->RemoveProperty(BatchProp::Name_Award);
    GetSystemRoot()->RemoveProperty(BatchProp::ConnectTime);
}

void ConvertFrom4x(HLRSystem& system, HStdioFile* report)
{
    PrintProgress(report, "Converting 4.x to 5.0...");
    const std::vector<uint32_t> wids = WorkSpaceIds();
    for (uint32_t wid : wids) {
        HObject* space = GetWorkSpace(wid);
        if (space == nullptr)
            continue;
        for (HObject* application : Members(GetChildObject(space, "Mails", kInterfaceCollection, "List")))
            ConvertMailApplication(application);
        for (HObject* application : Members(GetChildObject(space, "Forms", kInterfaceCollection, "List")))
            ConvertFormApplication(application);
        // Only a customer object that still bears this exact name is renamed, from "customer
        // management" to "address book"; a different name is kept.
        if (HObject* customer = space->GetObject("Customer"))
            if (CompareNoCase(customer->GetProperty(BatchProp::Name).GetText().GetText(), "顧客管理") == 0)
                customer->SetPropertyCString(BatchProp::Name, "アドレス帳");
        // Called with one id per pass, so the users are walked once for each workspace that was
        // obtained; the settings of a skipped workspace stay.
        RemoveUserColors(system.GetObject("Users"), {wid});
    }
}
