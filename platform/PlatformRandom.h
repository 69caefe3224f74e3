// Random bytes for secrets (session ids, tokens, salts): the kernel's
// generator, never the run time's rand().
#pragma once

#include <cstddef>

namespace platform {

// Fills length bytes from getrandom(2), waiting for the pool to be ready and
// retrying interrupted calls. False only when the kernel refuses; the buffer
// must then not be used.
bool GetRandomBytes(void* buffer, size_t length);

}  // namespace platform
