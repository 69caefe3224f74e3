// Reading a few properties of a stored target straight from its record:
// every answer must be the one the whole object gives after its own read of
// the same bytes, and a record the plain read would treat otherwise must be
// handed back to that read.
#include "objdb/HStoredFields.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/HDatabaseBuffer.h"
#include "core/HString.h"
#include "objdb/HSQLiteDatabase.h"
#include "objdb/HTarget.h"
#include "tests/objdb/OdbTestSupport.h"

namespace {

// The bytes of one record: header, then what the test writes.
class RecordBytes {
public:
    // Writes the header in stored order: length word, object id, class name. The length is not
    // known yet, so a zero holds its place until Take.
    explicit RecordBytes(uint32_t oid, const char* className = "Object")
    {
        m_buffer.Allocate(4096);
        m_buffer.WriteInt32(0);
        m_buffer.WriteUInt32(oid);
        m_buffer.WriteString(className);
    }
    RecordBytes& Int(int32_t value)
    {
        m_buffer.WriteInt32(value);
        return *this;
    }
    RecordBytes& Text(const char* text) // current form
    {
        m_buffer.WriteString(text, int32_t(std::strlen(text)));
        return *this;
    }
    RecordBytes& Bytes(const std::string& bytes) // current form, any bytes
    {
        m_buffer.WriteString(bytes.data(), int32_t(bytes.size()));
        return *this;
    }
    // The old form is a plain byte count followed by the bytes, so a two-byte text starts with the
    // word 2. The bytes go in unconverted, which lets a test store Shift_JIS.
    RecordBytes& OldText(const std::string& bytes) // old form (Shift_JIS)
    {
        m_buffer.WriteInt32(int32_t(bytes.size()));
        m_buffer.WriteBytes(bytes.data(), int32_t(bytes.size()));
        return *this;
    }
    // A stored value is its type word followed by its content. Writing the two apart lets other
    // cases pair the string type with an old-form or broken text.
    RecordBytes& StringValue(const char* text) { return Int(HValue::kString).Text(text); }
    RecordBytes& Value(const HValue& value)
    {
        value.Write(m_buffer);
        return *this;
    }
    // The record as stored: its length in its first word.
    std::vector<char> Take(int32_t cut = 0)
    {
        // A cut drops bytes from the end before the length is taken, so the length word agrees
        // with the shortened record and the damage shows only in the body.
        const int32_t size = m_buffer.GetPosition() - cut;
        std::vector<char> bytes(m_buffer.GetData(), m_buffer.GetData() + size);
        const int32_t length = size;
        // The length counts its own four bytes too. It is patched into the copy, so the buffer
        // keeps its zero and its position.
        std::memcpy(bytes.data(), &length, 4);
        return bytes;
    }

private:
    HDatabaseBuffer m_buffer;
};

// What the whole object answers after reading the same record.
struct PlainRead {
    // The header has to be read off first, in the order it was written, because the target's own
    // read starts at the body. The target is given no database.
    explicit PlainRead(const std::vector<char>& bytes) : target(nullptr)
    {
        HDatabaseBuffer buffer;
        buffer.Attach(bytes.data(), int32_t(bytes.size()));
        buffer.ReadInt32();
        buffer.ReadUInt32();
        HString className;
        buffer.ReadString(className, 0);
        target.Read(buffer);
    }
    HTarget target;
};

// The type is part of the answer, so the integer 42 ("1:42") and the text "42" ("3:42") do not
// pass as equal.
std::string Shown(const HValue& value) { return std::to_string(value.GetType()) + ":" + value.GetText().GetText(); }

// The same names as the list given to the fields in the first test; keep the two in step. No
// record there has "Gone", so it checks the answer for an absent name.
const char* const kKept[] = {"Subject", "Data", "MID", "When", "Day", "Hour", "At", "Ratio", "Gone"};

struct Case {
    const char* what;
    std::function<void(RecordBytes&)> write;
    // Whether the record names the watched object, "Comments" in whatever case.
    bool watched;
};

TEST(HStoredFieldsTest, AnswersAsTheWholeObjectReadOfTheSameRecord)
{
    HValue stamp, day, hour, at, ratio;
    stamp.SetTimeStamp(1797207120);
    day.SetDate(HDate(2026, 12, 19));
    hour.SetTime(HTime(9, 30, 5, 0));
    at.SetDateTime(HDateTime(HDate(2026, 12, 19), HTime(23, 59, 0, 0)));
    ratio.SetDouble(2.5);
    // "見積" in Shift_JIS, and a text that is no valid UTF-8.
    const std::string shiftJis("\x8C\xA9\x90\xCF");
    const std::string broken("ab\xE3\x81zz\xFF");
    const std::vector<Case> cases = {
        {"every value type, kept and passed over",
         [&](RecordBytes& r) {
             // The body is a property count with name and value pairs, then an object count with
             // its entries, then a relation count with its entries. A count must equal the entries
             // written after it: adding a property here means raising the 11.
             r.Int(11);
             r.Text("Subject").StringValue("お見積りのお願い");
             r.Text("Skipped").StringValue("a text between the kept ones");
             r.Text("MID").Value(HValue::FromInt(42));
             r.Text("When").Value(stamp);
             r.Text("Day").Value(day);
             r.Text("Hour").Value(hour);
             r.Text("At").Value(at);
             r.Text("Ratio").Value(ratio);
             r.Text("Nothing").Value(HValue());
             // Passed over while "Day" with the same value is kept. A skip of the wrong length
             // would throw off the names that follow.
             r.Text("OtherDay").Value(day);
             r.Text("data").StringValue("zanzibar, in a name of another case");
             r.Int(0).Int(0);
         },
         false},
        {"old-form texts and names",
         [&](RecordBytes& r) {
             r.Int(4);
             r.OldText("Subject").Int(HValue::kString).OldText(shiftJis);
             // An old-form name with a current-form value: the two forms may mix within one
             // property.
             r.OldText(shiftJis).StringValue("a name that is not ASCII");
             r.Text("Skipped").Int(HValue::kString).OldText(shiftJis + shiftJis);
             r.Text("Data").Int(HValue::kString).OldText("plain ascii, old form");
             r.Int(0).Int(0);
         },
         false},
        {"the last of names that differ only in case wins; a broken text is mended alike",
         [&](RecordBytes& r) {
             r.Int(4);
             r.Text("Data").StringValue("first");
             r.Text("DATA").Int(HValue::kString).Bytes(broken);
             r.Text("mid").Value(HValue::FromInt(1));
             // Both "mid" and "Mid" answer to the kept name "MID", so the expected value is 2, not
             // 1.
             r.Text("Mid").Value(HValue::FromInt(2));
             r.Int(0).Int(0);
         },
         false},
        {"objects and relations, one object watched",
         [&](RecordBytes& r) {
             r.Int(1);
             r.Text("Data").StringValue("body");
             // "comments" in small letters must still count as the watched "Comments".
             r.Int(2).Text("ContentParts").Int(7).Text("comments").Int(8);
             r.Int(1).Text("Index").Int(9).Text("Mails").Int(5).Value(HValue::FromInt(3));
         },
         true},
        {"objects none of them watched",
         [&](RecordBytes& r) {
             r.Int(0);
             r.Int(1).Text("ContentParts").Int(7);
             r.Int(0);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordBytes record(5);
        c.write(record);
        const std::vector<char> bytes = record.Take();
        PlainRead plain(bytes);
        HStoredFields fields({"Subject", "Data", "MID", "When", "Day", "Hour", "At", "Ratio", "Gone"}, {"Comments"});
        // The last argument is the object id the caller expects, and it must be the 5 written into
        // the header.
        ASSERT_TRUE(fields.ReadRecord(bytes.data(), int32_t(bytes.size()), 5));
        EXPECT_EQ("Object", fields.GetStoredClass());
        EXPECT_EQ(c.watched, fields.HasWatchedObject());
        for (const char* name : kKept) {
            SCOPED_TRACE(name);
            EXPECT_EQ(Shown(plain.target.GetProperty(name)), Shown(fields.GetProperty(name)));
            // Asking in small letters must give the same answer as the kept spelling.
            std::string lower(name);
            for (char& ch : lower)
                ch = char(std::tolower(static_cast<unsigned char>(ch)));
            EXPECT_EQ(Shown(plain.target.GetProperty(name)), Shown(fields.GetProperty(lower.c_str())));
        }
        // This bites in the first two cases, whose records do hold a "Skipped" property.
        EXPECT_TRUE(fields.GetProperty("Skipped").IsEmpty()) << "only the kept names are answered";
    }
}

// Callers ask by literals and by texts they keep (a search's places): the
// answer is the name's whatever the pointer, also when a caller's buffer is
// asked with again holding another name, and of two kept names that compare
// equal the first holds the value.
TEST(HStoredFieldsTest, AnswersByTheNameWhateverTextItIsAskedWith)
{
    RecordBytes record(5);
    record.Int(3);
    record.Text("Subject").StringValue("subject");
    record.Text("Data").StringValue("body");
    record.Text("MID").Value(HValue::FromInt(42));
    record.Int(0).Int(0);
    const std::vector<char> bytes = record.Take();
    static const char kData[] = "Data";
    // "Data" and "DATA" compare equal and the record stores one value for them, so both spellings
    // have to find "body".
    HStoredFields fields({"Subject", kData, "DATA", "MID"});
    ASSERT_TRUE(fields.ReadRecord(bytes.data(), int32_t(bytes.size()), 5));
    // One buffer serves all the questions, so the pointer stays the same while the name changes.
    // An answer remembered by pointer alone would give the text of "Subject" when "data" is asked
    // next.
    char asked[16];
    // Later rounds ask again after every name has been seen once, so anything remembered from the
    // first round is put to the test.
    for (int round = 0; round < 3; round++) {
        for (const char* name : {"Subject", "data", "MID", "Gone", "DATA", "subject", "Data"}) {
            SCOPED_TRACE(name);
            std::strcpy(asked, name);
            std::string lower(name);
            for (char& ch : lower)
                ch = char(std::tolower(static_cast<unsigned char>(ch)));
            const char* expected = lower == "subject" ? "3:subject" : lower == "data" ? "3:body"
                                   : lower == "mid"   ? "1:42"
                                                      : "0:";
            EXPECT_EQ(expected, Shown(fields.GetProperty(asked)));
        }
    }
    // The very pointer given to the constructor, after the same name was asked through another
    // buffer.
    EXPECT_EQ("3:body", Shown(fields.GetProperty(kData)));
    EXPECT_EQ("3:body", Shown(fields.GetProperty("DATA")));
}

TEST(HStoredFieldsTest, RecordsThePlainReadTreatsOtherwiseAreHandedBack)
{
    // A sound body of two properties, no objects and no relations, so a refusal comes from what
    // the case changes and not from the body.
    auto plain = [](RecordBytes& r) {
        r.Int(2).Text("Data").StringValue("body").Text("MID").Value(HValue::FromInt(4)).Int(0).Int(0);
    };
    struct Refused {
        const char* what;
        std::function<std::vector<char>()> bytes;
        uint32_t oid;
    };
    const std::vector<Refused> refused = {
        {"another object's record",
         [&] {
             // The record says 5 and the caller asks for 6.
             RecordBytes r(5);
             plain(r);
             return r.Take();
         },
         6},
        {"a record cut short",
         [&] {
             RecordBytes r(5);
             plain(r);
             // Nine bytes take away both zero counts and the last byte of the MID value.
             return r.Take(9);
         },
         5},
        {"a length word that is not the record's",
         [&] {
             RecordBytes r(5);
             plain(r);
             std::vector<char> bytes = r.Take();
             // Added after Take, so the record is one byte longer than its length word says.
             bytes.push_back(0);
             return bytes;
         },
         5},
        {"a value of no known type",
         [&] {
             RecordBytes r(5);
             // If type 9 were passed over as a four-byte value, the remaining two zeros would read
             // as the object and relation counts and the record would end exactly. The type itself
             // has to cause the refusal.
             r.Int(1).Text("Other").Int(9).Int(0).Int(0).Int(0);
             return r.Take();
         },
         5},
        {"a name with a zero byte",
         [&] {
             RecordBytes r(5);
             // The explicit length 6 keeps the zero and the "x" behind it. Read as a C string the
             // name would be "Data", one of the kept names.
             r.Int(1).Bytes(std::string("Data\0x", 6)).StringValue("cut").Int(0).Int(0);
             return r.Take();
         },
         5},
        {"a damaged relation",
         [&] {
             RecordBytes r(5);
             // The relation is whole up to its last part, where a value should stand. There is
             // only the type word 9, with nothing after it.
             r.Int(0).Int(0).Int(1).Text("Index").Int(9).Text("Mails").Int(5).Int(9);
             return r.Take();
         },
         5},
    };
    // One reader takes all the records in turn, so a refusal must also hold after earlier refused
    // reads.
    HStoredFields fields({"Data", "MID"});
    for (const Refused& c : refused) {
        SCOPED_TRACE(c.what);
        const std::vector<char> bytes = c.bytes();
        EXPECT_FALSE(fields.ReadRecord(bytes.data(), int32_t(bytes.size()), c.oid));
    }
}

// Through the database: the stored state, unless this process holds the
// object, whose changes only the object knows.
TEST(HStoredFieldsTest, TheDatabaseReadsStoredRecordsAndLeavesHeldObjectsToTheirLoad)
{
    odbtest::ScratchDir dir;
    const std::string path = dir.File("fields.odbx");
    uint32_t oid = 0;
    {
        HSQLiteDatabase db;
        ASSERT_TRUE(db.Create(path.c_str(), 3));
        HPersist* target = db.CreateObject("Object");
        ASSERT_TRUE(target->Insert());
        target->SetPropertyCString("Data", "stored body");
        target->SetPropertyInt("MID", 7);
        // Taken while the target is still there; the number is what carries over to the second
        // database below.
        oid = target->GetOID();
        ASSERT_TRUE(db.Commit(0));
        ASSERT_TRUE(db.Close());
    }
    // A newly opened database has not loaded the object, so the answers come from the committed
    // record.
    HSQLiteDatabase db;
    ASSERT_TRUE(db.Open(path.c_str(), 3));
    HStoredFields fields({"Data", "MID"});
    ASSERT_TRUE(db.ReadStoredFields(oid, fields));
    EXPECT_STREQ("stored body", fields.GetProperty("Data").GetText().GetText());
    EXPECT_EQ(7, fields.GetProperty("MID").GetInt());
    EXPECT_FALSE(db.ReadStoredFields(oid + 100, fields)) << "no such record";

    // From here on the database holds the object, and the same call that succeeded above must now
    // refuse.
    HPersist* held = db.LoadObject(oid);
    ASSERT_NE(nullptr, held);
    held->SetPropertyCString("Data", "changed, not written");
    // Answering from the record would give "stored body" although the object already says
    // otherwise. The false sends the caller to the loaded object.
    EXPECT_FALSE(db.ReadStoredFields(oid, fields));
    db.Close();
}

}  // namespace
