#pragma once

// XML-RPC messages (method calls and responses) read with the XML parser and
// kept as a tree of script-visible objects: one HXmlRpcMessage with the
// method name and the parameters, each an HXmlRpcValue that is a scalar or a
// container of further values. There is no writer: values come from parsed
// text and answer questions about themselves.
//
// Failures throw HServerException:
//
// | code  | meaning                                                         |
// |-------|-----------------------------------------------------------------|
// | 11007 | XML version other than "1.0"                                    |
// | 11008 | XML encoding other than "Shift_JIS", "ISO-8859-1", "US-ASCII"   |
// | 11051 | element or text not allowed at this place; open values at the end|
// | 11052 | kind clash, unreadable number, or iteration past the end        |
// | 11053 | value kind outside the list of kinds                            |
// | 11054 | root element other than "methodCall" or "methodResponse"        |
// | 11055 | parameters or fault before the method name, or no message       |
// | 501   | iteration of a value that is neither a non-empty array nor a struct |
// plus the parser's own codes (11003-11014).

#include <cstdint>
#include <vector>

#include "core/HDateTime.h"
#include "core/HHashMap.h"
#include "core/HString.h"
#include "core/HValue.h"
#include "markup/HXmlParser.h"
#include "objdb/HCollection.h"
#include "objdb/HIterator.h"
#include "objdb/HObject.h"

enum HXmlRpcKind {
    kXmlRpcUnset = 0,
    kXmlRpcInt = 1,
    kXmlRpcDouble = 2,
    kXmlRpcBoolean = 3,
    kXmlRpcString = 4,
    kXmlRpcDateTime = 5,
    kXmlRpcDate = 6,  // no XML-RPC element has it
    kXmlRpcBase64 = 7,
    kXmlRpcArray = 8,
    kXmlRpcStruct = 9,
};

// One value. Scalars keep an HValue: an integer (int, boolean), a double, a
// text (string; the decoded bytes of base64), a date-time (dateTime.iso8601)
// or a date. An array owns its items in order, a struct owns its members by
// name (ASCII case ignored, first-added order).
class HXmlRpcValue : public HObject, public HCollection, public HIterator {
public:
    HXmlRpcValue() = default;
    ~HXmlRpcValue() override;
    HXmlRpcValue(const HXmlRpcValue&) = delete;
    HXmlRpcValue& operator=(const HXmlRpcValue&) = delete;

    int GetKind() const { return m_kind; }
    const HString& GetName() const { return m_name; }
    void SetName(const char* name) { m_name = name; }

    // Allowed from unset, from string, or to the same kind; the kind must be
    // 1-5 or 7-9. A clash throws 11052, another kind 11053.
    void SetKind(int kind);

    // Scalar setters: false for an array or a struct; else the value and its
    // kind (1, 2, 5, 6, 4) are set.
    bool SetInt(int32_t value);
    bool SetDouble(double value);
    bool SetDateTime(const HDateTime& value);
    bool SetDate(const HDate& value);
    bool SetValue(const HString& text);
    // Kind 1 integer, 2 double, 3 integer as boolean, 4 and 7 text, 5
    // date-time; false for an array or struct; other kinds throw 11053.
    bool SetTypedValue(int kind, const HValue& value);
    // Reads the text of an XML-RPC element of that kind (entities of strings
    // decoded, base64 decoded, dates by ISO 8601); unreadable numbers throw
    // 11052, other kinds 11053; false for an array or a struct. An
    // unreadable date-time leaves the value as it was.
    bool SetFromText(int kind, const char* text);

    // Appends (array) or stores under the name (struct), taking ownership;
    // false (the caller keeps the value) for a value of another kind, and
    // for a member without a name. A member replacing one of the same name
    // deletes the old one.
    bool AppendItem(HXmlRpcValue* value);
    bool AddMember(const char* name, HXmlRpcValue* value);

    // Struct member by name; null for other kinds.
    HXmlRpcValue* GetMember(const char* name) const;
    // Array item, or struct member in first-added order; null out of range.
    HXmlRpcValue* GetItem(int index) const;
    // The scalar value; the shared empty value for unset, array and struct.
    const HValue& GetValue() const;

    // Make a value and append it (turning an unset value into an array), or
    // add it under name (turning it into a struct); null when refused.
    HXmlRpcValue* AppendNewItem(int kind, const char* text);
    HXmlRpcValue* AppendNewItem(int kind, const HValue& value);
    HXmlRpcValue* AppendNewItem(int32_t value);
    HXmlRpcValue* AppendNewItem(double value);
    HXmlRpcValue* AppendNewItem(const HString& value);
    HXmlRpcValue* AppendNewItem(const HDateTime& value);
    HXmlRpcValue* AppendNewItem(const HDate& value);
    HXmlRpcValue* AddNewMember(const char* name, int kind, const char* text);
    HXmlRpcValue* AddNewMember(const char* name, int kind, const HValue& value);
    HXmlRpcValue* AddNewMember(const char* name, int32_t value);
    HXmlRpcValue* AddNewMember(const char* name, double value);
    HXmlRpcValue* AddNewMember(const char* name, const HString& value);
    HXmlRpcValue* AddNewMember(const char* name, const HDateTime& value);
    HXmlRpcValue* AddNewMember(const char* name, const HDate& value);

