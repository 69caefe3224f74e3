/*
 * Holds one value of a changing type, converts it between number, text and calendar forms,
 * compares it with others, and stores it in a binary archive. The type code decides which payload
 * field counts, so setters drop an old string before they change the code, and readers switch on
 * the code and give a neutral answer when the type does not fit. Text input passes the prefix and
 * integer checks first, and these pick the setter. Readers may return references to two shared
 * objects, one for text and one for calendar forms, so copy such a result before the next
 * conversion.
 */
#include "core/HValue.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "core/HCharset.h"
#include "core/HDatabaseBuffer.h"
#include "core/HException.h"

namespace {

// The shared text of the last non-string value turned into text, and the
// shared calendar form of the last time stamp converted by a reader.
HString& SharedText()
{
    // Allocated once and not freed, so a reference to it stays usable even while static objects
    // are being destroyed.
    static HString* text = new HString();
    return *text;
}

HDateTime& SharedDateTime()
{
    static HDateTime dateTime;
    return dateTime;
}

// GetTimeStampRef returns a reference, so its zero answer needs an object with static lifetime,
// not a temporary.
const int32_t kZeroSeconds = 0;

// Decimal conversion in the manner of the old run time's atol: leading white
// space, an optional sign, digits; saturates to the 32-bit range.
int32_t TextToInt32(const char* text)
{
    if (text == nullptr) return 0;
    // strtoll itself saturates to the 64-bit range, so the two clamps below hold for any number of
    // digits. Parsing stops at the first character that does not fit: "12abc" gives 12, "abc"
    // gives 0.
    long long value = std::strtoll(text, nullptr, 10);
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(value);
}

double TextToDouble(const char* text) { return text == nullptr ? 0.0 : std::strtod(text, nullptr); }

// A double truncated toward zero. Out of range and NaN give 0x80000000, the
// answer of the x86 conversion the old program relied on.
int32_t DoubleToInt32(double value)
{
    // The limits differ by design of truncation: -2147483648.5 truncates to -2147483648 and still
    // fits, while 2147483648.0 is already one too large.
    if (std::isnan(value) || value >= 2147483648.0 || value <= -2147483649.0) return INT32_MIN;
    return static_cast<int32_t>(value);
}

// One "%d" field of a scanned text: an optional '-' and at least one digit,
// saturated to the 32-bit range. False when no number starts at p.
bool ScanInt(const char*& p, const char* end, int32_t& out)
{
    // Works on a copy of the position, so a failed scan leaves both p and out as they were.
    const char* q = p;
    bool negative = false;
    if (q < end && *q == '-') {
        negative = true;
        ++q;
    }
    if (q >= end || *q < '0' || *q > '9') return false;
    long long value = 0;
    while (q < end && *q >= '0' && *q <= '9') {
        // Once the value has passed INT32_MAX further digits are skipped but not added. It
        // therefore stays below about 21.5 billion, fits 64 bits, and is still large enough for
        // the clamps below to see the overflow.
        if (value <= INT32_MAX) value = value * 10 + (*q - '0');
        ++q;
    }
    if (negative) value = -value;
    if (value > INT32_MAX) value = INT32_MAX;
    if (value < INT32_MIN) value = INT32_MIN;
    out = static_cast<int32_t>(value);
    p = q;
    return true;
}

// Scans up to count '.'-separated numbers; stops at the first that is
// missing, like sscanf with "%d.%d...". Unscanned fields keep their value.
void ScanFields(const char* p, const char* end, int32_t* fields, int count)
{
    for (int i = 0; i < count; ++i) {
        if (i > 0) {
            // A number after the first needs its point. "2024.2" with three fields fills the first
            // two and leaves the third at the caller's default.
            if (p >= end || *p != '.') return;
            ++p;
        }
        if (!ScanInt(p, end, fields[i])) return;
    }
}

// Checks only what follows the first three characters, not the prefix itself. "ts.5" passes, but
// so does "12345", so the caller must still compare the prefix and fall through when none matches.
// Exactly three characters, such as "ts.", fail.
bool IsPrefixBody(const char* text, int32_t length)
{
    if (length <= 3) return false;
    for (int32_t i = 3; i < length; ++i) {
        char c = text[i];
        if (!((c >= '0' && c <= '9') || c == '.' || c == '-')) return false;
    }
    return true;
}

// Narrows a 64-bit difference to int without changing its sign, which is the part a comparison
// result relies on.
int ClampCompare(int64_t difference)
{
    if (difference > INT32_MAX) return INT32_MAX;
    if (difference < INT32_MIN) return INT32_MIN;
    return static_cast<int>(difference);
}

}  // namespace

