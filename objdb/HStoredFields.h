#pragma once
// HStoredFields: a few named properties of a stored target, read straight
// from its record bytes without making the object. A walk that looks at the
// same few properties of thousands of records (a body search) reads them
// this way instead of building every record's whole property map.
//
// The record is the one HTarget archives (see HDatabaseBuffer.h for the
// record header and HTarget.h for the archive):
//
// | part        | what is read                                              |
// |-------------|-----------------------------------------------------------|
// | header      | capacity (must be the record's length), OID (must match), |
// |             | class name (kept, see GetStoredClass)                     |
// | properties  | every entry; the value of a kept name as HValue::Read    |
// |             | reads it (the last entry of a name wins, as in the map), |
// |             | every other value skipped                                |
// | objects     | the item names, to tell which watched names are present  |
// | relations   | not read                                                 |
//
// Names are compared without regard to ASCII case, as the member maps of a
// target compare them; a stored name that is not plain ASCII never equals a
// kept name. Anything the plain read would treat otherwise than by reading
// it (a short record, an unknown value type, a text over the length limit,
// a name with a zero byte) makes ReadRecord answer false: the caller then
// loads the object, which answers (or fails) as always.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/HValue.h"
#include "objdb/HObject.h"

class HDatabaseBuffer;

class HStoredFields : public HObject {
public:
    // kept: the property names read; watched: object item names whose
    // presence is told. Both plain ASCII, held by pointer (literals).
    HStoredFields(std::initializer_list<const char*> kept, std::initializer_list<const char*> watched = {});

    // The kept property's value from the last record read; the empty value
    // for any other name or one the record does not hold.
    const HValue& GetProperty(const char* name) override;

    // Reads one record of the object oid; false when the bytes are no such
    // record or ask for the plain read (see above).
    bool ReadRecord(const void* bytes, int32_t length, uint32_t oid);

    const std::string& GetStoredClass() const { return m_class; }
    // The record holds an object item of one of the watched names.
    bool HasWatchedObject() const { return m_watchedFound; }

    // The reader's position in a record (defined with the reader).
    struct Cursor;

private:
    bool ReadProperties(Cursor& cursor, HDatabaseBuffer& buffer);
    bool ReadObjects(Cursor& cursor);
    struct Name {
        const char* text;
        int32_t length;
        // No name before it compares equal.
        bool first = true;
    };
    // The index of the kept (or watched) name equal to the bytes, or -1.
    static int FindName(const std::vector<Name>& names, const char* bytes, int32_t length);

    std::vector<Name> m_kept;
    std::vector<HValue> m_values;
    std::vector<Name> m_watched;
    std::string m_class;
    bool m_watchedFound = false;
    // The property names of the last records read, by their place, with
    // what FindName answered for them: records of one class mostly list
    // the same names in the same order, and comparing the bytes costs less
    // than looking the name up again.
    struct SeenName {
        std::string name;
        int kept = -1;
    };
    std::vector<SeenName> m_seen;
    // The last names GetProperty found by their bytes, by the pointer asked
    // with and the kept name's index (the first of its name).
    struct Asked {
        const char* name = nullptr;
        int kept = -1;
    };
    std::array<Asked, 8> m_asked{};
    size_t m_askedNext = 0;
};
