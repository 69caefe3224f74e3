#pragma once
// Users and groups as pages, commands and the application model see them.
//
// The installation keeps its users in one of two stores: its own ("own
// mode": user and group records in the system database) or a Pardel user
// database ("linked mode"), where each Pardel user becomes usable once it
// has a shadow "User" record of our own, found through the link map (the
// DWordRelation "Users" of the root "Connect", keyed by the Pardel OID).
// Pardel groups are used as they are.
//
// Nothing walks the stored lists directly: the transient proxies below send
// every read and write to the right record for the current mode. The mode is
// asked again (IsConnect) at every routed call and never cached.
//
// The stored roots are reached by name through the system object: "LRUsers",
// "LRGroups", "PardelUsers", "PardelGroups", "Connect" and "DeletedUsers".
// The application system object answers those names; until it exists they
// are whatever the current system object's GetObject gives (null otherwise).
#include <cstdint>
#include <memory>
#include <vector>
#include "core/HString.h"
#include "core/HValue.h"
#include "objdb/HCollection.h"
#include "objdb/HIterator.h"
#include "objdb/HObject.h"
#include "app/HLRProxyWalk.h"

class HLRUser;
class HLRGroup;
class HLRSystem;

// ---- record finders (null when not found) ---------------------------------------
// True when the root "Connect" exists and its "To" is not empty.
bool IsConnect();
// Own users: all ("LRUsers") for gid 0, else the members of own group gid.
HObject* GetUserList(uint32_t gid);
// Own groups: all ("LRGroups") for uid 0, else the groups of own user uid.
HObject* GetGroupList(uint32_t uid);
// The members' relation (kind 3) of a user or group record, made when
// missing where the record's database is written; where it is only read,
// the stored one or none, so that reading a user changes nothing.
HObject* MemberRelation(HObject* record, const char* name, const char* reverseName);
HObject* GetPardelUserList(uint32_t gid);
HObject* GetPardelGroupList(uint32_t uid);
HObject* GetOwnUser(uint32_t uid);
HObject* GetOwnGroup(uint32_t gid);
HObject* GetPardelUser(uint32_t uid);
HObject* GetPardelGroup(uint32_t gid);
// The link map, created when missing; HServerException 501 without "Connect".
HObject* GetConnectUserMap();
// The shadow record of a Pardel user, or null.
HObject* FindConnectUser(uint32_t pardelUid);
// Splits at the first ASCII space, else at the first U+3000; without either
// the whole text is the last name.
void SplitUserName(const char* fullName, HString& lastName, HString& firstName);

// Takes a user record out of its groups and the link map and moves it from
// list to "DeletedUsers" (HLRException 22033 when that fails).
void RetireUserRecord(HCollection* list, HObject* record);

// The login marker file of a user ("<user data>/lr/file/user/Login<uid>").
bool GetLoginMarkerPath(uint32_t uid, HString& out);

// ---- collections -----------------------------------------------------------------
// The users of the store (filter 0) or the members of one group (filter GID).
// The application object's own list (owner) makes the stored list when a
// fresh installation adds its first user; another list adds none then.
class HLRUsers : public HLRProxyList<HLRUser> {
public:
    explicit HLRUsers(uint32_t filter = 0, HLRSystem* owner = nullptr);
    ~HLRUsers() override;

    int Add(HPersist* object) override;
    HObject* AddNew() override;
    int RemoveOID(uint32_t oid) override;
    void RemoveAll() override;

private:
    HObject* StoredList(bool linked) override;
    std::unique_ptr<HLRUser> MakeProxy(HObject* record, bool linked) override;
    void DropProxy(uint32_t oid);

    HLRSystem* m_owner;
};

// The groups of the store (filter 0) or of one user (filter UID); owner as
// for HLRUsers.
class HLRGroups : public HLRProxyList<HLRGroup> {
public:
    explicit HLRGroups(uint32_t filter = 0, HLRSystem* owner = nullptr);
    ~HLRGroups() override;

    int Add(HPersist* object) override;
    HObject* AddNew() override;
    int RemoveOID(uint32_t oid) override;
    void RemoveAll() override;

private:
    HObject* StoredList(bool linked) override;
    std::unique_ptr<HLRGroup> MakeProxy(HObject* record, bool linked) override;

    HLRSystem* m_owner;
};

// ---- proxies ---------------------------------------------------------------------
// The typed setters of a proxy: each value goes through SetProperty, where
// the proxy routes it (or refuses it) the one way for every setter.
class HLRRecordProxy : public HObject {
public:
    void SetPropertyText(const char* name, const char* text, int length) override;
    void SetPropertyDateTime(const char* name, const HDateTime& value) override;
    void SetPropertyTime(const char* name, const HTime& value) override;
    void SetPropertyDate(const char* name, const HDate& value) override;
    void SetPropertyTimeStamp(const char* name, const int32_t& seconds) override;
    void SetPropertyDouble(const char* name, double value) override;
    void SetPropertyInt(const char* name, int value) override;
    void SetPropertyString(const char* name, const HString& value) override;
    void SetPropertyCString(const char* name, const char* text) override;
};

class HLRUser : public HLRRecordProxy {
public:
    // record: the own or shadow record; pardel: the Pardel record (linked).
    HLRUser(HObject* record, HObject* pardel);
    ~HLRUser() override;
    uint32_t GetOID() override { return m_uid; }
    const HValue& GetProperty(const char* name) override;
    int SetProperty(const char* name, const HValue& value) override;
    void RemoveProperty(const char* name) override;
    HObject* GetObject(const char* name) override;
    int SetObject(const char* name, HObject* object) override;
    HObject* GetRecord() const { return m_record; }
    HObject* GetPardelRecord() const { return m_pardel; }

private:
    uint32_t m_uid;
    HObject* m_record;
    HObject* m_pardel;
    HLRGroups m_groups;
    HValue m_value;  // computed answers ("Login", "FirstGID", split names)
};

class HLRGroup : public HLRRecordProxy {
public:
    // own: the own group record; pardel: the Pardel group (linked mode).
    HLRGroup(HObject* own, HObject* pardel);
    ~HLRGroup() override;
    uint32_t GetOID() override { return m_gid; }
    const HValue& GetProperty(const char* name) override;
    int SetProperty(const char* name, const HValue& value) override;
    void RemoveProperty(const char* name) override;
    HObject* GetObject(const char* name) override;
    int SetObject(const char* name, HObject* object) override;

private:
    HObject* Record() const { return m_pardel != nullptr ? m_pardel : m_own; }
    uint32_t m_gid;
    HObject* m_own;
    HObject* m_pardel;
    HLRUsers m_users;
};