const HDateTime& GetUnsetDateTime()
{
    static const HDateTime unset;
    return unset;
}

const HTime& GetUnsetTime()
{
    static const HTime unset;
    return unset;
}

const HValue& HValue::GetEmptyValue()
{
    // Never destroyed: objects may hand it out during static destruction.
    static const HValue* empty = new HValue();
    return *empty;
}

// The member initializers have already made this an empty value, so Assign can release the old
// payload without reading an unset type code.
HValue::HValue(const HValue& other) { Assign(other); }

HValue::HValue(const char* text) { SetText(text, -1); }

HValue::HValue(const HString& text) { SetString(text); }

// Numbers, times and object references own nothing here; only the string holds a buffer. The type
// code is left alone, so callers must set it next. This keeps the rule that m_string has text only
// while the type is kString.
void HValue::ReleasePayload()
{
    if (m_type == kString) m_string.Release();
}

HValue& HValue::Clear()
{
    ReleasePayload();
    m_type = kEmpty;
    return *this;
}

HValue& HValue::SetIntAs(Type type, int32_t value)
{
    ReleasePayload();
    m_type = type;
    m_u.m_int = value;
    return *this;
}

HValue& HValue::SetDateTimeAs(Type type, HDateTime value)
{
    ReleasePayload();
    m_type = type;
    m_dateTime = value;
    return *this;
}

HValue& HValue::SetInt(int32_t value) { return SetIntAs(kInt, value); }

HValue& HValue::SetDouble(double value)
{
    ReleasePayload();
    m_type = kDouble;
    m_u.m_double = value;
    return *this;
}

HValue& HValue::SetString(const HString& text)
{
    // Assigning a value its own text changes nothing, and returning early avoids releasing the
    // buffer about to be stored.
    if (m_type == kString && &text == &m_string) return *this;
    // Keep the text alive while our own payload is released: it may be the
    // only other holder of the buffer.
    HString keep(text);
    ReleasePayload();
    m_type = kString;
    m_string.AssignString(keep);
    return *this;
}

HValue& HValue::SetText(const char* text, int32_t length)
{
    // The upper bound is inclusive, so a pointer to the end of the text, where an empty tail
    // begins, also counts as inside. The type test comes first because m_string matters only for
    // string values.
    if (m_type == kString && text != nullptr && text >= m_string.GetText() &&
        text <= m_string.GetText() + m_string.GetLength()) {
        // The text lies inside our own payload: copy it before releasing.
        HString copy(text, length);
        ReleasePayload();
        m_type = kString;
        m_string.AssignString(copy);
        return *this;
    }
    ReleasePayload();
    m_type = kString;
    // With null text the type is already kString and the payload released, so the result is an
    // empty string, not an empty value.
    if (text != nullptr) m_string.Assign(text, length);
    return *this;
}

HValue& HValue::SetTimeStamp(const int32_t& seconds) { return SetIntAs(kTimeStamp, seconds); }

// The time part is set to midnight, so GetDateTime on a date yields the start of that day.
HValue& HValue::SetDate(const HDate& date) { return SetDateTimeAs(kDate, HDateTime(date, HTime(0, 0, 0, 0))); }

// The default date is only a filler: GetDateTime does not hand it out for kTime.
HValue& HValue::SetTime(const HTime& time) { return SetDateTimeAs(kTime, HDateTime(HDate(), time)); }

HValue& HValue::SetDateTime(const HDateTime& dateTime) { return SetDateTimeAs(kDateTime, dateTime); }

// Stores the bare pointer without taking ownership; replacing or clearing the value later does
// nothing to the object.
HValue& HValue::SetObject(HObject* object, uint64_t serial)
{
    ReleasePayload();
    m_type = kObject;
    m_u.m_ref.object = object;
    m_u.m_ref.serial = serial;
    return *this;
}

HValue& HValue::Assign(const HValue& other)
{
    if (&other == this) return *this;
    // Strings go through SetString, which keeps the text alive if it shares a buffer with this
    // value. The other types copy both remaining payload fields whole, whichever one is in use.
    if (other.m_type == kString) return SetString(other.m_string);
    ReleasePayload();
    m_type = other.m_type;
    m_dateTime = other.m_dateTime;
    m_u = other.m_u;
    return *this;
}

