#pragma once
// HContentType: the media type (major type and subtype) of a file, judged by
// the extension of its name. Downloads, uploads, attachments and the "MIME"
// script object ask it; every name with an unknown or missing extension is
// sent as "application/octet-stream".

#include <cstdint>

#include "core/HString.h"

class HContentType {
public:
    HContentType() = default;

    // All three texts empty and the set flag 0.
    void Clear();
    // Type and subtype for the name's extension (the text after its last
    // "."). A missing or empty name leaves everything cleared; any other
    // name sets the flag, and an extension the table does not know gives
    // "application/octet-stream" with an empty extension.
    void SetFromFileName(const char* fileName);
    void SetFromFileName(const HString& fileName) { SetFromFileName(fileName.GetText()); }

    HString type;       // for example "application"
    HString subtype;    // for example "octet-stream"
    HString extension;  // as written in the name, without the "."; empty when none matched
    int32_t set = 0;    // 1 once a non-empty file name was given
};

// The major type and subtype registered for an extension (without the ".",
// compared ignoring ASCII case). The table is searched major type by major
// type, so the first row wins ("mpeg" is audio, not video). False, with both
// texts emptied, for an empty or unknown extension.
bool LookupMediaType(const char* extension, HString& type, HString& subtype);
