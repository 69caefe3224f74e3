/*
 * Parses XML-RPC calls, responses and faults from text and files, and checks the resulting tree of
 * a message with its parameter values, along with the error codes for bad input. Small helpers
 * assemble the XML: Param wraps a value, Call wraps the parameters, and Parse puts the declaration
 * in front and takes ownership of the message. Values are then examined both through their C++
 * methods and through the named properties and methods of HObject. The last tests build values by
 * hand, without a parse, and read messages from disk.
 */
#include "markup/HXmlRpc.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "core/HException.h"
#include "objdb/HArgs.h"

namespace {

using MessagePtr = std::unique_ptr<HXmlRpcMessage>;

// The parser refuses a missing or UTF-8 encoding with XmlBadEncoding, so the declaration has to
// name one it accepts.
const char* kHead = "<?xml version=\"1.0\" encoding=\"US-ASCII\"?>";

// The joined text is a temporary that is gone when Parse returns, so the message must own whatever
// it keeps of it.
MessagePtr Parse(const std::string& body) { return MessagePtr(ParseXmlRpcText((kHead + body).c_str(), -1)); }

// The code of the HServerException the parse throws, 0 when none.
int ParseError(const std::string& text)
{
    // Takes the complete text, unlike Parse, so that a test can vary or omit the declaration. A
    // message that parses after all is freed by the pointer.
    try {
        MessagePtr message(ParseXmlRpcText(text.c_str(), -1));
    } catch (const HServerException& e) {
        return e.GetCode();
    }
    return 0;
}

// params may hold several results of Param joined together; their order gives the index for
// GetParam.
std::string Call(const std::string& params)
{
    return "<methodCall><methodName>m</methodName><params>" + params + "</params></methodCall>";
}

std::string Param(const std::string& value) { return "<param><value>" + value + "</value></param>"; }

// The text is copied into the returned string before the temporaries of this expression are
// destroyed.
std::string Prop(HObject* object, const char* name) { return object->GetProperty(name).GetText().GetText(); }

// The first parameter of a call with one parameter holding value.
struct OneValue {
    // Keeps the message along with the value, because GetParam only lends a pointer into the
    // message. The value is valid as long as this object lives.
    explicit OneValue(const std::string& value) : message(Parse(Call(Param(value)))) {}
    HXmlRpcValue* operator->() const { return message->GetParam(0); }
    MessagePtr message;
};

TEST(HXmlRpcTest, ReadsACallWithEveryKind)
{
    // i4 and int end up as the same kind. Number texts may have leading blanks and trailing
    // letters, so " 7abc" reads as 7, and the line break inside the base64 text is ignored.
    MessagePtr message = Parse(
        "<methodCall><methodName>examples.get</methodName><params>" +
        Param("<i4>-12</i4>") + Param("<int> 7abc</int>") + Param("<double>2.5</double>") +
        Param("<boolean>1</boolean>") + Param("<string>a &lt;b&gt; &quot;c&quot; &amp;lt;</string>") +
        Param("<dateTime.iso8601>20240105T10:30:00</dateTime.iso8601>") + Param("<base64>aGVs\nbG8=</base64>") +
        Param("<array><data><value><int>1</int></value><value>two</value></data></array>") +
        Param("<struct><member><name>Id</name><value><int>42</int></value></member>"
              "<member><name>tags</name><value><array><data><value>x</value></data></array></value></member>"
              "</struct>") +
        "</params></methodCall>");
    ASSERT_NE(nullptr, message);
    EXPECT_STREQ("examples.get", message->GetMethodName().GetText());
    EXPECT_STREQ("1.0", message->GetVersion().GetText());
    EXPECT_STREQ("US-ASCII", message->GetEncoding().GetText());
    ASSERT_EQ(9, message->GetCount());

    struct Expect {
        const char* type;
        const char* scalar;
    };
    // ScalarValue is the form a value has inside XML: entities are escaped, base64 is encoded
    // again without the line break, and doubles get six decimals. The date-time carries no zone
    // and is taken as local time, so the expected 01:30 holds only where local time is nine hours
    // ahead of UTC. Containers give an empty text.
    const Expect expected[] = {
        {"int", "-12"},
        {"int", "7"},
        {"double", "2.500000"},
        {"boolean", "1"},
        {"string", "a &lt;b&gt; &quot;c&quot; &amp;lt;"},
        // Local 10:30 in Tokyo.
        {"dateTime.iso8601", "2024-01-05T01:30:00Z"},
        {"base64", "aGVsbG8="},
        {"array", ""},
        {"struct", ""},
    };
    for (int i = 0; i < 9; i++) {
        HXmlRpcValue* value = message->GetParam(i);
        EXPECT_EQ(expected[i].type, Prop(value, "type")) << i;
        EXPECT_EQ(expected[i].scalar, Prop(value, "ScalarValue")) << i;
    }
    // GetValue holds the decoded content. Entities are decoded exactly once, so &amp;lt; becomes
    // &lt; and does not go on to a bare angle bracket.
    EXPECT_STREQ("a <b> \"c\" &lt;", message->GetParam(4)->GetValue().GetCString());
    EXPECT_STREQ("hello", message->GetParam(6)->GetValue().GetCString());

    HXmlRpcValue* array = message->GetParam(7);
    EXPECT_EQ(2, array->GetCount());
    EXPECT_EQ("0", Prop(array, "IsEmpty"));
    EXPECT_EQ(kXmlRpcString, array->GetItem(1)->GetKind());

    // A struct offers its members as properties, so a member can be read by its name; an unknown
    // name gives an empty text and no exception.
    HXmlRpcValue* record = message->GetParam(8);
    EXPECT_EQ("42", Prop(record, "id"));  // member names ignore case
    EXPECT_EQ("", Prop(record, "missing"));
    EXPECT_EQ("tags", Prop(record->GetItem(1), "Name"));
    HArgs byName{HValue("ID")};
    EXPECT_EQ(42, record->CallMethod("getvalue", byName).GetInt());
    // A number selects a member by position, counted from 0, where a text selects it by name.
    // Position 1 is tags, whose array has no scalar, hence the empty result.
    HArgs byIndex;
    byIndex.Add(HValue().SetInt(1));
    EXPECT_TRUE(record->CallMethod("GetValue", byIndex).IsEmpty());  // a container has no scalar
    EXPECT_EQ(1, record->CallMethod("HasValue", byName).GetInt());
    // Without an argument GetValue refers to the struct itself, which has no scalar either.
    HArgs none;
    EXPECT_TRUE(record->CallMethod("GetValue", none).IsEmpty());
    // HasValue answers a missing member with an empty value, not with the number 0, so callers
    // should test for emptiness.
    HArgs other{HValue("nope")};
    EXPECT_TRUE(record->CallMethod("HasValue", other).IsEmpty());
    // A member name also works as a method name, again ignoring case. It returns the member object
    // itself, the same pointer as GetItem(1), and not a copy.
    const HValue& tags = record->CallMethod("Tags", none);
    ASSERT_EQ(HValue::kObject, tags.GetType());
    EXPECT_EQ(record->GetItem(1), tags.GetObject());

    HArgs index{HValue().SetInt(1)};
    EXPECT_EQ(message->GetParam(1), message->CallMethod("GetParam", index).GetObject());
    // The message has parameters 0 to 8, so 9 is one past the end. The answer still has the object
    // type but holds a null pointer, so checking the type alone is not enough.
    HArgs outside{HValue().SetInt(9)};
    const HValue& missing = message->CallMethod("GetParam", outside);
    EXPECT_EQ(HValue::kObject, missing.GetType());
    EXPECT_EQ(nullptr, missing.GetObject());
    EXPECT_EQ("examples.get", Prop(message.get(), "Method"));
    EXPECT_EQ("0", Prop(message.get(), "IsEmpty"));
}

TEST(HXmlRpcTest, ValuesWithoutTypeElements)
{
    // Text directly in a value is a string; an empty value the empty string.
    OneValue direct("plain &amp; simple");
    EXPECT_EQ(kXmlRpcString, direct->GetKind());
    EXPECT_STREQ("plain & simple", direct->GetValue().GetCString());

    OneValue empty("");
    EXPECT_EQ(kXmlRpcString, empty->GetKind());
    EXPECT_STREQ("", empty->GetValue().GetCString());

    // White space before the type element is replaced by the typed value.
    OneValue spaced("\n  <int>5</int>\n");
    EXPECT_EQ(kXmlRpcInt, spaced->GetKind());
    EXPECT_EQ(5, spaced->GetValue().GetInt());
    // The blanks on both sides of the struct leave no trace in its value, which stays empty as for
    // other containers.
    OneValue spacedStruct(" <struct><member><name>a</name><value>1</value></member></struct> ");
    EXPECT_EQ(kXmlRpcStruct, spacedStruct->GetKind());
    EXPECT_TRUE(spacedStruct->GetValue().IsEmpty());
}

TEST(HXmlRpcTest, ScalarTexts)
{
    struct Case {
        const char* value;
        int code;  // 0: read
        int kind;
        const char* scalar;
    };
    // Boolean texts ignore case and a number counts as true unless it is 0, but other words fail.
    // An int that is too large is clamped to 2147483647, the largest 32-bit value. Element names
    // do respect case, so Int is unknown. A second type element may repeat the kind, and its value
    // wins, but a different kind is refused. A raw angle bracket in a string is taken as the start
    // of a tag, and the blank after it is no tag name.
    const Case cases[] = {
        {"<boolean>TRUE</boolean>", 0, kXmlRpcBoolean, "1"},
        {"<boolean>False</boolean>", 0, kXmlRpcBoolean, "0"},
        {"<boolean>2</boolean>", 0, kXmlRpcBoolean, "1"},
        {"<boolean>yes</boolean>", MarkupError::RpcBadNumber, 0, nullptr},
        {"<int>x1</int>", MarkupError::RpcBadNumber, 0, nullptr},
        {"<int>99999999999</int>", 0, kXmlRpcInt, "2147483647"},
        {"<double>abc</double>", MarkupError::RpcBadNumber, 0, nullptr},
        {"<string>1 &lt; 2</string>", 0, kXmlRpcString, "1 &lt; 2"},
        {"<string>1 < 2</string>", MarkupError::XmlBadTagName, 0, nullptr},
        {"<string>&amp;lt;</string>", 0, kXmlRpcString, "&amp;lt;"},
        {"<Int>1</Int>", MarkupError::RpcUnexpectedElement, 0, nullptr},
        {"<int>1</int><string>x</string>", MarkupError::RpcBadNumber, 0, nullptr},
        {"<int>1</int><int>2</int>", 0, kXmlRpcInt, "2"},
        {"<int><i4>1</i4></int>", MarkupError::RpcUnexpectedElement, 0, nullptr},
        // An unreadable date-time stays unset, so the value ends as a string.
        {"<dateTime.iso8601>soon</dateTime.iso8601>", 0, kXmlRpcString, ""},
        {"<dateTime.iso8601>2024-01-05T10:30:00Z</dateTime.iso8601>", 0, kXmlRpcDateTime, "2024-01-05T10:30:00Z"},
    };
    for (const Case& c : cases) {
        std::string text = kHead + Call(Param(c.value));
        if (c.code != 0) {
            EXPECT_EQ(c.code, ParseError(text)) << c.value;
            // Failing cases have no message to look at, so kind and scalar are left unset in the
            // table for them.
            continue;
        }
        MessagePtr message(ParseXmlRpcText(text.c_str(), -1));
        HXmlRpcValue* value = message->GetParam(0);
        EXPECT_EQ(c.kind, value->GetKind()) << c.value;
        EXPECT_EQ(c.scalar, Prop(value, "ScalarValue")) << c.value;
    }
    OneValue amp("<string>&amp;lt;</string>");
    EXPECT_STREQ("&lt;", amp->GetValue().GetCString());
}

TEST(HXmlRpcTest, MessageStructure)
{
    // A response needs no method name; a fault is the only parameter.
    MessagePtr response = Parse("<methodResponse><params>" + Param("<int>1</int>") + "</params></methodResponse>");
    EXPECT_TRUE(response->GetMethodName().IsEmpty());
    EXPECT_EQ(1, response->GetCount());
    // The value of a fault is stored as parameter 0, so callers read faultCode and faultString
    // like members of an ordinary struct.
    MessagePtr fault = Parse("<methodResponse><fault><value><struct>"
                             "<member><name>faultCode</name><value><int>4</int></value></member>"
                             "<member><name>faultString</name><value>Too many</value></member>"
                             "</struct></value></fault></methodResponse>");
    ASSERT_EQ(1, fault->GetCount());
    EXPECT_EQ("4", Prop(fault->GetParam(0), "faultCode"));
    // A call without a name is accepted as long as it has no parameters; the check for the name
    // happens when params or fault begins.
    MessagePtr bare = Parse("<methodCall/>");
    EXPECT_EQ("1", Prop(bare.get(), "IsEmpty"));

    struct Case {
        std::string text;
        int code;
    };
    // The order inside a call is fixed: params ahead of methodName fails even though the name
    // follows. Nesting is strict as well, with value inside param, data inside array, and member
    // inside struct with a name that is not empty. An error deep in nested values ends the whole
    // parse with the same code. The literals are wrapped in std::string because kHead is a plain
    // pointer, and two pointers cannot be added.
    const Case cases[] = {
        {kHead + std::string("<methodCall><params/><methodName>m</methodName></methodCall>"), MarkupError::RpcNoMethodName},
        {kHead + std::string("<methodCall><fault/></methodCall>"), MarkupError::RpcNoMethodName},
        {kHead + std::string("<call/>"), MarkupError::RpcBadRoot},
        {kHead + std::string("<methodCall><methodName><b/></methodName></methodCall>"), MarkupError::RpcUnexpectedElement},
        {kHead + std::string("<methodCall><other/></methodCall>"), MarkupError::RpcUnexpectedElement},
        {kHead + std::string("<methodResponse><params><value/></params></methodResponse>"), MarkupError::RpcUnexpectedElement},
        {kHead + Call(Param("<array><value/></array>")), MarkupError::RpcUnexpectedElement},
        {kHead + Call(Param("<struct><value/></struct>")), MarkupError::RpcUnexpectedElement},
        {kHead + Call(Param("<struct><member><name></name><value>1</value></member></struct>")), MarkupError::RpcUnexpectedElement},
        {kHead + Call(Param("<struct><member><value>1</value></member></struct>")), MarkupError::RpcUnexpectedElement},
        {kHead + Call(Param("<array><data><value><struct><member><name>a</name><value><bad/></value>"
                            "</member></struct></value></data></array>")),
         MarkupError::RpcUnexpectedElement},
        {"<?xml version=\"1.0\" encoding=\"UTF-8\"?><methodCall/>", MarkupError::XmlBadEncoding},
        {"<?xml version=\"1.0\"?><methodCall/>", MarkupError::XmlBadEncoding},
        {"<?xml version=\"1.1\" encoding=\"Shift_JIS\"?><methodCall/>", MarkupError::XmlNoVersion},
        {kHead + std::string("<methodCall>"), MarkupError::XmlUnbalanced},
        {"", MarkupError::XmlNoMarkup},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.code, ParseError(c.text)) << c.text;
    EXPECT_EQ(MarkupError::XmlNoMarkup, ParseError(std::string()));
    try {
        // A null text counts as empty input and gives the same code as an empty string.
        MessagePtr none(ParseXmlRpcText(nullptr, 0));
        ADD_FAILURE();
    } catch (const HServerException& e) {
        EXPECT_EQ(MarkupError::XmlNoMarkup, e.GetCode());
    }
}

TEST(HXmlRpcTest, Iteration)
{
    // The parameters are, in order, a filled array, a filled struct, an empty array and an int.
    // The first loop takes the two that can be iterated, the second the two that cannot.
    MessagePtr message =
        Parse(Call(Param("<array><data><value>a</value><value>b</value></data></array>") +
                   Param("<struct><member><name>x</name><value>1</value></member>"
                         "<member><name>y</name><value>2</value></member></struct>") +
                   Param("<array><data></data></array>") + Param("<int>3</int>")));
    std::string seen;
    for (int i = 0; i < 2; i++) {
        HXmlRpcValue* container = message->GetParam(i);
        HIterator* it = container->GetIterator();
        // Iterating a struct gives its member values in document order, just like the items of an
        // array, so both loops together collect ab and then 12.
        while (it->HasNext())
            seen += Prop(it->GetNext(), "ScalarValue");
        try {
            // HasNext has to be asked before each step, because GetNext past the end throws and
            // does not return null.
            it->GetNext();
            ADD_FAILURE();
        } catch (const HServerException& e) {
            EXPECT_EQ(MarkupError::RpcBadNumber, e.GetCode());
        }
    }
    EXPECT_EQ("ab12", seen);

    // An empty array is refused like a scalar, so code that may meet one has to check the count
    // before asking for an iterator.
    for (int i = 2; i < 4; i++) {
        try {
            message->GetParam(i)->GetIterator();
            ADD_FAILURE() << i;
        } catch (const HServerException& e) {
            EXPECT_EQ(ServerError::ObjectNotFound, e.GetCode());
        }
    }

    int count = 0;
    HIterator* it = message->GetIterator();
    while (it->HasNext()) {
        it->GetNext();
        count++;
    }
    EXPECT_EQ(4, count);
    // Templates reach both through the collection interface.
    EXPECT_EQ(static_cast<HCollection*>(message.get()), ToCollection(message.get()));
    EXPECT_EQ(static_cast<HCollection*>(message->GetParam(0)), ToCollection(message->GetParam(0)));
}

TEST(HXmlRpcTest, BuildingValues)
{
    // The kind can still change while it is string, but once it is int a different kind throws.
    // This is the same RpcBadNumber that a parsed value with an int and a string element gives. A
    // plain date cannot be chosen through SetKind.
    HXmlRpcValue value;
    EXPECT_THROW(value.SetKind(kXmlRpcDate), HServerException);
    value.SetKind(kXmlRpcString);
    value.SetKind(kXmlRpcInt);
    try {
        value.SetKind(kXmlRpcDouble);
        ADD_FAILURE();
    } catch (const HServerException& e) {
        EXPECT_EQ(MarkupError::RpcBadNumber, e.GetCode());
    }
    try {
        // 12 is not a known kind, which has its own code, apart from the one for a forbidden
        // change of kind.
        value.SetTypedValue(12, HValue("x"));
        ADD_FAILURE();
    } catch (const HServerException& e) {
        EXPECT_EQ(MarkupError::RpcBadValueKind, e.GetCode());
    }

    // The first AppendNewItem turns the untouched value into an array, and the items may be of
    // different kinds.
    HXmlRpcValue list;
    ASSERT_NE(nullptr, list.AppendNewItem(int32_t{5}));
    ASSERT_NE(nullptr, list.AppendNewItem(HString("s")));
    ASSERT_NE(nullptr, list.AppendNewItem(kXmlRpcBoolean, "true"));
    ASSERT_NE(nullptr, list.AppendNewItem(HDate(2024, 1, 5)));
    EXPECT_EQ(kXmlRpcArray, list.GetKind());
    EXPECT_EQ(4, list.GetCount());
    EXPECT_EQ("", Prop(list.GetItem(3), "Type"));  // a date has no XML-RPC name
    // On an array the scalar setters return false and AddNewMember returns nullptr, where SetKind
    // would throw. Results of these calls therefore need checking. Index 4 is one past the last
    // item.
    EXPECT_FALSE(list.SetInt(1));
    EXPECT_FALSE(list.SetFromText(kXmlRpcInt, "1"));
    EXPECT_EQ(nullptr, list.AddNewMember("a", 2.0));
    EXPECT_EQ(nullptr, list.GetItem(4));

    HXmlRpcValue record;
    ASSERT_NE(nullptr, record.AddNewMember("a", 1.5));
    // Names are compared without case, so A takes the place of a: the count stays 1 and the member
    // goes by its new spelling.
    HXmlRpcValue* replaced = record.AddNewMember("A", kXmlRpcInt, HValue("9"));
    ASSERT_NE(nullptr, replaced);
    EXPECT_EQ(1, record.GetCount());
    EXPECT_EQ(replaced, record.GetMember("a"));
    EXPECT_EQ("A", Prop(replaced, "Name"));
    // An empty name is refused, as it is in parsed text, and a struct does not take unnamed items.
    EXPECT_EQ(nullptr, record.AddNewMember("", int32_t{1}));
    EXPECT_EQ(nullptr, record.AppendNewItem(2.0));

    // NewXmlRpcValue hands ownership to the caller, unlike the Append and Add methods, whose
    // container keeps the item. Nine in the morning local time becomes midnight UTC under the same
    // nine-hour offset as above.
    std::unique_ptr<HXmlRpcValue> date(NewXmlRpcValue(HDateTime(HDate(2024, 1, 5), HTime(9, 0, 0, 0))));
    EXPECT_EQ("2024-01-05T00:00:00Z", Prop(date.get(), "ScalarValue"));
    // The content is given as plain bytes and encoded only when ScalarValue is read: hi becomes
    // aGk=.
    std::unique_ptr<HXmlRpcValue> bytes(NewXmlRpcValue(kXmlRpcBase64, HValue("hi")));
    EXPECT_EQ("aGk=", Prop(bytes.get(), "ScalarValue"));
}

TEST(HXmlRpcTest, ReadsFiles)
{
    char pattern[] = "/tmp/lr-h14-xmlrpc-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    std::string dir = pattern;
    std::string path = dir + "/call.xml";
    // Large enough to need more than one window of the file iterator.
    std::string body = "<methodCall><methodName>big</methodName><params>" + Param("<string>" +
                       std::string(10000, 'x') + "</string>") + "</params></methodCall>";
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fputs((kHead + body).c_str(), f);
    std::fclose(f);

    MessagePtr message(ParseXmlRpcFile(path.c_str()));
    ASSERT_NE(nullptr, message);
    EXPECT_STREQ("big", message->GetMethodName().GetText());
    // The full length shows that no character is lost or doubled where one window of the file ends
    // and the next begins.
    EXPECT_EQ(10000, message->GetParam(0)->GetValue().GetTextLength());

    // Opening with wb truncates the file, so nothing of the long first message remains behind the
    // short second one.
    f = std::fopen(path.c_str(), "wb");
    std::fputs((kHead + std::string("<methodCall><params/></methodCall>")).c_str(), f);
    std::fclose(f);
    try {
        MessagePtr bad(ParseXmlRpcFile(path.c_str()));
        ADD_FAILURE();
    } catch (const HServerException& e) {
        EXPECT_EQ(MarkupError::RpcNoMethodName, e.GetCode());
    }
    std::remove(path.c_str());
    // A missing file gives nullptr, while a file with bad content throws, so callers have to
    // handle both.
    EXPECT_EQ(nullptr, ParseXmlRpcFile(path.c_str()));
    // This must come after the file is removed, because the directory has to be empty.
    std::remove(dir.c_str());
}

}  // namespace
