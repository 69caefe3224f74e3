#pragma once
// The data records of mails.
//
// HLRMail ("LRMail"): a received mail's data record, stored exactly as a
// plain "Object" record under another class name. It is also the mail's
// script face: it reads its raw source on demand through an embedded
// HFileMail (whose path is set as "File", never stored) and derives the
// reply texts from the stored fields. As a collection it walks the leaf
// parts of the raw mail.
//
// HLRSentMail ("LRSentMail"): a sent mail's or a draft's data record; it
// answers the display names and addresses of "From" and "To".

#include "core/HString.h"
#include "mailnet/HFileMail.h"
#include "objdb/HCollection.h"
#include "objdb/HIterator.h"
#include "objdb/HTarget.h"

class HLRMail : public HTarget, public HCollection, public HIterator {
public:
    explicit HLRMail(HDatabase* database);
    ~HLRMail() override;

    // Kind 5 the collection face; the rest as a stored object.
    void* GetInterface(int kind) override;
    const HValue& GetProperty(const char* name) override;
    // "Address" (own address), "File" (raw mail path) and "Reset" are kept
    // apart from the record; every other name is stored.
    int SetProperty(const char* name, const HValue& value) override;
    HObject* GetObject(const char* name) override;
    const HValue& CallMethod(const char* name, HArgs& arguments) override;
    const char* GetClassName() override { return "LRMail"; }

    // Collection face: the leaf parts of the raw mail.
    HObject* GetObjectByOID(uint32_t index) override;
    HIterator* GetIterator() override;
    int HasNext() override;
    HObject* GetNext() override;

    // "ReplyCC": To and CC joined, without the own address.
    static void MakeReplyCC(const HString& to, const HString& cc, const HString& own, HString& out);
    // all without the entry holding own (the steps of MakeReplyCC for one
    // address).
    static void LeaveOut(const HString& all, const HString& own, HString& out);
    // "ReplyContents": every line of the text with "> " in front.
    static void QuoteReplyLines(const HString& text, HString& out);

    HFileMail& GetFileMail() { return m_mail; }
    const HString& GetOwnAddress() const { return m_address; }

private:
    friend struct HLRMailProperties;
    const HValue& Text(const HString& text);
    // The stored text of the name, or else the raw mail's property.
    const HValue& StoredOrRaw(const char* name);
    const HValue& HeaderData(const char* name);
    HObject* AllAttachmentParts(int excludeInline, int useExclusions);

    HFileMail m_mail;
    HString m_address;
    HValue m_answer;
};

class HLRSentMail : public HTarget {
public:
    explicit HLRSentMail(HDatabase* database);
    ~HLRSentMail() override;

    // "FromName", "FromMail", "ToName", "ToMail"; the rest as stored.
    const HValue& GetProperty(const char* name) override;
    const char* GetClassName() override { return "LRSentMail"; }

private:
    HValue m_answer;
};
