// The stored classes of the address book are known to the class registry
// under their stored names, and the one name the mail store also registers
// loads the address book's class.

#include <gtest/gtest.h>

#include <string>

#include "addressbook/CustomerClasses.h"
#include "mailstore/MailApplication.h"
#include "mailstore/MailDatabases.h"
#include "mailstore/MailSystemCreate.h"
#include "objdb/HObjectRegister.h"
#include "objdb/HSQLiteDatabase.h"
#include "tests/addressbook/AddressBookTestSupport.h"

namespace {

TEST(CustomerClassesTest, EveryClassIsRebuiltFromItsStoredName)
{
    RegisterCustomerClasses();
    HSQLiteDatabase db;
    const char* names[] = {"Customer",          "CustomerData",           "CustomerHistory",
                           "CustomerStringMap", "CustomerUniqueStringMap", "CustomerStringRelation",
                           "CustomerDWordMap",  "CustomerHistoryMap",      "CustomerDataSet"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        HPersist* object = CreateObjectByClassName(&db, name);
        ASSERT_NE(nullptr, object);
        EXPECT_STREQ(name, object->GetClassName());
        delete object;
    }
}

class CustomerClassesStoreTest : public abtest::AddressBookTest {};

TEST_F(CustomerClassesStoreTest, TemporaryCustomerIndexPagesWithTheCustomerCursor)
{
    const uint32_t aid = CreateMailSystem(GetWorkSpace(wid_), "Support", 1, "");
    HMailApplication mailApp(aid);
    HObject* index = mailApp.GetMailCustomerIndex(true);
    EXPECT_NE(nullptr, dynamic_cast<HCustomerUniqueStringMap*>(index));
    EXPECT_NE(nullptr, dynamic_cast<HCustomerStringCollection*>(index->GetObject("RowSet")));
    // A relation map links its members instead of owning them.
    HCustomerStringRelation relation(nullptr);
    EXPECT_NE(nullptr, relation.GetInterface(kInterfaceRelation));
    EXPECT_NE(nullptr, relation.GetInterface(kInterfaceMap));
    EXPECT_EQ(nullptr, HCustomerStringMap(nullptr).GetInterface(kInterfaceRelation));
}

}  // namespace
