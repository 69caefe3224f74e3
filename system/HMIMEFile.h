#pragma once
// HMIMEFile: the script object "MIME". A template assigns a file name to its
// "FileName" and reads back the media type judged by the name's extension:
// "Type" ("application/pdf"), "MainType", "SubType" and "Ext". Until a
// non-empty file name is assigned every property reads as the empty value.

#include "objdb/HObject.h"
#include "script/HContentType.h"

class HMIMEFile : public HObject {
public:
    HMIMEFile() = default;
    ~HMIMEFile() override = default;

    // "Type", "MainType", "SubType", "Ext" (ASCII case ignored) as a text in
    // the family's shared result value (the next call overwrites it); the
    // empty value for other names and while no type is set.
    const HValue& GetProperty(const char* name) override;
    // "FileName" sets the type from the text form of value; other names
    // change nothing. Answers 0.
    int SetProperty(const char* name, const HValue& value) override;

    const HContentType& GetContentType() const { return m_type; }

private:
    HContentType m_type;
};
