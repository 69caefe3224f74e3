#pragma once
// picojson for the program's own code. picojson includes <iostream>, whose
// static initialiser sets up the standard streams and the C++ locale in
// every process, at each request's start, although nothing here writes to
// them; its own stream operators need only <istream> and <ostream>.
#include <istream>
#include <ostream>

#ifndef _GLIBCXX_IOSTREAM
#define _GLIBCXX_IOSTREAM 1
#define LR_JSON_SKIPS_IOSTREAM 1
#endif
#include <picojson.h>
#ifdef LR_JSON_SKIPS_IOSTREAM
// A later <iostream> of another header is included in full.
#undef _GLIBCXX_IOSTREAM
#undef LR_JSON_SKIPS_IOSTREAM
#endif
