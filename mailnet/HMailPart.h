// A stored mail's MIME tree as script objects: HMailPart is one part,
// HMailParts the owning list of the sub-parts of a mail or of a part, and
// HMailPartTmpList a non-owning list of parts picked out by a walk (the
// attachment list of a mail file).
//
// Every part carries its dotted multipart path: the whole mail is "", and
// sub-part i (from 0) of the part or mail with path P is "%s.%d" of P and i
// (.0, .1, .0.1, ...). Every walk that builds paths uses this one rule, so a
// path computed by one walk is found by the others.
//
// Parts live as long as the list that holds them (and so as long as the mail
// file object that produced them); references handed to scripts are not
// counted. The lists are their own iterators: one walk at a time per list,
// GetIterator restarts it.
#pragma once

#include <cstdint>
#include <vector>

#include "core/HString.h"
#include "core/HValue.h"
#include "mailnet/HMailCore.h"
#include "objdb/HCollection.h"
#include "objdb/HIterator.h"
#include "objdb/HObject.h"

class CMimeEntity;
class HMailPart;

// A list of parts seen by the template language as a collection that
// iterates over itself: what the owning and the non-owning list share.
class HMailPartList : public HObject, public HCollection, public HIterator {
public:
    HMailPartList() = default;
    HMailPartList(const HMailPartList&) = delete;
    HMailPartList& operator=(const HMailPartList&) = delete;

    // The part at index, null out of range.
    HMailPart* GetPart(int index) const;

    void* GetInterface(int kind) override;

    int GetCount() override { return static_cast<int>(m_parts.size()); }
    int IsEmpty() override { return m_parts.empty() ? 1 : 0; }
    // The part at that position (from 0), null when out of range.
    HObject* GetObjectByOID(uint32_t index) override;
    HIterator* GetIterator() override;

    int HasNext() override;
    HObject* GetNext() override;

protected:
    size_t m_position = 0;
    std::vector<HMailPart*> m_parts;
};

// The owning list of the sub-parts of one entity.
class HMailParts : public HMailPartList {
public:
    HMailParts() = default;
    ~HMailParts() override;

    // Builds the list once from the entity's sub-entities, each part owned
    // by this list with the given owner and the path "%s.%d" of parentPath.
    // HToolsException 2 when a part cannot be allocated.
    void Build(CMimeEntity* entity, HObject* owner, const HString& parentPath);
    bool IsBuilt() const { return m_source != nullptr; }

    // Deletes every part; the list counts as not built afterwards.
    void RemoveAll() override;

private:
    CMimeEntity* m_source = nullptr;
};

class HMailPart : public HObject, public HMailCore {
public:
    HMailPart(CMimeEntity* entity, HObject* owner, const HString& path);
    ~HMailPart() override;

    // The sub-parts, built on first use with this part as owner.
    HMailParts* GetParts();

    // The Content-Disposition names "inline" as its type or as a later bare
    // token; a part without Content-Disposition is not inline.
    bool IsInline();

    const HString& GetPath() const { return m_path; }
    HObject* GetOwner() const { return m_owner; }

    const HValue& GetProperty(const char* name) override;
    HObject* GetObject(const char* name) override;
    const HValue& CallMethod(const char* name, HArgs& arguments) override;

private:
    HMailParts m_subParts;
    HObject* m_owner;
    HString m_path;
    HValue m_result;
};

// A non-owning list of parts (the parts stay owned by their HMailParts).
class HMailPartTmpList : public HMailPartList {
public:
    HMailPartTmpList() = default;
    ~HMailPartTmpList() override = default;

    void Append(HMailPart* part);

    // Forgets the parts (they are not deleted).
    void RemoveAll() override;
};
