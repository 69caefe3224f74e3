#pragma once
// HSearch: the free-text filter that a result cursor, a template list or a
// search manager carries. It holds the search text, the AND terms split from
// it and the places to look (property names and record field numbers), and
// answers one question per object: does it match? Places are ORed, terms
// are ANDed; every comparison is an ASCII-case-free containment test on the
// text form of a value.

#include <cstdint>
#include <vector>

#include "core/HItems.h"
#include "core/HString.h"
#include "objdb/HObject.h"
#include "objdb/HVector.h"

// The places a search looks at, as scripts fill them through "SearchItems":
// an integer adds a record field number, anything else a property name.
// Held by value inside its HSearch; its reference count only counts.
class HSearchItems : public HObject, public HVector, public HVectorIterator {
public:
    HSearchItems();
    ~HSearchItems() override;
    HSearchItems(const HSearchItems&) = delete;
    HSearchItems& operator=(const HSearchItems&) = delete;

    // Kind 3 gives the vector face; every other kind null.
    void* GetInterface(int kind) override;

    // The number of property names (field numbers are not counted).
    int GetCount() override;
    // No property names.
    int IsEmpty() override;
    // Always 1; no duplicate check.
    int Add(const HValue& value) override;
    // Its own iterator face, which produces no value.
    HVectorIterator* GetIterator() override;
    // Forgets every place, names and field numbers alike, so that a search
    // that sets its places again at each step looks at each place once.
    void RemoveAll() override;

    const StringList& GetNames() const { return m_names; }
    const std::vector<int32_t>& GetFields() const { return m_fields; }
    // Property names or field numbers were given.
    bool HasAny() const { return m_names.GetCount() != 0 || !m_fields.empty(); }

private:
    StringList m_names;
    std::vector<int32_t> m_fields;
};

class HSearch {
public:
    HSearch();
    virtual ~HSearch();
    HSearch(const HSearch&) = delete;
    HSearch& operator=(const HSearch&) = delete;

    // Splits the text into its AND terms. Separators are the space, the tab
    // and U+3000; a double quote starts a phrase. A single term replaces the
    // text (so it is searched trimmed) and leaves no terms.
    virtual void Prepare();
    // Each term (or the whole text) occurs in one of the listed places.
    virtual bool MatchObject(HObject* object);
    // The needle occurs in that record field; the object has a record face.
    virtual bool MatchField(HObject* object, int32_t field, const HString& needle);
    // The needle occurs in the property of that name or, when the property
    // is empty, in any value of the vector object of that name.
    virtual bool MatchProperty(HObject* object, const HString& name, const HString& needle);

    void SetSearchText(const HString& text) { m_text = text; }
    void SetSearchText(const char* text) { m_text = text == nullptr ? "" : text; }
    const HString& GetSearchText() const { return m_text; }
    const StringList& GetSearchTerms() const { return m_terms; }
    HSearchItems& GetSearchItems() { return m_items; }
    // How many places (a property or a field of one object, for one term)
    // the search has looked into since it was made: the measure of its work.
    int64_t GetPlacesLooked() const { return m_placesLooked; }

protected:
    // Every listed place, properties first; true at the first hit.
    bool MatchNeedle(HObject* object, const HString& needle);

    HString m_text;
    StringList m_terms;
    HSearchItems m_items;
    int64_t m_placesLooked = 0;
};

// The containment test of searches: needle occurs in text, ASCII letters
// without regard to case; an empty text or needle never matches.
bool SearchContains(const HString& text, const HString& needle);
