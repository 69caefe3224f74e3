// Invariants for the core library and everything above it: the macros of
// platform/Invariant.h (LR_BROKEN), and two that throw in the shipped build.
//
//   LR_INVARIANT(condition)          broken: HFileException 6 (invalidFile),
//                                    the error of a damaged database file
//   LR_INVARIANT_OR(condition, e)    broken: throw e, for code whose damage
//                                    error is another one
//
// In the asserts-on builds (LR_ASSERTS) a broken invariant aborts instead,
// at its file and line.
#pragma once

#include "core/HException.h"
#include "platform/Invariant.h"

#define LR_INVARIANT_OR(condition, exception) \
    do {                                      \
        if (LR_BROKEN(condition))             \
            throw exception;                  \
    } while (0)

#define LR_INVARIANT(condition) LR_INVARIANT_OR(condition, HFileException(kFileErrorInvalidFile))
