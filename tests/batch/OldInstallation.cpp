#include "tests/batch/OldInstallation.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/HValue.h"
#include "objdb/HCollection.h"
#include "objdb/HObject.h"
#include "objdb/HPersist.h"
#include "objdb/HSQLiteDatabase.h"
#include "objdb/HVector.h"

namespace oldinstall {

namespace fs = std::filesystem;

HPersist* AddChild(HSQLiteDatabase& db, HPersist* parent, const char* name, const char* className)
{
    HPersist* child = db.CreateObject(className);
    EXPECT_NE(child, nullptr) << className;
    parent->SetObject(name, child);
    return child;
}

HPersist* AddMember(HSQLiteDatabase& db, HPersist* list, const char* className)
{
    HPersist* member = db.CreateObject(className);
    EXPECT_TRUE(ToCollection(list)->Add(member));
    return member;
}

void AddIds(HSQLiteDatabase& db, HPersist* parent, const char* name, std::initializer_list<uint32_t> ids)
{
    HVector* items = ToVector(AddChild(db, parent, name, "Items"));
    for (uint32_t id : ids)
        items->Add(HValue().SetInt(static_cast<int32_t>(id)));
}

void WriteTextFile(const std::string& path, const std::string& text)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

namespace {

// A new database file whose root object (class "Object") is named root.
struct RawDatabase {
    RawDatabase(const std::string& path, const char* rootName)
    {
        fs::create_directories(fs::path(path).parent_path());
        fs::remove(path);
        EXPECT_TRUE(db.Create(path.c_str(), 3)) << path;
        root = db.CreateObject("Object");
        EXPECT_NE(db.SetRootObject(rootName, root), 0);
    }
    ~RawDatabase()
    {
        EXPECT_TRUE(db.Commit(1));
        db.Close();
    }
    HSQLiteDatabase db;
    HPersist* root = nullptr;
};

std::string Numbered(const char* prefix, uint32_t id) { return prefix + std::to_string(id); }

}  // namespace

void HOldInstallationBuilder::Build2x()
{
    BuildSystem2x();
    BuildMailApplication2x(mailA, "a", true);
    BuildMailApplication2x(mailB, "b", false);
    BuildForm2x();
    BuildCustomers2x();
    BuildPost2x();
    BuildFiles2x();
}

void HOldInstallationBuilder::BuildSystem2x()
{
    RawDatabase lr(Data("lr.odbx"), "lr");
    HSQLiteDatabase& db = lr.db;
    lr.root->SetPropertyInt("Version", 20);
    HPersist* users = AddChild(db, lr.root, "TestUsers", "List");
    HPersist* member = AddMember(db, users, "Object");
    member->SetPropertyCString("Name", "山田");
    member->SetPropertyInt("FirstCGID", 3);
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
}

void HOldInstallationBuilder::BuildMailApplication2x(uint32_t aid, const char* server, bool withMails)
{
    const std::string folder = Numbered("mail", aid) + "/";
    {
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
    }
    RawDatabase index(Data(folder + Numbered("mindex", aid) + ".odbx"), Numbered("mindex", aid).c_str());
    index.root->SetPropertyInt("ReceivedDBID", 0);
    index.root->SetPropertyInt("SentDBID", 0);
}

void HOldInstallationBuilder::BuildForm2x()
{
    const std::string folder = Numbered("form", form) + "/";
    {
        RawDatabase file(Data(folder + Numbered("form", form) + ".odbx"), Numbered("form", form).c_str());
        file.root->SetPropertyInt("AccessCreate", 1);
        AddIds(file.db, file.root, "CreateUIDs", {user});
    }
    RawDatabase index(Data(folder + Numbered("findex", form) + ".odbx"), Numbered("findex", form).c_str());
    index.root->SetPropertyInt("DBID", 0);
}

void HOldInstallationBuilder::BuildCustomers2x()
{
    {
        RawDatabase customer(Data("customer/customer.odbx"), "customer");
        customer.root->SetPropertyInt("AccessDelete", 1);
        AddIds(customer.db, customer.root, "DeleteUIDs", {user});
    }
    for (const char* name : {"cindex", "cyomiindex", "cnameindex", "ccodeindex", "ctelindex", "cmailindex"})
        RawDatabase(Data(std::string("customer/") + name + ".odbx"), name);
}

void HOldInstallationBuilder::BuildPost2x()
{
    RawDatabase post(Data("post/post.odbx"), "post");
    post.root->SetPropertyInt("AccessSend", 1);
    AddIds(post.db, post.root, "SendUIDs", {user});
}

void HOldInstallationBuilder::BuildFiles2x()
{
    WriteTextFile(dir_ + "lr/dlsrc/old.eml", "Subject: left over\r\n\r\n");
    WriteTextFile(File(Numbered("mail", mailA) + "/Temp/1.eml"), "Subject: staged A\r\n\r\n");
    WriteTextFile(File(Numbered("mail", mailB) + "/Temp/1.eml"), "Subject: staged B\r\n\r\n");
    WriteTextFile(File("customer/c1/logo.png"), "png");
    WriteTextFile(File("post/1/flyer.pdf"), "pdf");
}

}  // namespace oldinstall
