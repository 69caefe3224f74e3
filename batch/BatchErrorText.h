// The error text batch commands give a failure that ended their work:
// called inside a catch handler, it names what was thrown ("Error (memory)",
// "Error (bad alloc)", "Error (invalid argument)", "Error (file)" ("Error
// (102)" for a file held past the lock window), "Error (<code>)" for the
// tools family and for a thrown integer, 101 for
// any other exception of ours, "Error (<text>)" for a thrown text, else
// "Error").
#pragma once

#include "core/HString.h"

void DescribeCaughtFailure(HString& error);

// "Error (<code>)", followed by what the code means where the administrator
// must see it at once ("Error (103) The disk is full.").
void FormatErrorCodeText(HString& error, int32_t code);