HValue& HValue::SetFromText(const HString& text)
{
    // A plain text keeps the buffer it came in: a long request value is not
    // held twice.
    const char* bytes = text.GetText();
    const int32_t length = text.GetLength();
    // Only text that can be neither prefixed nor an integer takes the shortcut. "hello" is stored
    // directly, while "ts.5", "42" and the empty text go on to the parser below.
    if (length >= 1 && !IsPrefixBody(bytes, length) && !IsIntegerText(bytes, length))
        return SetString(text);
    return SetFromText(bytes, length);
}

HValue& HValue::SetFromText(const char* text, int32_t length)
{
    if (text == nullptr || length < 1) {
        ReleasePayload();
        m_type = kString;
        return *this;
    }
    const char* end = text + length;
    if (IsPrefixBody(text, length)) {
        const char* body = text + 3;
        if (std::memcmp(text, "ts.", 3) == 0) {
            // The copy ends the text at the given length, which the conversion needs because it
            // takes no length. A number too large saturates: "ts.99999999999" gives 2147483647.
            int32_t seconds = TextToInt32(HString(body, static_cast<int>(end - body)).GetText());
            return SetTimeStamp(seconds);
        }
        if (std::memcmp(text, "da.", 3) == 0) {
            // Fields that are not scanned keep these defaults, so "da.2024.2" reaches Set as 2024,
            // 2, -1.
            int32_t f[3] = {HDate::kUnsetYear, -1, -1};
            ScanFields(body, end, f, 3);
            HDate date;
            date.Set(f[0], f[1], f[2]);
            return SetDate(date);
        }
        if (std::memcmp(text, "tm.", 3) == 0) {
            int32_t f[3] = {-1, -1, -1};
            ScanFields(body, end, f, 3);
            HTime time;
            time.Set(f[0], f[1], f[2], 0);
            return SetTime(time);
        }
        if (std::memcmp(text, "dt.", 3) == 0) {
            // A date without a time part is accepted: "dt.2024.5.6" fills the first three fields
            // and passes -1 for hour, minute and second. The text form has no hundredths, so 0 is
            // passed for them.
            int32_t f[6] = {HDate::kUnsetYear, -1, -1, -1, -1, -1};
            ScanFields(body, end, f, 6);
            HDateTime dateTime;
            dateTime.Set(f[0], f[1], f[2], f[3], f[4], f[5], 0);
            return SetDateTime(dateTime);
        }
    }
    // Reached also by text that passed the body check but has no known prefix, such as "12345".
    // Numbers with a point stay strings here; ConvertToDouble turns them into doubles on request.
    if (IsIntegerText(text, length)) {
        // At most nine digits, so the plain conversion cannot overflow.
        int32_t value = TextToInt32(HString(text, length).GetText());
        return SetInt(value);
    }
    return SetText(text, length);
}

// Doubles lose their fraction (-3.9 gives -3) and strings are parsed from the front. Empty, date,
// time and object values give 0, which cannot be told from a stored 0 without checking the type.
int32_t HValue::GetInt() const
{
    switch (m_type) {
    case kInt:
    case kTimeStamp:
        return m_u.m_int;
    case kDouble:
        return DoubleToInt32(m_u.m_double);
    case kString:
        return TextToInt32(m_string.GetText());
    default:
        return 0;
    }
}

double HValue::GetDouble() const
{
    switch (m_type) {
    case kInt:
    case kTimeStamp:
        return static_cast<double>(m_u.m_int);
    case kDouble:
        return m_u.m_double;
    case kString:
        return TextToDouble(m_string.GetText());
    default:
        return 0.0;
    }
}

const char* HValue::GetCString() const { return m_type == kString ? m_string.GetText() : nullptr; }

int32_t HValue::GetTextLength() const { return m_type == kString ? m_string.GetLength() : -1; }

