/*
 * Opens the files of one mail application through its group and remembers their roots.
 * OpenMailFile takes the group from Group, lets CheckRoots drop outdated roots, and searches
 * m_roots before it asks the group. Group and CheckRoots share m_changes, the change count last
 * seen.
 */
#include "mailstore/MailApplication.h"

#include <cstring>

#include "app/HLRInner.h"

HMailApplication::HMailApplication(uint32_t id) : aid(id) {}

HMailApplication::HMailApplication(uint32_t id, HLRInner& group)
    : aid(id), m_group(&group), m_groupGiven(true), m_changes(group.GetChangeCount())
{}

HMailApplication::HMailApplication(uint32_t id, HLRSystem& system) : aid(id), m_system(&system) {}

HLRInner& HMailApplication::Group()
{
    if (m_group != nullptr && (m_groupGiven || m_generation == HLRInner::GetGeneration()))
        return *m_group;
    HLRInner& group = m_system != nullptr ? GetMailDBGroup(*m_system) : GetMailDBGroup();
    m_generation = HLRInner::GetGeneration();
    if (&group != m_group)
        m_roots.clear();
    m_group = &group;
    m_changes = group.GetChangeCount();
    return group;
}

const HString& HMailApplication::DirName()
{
    // Built on first use and kept, since aid is const.
    if (m_dir.IsEmpty())
        MakeNumberedName(m_dir, "mail", aid);
    return m_dir;
}

void HMailApplication::CheckRoots(HLRInner& group)
{
    const uint64_t changes = group.GetChangeCount();
    if (changes != m_changes) {
        m_roots.clear();
        m_changes = changes;
    }
}

HObject* HMailApplication::OpenMailFile(const char* name, bool write)
{
    HLRInner& group = Group();
    CheckRoots(group);
    const int32_t mode = write ? HLRInner::kModeWrite : HLRInner::kModeRead;
    // A root opened for writing also serves reads; a write passes over a read root and goes on to
    // OpenRoot.
    for (const OpenedRoot& opened : m_roots)
        if ((opened.mode == HLRInner::kModeWrite || mode == HLRInner::kModeRead) &&
            std::strcmp(opened.name.GetText(), name) == 0)
            return opened.root;
    HObject* root = group.OpenRoot(DirName().GetText(), name, mode);
    // The open may itself have closed or reopened a file.
    CheckRoots(group);
    // A failed open is not remembered, so the next call asks the group again.
    if (root == nullptr)
        return nullptr;
    // After a read root is reopened for writing, its entry is overwritten, keeping one entry per
    // name.
    for (OpenedRoot& opened : m_roots)
        if (std::strcmp(opened.name.GetText(), name) == 0) {
            opened.root = root;
            opened.mode = mode;
            return root;
        }
    m_roots.push_back({HString(name), root, mode});
    return root;
}
