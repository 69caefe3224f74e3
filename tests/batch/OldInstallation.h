#pragma once
// Installations written by older generations, built by hand with the
// object database's own engine: the layouts the upgrade reads, small enough
// to check every converted value. Each generation has its own Build...
// function; the ids of what was made are kept in the builder.
#include <cstdint>
#include <string>

class HPersist;
class HSQLiteDatabase;

namespace oldinstall {

class HOldInstallationBuilder {
public:
    // userDir: the user data directory, ending in "/".
    explicit HOldInstallationBuilder(std::string userDir) : dir_(std::move(userDir)) {}

    // Data version 20: two mail applications with different servers (A's
    // received mails, one of them in the trash, and a sent one; staged
    // mails in both), one form application with a document, an address
    // book with a company of two persons, one sent post card, the old
    // staging directory, access lists and links, and the user's personal
    // database with its settings objects directly under the root.
    void Build2x();

    // The user's 2.x personal database: "Customer" (with "SortKey" set to
    // kCustomerSortKey) and "Post" (with "Name" set to "下書き") under the
    // root, and the per-application object "mail" + mailA whose export
    // conditions still name the application ("IID" "AID").
    void BuildPersonal2x();
    static constexpr int kCustomerSortKey = 7;

    // Ids of what Build2x made.
    uint32_t mailA = 0;
    uint32_t mailB = 0;
    uint32_t form = 0;
    uint32_t user = 0;
    uint32_t company = 0;
    uint32_t person1 = 0;
    uint32_t person2 = 0;
    uint32_t postCard = 0;
    uint32_t receivedMail = 0;  // A's mail in the inbox and the user's to-do list
    uint32_t trashedMail = 0;   // A's mail in the trash
    uint32_t draftedMail = 0;   // A's draft (index "Type" "draft")

    // The time stamp of the first mail; the others follow it.
    static constexpr int32_t kMailTime = 1262304000;
    // A customer address the 2.x rule read as kOldIndexKey (the comment
    // kept), the current one without it.
    static constexpr const char* kRekeyedAddress = "田中 <tanaka@example.jp (work)>";
    static constexpr const char* kOldIndexKey = "tanaka@example.jp (work)";

    std::string Data(const std::string& path) const { return dir_ + "lr/data/" + path; }
    std::string File(const std::string& path) const { return dir_ + "lr/file/" + path; }

private:
    void BuildSystem2x();
    void BuildMailApplication2x(uint32_t aid, const char* server, bool withMails);
    void BuildMails2x(uint32_t aid);
    void BuildMailSettings2x(HSQLiteDatabase& db, HPersist* top);
    void BuildForm2x();
    void BuildCustomers2x();
    void BuildPost2x();
    void BuildFiles2x();

    std::string dir_;
};

// Small pieces for building raw databases.
HPersist* AddChild(HSQLiteDatabase& db, HPersist* parent, const char* name, const char* className);
HPersist* AddMember(HSQLiteDatabase& db, HPersist* list, const char* className);
void AddIds(HSQLiteDatabase& db, HPersist* parent, const char* name, std::initializer_list<uint32_t> ids);
void WriteTextFile(const std::string& path, const std::string& text);

}  // namespace oldinstall