// A string returns its own member, valid while this value keeps it; the other types are formatted
// into the shared text. "%f" writes six decimals, so 1.5 becomes "1.500000", and SetFromText reads
// that back as a string. Hundredths of a second are not written.
const HString& HValue::GetText() const
{
    HString& out = SharedText();
    const HDate& d = m_dateTime.date;
    const HTime& t = m_dateTime.time;
    switch (m_type) {
    case kString:
        return m_string;
    case kInt:
        out.Format("%d", m_u.m_int);
        break;
    case kDouble:
        out.Format("%f", m_u.m_double);
        break;
    case kTimeStamp:
        out.Format("ts.%d", m_u.m_int);
        break;
    case kDate:
        out.Format("da.%d.%d.%d", d.year, d.month, d.day);
        break;
    case kTime:
        out.Format("tm.%d.%d.%d", t.hour, t.minute, t.second);
        break;
    case kDateTime:
        out.Format("dt.%d.%d.%d.%d.%d.%d", d.year, d.month, d.day, t.hour, t.minute, t.second);
        break;
    default:
        // Empty values and object references have no text form, so the text left by an earlier
        // call is dropped.
        out.Release();
        break;
    }
    return out;
}

const HDateTime& HValue::GetDateTime() const
{
    switch (m_type) {
    case kDate:
    case kDateTime:
        return m_dateTime;
    case kTimeStamp: {
        // GetTime converts into this same object, so either reader, called on another time stamp,
        // overwrites the reference returned here.
        HDateTime& shared = SharedDateTime();
        if (!shared.SetTimeStamp(m_u.m_int)) return GetUnsetDateTime();
        return shared;
    }
    // A pure time has no date and ends here with the other types, although its m_dateTime is
    // partly filled.
    default:
        return GetUnsetDateTime();
    }
}

const HTime& HValue::GetTime() const
{
    switch (m_type) {
    case kTime:
    case kDateTime:
        return m_dateTime.time;
    case kTimeStamp: {
        HDateTime& shared = SharedDateTime();
        if (!shared.SetTimeStamp(m_u.m_int)) return GetUnsetTime();
        return shared.time;
    }
    default:
        return GetUnsetTime();
    }
}

// For a time stamp the reference points into this value and follows later changes to it.
const int32_t& HValue::GetTimeStampRef() const { return m_type == kTimeStamp ? m_u.m_int : kZeroSeconds; }

HObject* HValue::GetObject() const { return m_type == kObject ? m_u.m_ref.object : nullptr; }

uint64_t HValue::GetObjectSerial() const { return m_type == kObject ? m_u.m_ref.serial : 0; }

bool HValue::IsEmpty() const { return m_type == kEmpty || (m_type == kString && m_string.GetLength() == 0); }

bool HValue::ConvertToDouble()
{
    // False leaves the value untouched. A value that is already a double also gives false, so the
    // result means "converted", not "is a number".
    if (m_type != kString || !IsNumberText(m_string.GetText(), m_string.GetLength())) return false;
    // The number is computed as the argument before SetDouble releases the string it is read from.
    return SetDouble(TextToDouble(m_string.GetText())), true;
}

int HValue::Compare(const HValue& other) const
{
    // Values of different types are ordered by type code alone: integer 9 against string "1" gives
    // 1 - 3 = -2. Types are not converted to match.
    if (m_type != other.m_type) return ClampCompare(static_cast<int64_t>(m_type) - other.m_type);
    switch (m_type) {
    case kInt:
    case kTimeStamp:
        // The difference of two 32-bit numbers needs 33 bits: a plain 32-bit
        // subtraction would turn the order round for values far apart.
        return ClampCompare(static_cast<int64_t>(m_u.m_int) - other.m_u.m_int);
    case kDouble:
        return m_u.m_double > other.m_u.m_double ? 1 : (m_u.m_double < other.m_u.m_double ? -1 : 0);
    case kString:
        return m_string.Compare(other.m_string.GetText());
    case kDate:
        return m_dateTime.date.Compare(other.m_dateTime.date);
    case kTime:
        return m_dateTime.time.Compare(other.m_dateTime.time);
    case kDateTime:
        return m_dateTime.Compare(other.m_dateTime);
    case kObject:
        // References are told apart by address only; 1 means different and says nothing about
        // order.
        return m_u.m_ref.object == other.m_u.m_ref.object ? 0 : 1;
    default:
        return 0;
    }
}

bool HValue::IsEqual(const HValue& other) const
{
    if (m_type != other.m_type) return false;
    switch (m_type) {
    case kEmpty:
        return true;
    case kInt:
        return GetInt() == other.GetInt();
    case kDouble:
        return GetDouble() == other.GetDouble();
    case kString:
        // Lengths are compared first, so the byte comparison stays within both texts and zero
        // bytes inside them count.
        return m_string.GetLength() == other.m_string.GetLength() &&
               std::memcmp(m_string.GetText(), other.m_string.GetText(), m_string.GetLength()) == 0;
    case kTimeStamp:
        return m_u.m_int == other.m_u.m_int;
    case kDate:
    case kTime:
    case kDateTime:
        return Compare(other) == 0;
    case kObject:
        return m_u.m_ref.object == other.m_u.m_ref.object;
    default:
        return false;
    }
}

