// Rights on a workspace's address book and on restricted items.

#include <gtest/gtest.h>

#include "addressbook/CustomerAccess.h"
#include "addressbook/CustomerDefinition.h"
#include "core/ErrorCodes.h"
#include "objdb/HVector.h"
#include "server/HGeneralServer.h"
#include "tests/addressbook/AddressBookTestSupport.h"
#include "program/Wiring.h"

namespace {

using abtest::AddressBookTest;

class CustomerAccessTest : public AddressBookTest {};

TEST_F(CustomerAccessTest, RestrictedRightsMustKeepTheirUsersInTheAddressBook)
{
    const uint32_t ann = uids_[0];
    const uint32_t bob = uids_[1];
    // The index selects the right: entry 0 becomes "Access" and entry 2 "AccessModify". Entries
    // left at their defaults restrict nothing, which is why "AccessCreate" stays empty below.
    HCustomerRight rights[5];
    rights[0] = {true, {ann}, {}};
    rights[2] = {true, {bob}, {}};
    // Bob may not even see the address book: no modify right for him, and
    // the refused request changes no right.
    EXPECT_EQ(LrError::UserNotInApplication, systest::ThrownCode([&] { SetCustomerAccess(wid_, rights); }));
    EXPECT_TRUE(GetCustomerApplication(wid_)->GetProperty("Access").IsEmpty());
    // The list may not exist yet or may be empty; either way nobody was entered. Both checks show
    // that the users are tested before the first write.
    HVector* accessUids = ToVector(GetCustomerApplication(wid_)->GetObject("AccessUIDs"));
    EXPECT_TRUE(accessUids == nullptr || accessUids->GetCount() == 0);
    rights[2] = {true, {ann}, {4}};
    SetCustomerAccess(wid_, rights);
    HObject* application = GetCustomerApplication(wid_);
    EXPECT_EQ(1, application->GetProperty("AccessModify").GetInt());
    EXPECT_TRUE(application->GetProperty("AccessCreate").IsEmpty());
    EXPECT_FALSE(IsCustomerAccessDisabled(wid_, ann));
    EXPECT_TRUE(IsCustomerAccessDisabled(wid_, bob));

    // The workspace itself restricted to Ann: Bob cannot be given access.
    GetWorkSpace(wid_)->SetPropertyInt("Access", 1);
    // The workspace's own restriction consists of the "Access" flag and the "AccessUIDs" list, so
    // both have to be set up.
    HObject* list = CreateStoredObject("Items", GetWorkSpace(wid_));
    GetWorkSpace(wid_)->SetObject("AccessUIDs", list);
    ToVector(list)->Add(HValue().SetInt(static_cast<int32_t>(ann)));
    HCustomerRight bobOnly[5];
    bobOnly[0] = {true, {bob}, {}};
    // Bob is in the address book's own list this time, so the refusal comes from the workspace and
    // has another code.
    EXPECT_EQ(LrError::UserNotInWorkspace, systest::ThrownCode([&] { SetCustomerAccess(wid_, bobOnly); }));
    EXPECT_EQ(LrError::WorkspaceNotFound, systest::ThrownCode([&] { SetCustomerAccess(wid_ + 50, bobOnly); }));

    // Switched off: disabled for everybody.
    application->SetPropertyInt("Disable", 1);
    EXPECT_TRUE(IsCustomerAccessDisabled(wid_, ann));
    // An unknown workspace counts as disabled here, while SetCustomerAccess throws for it.
    EXPECT_TRUE(IsCustomerAccessDisabled(wid_ + 50, ann));
}

TEST_F(CustomerAccessTest, CreatorsModifyTheirOwnCustomersOutsideStorages)
{
    // The log-in is set before the card is made, because the creator is taken from it.
    system_->login = uids_[1];
    HObject* card = CreateCustomerCard(wid_, "Own", false);
    const uint32_t cid = card->GetOID();
    CreateCustomerData(wid_, 1, cid, false);
    EXPECT_TRUE(CanModifyCustomer(wid_, cid, 1, true));
    EXPECT_TRUE(CanDeleteCustomer(wid_, cid, 0, true));
    // Bob is still logged in and still the creator; the storage alone takes his right away.
    system_->storage = 3;
    EXPECT_FALSE(CanModifyCustomer(wid_, cid, 1, true));
    system_->storage = 0;
    // With the storage back at 0 only the user differs, so the refusal rests on who created the
    // customer.
    system_->login = uids_[2];
    EXPECT_FALSE(CanModifyCustomer(wid_, cid, 1, true));
    EXPECT_FALSE(CanDeleteCustomer(wid_, cid + 100, 0, true));
    // Without a current workspace view there is no general right.
    EXPECT_FALSE(IsCustomerCreateAllowed());
    EXPECT_FALSE(IsCustomerFileAllowed());
}

TEST_F(CustomerAccessTest, RestrictedItemsWithAndWithoutLogIn)
{
    // The arguments are the form fields from which AddPersonItem builds the item.
    Arg("Type", "Text");
    Arg("Name", "Salary");
    const uint32_t iid = AddPersonItem(wid_).GetDWord();
    SetPersonItemAccess(wid_, iid, true, {uids_[0]}, {});
    HObject* item = FindPersonItem(wid_, true, iid);
    // The first person item is the memo a new workspace comes with; it has no restriction and
    // serves as the comparison.
    HObject* open = ToCollection(GetPersonItems(wid_, true))->GetHead();

    system_->login = uids_[0];
    EXPECT_TRUE(IsItemAccessible(item));
    system_->login = uids_[1];
    EXPECT_FALSE(IsItemAccessible(item));
    EXPECT_TRUE(IsItemAccessible(open));
    // A request without a log-in sees no restricted item ...
    system_->login = 0;
    EXPECT_FALSE(IsItemAccessible(item));
    EXPECT_TRUE(IsItemAccessible(open));
    // ... a batch run sees every item.
    HGeneralServer batch;
    WiredServer batchWired(batch);
    batch.SetBatch(true);
    // The log-in stays 0, so only the change to the batch server turns the answer around.
    system_->SetServerObject(&batch);
    system_->SetRunSettings(&batch);
    EXPECT_TRUE(IsItemAccessible(item));
    // The batch server is local to this test, so the system must stop pointing to it before it
    // goes out of scope.
    system_->SetServerObject(&server_);
    system_->SetRunSettings(nullptr);
}

}  // namespace
