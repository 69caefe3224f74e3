// Invariants: what the engine's own state must hold at a point, stated where
// the code relies on it (a node's item count, a page's slot counts, a cache
// entry's flags, a lock's holder, a turn's order).
//
// An invariant is not a check of input: what a damaged file or a peer can
// break stays a check with its own error. A broken invariant means the
// program itself went wrong, and how it ends depends on the build:
//
// | build                        | LR_ASSERTS | a broken invariant              |
// |------------------------------|------------|---------------------------------|
// | sanitizer (LR_SANITIZE), fuzz | 1          | "<file>:<line>: invariant broken: <condition>" on standard error, then abort() |
// | plain (shipped)              | unset      | the same line on standard error, and the code around it raises the error it gives for a damaged file |
//
// So the shipped program never stops at one: the file in use counts as
// damaged, the request or command fails with that error, nothing is written
// as if all were well.
//
// Forms:
//   if (LR_BROKEN(count <= kMax)) return false;  // platform: its own error
//   LR_INVARIANT(count <= kMax);                 // core and above: throws
//                                                // HFileException 6 (core/Invariant.h)
#pragma once

namespace platform {

enum class InvariantMode { kAbort, kReport };

#if defined(LR_ASSERTS) && LR_ASSERTS
inline constexpr InvariantMode kInvariantMode = InvariantMode::kAbort;
#else
inline constexpr InvariantMode kInvariantMode = InvariantMode::kReport;
#endif

// Writes "<file>:<line>: invariant broken: <condition>" to standard error;
// in kAbort mode then aborts, in kReport mode returns.
void InvariantBroken(InvariantMode mode, const char* file, int line, const char* condition);

}  // namespace platform

// True when the invariant does not hold (after reporting it; in the
// asserts-on builds it never returns then). The condition is evaluated once.
#define LR_BROKEN(condition)                                                                                  \
    (!(condition) &&                                                                                          \
     (::platform::InvariantBroken(::platform::kInvariantMode, __FILE__, __LINE__, #condition), true))