// ---------------------------------------------------------------- archive

bool HValue::Write(HDatabaseBuffer& buffer) const
{
    // The code goes first because Read picks the payload form from it. A failure here is
    // remembered, and the payload is still attempted before the combined result is returned.
    bool ok = buffer.WriteInt32(m_type);
    switch (m_type) {
    case kInt:
    case kTimeStamp:
        return buffer.WriteInt32(m_u.m_int) && ok;
    case kDouble:
        return buffer.WriteDouble(m_u.m_double) && ok;
    case kString:
        return buffer.WriteString(m_string.GetText(), m_string.GetLength()) && ok;
    case kDate:
        return m_dateTime.date.Write(buffer) && ok;
    case kTime:
        return m_dateTime.time.Write(buffer) && ok;
    case kDateTime:
        return m_dateTime.Write(buffer) && ok;
    default:
        return ok;
    }
}

// Must agree with the bytes Write produces for each type.
int32_t HValue::GetArchiveSize() const
{
    switch (m_type) {
    case kInt:
    case kTimeStamp:
    case kDate:
    case kTime:
        return 8;
    case kDouble:
    case kDateTime:
        return 12;
    case kString:
        // Four bytes of type code, then the six-byte length header that ReadString expects in the
        // current form, then the text: "abc" takes 13 bytes.
        return 4 + 6 + m_string.GetLength();
    default:
        return 4;
    }
}

void HValue::Read(HDatabaseBuffer& buffer)
{
    // Starting from empty means an unknown code outside strict mode leaves an empty value rather
    // than the old content.
    Clear();
    int32_t type = buffer.ReadInt32();
    switch (type) {
    case kEmpty:
        break;
    case kInt:
    case kTimeStamp: {
        // Read before the type is set, so an exception from the buffer leaves this value empty,
        // not half filled.
        int32_t value = buffer.ReadInt32();
        m_type = type;
        m_u.m_int = value;
        break;
    }
    case kDouble:
        SetDouble(buffer.ReadDouble());
        break;
    case kString:
        ReadString(buffer);
        break;
    case kDate: {
        HDate date;
        date.Read(buffer);
        SetDate(date);
        break;
    }
    case kTime: {
        HTime time;
        time.Read(buffer);
        SetTime(time);
        break;
    }
    case kDateTime: {
        HDateTime dateTime;
        dateTime.Read(buffer);
        SetDateTime(dateTime);
        break;
    }
    default:
        // Object references are never stored; any other code is damage.
        if (GetArchiveStrictMode()) throw HFileException(kFileErrorBadSeek);
        break;
    }
}

void HValue::ReadString(HDatabaseBuffer& buffer)
{
    // The value becomes an empty string up front, so the early exits and throws below all leave it
    // in that state.
    ReleasePayload();
    m_type = kString;
    int32_t word = buffer.ReadInt32();
    // An upper half of 0xFFFE marks the current form, whose lower half holds the low 16 bits of
    // the length; otherwise the whole word is the length.
    bool currentForm = (static_cast<uint32_t>(word) >> 16) == 0xFFFE;
    int32_t length = word;
    if (currentForm) {
        uint32_t high = static_cast<uint32_t>(buffer.ReadInt16());
        // The high half follows as 16 bits. For 70000 bytes the word is 0xFFFE1170 and the next
        // field 1, giving 0x00011170. The shift drops any sign extension from ReadInt16.
        length = static_cast<int32_t>((high << 16) | (static_cast<uint32_t>(word) & 0xFFFF));
    }
    int32_t maxLength = GetArchiveMaxStringLength();
    if (GetArchiveStrictMode() && maxLength > 0 && maxLength < length) throw HToolsException(ToolsError::BadStoredData);
    if (length <= 0) return;
    // Checked before the cursor is used, because the bytes are taken straight from the buffer
    // below.
    if (buffer.GetRemaining() < length) {
        buffer.OnReadOverflow(HDatabaseBuffer::kOverflowString, length);
        return;
    }
    const char* bytes = buffer.GetCursor();
    // Current-form text is handled as UTF-8 and repaired where malformed. The older form is
    // decoded from Shift_JIS, unless it is pure ASCII and can be copied as it is.
    if (currentForm) {
        m_string.Assign(bytes, length);
        RepairUTF8(m_string);
    } else if (IsAsciiText(bytes, length)) {
        m_string.Assign(bytes, length);
    } else {
        DecodeShiftJisString(m_string, bytes, length, false);
    }
    // Reading through the cursor does not move the position. It advances by the stored length,
    // since decoding may change the length of the text.
    buffer.SetPosition(buffer.GetPosition() + length);
}

