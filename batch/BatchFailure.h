// What the repair and removal commands make of an exception that ended
// their work: a short text or a code, for their one "Error ..." line.
#pragma once

#include <cstdint>

#include "core/HString.h"

struct HBatchFailure {
    // "memory", "bad alloc", "invalid argument", "file", a thrown text, or
    // "bad_alloc" for the standard allocation failure; empty with a code.
    HString text;
    // HToolsException and descendants: their code; another HException:
    // 101; a file held past its lock window ("file" otherwise): 102; a
    // thrown integer: its value.
    int32_t code = 0;
    bool isCode = false;
    // The standard library's allocation failure.
    bool standardAlloc = false;
    // Something none of the above (text and code unset).
    bool unknown = false;
};

// Only inside a catch block: describes the exception being handled.
HBatchFailure DescribeCurrentException();

// What a task's log says of a failure: "other" for an unknown one, else its
// text, or its code (the text then empty).
void ReadBatchFailure(const HBatchFailure& failure, HString& text, int32_t& code);
