/*
 * Carries a change on one side of a relation over to the member on the other side. Bind ties the
 * relation to an owner and its item; after that OnAdd, OnRemove and OnRekey each check the
 * binding, then call the member's target with the two names swapped to its point of view. The
 * item's kind selects which target call is made.
 */
#include "objdb/HRelation.h"

#include "core/HValue.h"
#include "objdb/HDatabase.h"
#include "objdb/HTarget.h"

int HRelation::Bind(HTarget* owner, HRelationItem* item)
{
    // Binds once only; a later change of owner or item has to go through Rebind.
    if (m_owner != nullptr || m_item != nullptr || owner == nullptr || item == nullptr)
        return 0;
    m_owner = owner;
    m_item = item;
    m_database = owner->GetDatabase();
    m_ownerOID = owner->GetOID();
    m_ownerKey = owner;
    return 1;
}

bool HRelation::IsBindingSound() const
{
    if (m_owner == nullptr || m_item == nullptr || m_database == nullptr)
        return false;
    // The owner pointer is only followed once the database vouches for it.
    if (!m_database->IsLiveObject(m_ownerKey))
        return false;
    // Another object may now live at the same address, so the OID must match too, and the owner
    // must still have the item.
    return m_owner->GetOID() == m_ownerOID && m_owner->GetRelationItemMap().Contains(m_item);
}

int HRelation::Rebind(HTarget* owner, HRelationItem* item)
{
    if (owner == nullptr || item == nullptr || m_owner == nullptr)
        return 0;
    if (m_owner == owner && m_item == item)
        return 0;
    // Only the same stored object qualifies, perhaps loaded again at another address: a nonzero
    // OID, equal to the bound one, in the same database.
    if (m_ownerOID == 0 || owner->GetOID() != m_ownerOID || owner->GetDatabase() != m_database)
        return 0;
    // While the old owner is still good, only its item may be swapped.
    if (IsBindingSound() && m_owner != owner)
        return 0;
    m_owner = owner;
    m_item = item;
    m_ownerKey = owner;
    return 1;
}

HTarget* HRelation::GetOwner() const { return IsBindingSound() ? m_owner : nullptr; }

HRelationItem* HRelation::GetItem() const { return IsBindingSound() ? m_item : nullptr; }

void HRelation::SetEnabled(int enabled) { m_enabled = enabled; }

int HRelation::OnAdd(HPersist* member, const HValue& key)
{
    if (!IsBindingSound() || member == nullptr || member->GetOID() == 0)
        return 0;
    // When disabled, the add counts as done and the member's side stays untouched.
    if (m_enabled == 0)
        return 1;
    HTarget* target = ToTarget(member);
    if (target == nullptr)
        return 0;
    // Copies: the member's side may be this very owner.
    HString name = m_item->name;
    HString reverseName = m_item->reverseName;
    switch (m_item->kind) {
    case 2:
        return target->AddBackLink(reverseName.GetText(), m_owner, name.GetText(), 1);
    case 3:
        return target->AddToRelationContainer(reverseName.GetText(), m_owner, name.GetText(), 3);
    case 4:
        return target->AddBackLink(reverseName.GetText(), m_owner, name.GetText(), 5, key);
    default:
        return 0;
    }
}

int HRelation::OnRemove(HObject* member)
{
    if (!IsBindingSound() || member == nullptr)
        return 0;
    HTarget* target = ToTarget(member);
    if (target == nullptr)
        return 0;
    if (m_enabled == 0)
        return 1;
    HString name = m_item->name;
    HString reverseName = m_item->reverseName;
    // The numbers 1, 3 and 5 match what OnAdd passes for the same kind; change both together.
    switch (m_item->kind) {
    case 2:
        return target->RemoveBackLink(reverseName.GetText(), m_owner, name.GetText(), 1);
    case 3:
        return target->RemoveFromRelationContainer(reverseName.GetText(), m_owner, name.GetText(), 3);
    case 4:
        return target->RemoveBackLink(reverseName.GetText(), m_owner, name.GetText(), 5);
    default:
        return 0;
    }
}

int HRelation::OnRekey(HCollectionItem* memberItem, const HValue& key)
{
    if (!IsBindingSound() || memberItem == nullptr)
        return 0;
    // GetObject may load the member from the database, even when the relation is disabled.
    HTarget* target = ToTarget(memberItem->GetObject(m_database));
    if (target == nullptr)
        return 0;
    if (m_enabled == 0)
        return 1;
    // Kind 4 is the only one whose back link OnAdd gives a key.
    if (m_item->kind != 4)
        return 0;
    HString name = m_item->name;
    HString reverseName = m_item->reverseName;
    return target->SetBackLinkKey(reverseName.GetText(), m_owner, name.GetText(), key);
}