// ---------------------------------------------------------------- helpers

bool FormatISO8601UTC(const HValue& value, HString& out)
{
    HDateTime local;
    if (value.GetType() == HValue::kString) {
        // A string is first read as a typed value, so "ts." , "da." and "dt." texts work; other
        // strings yield the unset date-time.
        HValue parsed;
        parsed.SetFromText(value.GetCString(), value.GetTextLength());
        local = parsed.GetDateTime();
    } else if (value.GetType() == HValue::kDate) {
        local.date = value.GetDateTime().date;
        local.time.Set(0, 0, 0, 0);
    } else {
        local = value.GetDateTime();
    }
    int32_t seconds = 0;
    // Both failure exits come before out is written, so it keeps its old content when the result
    // is false.
    if (!TimeStampFromDateTime(seconds, local)) return false;
    time_t t = seconds;
    struct tm utc;
    if (gmtime_r(&t, &utc) == nullptr) return false;
    // struct tm counts years from 1900 and months from 0, hence the additions. A time stamp of 0
    // gives "1970-01-01T00:00:00Z".
    out.Format("%04d-%02d-%02dT%02d:%02d:%02dZ", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour,
               utc.tm_min, utc.tm_sec);
    return true;
}

// Accepts only the spelling that "%d" would write back, so turning the text into a number loses
// nothing: "0", "42" and "-7" pass, while "007", "-0" and "+5" do not.
bool IsIntegerText(const char* text, int32_t length)
{
    if (text == nullptr || length <= 0) return false;
    int32_t i = 0;
    if (text[0] == '-') {
        if (length < 2 || text[1] < '1' || text[1] > '9') return false;
        i = 1;
    } else if (text[0] == '0') {
        return length == 1;
    } else if (text[0] < '1' || text[0] > '9') {
        return false;
    }
    // The sign is not counted. Nine digits reach at most 999999999, which fits 32 bits; a
    // ten-digit number stays text even when it would fit.
    if (length - i > 9) return false;
    for (; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
    }
    return true;
}

// Stricter than strtod: "0.5", ".5" and "-0.5" pass, while "-.5", "00", "1." and "1e5" are
// refused.
bool IsNumberText(const char* text, int32_t length)
{
    if (text == nullptr || length <= 0) return false;
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    int32_t i = 0;
    if (text[0] == '-' || text[0] == '.') i = 1;
    // The first digits: '1'-'9', or a lone '0' that only a point may follow.
    if (text[0] == '.') {
        if (length < 2 || !isDigit(text[1])) return false;
    } else {
        if (i >= length) return false;
        char c = text[i];
        if (c == '0') {
            if (i + 1 < length && text[i + 1] != '.') return false;
            if (i == 1 && i + 1 >= length) return false;  // "-0"
        } else if (c < '1' || c > '9') {
            return false;
        }
    }
    // Counts the characters after a leading '-' or '.', including a later point. At most 14 digits
    // remain, within the 15 significant decimal digits a double can keep.
    if (length - i > 14) return false;
    bool seenPoint = text[0] == '.';
    for (int32_t j = i; j < length; ++j) {
        char c = text[j];
        if (isDigit(c)) continue;
        // One point is allowed and a digit must follow it; a leading point has already used it up,
        // so ".5.1" fails.
        if (c == '.' && !seenPoint && j + 1 < length && isDigit(text[j + 1])) {
            seenPoint = true;
            continue;
        }
        return false;
    }
    return true;
}

// Null counts as ASCII, and a negative length means the text runs to its terminating zero.
bool IsAsciiText(const char* text, int32_t length)
{
    if (text == nullptr) return true;
    if (length < 0) length = static_cast<int32_t>(std::strlen(text));
    for (int32_t i = 0; i < length; ++i) {
        // Plain char may be signed, and bytes from 0x80 up would then be negative and slip past
        // the test without the cast.
        if (static_cast<unsigned char>(text[i]) >= 0x80) return false;
    }
    return true;
}