    // HObject: "Type", "ScalarValue", "Name", "IsEmpty", else a copy of the
    // struct member's value; methods "GetValue"(key), "HasValue"(name), else
    // the struct member of that name as an object reference.
    void* GetInterface(int kind) override;
    const HValue& GetProperty(const char* name) override;
    const HValue& CallMethod(const char* name, HArgs& arguments) override;

    // HCollection / HIterator over the items or members.
    int GetCount() override;
    int IsEmpty() override;
    HIterator* GetIterator() override;
    int HasNext() override;
    HObject* GetNext() override;

private:
    friend struct HXmlRpcProperties;
    bool IsContainer() const { return m_kind == kXmlRpcArray || m_kind == kXmlRpcStruct; }
    HXmlRpcValue* Adopt(HXmlRpcValue* value, bool added);
    HXmlRpcValue* AppendOrDelete(HXmlRpcValue* value);
    HXmlRpcValue* AddOrDelete(const char* name, HXmlRpcValue* value);

    int m_kind = kXmlRpcUnset;
    HValue m_value;
    HString m_name;
    std::vector<HXmlRpcValue*>* m_items = nullptr;  // array, made with the first item
    HHashMapStringToPtr* m_members = nullptr;       // struct, made with the first member
    size_t m_nextIndex = 0;
    HPosition m_nextMember = nullptr;
};

// A new value from (kind, text), (kind, value) or a typed scalar; null when
// the setter refuses. The caller owns it.
HXmlRpcValue* NewXmlRpcValue(int kind, const char* text);
HXmlRpcValue* NewXmlRpcValue(int kind, const HValue& value);
HXmlRpcValue* NewXmlRpcValue(int32_t value);
HXmlRpcValue* NewXmlRpcValue(double value);
HXmlRpcValue* NewXmlRpcValue(const HString& value);
HXmlRpcValue* NewXmlRpcValue(const HDateTime& value);
HXmlRpcValue* NewXmlRpcValue(const HDate& value);

// A parsed message: method name, XML version and encoding, parameters (for
// a fault response the fault value is the only parameter).
class HXmlRpcMessage : public HObject, public HCollection, public HIterator {
public:
    HXmlRpcMessage() = default;
    ~HXmlRpcMessage() override;
    HXmlRpcMessage(const HXmlRpcMessage&) = delete;
    HXmlRpcMessage& operator=(const HXmlRpcMessage&) = delete;

    const HString& GetMethodName() const { return m_methodName; }
    void SetMethodName(const HString& name) { m_methodName = name; }
    const HString& GetVersion() const { return m_version; }
    const HString& GetEncoding() const { return m_encoding; }
    void SetDeclaration(const HString& version, const HString& encoding);

    // Takes ownership.
    void AddParam(HXmlRpcValue* value);
    HXmlRpcValue* GetParam(int index) const;
    int GetParamCount() const { return static_cast<int>(m_params.size()); }

    // HObject: "Method", "IsEmpty"; method "GetParam"(index).
    void* GetInterface(int kind) override;
    const HValue& GetProperty(const char* name) override;
    const HValue& CallMethod(const char* name, HArgs& arguments) override;

    int GetCount() override;
    int IsEmpty() override;
    HIterator* GetIterator() override;
    int HasNext() override;
    HObject* GetNext() override;

private:
    friend struct HXmlRpcProperties;
    HString m_methodName;
    HString m_version;
    HString m_encoding;
    std::vector<HXmlRpcValue*> m_params;
    size_t m_nextIndex = 0;
};

// Builds one message from the parser's events. The message is handed over
// with TakeMessage; values still on the stack when a parse fails are freed
// by the destructor, and so is a message nobody took.
class HXmlRpcEventHandler : public HXmlParseEventHandler {
public:
    HXmlRpcEventHandler() = default;
    ~HXmlRpcEventHandler() override;
    HXmlRpcEventHandler(const HXmlRpcEventHandler&) = delete;
    HXmlRpcEventHandler& operator=(const HXmlRpcEventHandler&) = delete;

    int OnXmlStartDocument(HXmlParser* parser, const char* text) override;
    int OnXmlDoctype(HXmlParser* parser, const HString& root, const HString& systemId,
                     const HString& publicId) override;
    int OnXmlDeclarationEvent(HXmlParser* parser, const HString& version, const HString& encoding,
                              const HString& standalone) override;
    int OnXmlStartTag(HXmlParser* parser, const HString& name, HHashMapStringToString& attributes) override;
    int OnXmlEndTag(HXmlParser* parser, const HString& name) override;
    int OnXmlText(HXmlParser* parser, const HString& text) override;
    void OnXmlEndDocument(HXmlParser* parser) override;

    // The message built so far; the caller owns it afterwards.
    HXmlRpcMessage* TakeMessage();

private:
    int CurrentState() const { return m_states.empty() ? 0 : m_states.back(); }
    HXmlRpcValue* CurrentValue() const { return m_values.empty() ? nullptr : m_values.back(); }
    void PushValue();

    HXmlRpcMessage* m_message = nullptr;
    std::vector<int> m_states;
    std::vector<HXmlRpcValue*> m_values;
    HString m_pendingName;
};

// Parse a file (null when it cannot be opened) or a text (length < 0: up to
// the NUL; null or empty: an empty input). The caller owns the message.
// Parser and structure errors throw; nothing is leaked then.
HXmlRpcMessage* ParseXmlRpcFile(const char* path);
HXmlRpcMessage* ParseXmlRpcText(const char* text, int length);
