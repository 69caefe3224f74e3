/*
 * Builds a small mail, form and customer installation on disk for tests, as a tree of object
 * databases plus a few loose files. Build2x runs the steps in order: the system step creates the
 * user, mail applications and form, and keeps their object ids in members that later steps use as
 * file names and as references between databases. RawDatabase commits and closes each database
 * when it goes out of scope, so ids, not object pointers, pass from one database to the next.
 * Checks are gtest EXPECT macros, which record a failure and let the building go on.
 */
#include "tests/batch/OldInstallation.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <cstring>
#include <fstream>

#include "core/HValue.h"
#include "objdb/HCollection.h"
#include "objdb/HMap.h"
#include "objdb/HTarget.h"
#include "objdb/HObject.h"
#include "objdb/HPersist.h"
#include "objdb/HSQLiteDatabase.h"
#include "objdb/HVector.h"

namespace oldinstall {

namespace fs = std::filesystem;

// Returns the new object so that calls can be nested, as in AddMember(db, AddChild(...), ...).
// className must be a class the database can create, because EXPECT_NE records a failure without
// returning early.
HPersist* AddChild(HSQLiteDatabase& db, HPersist* parent, const char* name, const char* className)
{
    HPersist* child = db.CreateObject(className);
    EXPECT_NE(child, nullptr) << className;
    parent->SetObject(name, child);
    return child;
}

// list must be an object that ToCollection can view as a collection; the callers pass List,
// TreeSet, PostTreeSet and CustomerDataSet objects. db is the database that list itself was
// created in.
HPersist* AddMember(HSQLiteDatabase& db, HPersist* list, const char* className)
{
    HPersist* member = db.CreateObject(className);
    EXPECT_TRUE(ToCollection(list)->Add(member));
    return member;
}

// Stores the ids as signed ints in an Items vector under the parent. With no ids the vector is
// still created, just empty; BuildCustomers2x uses this to get a Mails vector that it then fills
// with an address.
void AddIds(HSQLiteDatabase& db, HPersist* parent, const char* name, std::initializer_list<uint32_t> ids)
{
    HVector* items = ToVector(AddChild(db, parent, name, "Items"));
    for (uint32_t id : ids)
        items->Add(HValue().SetInt(static_cast<int32_t>(id)));
}

void WriteTextFile(const std::string& path, const std::string& text)
{
    // An ofstream does not create missing folders, so they have to exist before the file is
    // opened. Folders that are already there are left alone.
    fs::create_directories(fs::path(path).parent_path());
    // Binary mode keeps the \r\n in the mail texts byte for byte; text mode on Windows would
    // expand each \n again. The temporary stream closes at the end of the statement, so the file
    // is complete on return.
    std::ofstream(path, std::ios::binary) << text;
}

namespace {

// A new database file whose root object (class "Object") is named root.
struct RawDatabase {
    // rootName is only used during construction, so callers may pass the c_str() of a temporary
    // string.
    RawDatabase(const std::string& path, const char* rootName)
    {
        fs::create_directories(fs::path(path).parent_path());
        // A file left from an earlier run is deleted, so Create starts from nothing. Removing a
        // file that does not exist is not an error.
        fs::remove(path);
        EXPECT_TRUE(db.Create(path.c_str(), 3)) << path;
        root = db.CreateObject("Object");
        EXPECT_NE(db.SetRootObject(rootName, root), 0);
    }
    // Commits before closing. Pointers to objects of this database must not be used after this
    // point, which is why the builder copies object ids into integers while the database is still
    // open.
    ~RawDatabase()
    {
        EXPECT_TRUE(db.Commit(1));
        db.Close();
    }
    HSQLiteDatabase db;
    HPersist* root = nullptr;
};

// Joins prefix and number without a separator or padding: "mail" and 12 give "mail12".
std::string Numbered(const char* prefix, uint32_t id) { return prefix + std::to_string(id); }

}  // namespace

// The order matters. BuildSystem2x sets user, mailA, mailB and form, and BuildCustomers2x sets
// company, person1 and person2. The mail step writes person1 into a received mail, the post step
// uses both persons and mailA, and the file and personal steps build paths or names from the
// system ids.
void HOldInstallationBuilder::Build2x()
{
    BuildSystem2x();
    BuildCustomers2x();
    BuildMailApplication2x(mailA, "a", true);
    BuildMailApplication2x(mailB, "b", false);
    BuildForm2x();
    BuildPost2x();
    BuildFiles2x();
    BuildPersonal2x();
}

// The user's object id names the file and mailA names a child object, so with user 5 and mailA 12
// this writes personal/5.odbx with a child "mail12". Both ids must be set by BuildSystem2x first.
void HOldInstallationBuilder::BuildPersonal2x()
{
    RawDatabase personal(Data("personal/" + std::to_string(user) + ".odbx"), "personal");
    AddChild(personal.db, personal.root, "Customer", "Object")->SetPropertyInt("SortKey", kCustomerSortKey);
    AddChild(personal.db, personal.root, "Post", "Object")->SetPropertyCString("Name", "下書き");
    HPersist* mail = AddChild(personal.db, personal.root, Numbered("mail", mailA).c_str(), "Object");
    HPersist* exportMail = AddChild(personal.db, mail, "ExportMail", "Object");
    HPersist* conditions = AddChild(personal.db, exportMail, "Conditions", "List");
    AddMember(personal.db, conditions, "Object")->SetPropertyCString("IID", "AID");
}

// Creates the objects whose ids tie the rest of the installation together. The ids are whatever
// the database assigns, so other steps must read the members and not assume particular numbers.
void HOldInstallationBuilder::BuildSystem2x()
{
    RawDatabase lr(Data("lr.odbx"), "lr");
    HSQLiteDatabase& db = lr.db;
    lr.root->SetPropertyInt("Version", 20);
    HPersist* users = AddChild(db, lr.root, "TestUsers", "List");
    HPersist* member = AddMember(db, users, "Object");
    member->SetPropertyCString("Name", "山田");
    member->SetPropertyInt("FirstCGID", 3);
    // Taken before ManageUIDs is written below, since that list holds this id.
    user = member->GetOID();

    HPersist* mails = AddChild(db, lr.root, "Mails", "List");
    HPersist* a = AddMember(db, mails, "Object");
    a->SetPropertyCString("Name", "サポート");
    a->SetPropertyCString("Image", "icon_mail1.gif");
    HPersist* b = AddMember(db, mails, "Object");
    b->SetPropertyCString("Name", "営業");
    b->SetPropertyCString("Image", "icon_mail2.gif");
    mailA = a->GetOID();
    mailB = b->GetOID();

    HPersist* forms = AddChild(db, lr.root, "Forms", "List");
    HPersist* f = AddMember(db, forms, "Object");
    f->SetPropertyCString("Name", "問い合わせ");
    f->SetPropertyCString("Image", "icon_contact32.png");
    form = f->GetOID();

    AddChild(db, lr.root, "Task", "Object")->SetPropertyInt("Receive", 15);
    AddChild(db, lr.root, "Post", "Object")->SetPropertyInt("Disable", 1);
    AddMember(db, AddChild(db, lr.root, "Links", "List"), "Object")->SetPropertyCString("Name", "社内ポータル");
    lr.root->SetPropertyInt("AccessManage", 1);
    AddIds(db, lr.root, "ManageUIDs", {user});
    // The temporary is destroyed at the end of this statement, which commits and closes the file
    // at once. The result is a database with nothing but its root object.
    RawDatabase(Data("user.odbx"), "user");
}

void HOldInstallationBuilder::BuildMailApplication2x(uint32_t aid, const char* server, bool withMails)
{
    const std::string folder = Numbered("mail", aid) + "/";
    {
        // The root object bears the file's base name: for aid 12 the file is mail12/mail12.odbx
        // and the root is "mail12". The inner block closes this database before the index is
        // written.
        RawDatabase mail(Data(folder + Numbered("mail", aid) + ".odbx"), Numbered("mail", aid).c_str());
        HPersist* top = mail.root;
        const std::string host = std::string(server) + ".example.jp";
        top->SetPropertyCString("POP3", ("pop." + host).c_str());
        top->SetPropertyCString("SMTP", ("smtp." + host).c_str());
        top->SetPropertyCString("SMTPUser", (std::string(server) + "-user").c_str());
        top->SetPropertyCString("SMTPPassword", (std::string(server) + "-secret").c_str());
        top->SetPropertyInt("SPort", 25);
        top->SetPropertyInt("RPort", withMails ? 110 : 995);
        top->SetPropertyInt("Leave", 1);
        top->SetPropertyInt("AccessModify", 1);
        AddIds(mail.db, top, "ModifyUIDs", {user});
        HPersist* accounts = AddChild(mail.db, top, "Accounts", "List");
        HPersist* info = AddMember(mail.db, accounts, "Object");
        info->SetPropertyCString("Name", ("info@" + host).c_str());
        info->SetPropertyCString("Alias", "窓口");
        HPersist* plain = AddMember(mail.db, accounts, "Object");
        plain->SetPropertyCString("Name", ("sales@" + host).c_str());
        if (withMails) {
            info->SetPropertyInt("Status", 1);
            BuildMailSettings2x(mail.db, top);
        }
    }
    // Without mails, the index has both database numbers at 0 and no maps, and no message
    // databases are created. With mails, BuildMails2x writes the index itself, so this branch must
    // return before that call.
    if (!withMails) {
        RawDatabase index(Data(folder + Numbered("mindex", aid) + ".odbx"), Numbered("mindex", aid).c_str());
        index.root->SetPropertyInt("ReceivedDBID", 0);
        index.root->SetPropertyInt("SentDBID", 0);
        return;
    }
    BuildMails2x(aid);
}

namespace {

// Makes the key for the timestamp maps. Callers pass the same time that they store in the object's
// TimeStamp property, so key and property agree.
HValue Stamp(int32_t ts)
{
    HValue value;
    value.SetTimeStamp(ts);
    return value;
}

// Makes the key for maps and relations that are looked up by id. The id is stored as a signed int,
// the same form in which MID and CID are written as properties.
HValue Int(uint32_t id)
{
    HValue value;
    value.SetInt(static_cast<int32_t>(id));
    return value;
}

// Ties a new relation object to its owner and returns it. Callers view the result as a map through
// ToMap and insert keyed entries, so className has to be a relation class that supports this.
HPersist* KeyedRelation(HSQLiteDatabase& db, HPersist* owner, const char* name, const char* reverse, const char* className)
{
    HPersist* relation = db.CreateObject(className);
    EXPECT_EQ(ToTarget(owner)->SetRelation(name, relation, reverse, 4), 1) << name;
    return relation;
}

}  // namespace

// Fills the settings of the mail application that has mails: a category, a template linked to it,
// a default for sending and replying, and a filter rule.
void HOldInstallationBuilder::BuildMailSettings2x(HSQLiteDatabase& db, HPersist* top)
{
    HPersist* category = AddMember(db, AddChild(db, top, "Categories", "List"), "Object");
    category->SetPropertyCString("Name", "挨拶");
    HPersist* templates = AddChild(db, top, "Templates", "List");
    HPersist* thanks = AddMember(db, templates, "Object");
    thanks->SetPropertyCString("Name", "お礼");
    thanks->SetPropertyInt("SetSubject", 1);
    thanks->SetPropertyCString("Subject", "ありがとうございました");
    thanks->SetPropertyCString("Data", "本文");
    // The relation has to be set on the category before it can be fetched on the next line. Both
    // calls pass the same 2, and the template is then added through the relation while remaining a
    // member of the Templates list.
    EXPECT_EQ(ToTarget(category)->SetRelation("Templates", db.CreateObject("LRTemplateRelation"), "Category", 2), 1);
    EXPECT_TRUE(ToCollection(ToTarget(category)->GetRelation("Templates", 2))->Add(thanks));
    // The default is stored as the template's object id, so the template must already exist at
    // this point.
    top->SetPropertyInt("SendTemplate", static_cast<int32_t>(thanks->GetOID()));
    top->SetPropertyInt("ReplyTemplate", 424242);  // gone already
    HPersist* rule = AddMember(db, AddChild(db, top, "FilterRules", "List"), "Object");
    rule->SetPropertyCString("Name", "振り分け");
    AddMember(db, AddChild(db, rule, "Conditions", "List"), "Object")->SetPropertyCString("IID", "aid");
}

// Writes three databases in turn: the index, then the received mails in r1, then the sent mail and
// the draft in s1. The index holds a short record for each mail, and the record's object id
// becomes the MID of the full mail in the other files.
void HOldInstallationBuilder::BuildMails2x(uint32_t aid)
{
    const std::string folder = Numbered("mail", aid) + "/";
    // The index first: the mail ids are its records' object ids.
    uint32_t inboxMail = 0;
    uint32_t trashMail = 0;
    uint32_t sentMail = 0;
    uint32_t draftMail = 0;
    {
        RawDatabase index(Data(folder + Numbered("mindex", aid) + ".odbx"), Numbered("mindex", aid).c_str());
        HSQLiteDatabase& db = index.db;
        // These numbers, like the DBID of 1 on each index record, match the 1 that ends the file
        // names: for aid 12 the mails are in m12r1.odbx and m12s1.odbx.
        index.root->SetPropertyInt("ReceivedDBID", 1);
        index.root->SetPropertyInt("SentDBID", 1);
        index.root->SetPropertyCString("Information", "お知らせ");
        AddChild(db, index.root, "ReceivedUIDs", "Items");
        ToVector(index.root->GetObject("ReceivedUIDs"))->Add(HValue("uidl-1"));
        HMap* received = ToMap(AddChild(db, index.root, "Received", "LRTimeStampMap"));
        HMap* sent = ToMap(AddChild(db, index.root, "Sent", "LRTimeStampMap"));
        HMap* drafts = ToMap(AddChild(db, index.root, "Drafts", "LRTimeStampMap"));
        // Creates an index record and files it in the given map under its time. The four records
        // are 60 seconds apart, so no two share a timestamp.
        auto add = [&](HMap* map, int32_t ts, const char* type) {
            HPersist* record = db.CreateObject("Object");
            record->SetPropertyInt("DBID", 1);
            record->SetPropertyTimeStamp("TimeStamp", ts);
            record->SetPropertyCString("Type", type);
            EXPECT_TRUE(map->Insert(Stamp(ts), record));
            return record;
        };
        HPersist* inbox = add(received, kMailTime, "Received");
        HPersist* trash = add(received, kMailTime + 60, "Received");
        HPersist* out = add(sent, kMailTime + 120, "Sent");
        inboxMail = inbox->GetOID();
        trashMail = trash->GetOID();
        sentMail = out->GetOID();
        draftMail = add(drafts, kMailTime + 180, "draft")->GetOID();
        // Only the first mail goes into Inbox. The trashed one stays in Received alone, and its
        // deletion is marked by DeleteTime on the full mail in r1.
        ToMap(KeyedRelation(db, index.root, "Inbox", "Inbox", "LRTimeStampRelation"))->Insert(Stamp(kMailTime), inbox);
        HPersist* users = AddChild(db, index.root, "Users", "DWordMap");
        HPersist* owner = db.CreateObject("Object");
        EXPECT_TRUE(ToMap(users)->Insert(Int(user), owner));
        ToMap(KeyedRelation(db, owner, "ToDo", "ToDo", "LRTimeStampRelation"))->Insert(Stamp(kMailTime), inbox);
    }
    // Both ids are copied to members after the index is closed; the Reply lists and RefMID below
    // read receivedMail.
    receivedMail = inboxMail;
    trashedMail = trashMail;
    {
        RawDatabase data(Data(folder + "m" + std::to_string(aid) + "r1.odbx"), ("m" + std::to_string(aid) + "r1").c_str());
        HSQLiteDatabase& db = data.db;
        HMap* mails = ToMap(AddChild(db, data.root, "Mails", "LRTimeStampMap"));
        HMap* byId = ToMap(KeyedRelation(db, data.root, "Index", "Index", "DWordRelation"));
        // Enters each mail twice: by time in Mails and by id in Index. An added mail needs both
        // entries to be found either way.
        auto add = [&](uint32_t mid, int32_t ts) {
            HPersist* mail = db.CreateObject("LRMail");
            mail->SetPropertyInt("MID", static_cast<int32_t>(mid));
            mail->SetPropertyInt("AID", static_cast<int32_t>(aid));
            mail->SetPropertyTimeStamp("TimeStamp", ts);
            EXPECT_TRUE(mails->Insert(Stamp(ts), mail));
            EXPECT_TRUE(byId->Insert(Int(mid), mail));
            return mail;
        };
        HPersist* inbox = add(inboxMail, kMailTime);
        inbox->SetPropertyCString("Subject", "見積もりの件");
        inbox->SetPropertyCString("From", "\"Tanaka\" <Tanaka@Example.JP>");
        // Refers to the customer by card id, so BuildCustomers2x must have run. The trashed mail
        // below has a fixed number in the same property instead.
        inbox->SetPropertyInt("CID", static_cast<int32_t>(person1));
        HPersist* trash = add(trashMail, kMailTime + 60);
        trash->SetPropertyCString("From", "spam@example.net");
        trash->SetPropertyInt("CID", 424242);
        trash->SetPropertyTimeStamp("DeleteTime", kMailTime + 3600);
        add(987654, kMailTime + 90);  // its index record is gone
        // Written by hand to match the three add calls above; change it when adding or removing a
        // mail here.
        data.root->SetPropertyInt("Count", 3);
    }
    // This database stays open until the method returns, unlike the two above, which close at the
    // end of their blocks. Sent mail and draft share its Mails map and Index.
    RawDatabase data(Data(folder + "m" + std::to_string(aid) + "s1.odbx"), ("m" + std::to_string(aid) + "s1").c_str());
    HSQLiteDatabase& db = data.db;
    HMap* mails = ToMap(AddChild(db, data.root, "Mails", "LRTimeStampMap"));
    HMap* byId = ToMap(KeyedRelation(db, data.root, "Index", "Index", "DWordRelation"));
    HPersist* mail = db.CreateObject("LRSentMail");
    // The time and MID repeat those of the index record made above: kMailTime + 120 and sentMail.
    // They must be changed together, or the two databases would no longer describe the same mail.
    mail->SetPropertyInt("MID", static_cast<int32_t>(sentMail));
    mail->SetPropertyInt("AID", static_cast<int32_t>(aid));
    mail->SetPropertyInt("UID", static_cast<int32_t>(user));
    mail->SetPropertyTimeStamp("TimeStamp", kMailTime + 120);
    mail->SetPropertyCString("Subject", "Re: 見積もりの件");
    mail->SetPropertyCString("From", "info@a.example.jp");
    EXPECT_TRUE(mails->Insert(Stamp(kMailTime + 120), mail));
    EXPECT_TRUE(byId->Insert(Int(sentMail), mail));
    HPersist* recipient = AddMember(db, AddChild(db, mail, "Customers", "List"), "Object");
    recipient->SetPropertyCString("Mail", "Guest <Guest@Example.NET>");
    // The answer names the mail it answers.
    AddMember(db, AddChild(db, mail, "Reply", "List"), "Object")->SetPropertyInt("MID", static_cast<int32_t>(receivedMail));
    mail->SetPropertyInt("RefMID", static_cast<int32_t>(receivedMail));
    // A draft keeps its fields as they are.
    HPersist* draft = db.CreateObject("LRSentMail");
    draft->SetPropertyInt("MID", static_cast<int32_t>(draftMail));
    draft->SetPropertyTimeStamp("TimeStamp", kMailTime + 180);
    draft->SetPropertyCString("Subject", "下書き");
    EXPECT_TRUE(mails->Insert(Stamp(kMailTime + 180), draft));
    EXPECT_TRUE(byId->Insert(Int(draftMail), draft));
    AddMember(db, AddChild(db, draft, "Reply", "List"), "Object")->SetPropertyInt("MID", static_cast<int32_t>(receivedMail));
    draftedMail = draftMail;
}

// Writes three databases for the form: its settings, an index that gives 1 as the database number,
// and the matching data file. For form id 7 these are form7.odbx, findex7.odbx and f7-1.odbx, all
// in the folder form7.
void HOldInstallationBuilder::BuildForm2x()
{
    const std::string folder = Numbered("form", form) + "/";
    {
        RawDatabase file(Data(folder + Numbered("form", form) + ".odbx"), Numbered("form", form).c_str());
        file.root->SetPropertyInt("AccessCreate", 1);
        AddChild(file.db, file.root, "Notify", "Object")->SetPropertyInt("Customer", 1);
        AddIds(file.db, file.root, "CreateUIDs", {user});
    }
    {
        RawDatabase index(Data(folder + Numbered("findex", form) + ".odbx"), Numbered("findex", form).c_str());
        index.root->SetPropertyInt("DBID", 1);
    }
    RawDatabase data(Data(folder + "f" + std::to_string(form) + "-1.odbx"), ("f" + std::to_string(form) + "-1").c_str());
    HPersist* documents = AddChild(data.db, data.root, "Documents", "FormTimeStampMap");
    HPersist* document = data.db.CreateObject("FormDocument");
    document->SetPropertyTimeStamp("TimeStamp", kMailTime);
    EXPECT_TRUE(ToMap(documents)->Insert(Stamp(kMailTime), document));
    // The count is kept on the Documents map here, not on the root as for received mails, and must
    // equal the number of inserted documents.
    documents->SetPropertyInt("Count", 1);
}

// Spreads each customer over two databases. cindex holds the cards, whose object ids become the
// customer ids, and c1 holds the data records that repeat those ids as CID. The card's DBID of 1
// corresponds to the 1 in c1.
void HOldInstallationBuilder::BuildCustomers2x()
{
    {
        RawDatabase customer(Data("customer/customer.odbx"), "customer");
        customer.root->SetPropertyInt("AccessDelete", 1);
        AddIds(customer.db, customer.root, "DeleteUIDs", {user});
    }
    {
        RawDatabase index(Data("customer/cindex.odbx"), "cindex");
        index.root->SetPropertyInt("DBID", 1);
        HPersist* cards = AddChild(index.db, index.root, "Cards", "TreeSet");
        // A companyId of 0 means no company, and the property is then left out, not written as 0.
        // The returned object id is the customer id used from here on.
        auto card = [&](const char* name, int32_t companyId) {
            HPersist* added = AddMember(index.db, cards, "Customer");
            added->SetPropertyCString("Name", name);
            added->SetPropertyInt("DBID", 1);
            if (companyId != 0)
                added->SetPropertyInt("CompanyID", companyId);
            return added->GetOID();
        };
        // The company card comes first because the next card refers to its id. The third card has
        // the fixed number 99999 as its company, not the id of a card created here.
        company = card("テスト商事", 0);
        person1 = card("田中", static_cast<int32_t>(company));
        person2 = card("鈴木", 99999);
    }
    {
        RawDatabase data(Data("customer/c1.odbx"), "c1");
        HSQLiteDatabase& db = data.db;
        HPersist* set = AddChild(db, data.root, "Customers", "CustomerDataSet");
        HMap* byId = ToMap(KeyedRelation(db, data.root, "Index", "Index", "DWordRelation"));
        // Must be given the same company as the card with this id, because the link is stored in
        // both databases. The record goes into the Customers set and also into the Index relation
        // by customer id.
        auto record = [&](uint32_t cid, int32_t companyId) {
            HPersist* added = AddMember(db, set, "CustomerData");
            added->SetPropertyInt("CID", static_cast<int32_t>(cid));
            if (companyId != 0)
                added->SetPropertyInt("CompanyID", companyId);
            AddChild(db, added, "Histories", "Object");
            EXPECT_TRUE(byId->Insert(Int(cid), added));
            return added;
        };
        HPersist* firm = record(company, 0);
        HPersist* tanaka = record(person1, static_cast<int32_t>(company));
        record(person2, 99999);
        AddIds(db, tanaka, "Mails", {});
        ToVector(tanaka->GetObject("Mails"))->Add(HValue(kRekeyedAddress));
        AddChild(db, firm, "Persons", "List");
        // The record is already a member of the Customers set, so the firm's Persons list gets it
        // through LinkObject and not through AddMember, which would create a new object.
        EXPECT_TRUE(ToCollection(firm->GetObject("Persons"))->LinkObject(tanaka));
        set->SetPropertyInt("Count", 3);
    }
    {
        RawDatabase mail(Data("customer/cmailindex.odbx"), "cmailindex");
        mail.root->SetPropertyInt("TDBID", 1);
        AddChild(mail.db, mail.root, "TempIndex", "Object");
        HPersist* entry = mail.db.CreateObject("Object");
        entry->SetPropertyInt("CID", static_cast<int32_t>(person1));
        entry->SetPropertyInt("DBID", 1);
        // The entry leads from an address key to customer person1 in database 1. The key is
        // kOldIndexKey, while the customer's own Mails vector above holds kRekeyedAddress.
        EXPECT_TRUE(ToMap(AddChild(mail.db, mail.root, "MailIndex", "CustomerUniqueStringMap"))
                        ->Insert(HValue(kOldIndexKey), entry));
    }
    for (const char* name : {"customer/cyomiindex", "customer/cnameindex", "customer/ccodeindex", "customer/ctelindex",
                             "customer/ct1"})
        RawDatabase(Data(std::string(name) + ".odbx"), std::strrchr(name, '/') + 1);
}

// Creates one post card with three recipients in different states: one customer who was sent to,
// one with an error, and one whose id is a fixed number, not a card's.
void HOldInstallationBuilder::BuildPost2x()
{
    RawDatabase post(Data("post/post.odbx"), "post");
    HSQLiteDatabase& db = post.db;
    post.root->SetPropertyInt("AccessSend", 1);
    AddIds(db, post.root, "SendUIDs", {user});
    HPersist* card = AddMember(db, AddChild(db, post.root, "Cards", "PostTreeSet"), "Object");
    postCard = card->GetOID();
    card->SetPropertyInt("AID", static_cast<int32_t>(mailA));
    card->SetPropertyCString("Head", "x");
    card->SetPropertyTimeStamp("TimeStamp", kMailTime);
    // Lists the same customer whose entry below has the Error property and no Sent, so the two
    // places agree.
    AddIds(db, card, "Errors", {person2});
    HMap* customers = ToMap(AddChild(db, card, "Customers", "DWordMap"));
    // The recipients are keyed by customer id. When sent is 0, Sent, To and Name are left out and
    // to is not read, which is why nullptr can be passed for it.
    auto entry = [&](uint32_t cid, int sent, const char* to) {
        HPersist* added = db.CreateObject("Object");
        added->SetPropertyInt("CID", static_cast<int32_t>(cid));
        added->SetPropertyInt("DBID", 1);
        if (sent != 0) {
            added->SetPropertyInt("Sent", 1);
            added->SetPropertyCString("To", to);
            added->SetPropertyCString("Name", "宛先");
        }
        EXPECT_TRUE(customers->Insert(Int(cid), added));
        return added;
    };
    entry(person1, 1, "田中 <Tanaka@Example.JP>");
    entry(person2, 0, nullptr)->SetPropertyInt("Error", 550);
    entry(777777, 1, "Guest <guest@example.net>");
}

// Writes plain files beside the databases. Both mail applications have a Temp/1.eml with the same
// name but different subjects, so their contents can still be told apart after a move.
void HOldInstallationBuilder::BuildFiles2x()
{
    // dir_ is joined directly with the relative path, so it has to end with a separator.
    WriteTextFile(dir_ + "lr/dlsrc/old.eml", "Subject: left over\r\n\r\n");
    WriteTextFile(File(Numbered("mail", mailA) + "/Temp/1.eml"), "Subject: staged A\r\n\r\n");
    WriteTextFile(File(Numbered("mail", mailB) + "/Temp/1.eml"), "Subject: staged B\r\n\r\n");
    WriteTextFile(File("customer/c1/logo.png"), "png");
    // For mailA 12 this is the folder mail12/m12r0/. The subject of each file repeats its number,
    // which lets a test tell where a file came from, including the one in the work subfolder.
    const std::string sources = File(Numbered("mail", mailA) + "/m" + std::to_string(mailA) + "r0/");
    WriteTextFile(sources + "123", "Subject: 123\r\n\r\n");
    WriteTextFile(sources + "20000", "Subject: 20000\r\n\r\n");
    WriteTextFile(sources + "work/55", "Subject: 55\r\n\r\n");
    WriteTextFile(File("post/1/flyer.pdf"), "pdf");
}

}  // namespace oldinstall
