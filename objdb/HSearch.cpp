/*
 * Turns a search text into needles and tests objects against the listed places. Prepare has to
 * follow every change of the text, because setting a text leaves the old terms in place and
 * MatchObject prefers terms to the text. MatchObject passes each needle to MatchNeedle, which
 * tries the property names through MatchProperty and then the field numbers through MatchField.
 * Both end in SearchContains, so a hit means the same everywhere.
 */
#include "objdb/HSearch.h"

#include "core/HValue.h"
#include "core/TextUtils.h"
#include "objdb/HRecordInterface.h"

// ---- HSearchItems ------------------------------------------------------------

HSearchItems::HSearchItems() = default;

HSearchItems::~HSearchItems() = default;

void* HSearchItems::GetInterface(int kind)
{
    // The cast matters: with several bases the vector face can lie at another address than the
    // object, and a void pointer can't correct that later.
    if (kind == kInterfaceVector)
        return static_cast<HVector*>(this);
    return nullptr;
}

int HSearchItems::GetCount()
{
    return static_cast<int>(m_names.GetCount());
}

int HSearchItems::IsEmpty()
{
    return m_names.GetCount() == 0 ? 1 : 0;
}

int HSearchItems::Add(const HValue& value)
{
    // The value's type decides, not its look: the text "12" becomes a property name, the integer
    // 12 a field number.
    if (value.GetType() == HValue::kInt)
        m_fields.push_back(value.GetInt());
    else
        m_names.AddTail(value.GetText());
    return 1;
}

void HSearchItems::RemoveAll()
{
    m_names.RemoveAll();
    m_fields.clear();
}

HVectorIterator* HSearchItems::GetIterator()
{
    return static_cast<HVectorIterator*>(this);
}

// ---- Containment -------------------------------------------------------------

bool SearchContains(const HString& text, const HString& needle)
{
    if (text.IsEmpty() || needle.IsEmpty())
        return false;
    // Offset 0 is a hit at the very start, hence >= 0.
    return FindNoCase(text.GetText(), needle.GetText(), text.GetLength(), needle.GetLength()) >= 0;
}

// ---- HSearch -----------------------------------------------------------------

namespace {

// Byte length of the UTF-8 character that starts with this lead byte.
int CharLength(unsigned char lead)
{
    // A stray continuation byte (0x80 to 0xBF) falls through to 1, so the scan in Prepare moves on
    // whatever the bytes are.
    if (lead >= 0xF0)
        return 4;
    if (lead >= 0xE0)
        return 3;
    if (lead >= 0xC0)
        return 2;
    return 1;
}

// A separator starts at p (with n bytes left): space, tab or U+3000.
bool IsSeparatorAt(const unsigned char* p, int n)
{
    if (n <= 0)
        return false;
    if (p[0] == 0x20 || p[0] == 0x09)
        return true;
    return n >= 3 && p[0] == 0xE3 && p[1] == 0x80 && p[2] == 0x80;
}

}  // namespace

HSearch::HSearch() = default;

HSearch::~HSearch() = default;

// Run once for each text set: the text "red car" in quotes becomes the bare text red car, which a
// second run would split into two terms.
void HSearch::Prepare()
{
    enum State { kBetween, kWord, kPhrase };

    m_terms.RemoveAll();
    const unsigned char* text = reinterpret_cast<const unsigned char*>(m_text.GetText());
    const int length = m_text.GetLength();
    State state = kBetween;
    // Byte offset where the open word or phrase begins, past the opening quote for a phrase.
    int start = 0;

    int i = 0;
    while (i < length) {
        const int step = CharLength(text[i]);
        const int next = i + step;
        // A character cut off at the end can put next beyond length, hence >= rather than ==.
        const bool last = next >= length;
        const bool separator = IsSeparatorAt(text + i, length - i);

        if (state == kBetween) {
            // A quote opens a phrase only here; inside a word it is an ordinary character.
            if (text[i] == '"') {
                state = kPhrase;
                start = next;
            } else if (!separator) {
                state = kWord;
                start = i;
                // A word of one character at the very end is stored now, since no further pass
                // would do it.
                if (last) {
                    m_terms.AddText(reinterpret_cast<const char*>(text + i), length - i);
                    break;
                }
            }
        } else if (state == kWord) {
            if (separator) {
                if (i > start)
                    m_terms.AddText(reinterpret_cast<const char*>(text + start), i - start);
                state = kBetween;
            } else if (last) {
                // A word that spans the whole text is the text itself, not a term.
                if (start != 0)
                    m_terms.AddText(reinterpret_cast<const char*>(text + start), length - start);
                break;
            }
        } else if (text[i] == '"' && (last || IsSeparatorAt(text + next, length - next))) {
            // The quote closes the phrase only before a separator or the end. In "red car" blue,
            // start is 1 and i is 8, giving the 7 bytes of red car; an empty phrase adds nothing.
            if (i > start)
                m_terms.AddText(reinterpret_cast<const char*>(text + start), i - start);
            if (last)
                break;
            state = kBetween;
        }
        i = next;
    }
    // A phrase still open at the end is dropped.

    if (m_terms.GetCount() == 1) {
        HPosition pos = m_terms.GetHeadPosition();
        // Copied before the list that holds it is emptied.
        HString term = *m_terms.GetNext(pos);
        m_terms.RemoveAll();
        m_text = term;
    }
}

bool HSearch::MatchProperty(HObject* object, const HString& name, const HString& needle)
{
    if (object == nullptr || name.IsEmpty())
        return false;
    const HValue& value = object->GetProperty(name.GetText());
    // A property with a value settles the answer alone; the vector of that name is then not
    // consulted.
    if (!value.IsEmpty())
        return SearchContains(value.GetText(), needle);

    HVector* vector = ToVector(object->GetObject(name.GetText()));
    if (vector == nullptr)
        return false;
    HVectorIterator* iterator = vector->GetIterator();
    if (iterator == nullptr)
        return false;
    while (iterator->HasNext()) {
        const HValue& item = iterator->GetNext();
        if (SearchContains(item.GetText(), needle))
            return true;
    }
    return false;
}

bool HSearch::MatchField(HObject* object, int32_t field, const HString& needle)
{
    if (field == 0)
        return false;
    HRecordInterface* record = ToRecord(object);
    if (record == nullptr)
        return false;
    const HValue& value = record->GetField(field);
    if (value.IsEmpty())
        return false;
    return SearchContains(value.GetText(), needle);
}

bool HSearch::MatchNeedle(HObject* object, const HString& needle)
{
    HPosition pos = m_items.GetNames().GetHeadPosition();
    while (pos != nullptr) {
        const HString* name = m_items.GetNames().GetNext(pos);
        // Counted before the test, so the place that hits is included.
        m_placesLooked++;
        if (MatchProperty(object, *name, needle))
            return true;
    }
    // Without a record face the field numbers are neither tried nor counted.
    if (ToRecord(object) == nullptr)
        return false;
    for (int32_t field : m_items.GetFields()) {
        m_placesLooked++;
        if (MatchField(object, field, needle))
            return true;
    }
    return false;
}

bool HSearch::MatchObject(HObject* object)
{
    if (m_terms.GetCount() == 0) {
        if (m_text.IsEmpty())
            return false;
        return MatchNeedle(object, m_text);
    }
    HPosition pos = m_terms.GetHeadPosition();
    while (pos != nullptr) {
        const HString* term = m_terms.GetNext(pos);
        // Each term searches all places afresh, so red may be found in one property and car in
        // another.
        if (!MatchNeedle(object, *term))
            return false;
    }
    return true;
}
