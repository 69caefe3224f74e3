/*
 * Prepares the state that form tests share and offers short ways to fill and inspect it. SetUp
 * builds on the address-book fixture and leaves the new application's id in n_, which the draft,
 * document and path helpers all use. A document is made by filling a draft and then adding it
 * under the draft's id. TearDown puts back settings that would otherwise reach into the next test.
 */
#pragma once
// A scratch installation with one workspace, its address book and one form
// application, a logged-in user, and helpers that make drafts and
// documents the way the input pages do.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "forms/FormApplication.h"
#include "forms/FormClasses.h"
#include "forms/FormDatabase.h"
#include "forms/FormDocument.h"
#include "forms/FormDraft.h"
#include "forms/FormSupport.h"
#include "core/FileSystem.h"
#include <functional>
#include "objdb/HTimeStampMap.h"
#include "objdb/HTmpObject.h"
#include "tests/addressbook/AddressBookTestSupport.h"
#include "platform/PlatformFault.h"

namespace formtest {

// A derived fixture with its own SetUp must call this one before it uses n_.
class FormTest : public abtest::AddressBookTest {
protected:
    FormTest() : abtest::AddressBookTest("lr-forms") {}

    void SetUp() override
    {
        // The workspace id, the user ids and the system object used below are inherited, so the
        // base fixture is set up first.
        abtest::AddressBookTest::SetUp();
        RegisterFormClasses();
        system_->login = uids_[0];
        n_ = CreateFormApplication(GetWorkSpace(wid_), "Log", "icon.png", "image.png", "item.png");
        Reopen();
    }
    void TearDown() override
    {
        // The fault hooks and the clock are reached through free functions and outlive this
        // object, so they are reset here.
        platform::ArmFaults("");
        platform::WatchFaults(nullptr);
        SetCurrentTimeStamp(0);
        abtest::AddressBookTest::TearDown();
    }

    static int32_t Stamp(int y, int mo, int d, int h = 0, int mi = 0)
    {
        HTimeStamp stamp;
        stamp.Set(y, mo, d, h, mi, 0);
        return stamp.GetSeconds();
    }

    // A new empty draft dated y/mo/d h:mi.
    uint32_t Draft(int y, int mo, int d, int h = -1, int mi = 0)
    {
        const uint32_t id = NewFormDraft(n_, 0, 0);
        HObject* draft = GetFormDraft(n_, id);
        draft->SetPropertyDate("SetDate", HDate(y, mo, d));
        // With both end properties gone the draft has a start and nothing else.
        draft->RemoveProperty("EndDate");
        draft->RemoveProperty("EndTime");
        // An hour of -1 means no time at all, while 0 is midnight and is stored.
        if (h >= 0)
            draft->SetPropertyTime("SetTime", HTime(h, mi, 0, 0));
        else
            draft->RemoveProperty("SetTime");
        return id;
    }

    // A document dated y/mo/d h:mi; its RID.
    uint32_t Document(int y, int mo, int d, int h = -1, int mi = 0, const char* subject = "")
    {
        const uint32_t id = Draft(y, mo, d, h, mi);
        // The subject has to be set before AddFormDocument, which makes the document from the
        // draft.
        GetFormDraft(n_, id)->SetPropertyCString("SubjectInput", subject);
        return AddFormDocument(n_, id)->GetOID();
    }

    // The keys of a time-stamp map in its own order.
    static std::vector<int32_t> MapKeys(HObject* object)
    {
        std::vector<int32_t> keys;
        auto* map = dynamic_cast<HTimeStampMap*>(object);
        // Seek places the map at its beginning and must precede HasNext. An object of another
        // type, a null one or an empty map gives an empty list.
        if (map == nullptr || map->Seek(HValue(), 0) == 0)
            return keys;
        HTimeStampMap::Node* node = nullptr;
        while (map->HasNext()) {
            HTimeStampItem* item = map->NextItem(node);
            // Ends the walk if the map announces an item but hands out none.
            if (item == nullptr)
                break;
            keys.push_back(item->key);
        }
        return keys;
    }

    std::string FormDir() const { return Data("form" + std::to_string(n_)); }
    // For example, name "x" with n_ 5 gives a path ending in form5/x.odbx.
    std::string FormFile(const std::string& name) const { return FormDir() + "/" + name + ".odbx"; }
    std::string FileRoot() const { return dir_ + "/lr/file"; }

    static std::string ReadAll(const std::string& path)
    {
        // Binary mode keeps the bytes as they are. A file that cannot be opened gives an empty
        // string, just as an empty file does.
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Stays 0 until SetUp has created the application.
    uint32_t n_ = 0;
};

}  // namespace formtest
