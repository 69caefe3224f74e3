#pragma once
// HRelation: the reverse-link part of a relation container (interface kind
// 6). The container is owned by one target through one of its relation
// items and keeps the partner side of every member in step:
//
// | owner's item kind | a member added gets                               |
// |-------------------|---------------------------------------------------|
// | 2 (one to many)   | a kind-1 item (reverse name) pointing to the owner|
// | 3 (many to many)  | the owner in its own kind-3 container             |
// | 4 (keyed map)     | a kind-5 item keeping the member's key            |
//
// While disabled, the member callbacks accept without touching members
// (the partner side is then being made by the caller).

#include <cstdint>

class HCollectionItem;
class HDatabase;
class HObject;
class HPersist;
class HRelationItem;
class HTarget;
class HValue;

class HRelation {
public:
    HRelation() = default;
    virtual ~HRelation() = default;

    // Binds the container to its owner and the owner's item; only once.
    int Bind(HTarget* owner, HRelationItem* item);
    void SetEnabled(int enabled);
    // Called before a new member is accepted; 0 refuses it.
    int OnAdd(HPersist* member, const HValue& key);
    // Called when a member leaves.
    int OnRemove(HObject* member);
    // Called by keyed maps when a member's key changes.
    int OnRekey(HCollectionItem* memberItem, const HValue& key);

    // The owner and its item while the binding is sound: the owner is the
    // live object it was bound to and still holds the item. A container
    // outlives an owner that was unloaded; the reloaded owner binds it again.
    HTarget* GetOwner() const;
    HRelationItem* GetItem() const;
    int IsEnabled() const { return m_enabled; }
    // Binds again to a reloaded owner of the same OID (after the former
    // owner object was unloaded); 0 when the binding is sound or belongs to
    // another object.
    int Rebind(HTarget* owner, HRelationItem* item);

private:
    bool IsBindingSound() const;

    HTarget* m_owner = nullptr;
    HRelationItem* m_item = nullptr;
    int m_enabled = 1;
    HDatabase* m_database = nullptr;
    // The owner as its database knows it, taken while it was alive, so that
    // its liveness can be asked without touching a dead object.
    const HPersist* m_ownerKey = nullptr;
    uint32_t m_ownerOID = 0;
};

// Disables a relation for the life of the scope.
class HRelationDisabler {
public:
    explicit HRelationDisabler(HRelation* relation) : m_relation(relation) { m_relation->SetEnabled(0); }
    ~HRelationDisabler() { m_relation->SetEnabled(1); }
    HRelationDisabler(const HRelationDisabler&) = delete;
    HRelationDisabler& operator=(const HRelationDisabler&) = delete;

private:
    HRelation* m_relation;
};
