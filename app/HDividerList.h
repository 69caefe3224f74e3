#pragma once
// Dividers of a mail application, as the mail list pages show them: one
// transient HDividerNode per stored divider, carrying the divider's moment
// computed for the time of the request, in the order the page lists its
// mails (newest first, or oldest first when reversed).
//
// A stored divider ("Dividers" of a mail application) is fixed ("Position"
// "Date", "Time" or "DateTime", with "FixedDate" and "FixedTime") or
// relative to now ("Value" units back, "Unit" "Hour" or "Day"). Only the
// node's "Done" can be changed by a page; stored dividers are never written.

#include <cstdint>

#include "core/HItems.h"
#include "core/HString.h"
#include "core/HValue.h"
#include "objdb/HCollection.h"
#include "objdb/HIterator.h"
#include "objdb/HObject.h"
#include "objdb/HTmpObject.h"

class HDividerNode : public HTmpObject {
public:
    HDividerNode();
    ~HDividerNode() override;

    // "DVID", "Enabled", "Done" as integers; "Name", "Message", "Color" as
    // texts; "TimeStamp" as a time stamp; other names from the node's own
    // properties.
    const HValue& GetProperty(const char* name) override;
    // "Done" takes the value's integer; other names go to the node's own
    // properties.
    int SetProperty(const char* name, const HValue& value) override;

    uint32_t dvid = 0;
    int32_t enabled = 1;
    int32_t done = 0;
    HString name;
    int32_t timeStamp = 0;
    HString message;
    HString color;

private:
    friend struct HDividerNodeProperties;
    HValue m_result;
};

class HDividerList : public HObject, public HIterator, public HCollection {
public:
    HDividerList();
    // Deletes the nodes.
    ~HDividerList() override;
    HDividerList(const HDividerList&) = delete;
    HDividerList& operator=(const HDividerList&) = delete;

    // Kind 5 gives the collection face; anything else null.
    void* GetInterface(int kind) override;
    const HValue& GetProperty(const char* name) override;
    int SetProperty(const char* name, const HValue& value) override;
    const HValue& CallMethod(const char* name, HArgs& arguments) override;

    // Appends a node for every stored divider of mail application aid (the
    // list is not emptied first), at the current time. Nothing when the
    // application's dividers cannot be had.
    void Load(int32_t aid, bool reverse);
    // The same for a given list of stored dividers (a collection) and a
    // given current time in seconds.
    void LoadFrom(HObject* dividers, int32_t now, bool reverse);
    // The moment of one stored divider at the current time now (local
    // time, seconds 0); 0 when its date or time cannot be turned into one.
    static int32_t ComputeMoment(HObject* divider, int32_t now);

    // ---- list operations on the owned nodes
    HDividerNode* GetHeadNode() const { return m_nodes.GetHead(); }
    using HCollection::AddTail;
    HPosition AddTail(HDividerNode* node) { return m_nodes.AddTail(node); }
    HPosition InsertBefore(HPosition pos, HDividerNode* node) { return m_nodes.InsertBefore(pos, node); }
    HPosition InsertAfter(HPosition pos, HDividerNode* node) { return m_nodes.InsertAfter(pos, node); }
    HItems<HDividerNode>& GetNodes() { return m_nodes; }

    // ---- HCollection face: count, is-empty, AddNew, remove-all, head,
    // iterator; the other operations refuse.
    int GetCount() override;
    int IsEmpty() override;
    HObject* AddNew() override;
    void RemoveAll() override;
    HObject* GetHead() override;
    HIterator* GetIterator() override;

    // ---- HIterator face
    int HasNext() override;
    HObject* GetNext() override;

protected:
    // The stored list "Dividers" of mail application aid, opened for
    // writing and created when missing. The mail store of the application
    // object answers it; without one there are no dividers.
    virtual HObject* GetStoredDividers(int32_t aid);

private:
    HItems<HDividerNode> m_nodes;
    HPosition m_cursor = nullptr;
};
