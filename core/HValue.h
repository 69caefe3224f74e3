#pragma once
// HValue: the variant every script-visible and stored object passes around.
//
// Archive form (little-endian, after the int32 type code):
//
// | code   | meaning     | bytes after the code                 | archive size |
// |--------|-------------|--------------------------------------|--------------|
// | 0      | empty       | none                                 | 4            |
// | 1      | integer     | int32                                | 8            |
// | 2      | double      | 8-byte IEEE 754 double               | 12           |
// | 3      | string      | archived string, current form        | 10 + n       |
// | 4      | time stamp  | int32 seconds                        | 8            |
// | 5      | date        | 4 date bytes (year lo, hi, month, day)| 8           |
// | 6      | time        | 4 bytes: hour, minute, second, 1/100 | 8            |
// | 7      | date-time   | the date's 4 bytes, the time's 4     | 12           |
// | 0x1001 | object ref. | none (never stored)                  | 4            |
//
// Text forms: "%d", "%f", the text itself, "ts.%d", "da.%d.%d.%d",
// "tm.%d.%d.%d", "dt.%d.%d.%d.%d.%d.%d".

#include <cstdint>

#include "core/HDateTime.h"
#include "core/HString.h"

class HDatabaseBuffer;
class HObject;

class HValue {
public:
    enum Type : int32_t {
        kEmpty = 0,
        kInt = 1,
        kDouble = 2,
        kString = 3,
        kTimeStamp = 4,
        kDate = 5,
        kTime = 6,
        kDateTime = 7,
        kObject = 0x1001,
    };

    HValue() = default;
    HValue(const HValue& other);
    explicit HValue(const char* text);
    explicit HValue(const HString& text);
    HValue& operator=(const HValue& other) { return Assign(other); }
    ~HValue() = default;

    // The shared empty value: what every lookup that finds nothing returns.
    static const HValue& GetEmptyValue();
    // Typed values made in one expression (keys of the maps, settings).
    static HValue FromInt(int32_t value) { return HValue().SetInt(value); }
    // An object id as the integer key the id maps file it under.
    static HValue FromID(uint32_t id) { return FromInt(static_cast<int32_t>(id)); }
    static HValue FromTimeStamp(int32_t seconds) { return HValue().SetTimeStamp(seconds); }

    int32_t GetType() const { return m_type; }

    HValue& Clear();
    HValue& Reset() { return Clear(); }
    HValue& SetInt(int32_t value);
    HValue& SetLong(int32_t value) { return SetInt(value); }
    HValue& SetDouble(double value);
    HValue& SetString(const HString& text);
    HValue& SetText(const char* text, int32_t length = -1);
    HValue& SetCString(const char* text) { return SetText(text, -1); }
    HValue& AssignCString(const char* text) { return SetText(text, -1); }
    HValue& SetTimeStamp(const int32_t& seconds);
    HValue& SetDate(const HDate& date);
    HValue& SetTime(const HTime& time);
    HValue& SetDateTime(const HDateTime& dateTime);
    // An object reference. serial, when known, is the object's serial
    // number (HObject::SerialOf) when the reference was taken: it tells the
    // object apart from a later one made at the same address (0: unknown).
    HValue& SetObject(HObject* object, uint64_t serial = 0);
    HValue& Assign(const HValue& other);

    // Typed value from its text form ("ts.", "da.", "tm.", "dt.", integer,
    // otherwise a string). No text or length < 1 gives the empty string.
    HValue& SetFromText(const char* text, int32_t length);
    HValue& SetFromText(const HString& text);

    int32_t GetInt() const;
    uint32_t GetDWord() const { return static_cast<uint32_t>(GetInt()); }
    double GetDouble() const;
    // The text of a string value ("" when empty); null for other types.
    const char* GetCString() const;
    // Byte length of a string value; -1 for other types.
    int32_t GetTextLength() const;
    // The text form. For non-string types it lives in a shared buffer that
    // the next call overwrites.
    const HString& GetText() const;
    const HDateTime& GetDate() const { return GetDateTime(); }
    const HDateTime& GetDateTime() const;
    const HTime& GetTime() const;
    const int32_t& GetTimeStampRef() const;
    HObject* GetObject() const;
    // The serial recorded with an object reference; 0 for other types.
    uint64_t GetObjectSerial() const;
    bool IsEmpty() const;

    bool ConvertToDouble();

    int Compare(const HValue& other) const;
    bool IsEqual(const HValue& other) const;
    bool IsNotEqual(const HValue& other) const { return !IsEqual(other); }

    bool Write(HDatabaseBuffer& buffer) const;
    void Read(HDatabaseBuffer& buffer);
    int32_t GetArchiveSize() const;
    // Reads the string payload (either archived form) into this value.
    void ReadString(HDatabaseBuffer& buffer);

private:
    void ReleasePayload();
    // The integer and date/time kinds share their payload field; the new
    // payload is passed by value because it may be a part of this value.
    HValue& SetIntAs(Type type, int32_t value);
    HValue& SetDateTimeAs(Type type, HDateTime value);

    int32_t m_type = kEmpty;
    HString m_string;
    HDateTime m_dateTime;
    union {
        int32_t m_int;
        double m_double;
        struct {
            HObject* object;
            uint64_t serial;
        } m_ref;
    } m_u{};
};

// The date-time and time that the readers return for values without one.
const HDateTime& GetUnsetDateTime();
const HTime& GetUnsetTime();

// A value's local date-time written in UTC as "YYYY-MM-DDThh:mm:ssZ".
bool FormatISO8601UTC(const HValue& value, HString& out);

bool IsIntegerText(const char* text, int32_t length);
bool IsNumberText(const char* text, int32_t length);
bool IsAsciiText(const char* text, int32_t length);
